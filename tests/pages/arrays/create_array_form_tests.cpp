// The create-array form parsers: the records they fill, byte for byte, and
// their refusals, at the three form generations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/device_records.h"
#include "engine/model/raid_system.h"
#include "pages/arrays/create_array_form.h"
#include "tests/engine/raid_fixture.h"
#include "web/console/web_gui_handler.h"
#include "web/http/http_request.h"

namespace {

using Form = std::map<std::string, std::string>;

// The process's model, over a machine of its own when this test program
// builds it first: one RAID 5 named by its default name.
engine::RaidSystem& Model() {
    // Runs once, at the first call, and writes the machine before Instance() is reached below. The
    // object is never deleted, so the simulated machine stays in place for the rest of the
    // process.
    static testing_support::SimulatedMachine* sim = [] {
        auto* s = new testing_support::SimulatedMachine;
        s->AddArray(0x1000001, "RAID_5_0", 3, s->NewDisks(3));
        s->Write();
        return s;
    }();
    (void)sim;
    return *engine::RaidSystem::Instance();
}

// The default name depends on the arrays in the model, where "RAID_5_0" is already taken, so the
// expected text is asked from the model instead of being spelled out.
std::string DefaultName(uint8_t type) {
    std::string name;
    Model().GetDefaultArrayName(type, name);
    return name;
}

// The record a case expects: every field not set stays 0.
struct Expected {
    // The cases fill this structure by position, for example {1, 7, 0, "A1", 0, two}, so the order
    // of the fields is fixed and a new one belongs at the end.
    uint8_t type = 0;
    // The low four bits are the block code. At level 2 the high four bits hold the group size of
    // RAID 5/0 and RAID 1/0: 0x37 is groups of three disks with block code 7.
    uint8_t block = 0;
    // The sum of the init method and the cache policy: 1 foreground, 2 background, 128 keep old
    // data, 4 write through, 8 write back.
    uint8_t options = 0;
    std::string name;
    // 0 stands for "Maximum", which is why a typed 0 is refused.
    uint64_t capacity = 0;
    std::vector<uint32_t> members;
    uint8_t sectorSize = 0;
};

// Makes the record a correct parse has to produce, for either record type, so that the two can be
// compared as plain bytes.
template <typename Record>
Record Build(const Expected& e) {
    Record r;
    // Clears padding bytes and unused member slots too, which the comparison of whole records
    // would otherwise trip over.
    std::memset(&r, 0, sizeof r);
    // The two record types are told apart by their size. The branch has to be decided at compile
    // time, because only the V3 record has these two fields.
    if constexpr (sizeof(Record) == sizeof(engine::CreateArrayParamsV3)) {
        r.size = engine::kCreateArrayParamsV3Size;
        r.sectorSizeCode = e.sectorSize;
    }
    r.raidType = e.type;
    r.memberCount = static_cast<uint8_t>(e.members.size());
    r.blockByte = e.block;
    r.options = e.options;
    // Copies no terminator; the zeros from memset supply it as long as the name is at most 99
    // bytes.
    std::memcpy(r.name, e.name.data(), e.name.size());
    r.capacity = e.capacity;
    for (size_t i = 0; i < e.members.size(); ++i) r.memberIds[i] = e.members[i];
    return r;
}

// The case texts call kOld "level 0". The value selects both the record type and the parser:
// kThree the V3 record, the other two the smaller one.
enum Level { kOld = 1, kTwo = 2, kThree = 3 };

// Copied into the shared model before each case, since the parsers read the driver's cache
// abilities from there and not from the form.
struct Flags {
    bool masksValid = false;
    bool masksMissing = false;
};

// One parse at a level; the record as bytes and the message.
template <typename Record>
bool Parse(Level level, const Form& form, Record& record, std::string& message) {
    web::HttpRequest request;
    for (const auto& [name, value] : form) request.parameters[name] = value;
    // For the V3 record the type alone decides and the level is not looked at; for the smaller
    // record the level chooses between the two remaining parsers.
    if constexpr (sizeof(Record) == sizeof(engine::CreateArrayParamsV3)) {
        return web::WebGuiHandler::ParseCreateArrayFormV3(request, record, message);
    } else {
        return level == kOld ? pages::ParseCreateArrayFormV1(request, record, message)
                             : web::WebGuiHandler::ParseCreateArrayForm(request, record, message);
    }
}

struct Case {
    const char* what;
    Level level;
    Flags flags;
    Form form;
    const char* message;  // null: the parse succeeds with the expected record
    Expected expected;
};

// A form that every level can start from: two disks, the name A1 and the largest capacity. Fields
// in the second argument replace those of the same name or are added.
Form Base(const std::string& type, Form more = {}) {
    Form f = {{"arraytype", type}, {"arrayname", "A1"}, {"check_0", "disk_10001"}, {"check_1", "disk_10002"},
              {"capacity", "Maximum"}};
    for (auto& [k, v] : more) f[k] = v;
    return f;
}

// Takes the form by value, so the caller's form stays as it was and can serve the next row.
Form With(Form f, const std::string& name, const std::string& value) {
    f[name] = value;
    return f;
}

Form Without(Form f, const std::string& name) {
    f.erase(name);
    return f;
}

Form Disks(Form f, int count) {
    // Removes every disk the form had before adding the new ones. erase returns the next position,
    // so the iterator is advanced by hand only where nothing was erased.
    for (auto it = f.begin(); it != f.end();) it = it->first.rfind("check_", 0) == 0 ? f.erase(it) : std::next(it);
    for (int i = 0; i < count; ++i) f["check_" + std::to_string(i)] = "disk_" + std::to_string(100 + i);
    return f;
}

// The member ids that Disks leads to. Disks writes decimal text which the parser reads as
// hexadecimal: for i = 10 the text is "disk_110", read as 0x110, and here 0x100 + 1 * 16 + 0 gives
// the same. This holds for counts up to 100.
std::vector<uint32_t> Ids(int count) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(static_cast<uint32_t>(0x100 + (i / 10) * 16 + i % 10));
    return ids;
}

