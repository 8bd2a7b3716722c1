// OCE/ORLM transforms against the simulated controller: what the library
// receives (its journal), the texts, and the events they record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/device_records.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "tests/engine/arrays/array_events_fixture.h"

namespace engine {
namespace {

using testing_support::ArrayEventsTest;

// Sends transform requests for the array kSource through CreateTransform and CreateTransformV2 and
// checks what reaches the library. MakeRequest fills the record of either form, Transform picks
// the form and passes it on, and Field reads single values back out of the journal line of the
// call. A request refused by the model returns 0 and leaves no transform call in the journal; an
// accepted one returns the new array's id. Field accepts exactly one call, so Model(), which
// clears the journal, has to run before each transform that is read back.
constexpr uint32_t kSource = 0x1000001;
const char kAllOrNone[] =
    "Either all or none of the drives in source JBOD array should be included in the destination array.";

std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}

std::string IdList(const std::vector<uint32_t>& ids) {
    std::string text;
    for (uint32_t id : ids) text += (text.empty() ? "" : ",") + Hex(id);
    return text;
}

template <typename Request>
Request MakeRequest(uint8_t type, const std::vector<uint32_t>& ids, uint8_t block = 0, uint8_t options = 0) {
    Request request;
    // Zeroing gives the fields and member slots not set below a known value.
    std::memset(&request, 0, sizeof request);
    // The form is told by the record's size, so the two records must differ in size. if constexpr
    // drops the statement for the other one, which need not have a size field.
    if constexpr (sizeof(Request) == sizeof(CreateArrayParamsV3)) request.size = kCreateArrayParamsV3Size;
    request.raidType = type;
    request.memberCount = static_cast<uint8_t>(ids.size());
    request.blockByte = block;
    request.options = options;
    SetFixedText(request.name, "Grown");
    // Ids take four bytes, so sizeof / 4 is the number of slots; the bound keeps a long list from
    // running past the record.
    for (size_t i = 0; i < ids.size() && i < sizeof(request.memberIds) / 4; ++i) request.memberIds[i] = ids[i];
    return request;
}

// Builds a new request on each call, so nothing the model does to one request carries over to the
// next. Returns the new array's id, or 0.
uint32_t Transform(RaidSystem& model, bool v2, uint8_t type, const std::vector<uint32_t>& ids, uint8_t block = 0,
                   uint8_t options = 0) {
    if (v2) {
        auto request = MakeRequest<CreateArrayParamsV3>(type, ids, block, options);
        return model.CreateTransformV2(kSource, request);
    }
    auto request = MakeRequest<CreateArrayParams>(type, ids, block, options);
    return model.CreateTransform(kSource, request);
}

class Transforms : public ArrayEventsTest {
protected:
    // Journal lines of the transform call of either form.
    static std::vector<std::string> TransformCalls() {
        std::vector<std::string> out;
        // The prefix also matches zem_create_transform_v2, so calls of both forms are collected.
        for (const std::string& line : zemdev::JournalLines())
            if (line.rfind("zem_create_transform", 0) == 0) out.push_back(line);
        return out;
    }
    // The field of the one transform call ("ids=", "type=", ...).
    static std::string Field(const std::string& name) {
        std::vector<std::string> calls = TransformCalls();
        // With no call, or several, the answer reads like "calls: 0", which fails the comparison
        // and shows why.
        if (calls.size() != 1) return "calls: " + std::to_string(calls.size());
        // The leading blank and the equals sign keep the name from matching inside a longer one;
        // for "ids" the value starts 3 + 2 = 5 characters on.
        size_t at = calls[0].find(" " + name + "=");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
        // For the last field of the line find gives npos, and the oversized length makes substr
        // run to the end.
        return calls[0].substr(at, calls[0].find(' ', at) - at);
    }
};

TEST_F(Transforms, JbodSourceMembersLeadInTheirOrder) {
    std::vector<uint32_t> source = sim_.NewDisks(3);  // A, B, C
    std::vector<uint32_t> more = sim_.NewDisks(2);    // D, E
    sim_.AddArray(kSource, "J", 7, source, 600000);
    const uint32_t A = source[0], B = source[1], C = source[2], D = more[0], E = more[1];
    // A JBOD source goes in whole or not at all. When whole, its members come first in the
    // source's order and the new disks follow: C, D, B, A is sent as A, B, C, D.
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        std::string sent;  // empty: nothing is sent
    } cases[] = {
        {"all of them", {D, A, B, C}, IdList({A, B, C, D})},
        {"two of three", {D, A, B}, ""},
        {"none of them", {D, E}, IdList({D, E})},
        {"in another order", {C, D, B, A}, IdList({A, B, C, D})},
    };
    for (bool v2 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (v2 ? " (V2)" : ""));
            RaidSystem& model = Model();
            Transform(model, v2, 7, c.ids);
            if (c.sent.empty()) {
                EXPECT_TRUE(TransformCalls().empty());
                EXPECT_EQ(model.GetLastMessage(), kAllOrNone);
            } else {
                EXPECT_EQ(Field("ids"), c.sent);
            }
        }
    }
}

