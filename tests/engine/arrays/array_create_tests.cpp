// Array creation over the simulated controller at every interface level:
// what the device library received (its journal), the result texts and
// what the requests became.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/arrays/array_create.h"
#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "tests/engine/arrays/array_events_fixture.h"
#include "tests/engine/raid_fixture.h"

namespace engine {
namespace {

using testing_support::SimulatedMachine;

// Interface versions of the four levels.
uint32_t VersionOf(int level) {
    // Indexed directly by the interface level, so the level has to be 0 to 3. Level 2, for
    // example, gives 0x2000000.
    static const uint32_t versions[] = {0x1000000, 0x1010001, 0x2000000, 0x2000001};
    return versions[level];
}

constexpr uint64_t kDiskSectors = 1000000000ull;  // 999,999,488 usable: whole megabytes
// Rounds down to whole megabytes of 2048 sectors of 512 bytes. 1,000,000,000 leaves a remainder of
// 512, which gives 999,999,488. The capacity expectations build on this figure, not on the raw
// disk size.
constexpr uint64_t kUsable = kDiskSectors - kDiskSectors % 2048;

// A controller with six free disks (0x10001..0x10006) of one size and the
// types of the create page, at the given interface level.
struct Machine : SimulatedMachine {
    explicit Machine(int level) {
        port().version = VersionOf(level);
        // The second value of an entry caps the members of that type. Type 2 stops at two disks,
        // which is the limit the mirror of three runs into in ValidateCreateReasons, while RAID
        // 1/0 with four disks is still accepted there.
        port().caps.types = {{1, 16, 0x7}, {2, 2, 0x7}, {3, 16, 0x6}, {4, 16, 0x6},
                             {7, 16, 0x7}, {0x12, 16, 0x7}, {0x13, 16, 0x6}};
        // Off by default, so the plain create tests do not depend on the removal query.
        // ValidateCreateReasons switches it on for its own cases.
        port().caps.safeRemoval = false;
        // Four disks per row: 0x10001 to 0x10004 take positions 0 to 3 with second coordinate 0,
        // and 0x10005 and 0x10006 take 0 and 1 with second coordinate 1. Tests that add disks by
        // hand choose ids beyond 0x10006.
        for (uint32_t i = 0; i < 6; ++i) AddDisk(0x10001 + i, static_cast<int>(i % 4), static_cast<int>(i / 4), kDiskSectors);
    }
};

// The journal's create or capacity line as its fields: "type", "count",
// "block", "options", "capacity", "sector", "ids", "name"; empty when the
// call was not made.
std::map<std::string, std::string> Fields(const std::string& call) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : zemdev::JournalLines()) {
        // The blank after the call name makes this an exact match: without it "zem_create_array"
        // would also pick up lines of "zem_create_array_v2" and "zem_create_array_v3".
        if (line.rfind(call + " ", 0) != 0) continue;
        // Starting afresh on each matching line means the last call in the journal wins, and no
        // field of an earlier call is left mixed in.
        fields.clear();
        std::string rest = line.substr(call.size() + 1);
        // The name is cut off before the rest is split at blanks, because a name may hold blanks
        // itself. Everything after " name=" (six characters) belongs to it, so it has to be the
        // last field of the line.
        size_t name = rest.find(" name=");
        if (name != std::string::npos) {
            fields["name"] = rest.substr(name + 6);
            rest.resize(name);
        }
        std::istringstream in(rest);
        std::string word;
        while (in >> word) {
            size_t eq = word.find('=');
            // Splits at the first '=' and leaves the value as text, so tests compare the journal's
            // own notation, such as "0x7" for a block byte. Words without '=' are dropped.
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return fields;
}

// Fills either request record from the same arguments, so a test can run one case against both
// interface shapes. Members keep the order given, which the result texts and the journal's "ids"
// later show.
template <typename Request>
Request MakeRequest(uint8_t type, std::vector<uint32_t> members, const char* name, uint8_t block = 0,
                    uint64_t capacityMb = 0) {
    Request r;
    // Zeroes fields that are not set below, among them the options and the unused member ids.
    // Tests that need options set them on the returned record.
    std::memset(&r, 0, sizeof r);
    // Only the V3 record has its size filled in. The branch is chosen at compile time and
    // discarded for the other type, so that type needs no such member; the test relies on the two
    // records differing in size.
    if constexpr (sizeof(Request) == sizeof(CreateArrayParamsV3)) r.size = kCreateArrayParamsV3Size;
    r.raidType = type;
    r.memberCount = static_cast<uint8_t>(members.size());
    r.blockByte = block;
    SetFixedText(r.name, name);
    r.capacity = capacityMb;
    // Copying stops at the end of the id table (4 bytes per id), while memberCount above still
    // carries the full number. A list that is too long therefore reaches the model's limit check
    // without writing past the record.
    for (size_t i = 0; i < members.size() && i < sizeof(r.memberIds) / 4; ++i) r.memberIds[i] = members[i];
    return r;
}

// Creates through the call of the model's level; the journal line of the
// library call it made.
struct Outcome {
    // 0 when the create was refused, either by the model's own checks or by the library.
    uint32_t id;
    std::string message;
    // Empty when the model refused the request before making the library call. That is how the
    // tests tell a refusal by the model from one by the library.
    std::map<std::string, std::string> sent;
    // Read back from the request after the call: the create methods change the record they are
    // given, so this shows the converted capacity rather than the typed one.
    uint64_t capacityAfter;
    uint8_t typeAfter;
};

// Picks record and method by the model's level: level 3 uses the V3 record, levels 0 to 2 share
// the older one. A capacityMb of 0 asks for the maximum.
Outcome Create(RaidSystem& model, uint8_t type, std::vector<uint32_t> members, const char* name, uint8_t block,
               uint64_t capacityMb) {
    // Drops what building the model or an earlier create left in the journal, so the fields found
    // afterwards belong to this create alone.
    zemdev::ClearJournal();
    Outcome o;
    if (model.apiLevel == 3) {
        auto r = MakeRequest<CreateArrayParamsV3>(type, members, name, block, capacityMb);
        o.id = model.CreateArrayV3(r, false);
        o.sent = Fields("zem_create_array_v3");
        o.capacityAfter = r.capacity;
        o.typeAfter = r.raidType;
    } else {
        auto r = MakeRequest<CreateArrayParams>(type, members, name, block, capacityMb);
        o.id = model.CreateArray(r);
        // Levels 1 and 2 go through the same library call; only level 0 uses the oldest one.
        // Looking for the wrong name would give an empty map, which reads as "no call made".
        o.sent = Fields(model.apiLevel == 0 ? "zem_create_array" : "zem_create_array_v2");
        o.capacityAfter = r.capacity;
        o.typeAfter = r.raidType;
    }
    o.message = model.GetLastMessage();
    return o;
}

// Levels 2 and 3 turn typed megabytes into sectors and check the range first; level 1 hands the
// number on untouched. 500 MB is 500,000,000 / 512 = 976,562.5, sent as 976562, and 100 MB becomes
// 195312 in the same way.
TEST(ArrayCreate, CapacityRulesByLevel) {
    const uint64_t raid0Max = 2 * kUsable;
    // The upper limit in the message counts decimal megabytes: 1,999,998,976 sectors times 512 is
    // 1,023,999,475,712 bytes, so the text says 1023999. The case one above it types 1024000.
    const std::string maxMb = std::to_string(raid0Max * 512 / 1000000);
    struct Case {
        const char* what;
        int level;
        // In megabytes as a user enters them; 0 stands for Maximum.
        uint64_t typed;
        bool made;
        std::string capacitySent;  // as the record carried it; "" for no call
        std::string message;
    } cases[] = {
        {"Maximum at level 3", 3, 0, true, std::to_string(raid0Max), ""},
        {"Maximum at level 2", 2, 0, true, std::to_string(raid0Max), ""},
        {"500 MB", 3, 500, true, "976562", ""},
        {"500 MB at level 2", 2, 500, true, "976562", ""},
        {"the lowest 100 MB", 3, 100, true, "195312", ""},
        {"99 MB", 3, 99, false, "", "Capacity not in the range 100(M) to " + maxMb + "(M)."},
        {"one above the maximum", 2, raid0Max * 512 / 1000000 + 1, false, "",
         "Capacity not in the range 100(M) to " + maxMb + "(M)."},
        {"level 1 passes the megabytes on", 1, 500, true, "500", ""},
        {"level 1 Maximum", 1, 0, true, "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine sim(c.level);
        sim.Write();
        RaidSystem model;
        // Create branches on the model's level, so a model that came up at another level would
        // quietly test a different call.
        ASSERT_EQ(model.apiLevel, c.level);
        Outcome o = Create(model, kCreateRaid0, {0x10001, 0x10002}, "Stripe", 7, c.typed);
        if (!c.made) {
            // A refusal has to happen before the library is reached: no id, no journal line, and a
            // message naming the permitted range.
            EXPECT_EQ(o.id, 0u);
            EXPECT_TRUE(o.sent.empty());
            EXPECT_EQ(o.message, c.message);
            continue;
        }
        ASSERT_NE(o.id, 0u) << o.message;
        EXPECT_EQ(o.sent["capacity"], c.capacitySent);
        EXPECT_EQ(std::to_string(o.capacityAfter), c.capacitySent) << "the handler reads the converted capacity";
        EXPECT_EQ(o.sent["type"], "1");
        EXPECT_EQ(o.sent["count"], "2");
        EXPECT_EQ(o.sent["ids"], "0x10001,0x10002");
        EXPECT_EQ(o.sent["name"], "Stripe");
        ASSERT_NE(model.FindArray(o.id), nullptr);
    }
}

// The library gets nested arrays as a basic type plus a block byte: RAID 1/0 travels as type 2 and
// RAID 5/0 as type 1. Result texts must still use the nested names, on success as well as on
// failure.
TEST(ArrayCreate, NestedTypesReachTheLibraryInItsShapesAndFailByTheirOwnNames) {
    const std::vector<uint32_t> four = {0x10001, 0x10002, 0x10003, 0x10004};
    const std::vector<uint32_t> six = {0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006};
    struct Case {
        const char* what;
        int level;
        uint8_t type;
        std::vector<uint32_t> members;
        uint8_t block;
        std::string typeSent;
        std::string blockSent;
        // Checked against the array found in the model after the create, so the nested type has to
        // survive the way back from the type that was sent.
        const char* madeAs;  // the model's type text of the new array
        const char* failure;
    } cases[] = {
        {"RAID 1/0 at level 2", 2, kCreateRaid10, four, 0x27, "2", "0x27", "RAID 1/0", "Failed to create RAID 1/0 array."},
        {"RAID 1/0 at level 3", 3, kCreateRaid10, four, 0x07, "2", "0x7", "RAID 1/0", "Failed to create RAID 1/0 array."},
        {"RAID 5/0 at level 2", 2, kCreateRaid50, six, 0x37, "1", "0x37", "RAID 5/0", "Failed to create RAID 5/0 array."},
        {"RAID 5/0 at level 3", 3, kCreateRaid50, six, 0x37, "1", "0x37", "RAID 5/0", "Failed to create RAID 5/0 array."},
        {"a mirror stays a mirror", 2, kCreateRaid1, {0x10001, 0x10002}, 0, "2", "0x0", "RAID 1", "Failed to create RAID 1 array."},
        {"JBOD drops its block byte", 3, kCreateJbod, {0x10001, 0x10002}, 7, "7", "0x0", "JBOD", "Failed to create JBOD array."},
    };
    for (const Case& c : cases) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fail ? ", library refuses" : ""));
            Machine sim(c.level);
            sim.Write();
            RaidSystem model;
            // The value is the answer the library call will give. 0 here and -1 in
            // ResultTextsListTheMembersAndGoToTheLog must both count as a failed create. It is
            // injected after the model is built, just before the call it is meant for.
            if (fail) zemdev::InjectFailure(c.level == 3 ? "zem_create_array_v3" : "zem_create_array_v2", 0);
            Outcome o = Create(model, c.type, c.members, "Nest", c.block, 0);
            // Checked for the refused call too, since the journal records what was sent whatever
            // the answer is.
            EXPECT_EQ(o.sent["type"], c.typeSent);
            EXPECT_EQ(o.sent["block"], c.blockSent);
            EXPECT_EQ(o.sent["count"], std::to_string(c.members.size()));
            if (fail) {
                EXPECT_EQ(o.id, 0u);
                EXPECT_EQ(o.message, c.failure);
                continue;
            }
            ASSERT_NE(o.id, 0u) << o.message;
            RaidArray* array = model.FindArray(o.id);
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array->GetRaidTypeText(), c.madeAs);
            // Only the start of the text is compared; the member list after the bracket has its
            // own test.
            EXPECT_EQ(o.message.rfind(std::string(c.madeAs) + " Array 'Nest' has been created successfully (", 0), 0u)
                << o.message;
        }
    }
}