void RunCases(const std::vector<Case>& cases) {
    engine::RaidSystem& model = Model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every case, because the model is shared and would carry the flags over from the
        // row before.
        model.cachePolicyMasksValid = c.flags.masksValid;
        model.cachePolicyMasksMissing = c.flags.masksMissing;
        // A successful parse must leave the message alone, which this text makes visible.
        std::string message = "untouched";
        bool ok;
        std::string got, want;
        if (c.level == kThree) {
            // Deliberately left without initial values: the comparison passes only if the parser
            // itself sets every byte of the record.
            engine::CreateArrayParamsV3 record;
            ok = Parse(c.level, c.form, record, message);
            auto expected = Build<engine::CreateArrayParamsV3>(c.expected);
            got.assign(reinterpret_cast<const char*>(&record), sizeof record);
            want.assign(reinterpret_cast<const char*>(&expected), sizeof expected);
        } else {
            engine::CreateArrayParams record;
            ok = Parse(c.level, c.form, record, message);
            auto expected = Build<engine::CreateArrayParams>(c.expected);
            got.assign(reinterpret_cast<const char*>(&record), sizeof record);
            want.assign(reinterpret_cast<const char*>(&expected), sizeof expected);
        }
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(message, c.message);
            // After a refusal the content of the record is not checked.
            continue;
        }
        EXPECT_TRUE(ok) << message;
        EXPECT_EQ(message, "untouched");
        EXPECT_TRUE(got == want) << "the record differs from the expected bytes";
    }
    // Puts the flags back for the tests that follow. The checks above do not leave the function on
    // failure, so this point is reached after failed cases too.
    model.cachePolicyMasksValid = false;
    model.cachePolicyMasksMissing = false;
}

const char* kParam = "Parameter error.";
// For a capacity that is present but zero or not a plain number; a missing capacity field at
// levels 2 and 3 gives the parameter error instead.
const char* kCapacity = "Invalid capacity value.";
const char* kGroups = "Number of selected disks must be multiple of number of RAID 5 member disks.";

