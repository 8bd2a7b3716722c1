// The enclosure elements of the device XML over the simulated enclosure:
// each record road (the newer record with one query per element, the
// record with its element table, the oldest record, none) as whole
// elements, the processor's registers read over I2C, and which disks each
// enclosure lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/model/raid_system.h"
#include "pages/device_sections.h"
#include "platform/zemdev/journal.h"
#include "tests/engine/raid_fixture.h"

namespace {

using testing_support::SimulatedMachine;

constexpr uint32_t D(int n) { return 0x10000u + static_cast<uint32_t>(n); }

hardware::EnclosureElement Element(int type, int status, int32_t value, const char* name) {
    hardware::EnclosureElement e;
    e.type = type;
    e.status = status;
    e.value = value;
    e.name = name;
    return e;
}

// A controller with enclosure support, one enclosure and three disks: one
// on a numbered port, one on a master/slave channel, one in the enclosure.
void BuildMachine(SimulatedMachine& sim, hardware::Enclosure enclosure) {
    sim.controller().enclosureSupport = true;
    sim.controller().enclosures = {std::move(enclosure)};
    sim.AddDisk(D(1), 0, 0, 2000000).locationFlags = hardware::kDiskNumbered;
    sim.AddDisk(D(2), 1, 1, 2000000).locationFlags = 0;
    sim.AddDisk(D(3), 2, 0, 2000000).locationFlags = hardware::kDiskNumbered | hardware::kDiskInEnclosure;
    sim.Write();
}

hardware::Enclosure Bay(const char* product, std::vector<hardware::EnclosureElement> elements) {
    hardware::Enclosure e;
    e.vendor = "ZEMTECH";
    e.product = product;
    e.revision = "0112";
    e.i2cAddress = 0x40;
    e.elements = std::move(elements);
    return e;
}

// The enclosure element of the given id in the controllers section, as
// text, with its disks reduced to their ids.
std::string EnclosureOf(engine::RaidSystem& model, int id) {
    std::unique_ptr<TiXmlElement> section(pages::BuildControllersElement(model, false, 0));
    const TiXmlElement* controller = section ? section->FirstChildElement("controller") : nullptr;
    for (const TiXmlElement* e = controller ? controller->FirstChildElement("enclosure") : nullptr; e;
         e = e->NextSiblingElement("enclosure")) {
        if (e->Attribute("id") != std::to_string(id)) continue;
        TiXmlElement copy(*e);
        if (TiXmlElement* disks = copy.FirstChildElement("disks"))
            for (TiXmlElement* disk = disks->FirstChildElement("disk"); disk; disk = disk->NextSiblingElement("disk"))
                disk->Clear();
        TiXmlPrinter printer;
        printer.SetIndent("  ");
        copy.Accept(&printer);
        return printer.Str();
    }
    return "(none)";
}

std::string EnclosureOf(int id) {
    engine::RaidSystem model;
    return EnclosureOf(model, id);
}

std::vector<std::string> I2cCommands() {
    std::vector<std::string> out;
    for (const std::string& line : zemdev::JournalLines())
        if (line.rfind("zem_i2c_transaction", 0) == 0) out.push_back(line);
    return out;
}

TEST(EnclosureXml, NewerRecordAsksEachElementAndReadsTheProcessor) {
    SimulatedMachine sim;
    BuildMachine(sim, Bay("KQ4820 Rev", {Element(2, 1, 1, "Power Supply 1"), Element(4, 3, 41, "  Temp 1\r\n"),
                                         Element(9, 1, 7, "Door"), Element(18, 1, 12050, "Voltage 12V"),
                                         Element(3, 9, 3000, "Fan beyond the status words")}));
    EXPECT_EQ(EnclosureOf(0),
              "<enclosure id=\"0\" is_virtual=\"0\">\n"
              "  <productId>KQ4820</productId>\n"
              "  <enclosure_name>KQ4820</enclosure_name>\n"
              "  <vendor>ZEMTECH</vendor>\n"
              "  <revision>011</revision>\n"
              "  <Fmwversion>v1.0.4.11</Fmwversion>\n"
              "  <Alarmsta>0</Alarmsta>\n"
              "  <power>\n    <name>Power Supply 1</name>\n    <value>1</value>\n    <status>Ok</status>\n  </power>\n"
              "  <temperature>\n    <name>Temp 1</name>\n    <value>41</value>\n    <status>NonCritical</status>\n"
              "  </temperature>\n"
              "  <Unknown>\n    <name>Door</name>\n    <value>7</value>\n    <status>Ok</status>\n  </Unknown>\n"
              "  <voltage>\n    <name>Voltage 12V</name>\n    <value>12.05</value>\n    <status>Ok</status>\n"
              "  </voltage>\n"
              "  <disks>\n    <disk id=\"disk_10003\" />\n  </disks>\n"
              "</enclosure>\n");
    // Both registers from the processor at the record's I2C address (64).
    EXPECT_EQ(I2cCommands(), (std::vector<std::string>{"zem_i2c_transaction 12 0 0 4 64 60 34 0 0 4 0 0 0 4",
                                                       "zem_i2c_transaction 12 0 0 4 64 60 37 0 0 1 0 0 0 1"}));
}

TEST(EnclosureXml, AFailedQueryLeavesOutOnlyItsElement) {
    SimulatedMachine sim;
    BuildMachine(sim, Bay("KQ4820", {Element(2, 1, 1, "Power Supply 1"), Element(18, 1, 5010, "Voltage 5V")}));
    zemdev::InjectFailure("zem_i2c_transaction", -1);
    zemdev::InjectFailure("zem_get_enclosure_element_info", -1, 0, 1);
    const std::string text = EnclosureOf(0);
    EXPECT_EQ(text.find("Fmwversion"), std::string::npos) << text;
    EXPECT_EQ(text.find("Alarmsta"), std::string::npos) << text;
    EXPECT_EQ(text.find("<power>"), std::string::npos) << text;
    EXPECT_NE(text.find("<value>5.01</value>"), std::string::npos) << text;
}

// A record that claims four billion elements is asked about 256 at most.
TEST(EnclosureXml, ElementQueriesStopAt256) {
    SimulatedMachine sim;
    hardware::Enclosure bay = Bay("KQ4820", {Element(4, 1, 30, "Temp")});
    bay.reportedElements = 0xFFFFFFFFu;
    BuildMachine(sim, bay);
    const std::string text = EnclosureOf(0);
    EXPECT_EQ(sim.JournalCount("zem_get_enclosure_element_info"), 256);
    EXPECT_NE(text.find("<temperature>"), std::string::npos) << text;
}

TEST(EnclosureXml, ElementTableOfTheProcessorModel) {
    SimulatedMachine sim;
    BuildMachine(sim, Bay("KQ4820 SATA BAY",
                          {Element(3, 1, 3100, "Fan 1 "), Element(3, 2, 0, "Fan 2"), Element(4, 1, 34, "Temp 1"),
                           Element(4, 1, 0x80, "No sensor"), Element(4, 9, 40, "Temp 3"),
                           Element(18, 1, 12050, "Voltage 12V"), Element(2, 1, 1, "Power"), Element(0, 0, 0, ""),
                           Element(18, 1, 5000, "After the end")}));
    zemdev::InjectFailure("zem_get_enclosure_info_v4", -1);
    EXPECT_EQ(EnclosureOf(0),
              "<enclosure id=\"0\" is_virtual=\"0\">\n"
              "  <productId>KQ4820</productId>\n"
              "  <revision>011</revision>\n"
              "  <vendor>ZEMTECH</vendor>\n"
              "  <Fmwversion>v1.0.4.11</Fmwversion>\n"
              "  <Alarmsta>0</Alarmsta>\n"
              "  <enclosure_name>KQ4820</enclosure_name>\n"
              "  <fan>\n    <name>Fan 1</name>\n    <value>3100</value>\n    <status>Ok</status>\n  </fan>\n"
              "  <fan>\n    <name>Fan 2</name>\n    <value>0</value>\n"
              "    <status>Not Installed Or Stopped</status>\n  </fan>\n"
              "  <temperature>\n    <name>Temp 1</name>\n    <value>34</value>\n    <dev_id>0</dev_id>\n"
              "    <threshold>65</threshold>\n    <status>Ok</status>\n  </temperature>\n"
              "  <temperature>\n    <name>Temp 3</name>\n    <value>40</value>\n    <dev_id>1</dev_id>\n"
              "    <threshold>65</threshold>\n  </temperature>\n"
              "  <voltage>\n    <name>Voltage 12V</name>\n    <value>12.05</value>\n    <status>Ok</status>\n"
              "  </voltage>\n"
              "  <disks>\n    <disk id=\"disk_10003\" />\n  </disks>\n"
              "</enclosure>\n");
    // This record names no I2C address: the processor is addressed by the
    // enclosure's number.
    EXPECT_EQ(I2cCommands(), (std::vector<std::string>{"zem_i2c_transaction 12 0 0 4 0 60 34 0 0 4 0 0 0 4",
                                                       "zem_i2c_transaction 12 0 0 4 0 60 37 0 0 1 0 0 0 1"}));
}

TEST(EnclosureXml, OtherModelsAndOlderRecordsShowTheirIdentityOnly) {
    struct Case {
        const char* what;
        const char* product;
        const char* revision;
        std::vector<std::string> failing;
        std::string expected;
    };
    const std::string disks = "  <disks>\n    <disk id=\"disk_10003\" />\n  </disks>\n</enclosure>\n";
    const Case cases[] = {
        {"element table of another model", "OTHERBAY 2", "1.07", {"zem_get_enclosure_info_v4"},
         "<enclosure id=\"0\" is_virtual=\"0\">\n  <productId>OTHERBAY</productId>\n  <revision>1.0</revision>\n"
         "  <vendor>ZEMTECH</vendor>\n  <enclosure_name>OTHERBAY</enclosure_name>\n" + disks},
        {"oldest record, empty revision", "KQ4820", "", {"zem_get_enclosure_info_v4", "zem_get_enclosure_info_v2"},
         "<enclosure id=\"0\" is_virtual=\"0\">\n  <revision></revision>\n  <vendor>ZEMTECH</vendor>\n"
         "  <enclosure_name>KQ4820</enclosure_name>\n" + disks},
        {"no record", "KQ4820", "1",
         {"zem_get_enclosure_info_v4", "zem_get_enclosure_info_v2", "zem_get_enclosure_info"},
         "<enclosure id=\"0\" is_virtual=\"0\">\n" + disks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine sim;
        hardware::Enclosure bay = Bay(c.product, {Element(3, 1, 3000, "Fan 1")});
        bay.revision = c.revision;
        BuildMachine(sim, bay);
        for (const std::string& call : c.failing) zemdev::InjectFailure(call, -1);
        EXPECT_EQ(EnclosureOf(0), c.expected);
        EXPECT_TRUE(I2cCommands().empty());
    }
}

// The controller's own enclosure, with enclosure support or without, lists
// every disk of it in no enclosure, whatever its location's form; the
// virtual one of a controller without support asks the enclosure library
// nothing.
TEST(EnclosureXml, TheControllersOwnEnclosureListsTheDisksInNoEnclosure) {
    const std::string disks = "  <disks>\n    <disk id=\"disk_10001\" />\n    <disk id=\"disk_10002\" />\n  </disks>\n";
    struct Case {
        bool support;
        std::string expected;
    };
    const Case cases[] = {
        {true, "<enclosure id=\"-1\" is_virtual=\"1\">\n" + disks + "</enclosure>\n"},
        {false, "<enclosure id=\"-1\" is_virtual=\"1\" core_id=\"0\">\n" + disks + "</enclosure>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.support ? "with enclosure support" : "without");
        SimulatedMachine sim;
        BuildMachine(sim, Bay("KQ4820", {}));
        sim.controller().enclosureSupport = c.support;
        sim.Write();
        engine::RaidSystem model;
        zemdev::ClearJournal();
        EXPECT_EQ(EnclosureOf(model, -1), c.expected);
        if (c.support) continue;
        for (const std::string& line : zemdev::JournalLines())
            EXPECT_TRUE(line.find("enclosure") == std::string::npos && line.rfind("zem_i2c", 0) != 0) << line;
    }
}

}  // namespace