// The newest line of the event log, without its line end.
std::string NewestLogLine() {
    // Binary mode keeps the two-character line end as it is in the file, which the trimming below
    // counts on.
    std::ifstream in(EventLogFile(), std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without removing the final line end first, the search for the last '\n' would stop at the
    // end of the file and return an empty line.
    if (log.size() >= 2) log.resize(log.size() - 2);
    size_t start = log.rfind('\n');
    // A log with a single line has no earlier line break and is returned whole.
    return start == std::string::npos ? log : log.substr(start + 1);
}

// Follows one success and one failure to three places that must agree: the last message, the
// newest log line and the event given to the sink.
TEST(ArrayCreate, ResultTextsListTheMembersAndGoToTheLog) {
    for (int level : {2, 3}) {
        SCOPED_TRACE(level);
        Machine sim(level);
        sim.Write();
        // The ini file, the mutexes and the data paths are set up before the model, because
        // creating an array writes to the event log. ZEM_WINDOWS_DIR has to be set in the
        // environment, as a std::string can't be built from a null pointer.
        SetDrvSvrIniFile(std::string(std::getenv("ZEM_WINDOWS_DIR")) + "/DrvSvr.ini");
        CreateFileMutexes();
        InitDataFilePaths("zemraid");
        testing_support::ReloadingSink sink;
        SetEventSink(&sink);
        RaidSystem model;
        // The members are given in descending order on purpose: "Disk 1" in the message must be
        // 0x10002, so the text follows the request's order and not the ids.
        Outcome o = Create(model, kCreateRaid1, {0x10002, 0x10001}, "Pair", 0, 0);
        ASSERT_NE(o.id, 0u) << o.message;
        PhysicalDisk* first = model.FindDisk(0x10002);
        PhysicalDisk* second = model.FindDisk(0x10001);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(o.message, "RAID 1 Array 'Pair' has been created successfully (Disk 1:" + first->GetModelText() +
                                 ", " + first->GetLocationText() + "; Disk 2:" + second->GetModelText() + ", " +
                                 second->GetLocationText() + ").");
        // Controller index 0 of the first member is "B"; information.
        std::string line = NewestLogLine();
        EXPECT_EQ(line.substr(0, 6), "B\t0\tI\t");
        // The message is the last tab-separated field of the log line, so the text after the final
        // tab must match it exactly.
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), o.message);
        // Level 3's member list can be long: its success is a long event.
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].isLong, level == 3);
        EXPECT_EQ(sink.events[0].level, 'I');
        EXPECT_EQ(sink.events[0].text, o.message);
        // Emptied so that the count of one further down covers only the failure's event.
        sink.events.clear();

        zemdev::InjectFailure(level == 3 ? "zem_create_array_v3" : "zem_create_array_v2", -1);
        // Uses two other disks, since 0x10001 and 0x10002 now belong to "Pair" and would be
        // refused before the injected failure came into play.
        o = Create(model, kCreateRaid1, {0x10003, 0x10004}, "Again", 0, 0);
        EXPECT_EQ(o.id, 0u);
        EXPECT_EQ(o.message, "Failed to create RAID 1 array.");
        line = NewestLogLine();
        EXPECT_EQ(line.substr(0, 6), "B\t0\tE\t");
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), o.message);
        ASSERT_EQ(sink.events.size(), 1u);
        // A failure text carries no member list, so it is a short event at level 3 as well.
        EXPECT_FALSE(sink.events[0].isLong);
        // The sink lives only for this pass of the loop, so the global pointer to it is taken back
        // before it goes out of scope.
        SetEventSink(nullptr);
        SetDrvSvrIniFile("");
    }
}