TEST(CreateArrayForm, MembersNamesAndCapacity) {
    // The ids of the two disks that Base puts in the form.
    const std::vector<uint32_t> two = {0x10001, 0x10002};
    // Disks are ordered by the number after "check_" and not as text. In the first row position 1
    // gives 0xC, 2 gives 0x1A and 10 gives 0x1B, while id 0 and the value without an underscore
    // are dropped. "check_01" and "check_1" share position 1, where the later one wins, and
    // "check_x" counts as position 0. Position 255 is kept, 256 is dropped, and 4294967295 wraps
    // to -1 and is dropped as well.
    RunCases({
        {"check_ order is position order", kTwo, {},
         Form{{"arraytype", "RAID 0"}, {"arrayname", "A1"}, {"check_10", "disk_1B"}, {"check_2", "disk_1A"},
              {"check_1", "disk_C"}, {"check_3", "disk_0"}, {"check_4", "nounderscore"}, {"capacity", "Maximum"}},
         nullptr, {1, 7, 0, "A1", 0, {0xC, 0x1A, 0x1B}}},
        {"check_1 comes after check_01 and wins", kTwo, {},
         Form{{"arraytype", "RAID 0"}, {"arrayname", "A1"}, {"check_01", "disk_5"}, {"check_1", "disk_6"},
              {"check_x", "disk_7"}, {"capacity", "Maximum"}},
         nullptr, {1, 7, 0, "A1", 0, {0x7, 0x6}}},
        {"a negative position is dropped", kTwo, {},
         Form{{"arraytype", "RAID 0"}, {"arrayname", "A1"}, {"check_4294967295", "disk_5"}, {"check_255", "disk_6"},
              {"check_256", "disk_7"}, {"capacity", "Maximum"}},
         nullptr, {1, 7, 0, "A1", 0, {0x6}}},
        {"no disk", kTwo, {}, Disks(Base("RAID 0"), 0), kParam, {}},
        {"sixteen disks fit", kTwo, {}, Disks(Base("JBOD(Volume)"), 16), nullptr, {7, 0, 0, "A1", 0, Ids(16)}},
        {"seventeen do not", kTwo, {}, Disks(Base("JBOD(Volume)"), 17), kParam, {}},
        {"seventeen fit the level-3 record", kThree, {}, Disks(Base("JBOD(Volume)"), 17), nullptr,
         {7, 0, 0, "A1", 0, Ids(17)}},
        {"sixty-five do not", kThree, {}, Disks(Base("JBOD(Volume)"), 65), kParam, {}},
        {"seventeen at level 0", kOld, {}, Disks(Base("JBOD(Volume)"), 17), kParam, {}},
        {"Default with blanks", kTwo, {}, Base("RAID 5", {{"arrayname", "  Default "}, {"cache", "Write Back"}}), nullptr,
         {3, 7, 8, DefaultName(3), 0, two}},
        {"an empty name", kThree, {}, Base("RAID 1", {{"arrayname", ""}}), nullptr, {2, 0, 0, DefaultName(2), 0, two}},
        {"blanks around a name", kTwo, {}, Base("RAID 1", {{"arrayname", " Mirror "}}), nullptr,
         {2, 0, 0, "Mirror", 0, two}},
        {"no name", kTwo, {}, Without(Base("RAID 1"), "arrayname"), kParam, {}},
        {"99 bytes fit", kTwo, {}, Base("RAID 1", {{"arrayname", std::string(99, 'n')}}), nullptr,
         {2, 0, 0, std::string(99, 'n'), 0, two}},
        {"100 bytes do not", kThree, {}, Base("RAID 1", {{"arrayname", std::string(100, 'n')}}), kParam, {}},
        {"100 bytes at level 0", kOld, {}, Base("RAID 1", {{"arrayname", std::string(100, 'n')}}), kParam, {}},
        {"2000 with blanks", kTwo, {}, Base("RAID 1", {{"capacity", " 2000 "}}), nullptr, {2, 0, 0, "A1", 2000, two}},
        {"capacity 0", kTwo, {}, Base("RAID 1", {{"capacity", "0"}}), kCapacity, {}},
        {"a thousands comma", kThree, {}, Base("RAID 1", {{"capacity", "1,000"}}), kCapacity, {}},
        {"a word", kOld, {}, Base("RAID 1", {{"capacity", "big"}}), kCapacity, {}},
        {"no capacity at level 2", kTwo, {}, Without(Base("RAID 1"), "capacity"), kParam, {}},
        {"no capacity at level 3", kThree, {}, Without(Base("RAID 1"), "capacity"), kParam, {}},
        {"no capacity at level 0 is Maximum", kOld, {}, Without(Base("RAID 1"), "capacity"), nullptr,
         {2, 0, 0, "A1", 0, two}},
        {"the first missing field wins", kTwo, {}, Without(Without(Base("RAID 1"), "arrayname"), "capacity"), kParam,
         {}},
    });
}