TEST_F(Transforms, AJbodTooBigForTheRequestIsNeverHalfIncluded) {
    std::vector<uint32_t> source = sim_.NewDisks(17);
    std::vector<uint32_t> more = sim_.NewDisks(1);
    // Type 7 may have 64 members here, so the member limit cannot be what refuses the request.
    sim_.port().caps.types = {{1, 64, 0x7}, {2, 2, 0x7}, {3, 64, 0x6}, {7, 64, 0x7}};
    sim_.AddArray(kSource, "J", 7, source, 600000);
    RaidSystem& model = Model();
    // Sixteen ids: the source's seventeen cannot all be among them.
    std::vector<uint32_t> ids(source.begin(), source.begin() + 15);
    // One new disk and fifteen of the seventeen source disks fill the sixteen places: a partial
    // source, which is refused.
    ids.insert(ids.begin(), more[0]);
    auto request = MakeRequest<CreateArrayParams>(7, ids);
    // Kept to show that a refused request comes back without its members having been reordered.
    const CreateArrayParams before = request;
    EXPECT_EQ(model.CreateTransform(kSource, request), 0u);
    EXPECT_EQ(model.GetLastMessage(), kAllOrNone);
    EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0);
    EXPECT_TRUE(TransformCalls().empty());
}

TEST_F(Transforms, MemberLimitComesFirst) {
    sim_.AddArray(kSource, "Mirror", 2, sim_.NewDisks(2), 600000);
    RaidSystem& model = Model();
    // Three disks exceed the two of a type 2 array, and the text names that limit, not the
    // capacity.
    EXPECT_EQ(Transform(model, false, 2, sim_.NewDisks(3)), 0u);
    EXPECT_EQ(model.GetLastMessage(), "This type of array only support 2 disks at most.");
    EXPECT_TRUE(TransformCalls().empty());
}

TEST_F(Transforms, DestinationSmallerThanTheSourceIsRefused) {
    std::vector<uint32_t> disks = sim_.NewDisks(2);
    sim_.AddArray(kSource, "Stripe", 1, disks, 2000000);  // 1024 MB
    RaidSystem& model = Model();
    // A mirror of the same two disks holds half of that.
    EXPECT_EQ(Transform(model, false, 2, disks), 0u);
    const std::string text = model.GetLastMessage();
    EXPECT_EQ(text.rfind("The target array's capacity(", 0), 0u) << text;
    EXPECT_NE(text.find("M) must be larger than the source one(1024M). Need more disks."), std::string::npos) << text;
    EXPECT_TRUE(TransformCalls().empty());
}

TEST_F(Transforms, SuccessAndFailureTextsAndEvents) {
    std::vector<uint32_t> disks = sim_.NewDisks(2);
    sim_.AddArray(kSource, "Stripe", 1, disks, 600000);
    std::vector<uint32_t> ids = disks;
    ids.push_back(sim_.NewDisks(1)[0]);
    for (bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "V2" : "V1");
        sink_.events.clear();
        RaidSystem& model = Model();
        uint32_t id = Transform(model, v2, 3, ids);
        ASSERT_NE(id, 0u) << model.GetLastMessage();
        ASSERT_NE(model.FindArray(id), nullptr);
        const std::string text = model.GetLastMessage();
        EXPECT_EQ(text.rfind("OCE/ORLM destination RAID 5 Array 'Grown' has been created successfully (Disk 1:", 0), 0u)
            << text;
        EXPECT_NE(text.find("; Disk 3:"), std::string::npos) << text;
        ASSERT_EQ(sink_.events.size(), 1u);
        // The member list can be long: level 3 records it whole.
        EXPECT_EQ(sink_.events[0].isLong, v2);
        EXPECT_EQ(sink_.events[0].level, 'I');
        EXPECT_EQ(sink_.events[0].controller, 1);
        EXPECT_EQ(sink_.events[0].text, text);
        ExpectNewestLogLine('B', 'I', text);

        // The same request refused by the library.
        sim_.array(kSource)->transformDest = sim_.array(kSource)->transformSource = 0;
        // Leaves only the source, which was added first, with its transform links already cleared,
        // so that the second attempt does not meet the array made by the first.
        sim_.port().arrays.resize(1);
        sink_.events.clear();
        RaidSystem& again = Model();
        // The call returns an array id, so the injected 0 means failure here, where calls such as
        // the delete use it for success.
        zemdev::InjectFailure(v2 ? "zem_create_transform_v2" : "zem_create_transform", 0);
        EXPECT_EQ(Transform(again, v2, 3, ids), 0u);
        EXPECT_EQ(again.GetLastMessage(), "Failed to create OCE/ORLM destination RAID 5 array.");
        ASSERT_EQ(sink_.events.size(), 1u);
        EXPECT_FALSE(sink_.events[0].isLong);
        ExpectNewestLogLine('B', 'E', again.GetLastMessage());
        zemdev::ClearFailures();
    }
}

