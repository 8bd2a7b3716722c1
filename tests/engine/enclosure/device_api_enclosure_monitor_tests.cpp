// The enclosure monitor over the simulated enclosure: the snapshot, which
// changes are worth an event (and their texts), and that unreported changes
// keep the old element in the snapshot.
#include <cstring>
#include <string>

#include "engine/enclosure/enclosure_monitor.h"
#include "tests/engine/device_api_fixture.h"

namespace {

using namespace engine;

// Clears the whole element first, so any byte not set here is zero instead of leftover stack data
// when two elements are compared.
EnclosureElement Element(uint8_t type, uint8_t status, uint32_t value, const char* name) {
    EnclosureElement e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.status = status;
    e.value = value;
    SetFixedText(e.name, name);
    return e;
}

// Each case compares two states of one element, and an empty text means no event. A status change
// is reported for types 3, 4 and 18. With the status unchanged, only a type 3 element whose value
// goes to or from 0 is reported. The arguments 0 and 1 are zero-based and print as "Controller 1,
// Enclosure: 2".
TEST(EnclosureMonitorTexts, ChangesWorthAnEvent) {
    struct Case {
        EnclosureElement before, after;
        std::string text;
    };
    // Voltages are held in thousandths and print with two decimals, so 12100 becomes '12.10v'. The
    // last case has a status without a name, which prints as '', and a name whose control
    // characters are dropped from the text.
    const Case cases[] = {
        {Element(18, 1, 12100, "Voltage 12V"), Element(18, 2, 10800, "Voltage 12V"),
         "Controller 1, Enclosure: 2, Voltage 12V status changed,status:'OK'->'CRITICAL', "
         "value:'12.10v'->'10.80v'"},
        {Element(18, 1, 12100, "Voltage 12V"), Element(18, 1, 9000, "Voltage 12V"), ""},
        {Element(3, 1, 3000, "Fan 1"), Element(3, 1, 0, "Fan 1"),
         "Controller 1, Enclosure: 2, Fan 1 status changed,Fan Speed:'3000'->'0'"},
        {Element(3, 1, 0, "Fan 1"), Element(3, 1, 2500, "Fan 1"),
         "Controller 1, Enclosure: 2, Fan 1 status changed,Fan Speed:'0'->'2500'"},
        {Element(3, 1, 3000, "Fan 1"), Element(3, 1, 2800, "Fan 1"), ""},
        {Element(3, 3, 3000, "Fan 1"), Element(3, 2, 0, "Fan 1"),
         "Controller 1, Enclosure: 2, Fan 1 status changed,status:'NONCRITICAL'->'CRITICAL', value:'3000'->'0'"},
        {Element(4, 1, 34, "Temp"), Element(4, 3, 58, "Temp"),
         "Controller 1, Enclosure: 2, Temp status changed,status:'OK'->'NONCRITICAL', value:'34'->'58'"},
        {Element(4, 1, 34, "Temp"), Element(4, 1, 58, "Temp"), ""},
        {Element(2, 1, 1, "Power"), Element(2, 2, 0, "Power"), ""},  // power supplies are not watched
        {Element(4, 1, 34, "Te\x01mp\n"), Element(4, 7, 34, "Te\x01mp\n"),
         "Controller 1, Enclosure: 2, Temp status changed,status:'OK'->'', value:'34'->'34'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DescribeElementChange(0, 1, c.before, c.after), c.text);
    }
    // Codes without a name give an empty string, not a null pointer, so the result can go straight
    // into a text.
    EXPECT_STREQ(EnclosureStatusText(5), "NOTINSTALLED");
    EXPECT_STREQ(EnclosureStatusText(8), "RESERVED");
    EXPECT_STREQ(EnclosureStatusText(9), "");
}

class EnclosureMonitorTest : public devtest::SimulatedMachineTest {
protected:
    // The snapshot area outlives the test object, so it is freed here. Otherwise the next test
    // would start with this one's elements.
    void TearDown() override {
        FreeEnclosureStatus();
        SimulatedMachineTest::TearDown();
    }
    // Writes through the state file, so the monitor meets the change only when its next check asks
    // the library. The call to at() throws for an index the enclosure does not have.
    void SetElement(size_t index, int status, int32_t value) {
        Change([&](hardware::Machine& m) {
            hardware::EnclosureElement& e = m.OurPort(2)->controllers[0].enclosures[0].elements.at(index);
            e.status = status;
            e.value = value;
        });
    }
};

// The snapshot is what the next check compares against. A change too small to report must
// therefore not move it, or a slow drift would shift the baseline unseen.
TEST_F(EnclosureMonitorTest, SnapshotKeepsOnlyReportedChanges) {
    AllocEnclosureStatus();
    EnclosureInfoV2 slot;
    ASSERT_TRUE(GetEnclosureSnapshot(0, 0, &slot));
    // Only enclosure 0 has an area. The read before this one succeeds even though no check has
    // run, and the empty name below shows that the area starts out blank.
    EXPECT_FALSE(GetEnclosureSnapshot(0, 1, &slot));
    ASSERT_TRUE(GetEnclosureSnapshot(0, 0, &slot));
    EXPECT_EQ(slot.header.name[0], '\0');

    ASSERT_EQ(CheckEnclosureStatus(0, 0), 0);  // the first look fills the snapshot
    ASSERT_TRUE(GetEnclosureSnapshot(0, 0, &slot));
    // The vendor field is compared as exactly 8 bytes, with its padding space, so no terminator is
    // needed inside it.
    EXPECT_EQ(std::string(slot.header.id.vendor, 8), "ZEMTECH ");
    EXPECT_EQ(devtest::V(slot.elements[1].value), 3100u);

    // Elements 1 and 2 are fans, 3 a temperature sensor, 5 a voltage sensor.
    SetElement(1, 1, 2800);  // a slower fan: not reported
    SetElement(2, 1, 0);     // a stopped fan: reported
    SetElement(3, 1, 40);    // warmer, same status: not reported
    SetElement(5, 2, 10800); // voltage critical: reported
    ASSERT_EQ(CheckEnclosureStatus(0, 0), 0);
    ASSERT_TRUE(GetEnclosureSnapshot(0, 0, &slot));
    // The fan went from 3100 to 2800 with neither value 0, so the snapshot still says 3100.
    // Element 2 reached 0 and was stored. Element 3 keeps 34 although the machine now says 40.
    EXPECT_EQ(devtest::V(slot.elements[1].value), 3100u);
    EXPECT_EQ(devtest::V(slot.elements[2].value), 0u);
    EXPECT_EQ(devtest::V(slot.elements[3].value), 34u);
    EXPECT_EQ(devtest::V(slot.elements[5].value), 10800u);
    EXPECT_EQ(slot.elements[5].status, 2);

    // A failing library call hands its own code back through the check and also makes the snapshot
    // unreadable, so stale elements are not served after an error.
    zemdev::InjectFailure("zem_get_enclosure_info_v2", -3);
    EXPECT_EQ(CheckEnclosureStatus(0, 0), -3);
    EXPECT_FALSE(GetEnclosureSnapshot(0, 0, &slot));
    zemdev::ClearFailures();

    // Once freed, no check touches the area and none reports a change.
    FreeEnclosureStatus();
    EXPECT_FALSE(GetEnclosureSnapshot(0, 0, &slot));
    SetElement(2, 1, 3000);
    EXPECT_EQ(CheckEnclosureStatus(0, 0), 0);
}

// Slots keep the places the counts at start gave them: an enclosure that
// joins a lower controller later has no slot, and the enclosures of the
// controllers above it still compare against their own.
TEST_F(EnclosureMonitorTest, SlotsKeepTheirPlacesWhenALowerControllerGainsAnEnclosure) {
    Change([](hardware::Machine& m) {
        hardware::Controller second = m.OurPort(2)->controllers[0];
        second.enclosures[0].vendor = "SECOND";
        second.enclosures[0].elements[2].value = 1234;
        m.OurPort(2)->controllers.push_back(second);
    });
    AllocEnclosureStatus();
    ASSERT_EQ(CheckEnclosureStatus(0, 0), 0);
    ASSERT_EQ(CheckEnclosureStatus(1, 0), 0);

    Change([](hardware::Machine& m) {
        auto& controllers = m.OurPort(2)->controllers;
        hardware::Enclosure joined = controllers[0].enclosures[0];
        joined.vendor = "JOINED";
        joined.elements[2].value = 0;  // compared with the second controller's slot, a stopped fan
        controllers[0].enclosures.push_back(joined);
        controllers[1].enclosures[0].elements[5].status = 2;
        controllers[1].enclosures[0].elements[5].value = 10800;
    });
    EnclosureInfoV2 slot;
    EXPECT_FALSE(GetEnclosureSnapshot(0, 1, &slot));
    EXPECT_EQ(CheckEnclosureStatus(0, 1), 0);
    ASSERT_EQ(CheckEnclosureStatus(1, 0), 0);
    ASSERT_TRUE(GetEnclosureSnapshot(1, 0, &slot));
    EXPECT_EQ(std::string(slot.header.id.vendor, 6), "SECOND");
    EXPECT_EQ(devtest::V(slot.elements[2].value), 1234u);   // not touched by the joined enclosure
    EXPECT_EQ(devtest::V(slot.elements[5].value), 10800u);  // its own change, reported
    ASSERT_TRUE(GetEnclosureSnapshot(0, 0, &slot));
    EXPECT_EQ(std::string(slot.header.id.vendor, 7), "ZEMTECH");
}

// Support is switched off before the area is allocated, so no snapshot exists at all. The check
// then gives -1, not the 0 it gives after FreeEnclosureStatus, although the snapshot is unreadable
// in both cases.
TEST_F(EnclosureMonitorTest, NoAreaWithoutEnclosureSupport) {
    Change([](hardware::Machine& m) { m.OurPort(2)->controllers[0].enclosureSupport = false; });
    AllocEnclosureStatus();
    EnclosureInfoV2 slot;
    EXPECT_FALSE(GetEnclosureSnapshot(0, 0, &slot));
    EXPECT_EQ(CheckEnclosureStatus(0, 0), -1);  // the library's answer
}

}  // namespace