TEST(CreateArrayForm, TypesBlockBytesAndGroups) {
    const std::vector<uint32_t> two = {0x10001, 0x10002};
    Form seven = Disks(Base("RAID 5/0", {{"R5mem", "3"}, {"cache", "Write Through"}}), 7);
    RunCases({
        {"RAID 5/0 drops the disk of the highest position", kTwo, {}, seven, nullptr,
         {10, 0x37, 0, "A1", 0, Ids(6)}},
        {"RAID 5/0 of five disks", kTwo, {}, Disks(seven, 5), kGroups, {}},
        {"RAID 5/0 at level 3", kThree, {}, With(seven, "blocksize", "32K"), nullptr, {10, 0x36, 0, "A1", 0, Ids(6)}},
        {"R5mem leading blanks and a sign", kTwo, {}, With(seven, "R5mem", " +3x"), nullptr,
         {10, 0x37, 0, "A1", 0, Ids(6)}},
        {"R5mem of 2 makes no RAID 5", kTwo, {}, With(seven, "R5mem", "2"), kParam, {}},
        {"R5mem of 16 leaves the nibble", kTwo, {}, With(seven, "R5mem", "16"), kParam, {}},
        {"R5mem of 0", kThree, {}, With(seven, "R5mem", "0"), kParam, {}},
        {"R5mem not a number", kTwo, {}, With(seven, "R5mem", "three"), kParam, {}},
        {"no R5mem", kTwo, {}, Without(seven, "R5mem"), kParam, {}},
        {"level 0 has no RAID 5/0: it would become a RAID 0", kOld, {}, Without(seven, "R5mem"), kParam, {}},
        {"RAID 1/0 at level 2", kTwo, {}, Disks(Base("RAID 1/0"), 4), nullptr, {8, 0x27, 0, "A1", 0, Ids(4)}},
        {"RAID 1/0 at level 3 with 128K", kThree, {}, Base("RAID 1/0", {{"blocksize", "128K"}}), nullptr,
         {8, 8, 0, "A1", 0, two}},
        {"RAID 1/0 at level 3 without a block size", kThree, {}, Base("RAID 1/0"), nullptr, {8, 7, 0, "A1", 0, two}},
        // A size that is no block size, or one the driver does not offer,
        // would reach it as code 0 or as a block it cannot stripe with.
        {"a block size of another kind is refused", kThree, {}, Base("RAID 0", {{"blocksize", "Write Back"}}),
         kParam, {}},
        {"an unknown block size is refused", kThree, {}, Base("RAID 0", {{"blocksize", "999K"}}), kParam, {}},
        {"a block size beyond the driver's range is refused", kThree, {}, Base("RAID 0", {{"blocksize", "2048K"}}),
         kParam, {}},
        {"level 2 reads no block size", kTwo, {}, Base("RAID 0", {{"blocksize", "128K"}}), nullptr,
         {1, 7, 0, "A1", 0, two}},
        {"RAID 1 and JBOD have no block", kThree, {}, Base("JBOD(Volume)", {{"blocksize", "128K"}}), nullptr,
         {7, 0, 0, "A1", 0, two}},
        {"a type of another kind", kTwo, {}, Base("Write Back"), kParam, {}},
        {"a type in lower case", kTwo, {}, Base("raid 5"), kParam, {}},
        {"no type", kOld, {}, Without(Base("RAID 0"), "arraytype"), kParam, {}},
        {"sector size 1k", kThree, {}, Base("RAID 1", {{"sectorsizeshift", "1k"}}), nullptr,
         {2, 0, 0, "A1", 0, two, 1}},
        {"sector size 2k", kThree, {}, Base("RAID 1", {{"sectorsizeshift", "2k"}}), nullptr,
         {2, 0, 0, "A1", 0, two, 2}},
        {"another sector size", kThree, {}, Base("RAID 1", {{"sectorsizeshift", "4k"}}), nullptr,
         {2, 0, 0, "A1", 0, two, 3}},
        {"512B", kThree, {}, Base("RAID 1", {{"sectorsizeshift", "512B"}}), nullptr, {2, 0, 0, "A1", 0, two, 0}},
    });
}