TEST_F(Transforms, EachFormAdaptsTheRequestByItsOwnTable) {
    sim_.port().caps.types = {{1, 16, 0x7}, {2, 2, 0x7}, {3, 16, 0x6}, {7, 16, 0x7},
                              {0x12, 16, 0x7}, {0x13, 16, 0x7}, {0x11, 16, 0x7}};
    std::vector<uint32_t> disks = sim_.NewDisks(2);
    sim_.AddArray(kSource, "Mirror", 2, disks, 300000);
    std::vector<uint32_t> ids = disks;
    for (uint32_t id : sim_.NewDisks(4)) ids.push_back(id);
    // Option 0x8 is dropped for RAID 0 while the cache policy masks are not valid and kept when
    // they are. A JBOD is sent with block 0; the first form passes its options through, while V2
    // treats them as for RAID 0. RAID 0/1 is sent as type 2 with options 0 even with masks, RAID
    // 1/0 as type 2 with its options, RAID 5/0 as type 1.
    struct Case {
        const char* name;
        bool v2;
        bool masksValid;
        uint8_t type, block, options;
        std::string sentType, sentBlock, sentOptions;
    } cases[] = {
        {"RAID 0 without masks", false, false, 1, 0x7, 0x8, "1", "0x7", "0x0"},
        {"RAID 0 with masks", false, true, 1, 0x7, 0x8, "1", "0x7", "0x8"},
        {"V2 RAID 0 without masks", true, false, 1, 0x7, 0x8, "1", "0x7", "0x0"},
        {"JBOD keeps its options", false, false, 7, 0x7, 0x8, "7", "0x0", "0x8"},
        {"V2 JBOD takes the RAID 0 rule", true, false, 7, 0x7, 0x8, "7", "0x0", "0x0"},
        {"V2 JBOD with masks", true, true, 7, 0x7, 0x8, "7", "0x0", "0x8"},
        {"RAID 0/1", false, true, 9, 0x7, 0x8, "2", "0x7", "0x0"},
        {"V2 RAID 0/1", true, true, 9, 0x7, 0x8, "2", "0x7", "0x0"},
        {"RAID 5/0", true, true, 10, 0x37, 0x8, "1", "0x37", "0x8"},
        {"RAID 1/0 goes as RAID 1", false, true, 8, 0x27, 0x8, "2", "0x27", "0x8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.port().arrays.resize(1);
        sim_.array(kSource)->transformDest = sim_.array(kSource)->transformSource = 0;
        sim_.Write();
        // The masks are read while the model is built, so the failure has to be in place before
        // Model() and cleared before the transform.
        if (!c.masksValid) zemdev::InjectFailure("zem_get_driver_capabilities_v2", -1);
        RaidSystem& model = Model();
        zemdev::ClearFailures();
        ASSERT_EQ(model.cachePolicyMasksValid, c.masksValid);
        Transform(model, c.v2, c.type, ids, c.block, c.options);
        EXPECT_EQ(Field("type"), c.sentType) << model.GetLastMessage() << " " << Field("ids");
        EXPECT_EQ(Field("block"), c.sentBlock);
        EXPECT_EQ(Field("options"), c.sentOptions);
    }
}

TEST_F(Transforms, AVanishedSourceGivesNothingAndNoText) {
    sim_.AddArray(0x1000005, "Other", 2, sim_.NewDisks(2), 300000);
    RaidSystem& model = Model();
    // No array has the id kSource here. The marker shows that the message stays as it was.
    model.lastMessage = "before";
    EXPECT_EQ(Transform(model, false, 3, sim_.NewDisks(3)), 0u);
    EXPECT_EQ(model.GetLastMessage(), "before");
    EXPECT_TRUE(TransformCalls().empty());
}

}  // namespace
}  // namespace engine