// At level 0 the model looks at spares, members of other arrays, unknown disks and the disk count
// before it calls the library. The limit here is 8, although the simulated controller lists 16 for
// RAID 0.
TEST(ArrayCreate, LevelZeroBuildsTheOldestRecordAndChecksMembersItself) {
    struct Case {
        const char* what;
        std::vector<uint32_t> members;
        bool sent;
        const char* message;
    } cases[] = {
        {"two free disks", {0x10001, 0x10002}, true, nullptr},
        {"a spare", {0x10001, 0x10003}, false, "Spare disk can not be used to create array."},
        {"a member of another array", {0x10001, 0x10004}, false, "One disk can only be used to create one array."},
        {"an unknown disk", {0x10001, 0x10099}, false, "Disk does not exist."},
        {"nine members", {0x10001, 0x10002, 0x10005, 0x10006, 0x20001, 0x20002, 0x20003, 0x20004, 0x20005}, false,
         "This type of array only support 8 disks at most."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine sim(0);
        sim.disk(0x10003)->spare = true;
        // Takes 0x10004 and 0x10005. The nine-member case also contains 0x10005 yet expects the
        // limit text, so the count has to be checked before the single members.
        sim.AddArray(0x1000001, "Used", 2, {0x10004, 0x10005}, kUsable);
        sim.NewDisks(5);
        sim.Write();
        RaidSystem model;
        Outcome o = Create(model, kCreateRaid0, c.members, "Old", 7, 0);
        if (!c.sent) {
            EXPECT_EQ(o.id, 0u);
            EXPECT_EQ(sim.JournalCount("zem_create_array"), 0);
            EXPECT_EQ(o.message, c.message);
            continue;
        }
        ASSERT_NE(o.id, 0u) << o.message;
        // The 136-byte record: no capacity, the name and ids at their places.
        EXPECT_EQ(o.sent.count("capacity"), 0u);
        EXPECT_EQ(o.sent["type"], "1");
        EXPECT_EQ(o.sent["block"], "0x7");
        EXPECT_EQ(o.sent["options"], "0x0");
        EXPECT_EQ(o.sent["ids"], "0x10001,0x10002");
        EXPECT_EQ(o.sent["name"], "Old");
        // Even with the maximum requested, level 0 must not ask the library for a capacity, as its
        // record has no field to carry one.
        EXPECT_EQ(sim.JournalCount("zem_calc_max_array_capacity"), 0);
    }
}

// Runs the checks without creating anything. The reason comes back through the parameter, and an
// empty reason goes together with a true result.
TEST(ArrayCreate, ValidateCreateReasons) {
    struct Case {
        const char* what;
        uint8_t type;
        std::vector<uint32_t> members;
        bool twoControllers;
        // Positions count from 1: answer 2 names the second member, 0x10002, whose decimal value
        // 65538 appears in the expected disk name. Answer 7 lies beyond the two members and must
        // give an empty name instead of reading past the list.
        int inUseAt;  // the removal query's answer: 0 none, -1 failure
        const char* message;
    } cases[] = {
        {"within the limits", kCreateRaid5, {0x10001, 0x10002, 0x10003}, false, 0, ""},
        {"a mirror of three", kCreateRaid1, {0x10001, 0x10002, 0x10003}, false, 0,
         "This type of array only support 2 disks at most."},
        {"RAID 1/0 counts by its own limit", kCreateRaid10, {0x10001, 0x10002, 0x10003, 0x10004}, false, 0, ""},
        {"members on two controllers", kCreateRaid0, {0x10001, 0x10007}, true, 0,
         "You can only create a RAID array with the disks on the same controller."},
        {"an unknown disk among two controllers", kCreateRaid0, {0x10001, 0x10099}, true, 0, "Disk does not exist."},
        {"query fails", kCreateRaid0, {0x10001, 0x10002}, false, -1,
         "Unknown error occured while checking if device can be removed safely."},
        {"second disk in use", kCreateRaid0, {0x10001, 0x10002}, false, 2,
         "Disk 'ZD500-S65538' can't be removed from the system. It is possible in use."},
        {"a position beyond the members", kCreateRaid0, {0x10001, 0x10002}, false, 7,
         "Disk '' can't be removed from the system. It is possible in use."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine sim(2);
        sim.port().caps.safeRemoval = true;
        if (c.twoControllers) {
            // The rule about one controller applies only when the driver reports no support for
            // arrays across controllers. The second controller is a copy of the first, and 0x10007
            // is moved to it. With 0x10099 in the list, the missing disk is reported instead.
            sim.port().caps.crossController = false;
            sim.port().caps.maxControllers = 2;
            sim.port().controllers.push_back(sim.controller(0));
            sim.AddDisk(0x10007, 0, 0).controller = 1;
        }
        sim.Write();
        RaidSystem model;
        // Injected only for cases that need an answer of their own; otherwise the simulated query
        // replies for itself.
        if (c.inUseAt != 0) zemdev::InjectFailure("zem_query_remove", c.inUseAt);
        auto r = MakeRequest<CreateArrayParams>(c.type, c.members, "V");
        std::string message;
        EXPECT_EQ(model.ValidateCreate(r, message), *c.message == '\0');
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(model.GetLastMessage(), "") << "the last result message is not touched";
    }
}

// From level 1 on, the model refuses members on two controllers before it calls the library. At
// level 0 only the fact that the call went out is checked, not its result.
TEST(ArrayCreate, ControllerRuleAppliesFromLevelOne) {
    for (int level : {0, 1, 2, 3}) {
        SCOPED_TRACE(level);
        Machine sim(level);
        sim.port().caps.crossController = false;
        sim.port().caps.maxControllers = 2;
        sim.port().controllers.push_back(sim.controller(0));
        sim.AddDisk(0x10007, 0, 0, kDiskSectors).controller = 1;
        sim.Write();
        RaidSystem model;
        // Makes sure the second controller is seen; without it the refusal below would not be
        // about the controllers.
        ASSERT_EQ(model.GetControllerCount(), 2);
        Outcome o = Create(model, kCreateRaid0, {0x10001, 0x10007}, "Span", 7, 0);
        if (level == 0) {
            // No controller rule at this level: the library has the last word.
            EXPECT_FALSE(o.sent.empty());
            continue;
        }
        EXPECT_EQ(o.id, 0u);
        EXPECT_TRUE(o.sent.empty());
        EXPECT_EQ(o.message, "You can only create a RAID array with the disks on the same controller.");
    }
}

// Covers three name rules in turn: the proposed default name, the check of a typed name, and the
// check of a name for an array that takes another's place.
TEST(ArrayCreate, NamesAndDefaultNames) {
    struct Case {
        const char* what;
        int maxName;  // 0: the driver's default of 8
        // The lowest free number is taken: with 0, 1 and 3 in use the answer is 2. Under a limit
        // of 8, "RAID_5_" leaves one character, so letters follow 9 and B comes after A. With 15
        // characters, A is not a number and is ignored.
        std::vector<std::string> taken;
        uint8_t type;
        std::string defaultName;
    } defaults[] = {
        {"a gap", 15, {"RAID_5_0", "RAID_5_1", "RAID_5_3"}, kCreateRaid5, "RAID_5_2"},
        {"letters under 8", 0, {"RAID_5_0", "RAID_5_1", "RAID_5_2", "RAID_5_3", "RAID_5_4", "RAID_5_5", "RAID_5_6",
                                "RAID_5_7", "RAID_5_8", "RAID_5_9", "RAID_5_A"},
         kCreateRaid5, "RAID_5_B"},
        {"a letter is no number with long names", 15, {"RAID_5_0", "RAID_5_A"}, kCreateRaid5, "RAID_5_1"},
        {"other types and stray names do not count", 15, {"RAID_0_0", "RAID_5_x", "RAID_5_00", "RAID_5_", "Data"},
         kCreateRaid5, "RAID_5_0"},
        {"underscores after the prefix", 15, {"RAID_5__0", "RAID_5_01"}, kCreateRaid5, "RAID_5_2"},
        {"JBOD", 15, {"JBOD___0"}, kCreateJbod, "JBOD___1"},
        {"RAID 1/0", 15, {}, kCreateRaid10, "RAID10_0"},
        {"RAID 5/0", 15, {"RAID50_0"}, kCreateRaid50, "RAID50_1"},
        {"an unknown type is never numbered", 15, {"Unknown0"}, 6, "Unknown0"},
    };
    for (const Case& c : defaults) {
        SCOPED_TRACE(c.what);
        Machine sim(3);
        sim.port().caps.maxNameLength = c.maxName;
        uint32_t id = 0x1000001;
        // Each array gets two fresh disks. All are made with type 1 whatever their name says, so
        // the numbering must go by the name text and not by the arrays' real type.
        for (const std::string& name : c.taken) sim.AddArray(id++, name, 1, sim.NewDisks(2));
        sim.Write();
        RaidSystem model;
        std::string name;
        model.GetDefaultArrayName(c.type, name);
        EXPECT_EQ(name, c.defaultName);
    }

    struct NameCase {
        const char* what;
        std::string name;
        int maxName;
        // Null means the name is accepted. Both ends of the length range are allowed: eight
        // letters pass under a limit of 8, nine do not. Names are compared with case, so "data" is
        // free next to "Data".
        const char* message;
    } names[] = {
        {"letters, digits, - and _", "Ab-9_z", 15, nullptr},
        {"case makes another name", "data", 15, nullptr},
        {"taken", "Data", 15, "Array name already exists. Please input a different one."},
        {"a blank", "my data", 15, "Array name can only contain ''-'',''_'',letters and numbers."},
        {"nine letters under 8", "abcdefghi", 0, "Array name length error (1--8)."},
        {"eight letters under 8", "abcdefgh", 0, nullptr},
        {"empty", "", 15, "Array name length error (1--15)."},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.what);
        Machine sim(3);
        sim.port().caps.maxNameLength = c.maxName;
        sim.AddArray(0x1000001, "Data", 1, sim.NewDisks(2));
        sim.Write();
        RaidSystem model;
        // A marker that shows whether the check wrote a message: an accepted name must leave it as
        // it was.
        model.lastMessage = "before";
        EXPECT_EQ(model.ValidateArrayName(c.name), c.message == nullptr);
        EXPECT_EQ(model.GetLastMessage(), c.message ? c.message : "before");
    }

    // An array made in another's place, checked while that one still
    // stands: its name is free, another array's is not, and a name the
    // rules refuse stays refused (the create would refuse it once the old
    // array is gone).
    struct ReplaceCase {
        const char* what;
        std::string name;
        uint32_t replaced;
        const char* message;
    } replacing[] = {
        {"the replaced array's own name", "Data", 0x1000001, nullptr},
        {"another array's name", "Other", 0x1000001, "Array name already exists. Please input a different one."},
        {"the name of an array that stays", "Data", 0x1000002,
         "Array name already exists. Please input a different one."},
        {"a name with a blank, the replaced one's too", "my data", 0x1000003,
         "Array name can only contain ''-'',''_'',letters and numbers."},
        {"a new name", "Fresh", 0x1000001, nullptr},
    };
    for (const ReplaceCase& c : replacing) {
        SCOPED_TRACE(c.what);
        Machine sim(3);
        sim.port().caps.maxNameLength = 15;
        sim.AddArray(0x1000001, "Data", 1, sim.NewDisks(2));
        sim.AddArray(0x1000002, "Other", 1, sim.NewDisks(2));
        // An existing array whose name breaks the character rule. Replacing it lifts only the
        // "already exists" objection, so reusing "my data" is still refused for its blank.
        sim.AddArray(0x1000003, "my data", 1, sim.NewDisks(2));
        sim.Write();
        RaidSystem model;
        ASSERT_NE(model.FindArray(c.replaced), nullptr);
        CreateArrayParamsV3 request;
        std::memset(&request, 0, sizeof request);
        // Copies the characters without a terminator; the zeroed record supplies it, as long as
        // the name is shorter than the field.
        std::memcpy(request.name, c.name.data(), c.name.size());
        model.lastMessage = "before";
        EXPECT_EQ(ValidateNameAndControllerReplacingV3(model, request, c.replaced), c.message == nullptr);
        EXPECT_EQ(model.GetLastMessage(), c.message ? c.message : "before");
    }
}

// Two refusals that come before any create call: an array below the minimum size, and a request
// whose source array is not there.
TEST(ArrayCreate, NeedMoreDisksAndAVanishedSource) {
    Machine sim(2);
    sim.AddDisk(0x10009, 1, 1, 90000);  // 45 MB each
    sim.AddDisk(0x1000A, 2, 1, 90000);
    sim.Write();
    RaidSystem model;
    // Each disk rounds down from 90000 to 88064 sectors (43 times 2048). Two of them hold
    // 90,177,536 bytes, hence 90M in the text, against the lowest permitted 100M. Asking for the
    // maximum does not get round that floor.
    Outcome o = Create(model, kCreateRaid0, {0x10009, 0x1000A}, "Small", 7, 0);
    EXPECT_EQ(o.id, 0u);
    EXPECT_EQ(o.message, "The target array's capacity(90M) must be larger than the source one(100M). Need more disks.");
    EXPECT_TRUE(o.sent.empty());

    auto r = MakeRequest<CreateArrayParams>(kCreateRaid0, {0x10001, 0x10002}, "Grow");
    // The refused create above left its message in the model; it is cleared so that the empty text
    // below proves the second check wrote none.
    model.lastMessage.clear();
    // No array has this id. The request is refused without a message, so a caller can't rely on
    // finding a reason in the last message.
    EXPECT_FALSE(model.ValidateCreateRequest(0x1000777, r));
    EXPECT_EQ(model.GetLastMessage(), "");
}

// With the second argument true, the capacity is already in sectors and goes out unchanged.
// Treated as megabytes, 123456 would become 241,125,000 sectors.
TEST(ArrayCreate, KeepCapacityPassesTheStoredSectors) {
    Machine sim(3);
    sim.Write();
    RaidSystem model;
    auto r = MakeRequest<CreateArrayParamsV3>(kCreateRaid1, {0x10001, 0x10002}, "Back", 0, 123456);
    zemdev::ClearJournal();
    uint32_t id = model.CreateArrayV3(r, true);
    ASSERT_NE(id, 0u) << model.GetLastMessage();
    EXPECT_EQ(Fields("zem_create_array_v3")["capacity"], "123456");
    // The stored size is not measured against a maximum either, so the capacity query must not
    // appear in the journal.
    EXPECT_EQ(sim.JournalCount("zem_calc_max_array_capacity_v2"), 0);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The query sends nested types as a basic type plus block byte, as the create does, and trims the
// options by type. Without masks, JBOD and RAID 0 lose theirs, while RAID 1/0, RAID 5/0 and RAID 5
// keep them. RAID 0/1 sends 0x0 for 0x08 even with masks.
TEST(ArrayCreate, TheCapacityQueryAsksInTheShapesTheLibraryKnows) {
    struct Case {
        const char* what;
        bool masks;
        uint8_t type;
        uint8_t block;
        uint8_t options;
        const char* sent;  // "type block options"
    } cases[] = {
        {"JBOD: no block, no options without masks, still JBOD", false, kCreateJbod, 7, 0x06, "7 0x0 0x0"},
        {"JBOD keeps its options with masks", true, kCreateJbod, 7, 0x06, "7 0x0 0x6"},
        {"RAID 0 without masks", false, kCreateRaid0, 7, 0x0A, "1 0x7 0x0"},
        {"RAID 1/0 is a RAID 1, never a RAID 0", false, kCreateRaid10, 0x27, 0x08, "2 0x27 0x8"},
        {"RAID 0/1", true, kCreateRaid01, 7, 0x08, "2 0x7 0x0"},
        {"RAID 5/0", false, kCreateRaid50, 0x37, 0x08, "1 0x37 0x8"},
        {"RAID 5 as it is", false, kCreateRaid5, 7, 0x0A, "3 0x7 0xa"},
    };
    for (const Case& c : cases) {
        for (int level : {2, 3}) {
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            Machine sim(level);
            sim.Write();
            // Has to come before the model is built, since the model reads the driver's
            // capabilities while it is constructed. The failure is cleared right after, so it
            // can't affect later calls.
            if (!c.masks) zemdev::InjectFailure("zem_get_driver_capabilities_v2", -1);
            RaidSystem model;
            zemdev::ClearFailures();
            ASSERT_EQ(model.cachePolicyMasksValid, c.masks);
            zemdev::ClearJournal();
            std::map<std::string, std::string> sent;
            if (level == 3) {
                auto r = MakeRequest<CreateArrayParamsV3>(c.type, {0x10001, 0x10002, 0x10003, 0x10004}, "Q", c.block);
                r.options = c.options;
                model.CalcMaxCapacityV3(0, r);
                // The query's names run one version behind the create's: level 3 uses the "_v2"
                // query but the "_v3" create, and level 2 uses the plain query but the "_v2"
                // create.
                sent = Fields("zem_calc_max_array_capacity_v2");
            } else {
                auto r = MakeRequest<CreateArrayParams>(c.type, {0x10001, 0x10002, 0x10003, 0x10004}, "Q", c.block);
                r.options = c.options;
                model.CalcMaxCapacity(0, r);
                sent = Fields("zem_calc_max_array_capacity");
            }
            // A field that is missing reads as empty text, so a query that was never made fails
            // here as a mismatch.
            EXPECT_EQ(sent["type"] + " " + sent["block"] + " " + sent["options"], c.sent);
        }
    }
}

}  // namespace
}  // namespace engine