TEST(CreateArrayForm, InitMethodAndCacheByLevelAndDriver) {
    const std::vector<uint32_t> two = {0x10001, 0x10002};
    // The first value is masksValid, the second masksMissing; at most one of them is set in these
    // rows.
    const Flags masks{true, false};
    const Flags missing{false, true};
    // With valid masks the cache text must match exactly but may be absent, for RAID 0 and RAID 5
    // alike. Without flags RAID 0 ignores the field, RAID 5 demands it, and Write Through adds
    // nothing where Write Back adds 8. With missing masks RAID 5 still demands it, but Write
    // Through adds 4 and None is accepted. At level 0 the same field fills the block byte instead,
    // so 32K gives 6 and Write Back gives 8 there, with the options left at 0.
    RunCases({
        {"Background", kTwo, {}, Base("RAID 1", {{"initmethod", "Background"}}), nullptr, {2, 0, 2, "A1", 0, two}},
        {"Keep Old Data", kThree, {}, Base("RAID 1", {{"initmethod", "Keep Old Data"}}), nullptr,
         {2, 0, 128, "A1", 0, two}},
        {"an init text of another kind is ignored", kTwo, {}, Base("RAID 1", {{"initmethod", "No Build"}}), nullptr,
         {2, 0, 0, "A1", 0, two}},
        {"with masks: Write Back", kTwo, masks, Base("RAID 0", {{"cache", "Write Back"}}), nullptr,
         {1, 7, 8, "A1", 0, two}},
        {"with masks: Write Through", kThree, masks, Base("RAID 1", {{"cache", "Write Through"}}), nullptr,
         {2, 0, 4, "A1", 0, two}},
        {"with masks: None", kTwo, masks, Base("RAID 5", {{"cache", "None"}, {"initmethod", "Foreground"}}), nullptr,
         {3, 7, 1, "A1", 0, two}},
        {"with masks: no cache field", kTwo, masks, Base("RAID 5"), nullptr, {3, 7, 0, "A1", 0, two}},
        {"with masks: lower case", kTwo, masks, Base("RAID 0", {{"cache", "write back"}}), kParam, {}},
        {"with masks: untrimmed", kTwo, masks, Base("RAID 0", {{"cache", "Write Back "}}), kParam, {}},
        {"no flags: RAID 5 without cache", kTwo, {}, Base("RAID 5"), kParam, {}},
        {"no flags: RAID 0 without cache", kTwo, {}, Base("RAID 0"), nullptr, {1, 7, 0, "A1", 0, two}},
        {"no flags: RAID 0 ignores a cache", kTwo, {}, Base("RAID 0", {{"cache", "nonsense"}}), nullptr,
         {1, 7, 0, "A1", 0, two}},
        {"no flags: RAID 6 Write Back", kThree, {}, Base("RAID 6", {{"cache", "Write Back"}}), nullptr,
         {4, 7, 8, "A1", 0, two}},
        {"no flags: RAID 3 Write Through adds nothing", kTwo, {}, Base("RAID 3", {{"cache", "Write Through"}}), nullptr,
         {5, 7, 0, "A1", 0, two}},
        {"no flags: a block size is no cache", kTwo, {}, Base("RAID 5", {{"cache", "64K"}}), kParam, {}},
        {"no flags: None is no option text", kTwo, {}, Base("RAID 5", {{"cache", "None"}}), kParam, {}},
        {"masks missing: exact texts", kTwo, missing, Base("RAID 5", {{"cache", "Write Through"}}), nullptr,
         {3, 7, 4, "A1", 0, two}},
        {"masks missing: None", kThree, missing, Base("RAID 5", {{"cache", "None"}}), nullptr, {3, 7, 0, "A1", 0, two}},
        {"masks missing: RAID 5 without cache", kTwo, missing, Base("RAID 5"), kParam, {}},
        {"level 0: RAID 5 with 32K", kOld, {}, Base("RAID 5", {{"cache", "32K"}}), nullptr, {3, 6, 0, "A1", 0, two}},
        {"level 0: RAID 5 with Write Back", kOld, {}, Base("RAID 5", {{"cache", "Write Back"}}), nullptr,
         {3, 8, 0, "A1", 0, two}},
        {"level 0: Write Through", kOld, {}, Base("RAID 0", {{"cache", "Write Through"}}), nullptr,
         {1, 0, 0, "A1", 0, two}},
        {"level 0: a text of another kind", kOld, {}, Base("RAID 5", {{"cache", "Background"}}), nullptr,
         {3, 7, 0, "A1", 0, two}},
        {"level 0: RAID 1 reads no cache", kOld, {}, Base("RAID 1", {{"cache", "32K"}}), nullptr,
         {2, 0, 0, "A1", 0, two}},
        {"level 0: RAID 0 reads no init method", kOld, {}, Base("RAID 0", {{"initmethod", "Background"}}), nullptr,
         {1, 7, 0, "A1", 0, two}},
        {"level 0: RAID 5 reads it", kOld, {}, Base("RAID 5", {{"initmethod", "Background"}}), nullptr,
         {3, 7, 2, "A1", 0, two}},
        {"level 0: JBOD reads no init method", kOld, {}, Base("JBOD(Volume)", {{"initmethod", "Foreground"}}), nullptr,
         {7, 0, 0, "A1", 0, two}},
    });
}

}  // namespace
