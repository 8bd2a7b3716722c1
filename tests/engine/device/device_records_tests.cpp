// The engine's record layouts against the simulated library's own byte
// code: every record is filled (or read) by the library and each field is
// compared with the machine's state, so an offset wrong on either side fails.
#include <cstring>
#include <string>
#include <vector>

#include "engine/device/device_api.h"
#include "tests/engine/device_api_fixture.h"

namespace {

using namespace engine;

// Calls the device API for each kind of record and checks the answers field by field against a
// copy of the simulated machine taken through Machine(). Cases that change something send the
// request first and take a new copy afterwards, because an earlier copy does not follow later
// changes. Pointers and references to controllers, disks and arrays point into such a copy, so the
// copy has to stay alive while they are used. Text fields go through FixedText, SwappedPairsText
// and TrimRight before comparison, and the last case tests the engine's text helpers on their own.
class DeviceRecordsTest : public devtest::SimulatedMachineTest {};

// Strips trailing spaces and NULs, in any mix, so a padded record field compares equal to the
// machine's text. "AB", two spaces and a NUL give "AB"; blanks inside the text stay, and a string
// of nothing but padding becomes empty.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The first pass checks the machine as the fixture sets it up, the second after its capabilities
// are changed. A field the library filled with a constant could match one pass but not both.
TEST_F(DeviceRecordsTest, CapabilitiesMatchTheDriver) {
    // Two capability sets that differ in every field the records carry.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        if (variant == 1) {
            // The change has to come before the copy below is taken, or the expected values would
            // still be those of the first pass.
            Change([](hardware::Machine& m) {
                hardware::Capabilities& c = m.OurPort(2)->caps;
                c.maxControllers = 2;
                c.crossController = false;
                c.minStripe = 4;
                c.maxStripe = 9;
                c.maxNameLength = 0;
                c.noShutdownStateChange = true;
                c.safeRemoval = false;
                c.sectorSize = false;
                // With two types listed, entries 0 and 1 of the record's table are in use and
                // entries 2 to 15 must read zero.
                c.types = {{7, 32, 0x1}, {3, 12, 0x4}};
            });
        }
        hardware::Machine m = Machine();
        const hardware::Capabilities& want = OurPort(m).caps;

        DriverCapabilities caps;
        std::memset(&caps, 0, sizeof caps);
        // The size word is part of the request: it is set after the clearing memset, which would
        // wipe it, and before the call.
        caps.size = kDriverCapabilitiesSizeWord;
        ASSERT_EQ(ApiGetDriverCapabilities(0, &caps), 0);
        EXPECT_EQ(devtest::V(caps.maxControllers), want.maxControllers);
        EXPECT_EQ(devtest::V(caps.crossController), want.crossController ? 1 : 0);
        EXPECT_EQ(devtest::V(caps.minBlockCode), want.minStripe);
        EXPECT_EQ(devtest::V(caps.maxBlockCode), want.maxStripe);
        EXPECT_EQ(devtest::V(caps.maxNameLength), want.maxNameLength);
        EXPECT_EQ((caps.flags & kCapNoShutdownStateChange) != 0, want.noShutdownStateChange);
        EXPECT_EQ((caps.flags & kCapSafeRemoval) != 0, want.safeRemoval);
        // Walks the whole table of 16 entries. Past the machine's types the code must be zero,
        // which ends the list for a reader; the member limit is compared just for the entries in
        // use.
        for (size_t i = 0; i < 16; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(devtest::V(caps.raidTypes[i]), i < want.types.size() ? want.types[i].code : 0);
            if (i < want.types.size()) {
                EXPECT_EQ(devtest::V(caps.maxMembers[i]), want.types[i].maxMembers);
            }
        }

        DriverCapabilitiesV2 v2;
        std::memset(&v2, 0, sizeof v2);
        // The newer record embeds the older one as its base, so the size word goes into the base
        // and still has the older record's value.
        v2.base.size = kDriverCapabilitiesSizeWord;
        ASSERT_EQ(ApiGetDriverCapabilitiesV2(0, &v2), 0);
        // The sector size capability is checked on this record alone; the flags of the plain
        // record above are not tested for it.
        EXPECT_EQ((v2.base.flags & kCapArraySectorSize) != 0, want.sectorSize);
        // Both calls must report the same type table, so the 32 bytes from raidTypes on are
        // compared raw instead of entry by entry.
        EXPECT_EQ(std::memcmp(&v2.base.raidTypes, &caps.raidTypes, 32), 0);
        for (size_t i = 0; i < want.types.size(); ++i)
            EXPECT_EQ(devtest::V(v2.cachePolicies[i]), want.types[i].cachePolicies) << i;
    }
}

// Reads the one controller through three generations of its record. Fields present in several
// generations are compared each time, since they may sit at different offsets.
TEST_F(DeviceRecordsTest, ControllerRecordsMatchTheController) {
    hardware::Machine m = Machine();
    const hardware::Controller& k = OurPort(m).controllers.at(0);
    EXPECT_EQ(ApiGetControllerCount(0), static_cast<int>(OurPort(m).controllers.size()));

    ControllerInfo v1;
    // The oldest record is fetched straight from the library, while the two newer ones go through
    // the engine's API and take a further index argument.
    ASSERT_EQ(zem_get_controller_info(0, &v1), 0);
    EXPECT_EQ(devtest::V(v1.channelCount), k.channels.size());
    EXPECT_EQ(FixedText(v1.productName), k.product);
    EXPECT_EQ(FixedText(v1.vendorName), k.vendor);

    ControllerInfoV2 v2;
    ASSERT_EQ(ApiGetControllerInfoV2(0, 0, &v2), 0);
    EXPECT_EQ(devtest::V(v2.channelCount), k.channels.size());
    EXPECT_EQ(FixedText(v2.productName), k.product);
    EXPECT_EQ(FixedText(v2.vendorName), k.vendor);
    EXPECT_EQ(devtest::V(v2.pciBus), k.pciBus);
    EXPECT_EQ(devtest::V(v2.pciDevice), k.pciDevice);
    EXPECT_EQ(devtest::V(v2.pciFunction), k.pciFunction);
    // The same machine value, infoValid, is expected here as extendedInfo and in the next record
    // as validBits.
    EXPECT_EQ(devtest::V(v2.extendedInfo), k.infoValid);
    // A controller index with nothing behind it must give a nonzero result. The record passed in
    // is not looked at afterwards.
    EXPECT_NE(ApiGetControllerInfoV2(0, 7, &v2), 0);

    ControllerInfoV3 v3;
    ASSERT_EQ(ApiGetControllerInfoV3(0, 0, &v3), 0);
    EXPECT_EQ(devtest::V(v3.validBits), k.infoValid);
    EXPECT_EQ(FixedText(v3.iopModel), k.iopModel);
    EXPECT_EQ(devtest::V(v3.sdramBytes), k.sdramBytes);
    EXPECT_EQ(devtest::V(v3.batteryInstalled), k.batteryInstalled);
    EXPECT_EQ(devtest::V(v3.batteryStatus), k.batteryStatus);
    EXPECT_EQ(devtest::V(v3.batteryVoltage), k.batteryVoltage);
    EXPECT_EQ(devtest::V(v3.batteryBackupMinutes), k.batteryBackupMinutes);
    EXPECT_EQ(devtest::V(v3.firmwareVersion), k.firmwareVersion);
    EXPECT_EQ(FixedText(v3.serialNumber), k.serial);
    EXPECT_EQ(devtest::V(v3.batteryMbStatus), k.batteryMbStatus);
    EXPECT_EQ(devtest::V(v3.batteryTemperature), k.batteryTemperature);
    EXPECT_EQ(devtest::V(v3.cpuTemperature), k.cpuTemperature);
    EXPECT_EQ(devtest::V(v3.boardTemperature), k.boardTemperature);
    EXPECT_EQ(devtest::V(v3.power3p3v), k.mv3p3);
    EXPECT_EQ(devtest::V(v3.power2p5v), k.mv2p5);
    EXPECT_EQ(devtest::V(v3.power1p8v), k.mv1p8);
    EXPECT_EQ(devtest::V(v3.power1p5v), k.mv1p5);
    EXPECT_EQ(devtest::V(v3.power1p0v), k.mv1p0);
}

// Builds the expected ids of each channel from the machine's disk list, then compares both channel
// records with them.
TEST_F(DeviceRecordsTest, ChannelRecordsListTheChannelsDisks) {
    hardware::Machine m = Machine();
    hardware::Port& p = OurPort(m);
    const hardware::Controller& k = p.controllers.at(0);
    for (size_t ch = 0; ch < k.channels.size(); ++ch) {
        SCOPED_TRACE(ch);
        // Ids are collected in disk list order and the vectors are compared whole, so the record
        // must list the disks in that order too.
        std::vector<uint32_t> want;
        for (const hardware::Disk& d : p.disks)
            if (d.present && d.controller == 0 && d.channel == static_cast<int>(ch)) want.push_back(d.id);

        ChannelInfoV2 v2;
        ASSERT_EQ(ApiGetChannelInfoV2(0, 0, static_cast<int>(ch), &v2), 0);
        std::vector<uint32_t> got;
        // The record has 15 places. Those that hold no device id are skipped, so the comparison
        // does not depend on where empty places fall.
        for (size_t i = 0; i < 15; ++i)
            if (IsDeviceId(v2.deviceIds[i])) got.push_back(v2.deviceIds[i]);
        EXPECT_EQ(got, want);

        ChannelInfo v1;
        ASSERT_EQ(ApiGetChannelInfo(0, 0, static_cast<int>(ch), &v1), 0);
        for (const hardware::Disk& d : p.disks) {
            if (d.controller != 0 || d.channel != static_cast<int>(ch)) continue;
            // The older record has just two places per channel, chosen by the disk's device
            // number: 0 is the master and 1 the slave.
            if (d.device == 0) {
                EXPECT_EQ(devtest::V(v1.masterId), d.id);
            }
            if (d.device == 1) {
                EXPECT_EQ(devtest::V(v1.slaveId), d.id);
            }
        }
    }
}

TEST_F(DeviceRecordsTest, DiskRecordsMatchEveryDisk) {
    hardware::Machine m = Machine();
    hardware::Port& p = OurPort(m);
    uint32_t ids[64];
    int n = ApiGetPhysicalDevices(0, ids, 64);
    ASSERT_EQ(n, static_cast<int>(p.disks.size()));
    for (int i = 0; i < n; ++i) {
        const hardware::Disk* d = m.FindDisk(p, ids[i]);
        ASSERT_NE(d, nullptr);
        SCOPED_TRACE(d->model);
        DeviceInfoV4 info;
        ASSERT_EQ(ApiGetDeviceInfoV4(0, d->id, &info), 0);
        std::vector<uint32_t> arrays = m.ArraysUsing(p, d->id);

        EXPECT_EQ(devtest::V(info.kind), kDeviceKindDisk);
        EXPECT_EQ(devtest::V(info.osDiskFirst), d->os1);
        EXPECT_EQ(devtest::V(info.osDiskSecond), d->os2);
        EXPECT_EQ(devtest::V(info.capacity), d->sectors);
        EXPECT_EQ(devtest::V(info.parentId), arrays.empty() ? 0u : arrays[0]);
        EXPECT_EQ(devtest::V(info.disk.controller), d->controller);
        EXPECT_EQ(devtest::V(info.disk.channel), d->RecordChannel());
        EXPECT_EQ(devtest::V(info.disk.device), d->device);
        EXPECT_EQ(devtest::V(info.disk.transferMode), d->transferMode);
        EXPECT_EQ(devtest::V(info.disk.deviceType), d->deviceType);
        EXPECT_EQ(devtest::V(info.disk.features), d->features);
        EXPECT_EQ(devtest::V(info.disk.flags), d->Flags());
        EXPECT_EQ(TrimRight(SwappedPairsText(info.disk.serial)), d->serial);
        EXPECT_EQ(TrimRight(SwappedPairsText(info.disk.firmware)), d->firmware);
        EXPECT_EQ(FixedText(info.disk.model), d->model);
        EXPECT_EQ(devtest::V(info.disk.freeCapacity1), m.FreeSectors(p, *d));
        EXPECT_EQ(devtest::V(info.disk.freeCapacity2), m.FreeSectors(p, *d));
        for (size_t a = 0; a < 8; ++a)
            EXPECT_EQ(devtest::V(info.disk.arrayIds[a]), a < arrays.size() ? arrays[a] : 0u) << a;
    }
}

TEST_F(DeviceRecordsTest, ArrayRecordsMatchEveryArray) {
    // A verify in progress gives the status and progress words something to say.
    ASSERT_EQ(zem_set_array_state(0x1000002, 4), 0);
    // The copy is taken after the verify has started; an earlier one would lack it, and the status
    // comparison below would fail.
    hardware::Machine m = Machine();
    hardware::Port& p = OurPort(m);
    uint32_t ids[32];
    int n = ApiGetLogicalDevices(0, ids, 32);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        const hardware::Array* a = m.FindArray(p, ids[i]);
        ASSERT_NE(a, nullptr);
        SCOPED_TRACE(a->name);
        DeviceInfoV4 info;
        ASSERT_EQ(ApiGetDeviceInfoV4(0, a->id, &info), 0);
        // The clock is read after the record was filled, so progress worked out for this moment is
        // an upper bound for the progress in the record.
        const int64_t now = hardware::NowMs();

        EXPECT_EQ(devtest::V(info.kind), kDeviceKindArray);
        EXPECT_EQ(devtest::V(info.cachePolicy), a->cache);
        EXPECT_EQ(devtest::V(info.osDiskFirst), a->os1);
        EXPECT_EQ(devtest::V(info.osDiskSecond), a->os2);
        EXPECT_EQ(devtest::V(info.capacity), a->sectors);
        EXPECT_EQ(devtest::V(info.parentId), a->parent);
        EXPECT_EQ(FixedText(info.array.name), a->name);
        EXPECT_EQ(devtest::V(info.array.raidType), a->type);
        EXPECT_EQ(devtest::V(info.array.stripeCode), a->stripe);
        EXPECT_EQ(devtest::V(info.array.memberCount), a->members.size());
        EXPECT_EQ(devtest::V(info.array.status), m.ArrayStatus(p, *a, now));
        // Progress moves with time: it lies between two readings.
        EXPECT_LE(devtest::V(info.array.progress), m.BuildProgress(*a, now));
        EXPECT_EQ(devtest::V(info.array.transformSourceId), a->transformSource);
        EXPECT_EQ(devtest::V(info.array.transformDestId), a->transformDest);
        EXPECT_EQ(devtest::V(info.array.sectorSizeCode), a->sectorSize);
        // The mask has one bit per member position, counted from bit 0. Three members give 1 + 2 +
        // 4 = 7. The shift works on a 64-bit value so that high positions are not lost.
        uint64_t mask = 0;
        for (size_t s = 0; s < a->members.size(); ++s) {
            EXPECT_EQ(devtest::V(info.array.memberIds[s]), a->members[s]) << s;
            mask |= uint64_t(1) << s;
        }
        EXPECT_EQ(devtest::V(info.array.memberMask), mask);
        // The place just after the last member must be zero, so a reader can find the end of the
        // list without the member count.
        EXPECT_EQ(devtest::V(info.array.memberIds[a->members.size()]), 0u);
    }
    // The loop compares the record with the machine's own status, which would also agree if
    // neither showed a verify. This checks that the bit is really set.
    DeviceInfoV4 data;
    ASSERT_EQ(ApiGetDeviceInfoV4(0, 0x1000002, &data), 0);
    EXPECT_NE(data.array.status & kArrayVerifying, 0u);
}

// Fetches the enclosure in three record versions. The header they share is checked on each, the
// address and element count on the newest, and the elements on the middle one.
TEST_F(DeviceRecordsTest, EnclosureRecordsMatchTheEnclosure) {
    hardware::Machine m = Machine();
    const hardware::Enclosure& e = OurPort(m).controllers.at(0).enclosures.at(0);
    ASSERT_EQ(ApiGetEnclosureCount(0, 0), 1);

    EnclosureInfo v1;
    ASSERT_EQ(ApiGetEnclosureInfo(0, 0, 0, &v1), 0);
    EnclosureInfoV2 v2;
    ASSERT_EQ(ApiGetEnclosureInfoV2(0, 0, 0, &v2), 0);
    EnclosureInfoV4 v4;
    ASSERT_EQ(ApiGetEnclosureInfoV4(0, 0, 0, &v4), 0);
    for (const EnclosureHeader* h : {&v1.header, &v2.header, &v4.header}) {
        // Vendor and product are read with explicit lengths of 8 and 16 bytes, so a field filled
        // to its last byte does not run into its neighbour.
        EXPECT_EQ(TrimRight(std::string(h->id.vendor, 8)), e.vendor);
        EXPECT_EQ(TrimRight(std::string(h->id.product, 16)), e.product);
        EXPECT_EQ(TrimRight(FixedText(h->id.revision)), e.revision);
        // Just bit 0 of the flags is compared, as the offline mark; other bits are masked off.
        EXPECT_EQ(h->flags & 1, e.offline ? 1 : 0);
        EXPECT_FALSE(FixedText(h->name).empty());
    }
    EXPECT_EQ(devtest::V(v4.address), e.i2cAddress);
    EXPECT_EQ(devtest::V(v4.elementCount), e.elements.size());

    for (size_t i = 0; i < kEnclosureElements; ++i) {
        SCOPED_TRACE(i);
        const EnclosureElement& got = v2.elements[i];
        // Places beyond the enclosure's elements must have type 0. The continue also keeps the
        // index below from running past the end of the machine's list.
        if (i >= e.elements.size()) {
            EXPECT_EQ(devtest::V(got.type), 0);
            continue;
        }
        const hardware::EnclosureElement& want = e.elements[i];
        EXPECT_EQ(devtest::V(got.type), want.type);
        EXPECT_EQ(devtest::V(got.status), want.status);
        EXPECT_EQ(devtest::V(got.value), static_cast<uint32_t>(want.value));
        EXPECT_EQ(FixedText(got.name), want.name);

        EnclosureElementInfo one;
        ASSERT_EQ(zem_get_enclosure_element_info(0, 0, static_cast<int>(i), &one), 0);
        // Asking for a single element must give the same bytes as its place in the full record.
        // This compares everything, including bytes after the end of the name.
        EXPECT_EQ(std::memcmp(&one, &got, sizeof one), 0);
    }
}

TEST_F(DeviceRecordsTest, ParametersReadAndWriteTheController) {
    hardware::Machine m = Machine();
    // The list is copied from before the loop's writes, so the value expected from each first read
    // is the original one.
    const std::vector<hardware::Parameter> params = OurPort(m).controllers.at(0).parameters;
    for (const hardware::Parameter& want : params) {
        SCOPED_TRACE(want.name);
        ControllerParameter p;
        std::memset(&p, 0, sizeof p);
        SetFixedText(p.name, want.name.c_str());
        p.kind = 1;
        ASSERT_EQ(ApiGetParameter(0, &p), 0);
        EXPECT_EQ(devtest::V(p.value), want.value);
        EXPECT_EQ(devtest::V(p.valueType), want.type);
        // The answer's kind is 1 for a parameter of kind 1 and 0 for any other, whatever the
        // request carried.
        EXPECT_EQ(devtest::V(p.kind), want.kind == 1 ? 1 : 0);

        // Picks a different value inside the range: one higher, or the minimum when already at the
        // maximum. With a range of 0 to 1, a value of 1 becomes 0 and 0 becomes 1.
        const int next = want.value == want.maxValue ? want.minValue : want.value + 1;
        p.value = static_cast<uint8_t>(next);
        // The read above may have replaced the kind with 0, so it is set again before the record
        // is reused for the write.
        p.kind = 1;
        ASSERT_EQ(ApiSetParameter(0, &p), 0);
        hardware::Machine after = Machine();
        EXPECT_EQ(OurPort(after).controllers.at(0).FindParameter(want.name)->value, next);
    }
    ControllerParameter unknown;
    std::memset(&unknown, 0, sizeof unknown);
    SetFixedText(unknown.name, "No Such Parameter");
    EXPECT_NE(ApiGetParameter(0, &unknown), 0);
}

// Creates the same two-disk array through each of the three request records and checks what the
// controller stored. The options byte is expected to turn into a cache policy: 0x00 into 0, 0x04
// into 1 and 0x08 into 2.
TEST_F(DeviceRecordsTest, CreateRequestsReachTheControllerFieldByField) {
    struct Case {
        const char* name;
        int level;  // 1: oldest record, 2: 176-byte record, 3: 380-byte record
        uint8_t options;
        int cache;
    };
    const Case cases[] = {
        {"OldForm", 1, 0x00, 0},
        {"MidForm", 2, 0x04, 1},
        {"NewForm", 3, 0x08, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass uses disks 0x10001 and 0x10002, which the previous pass put into an array, so
        // the machine is set up afresh.
        TearDown();
        SetUp();
        // 2048 * 5000 is 10,240,000 sectors, or 5000 megabytes at 2048 sectors each. Being a whole
        // number of megabytes, it can be compared exactly with the stored size.
        const uint64_t capacity = 2048 * 5000;  // sectors, a whole number of megabytes
        uint32_t id = 0;
        if (c.level == 1) {
            CreateArrayParamsV1 r;
            std::memset(&r, 0, sizeof r);
            r.raidType = 2;
            r.memberCount = 2;
            r.blockByte = 0;
            r.options = c.options;
            SetFixedText(r.name, c.name);
            r.memberIds[0] = 0x10001;
            r.memberIds[1] = 0x10002;
            id = ApiCreateArray(0, &r);
        } else if (c.level == 2) {
            CreateArrayParams r;
            std::memset(&r, 0, sizeof r);
            r.raidType = 2;
            r.memberCount = 2;
            r.options = c.options;
            SetFixedText(r.name, c.name);
            r.capacity = capacity;
            r.memberIds[0] = 0x10001;
            r.memberIds[1] = 0x10002;
            id = ApiCreateArrayV2(0, &r);
        } else {
            CreateArrayParamsV3 r;
            std::memset(&r, 0, sizeof r);
            // Of the three requests, this one alone carries a size word and a sector size code;
            // arrays made by the other two are expected to have code 0.
            r.size = kCreateArrayParamsV3Size;
            r.sectorSizeCode = 1;
            r.raidType = 2;
            r.memberCount = 2;
            r.options = c.options;
            SetFixedText(r.name, c.name);
            r.capacity = capacity;
            r.memberIds[0] = 0x10001;
            r.memberIds[1] = 0x10002;
            id = ApiCreateArrayV3(0, &r);
        }
        ASSERT_TRUE(IsDeviceId(id));
        hardware::Machine m = Machine();
        const hardware::Array* a = m.FindArray(OurPort(m), id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->name, c.name);
        EXPECT_EQ(a->type, 2);
        EXPECT_EQ(a->members, (std::vector<uint32_t>{0x10001, 0x10002}));
        EXPECT_EQ(a->cache, c.cache);
        // The oldest request is sent without a capacity, so there is no requested size to compare
        // for it.
        if (c.level >= 2) {
            EXPECT_EQ(a->sectors, capacity);
        }
        EXPECT_EQ(a->sectorSize, c.level == 3 ? 1 : 0);

        uint64_t max = 0;
        CreateArrayParams probe;
        std::memset(&probe, 0, sizeof probe);
        probe.raidType = 1;
        probe.memberCount = 1;
        probe.memberIds[0] = 0x10005;  // the spare: refused
        // The nonzero result is what counts here; max is not examined after the refusal.
        EXPECT_NE(ApiCalcMaxArrayCapacity(0, 0, &probe, &max), 0);
    }
}

// Switches off three features of one disk in turn, then changes an array and a disk through a
// second call that accepts either kind of id.
TEST_F(DeviceRecordsTest, DeviceChangesReachTheController) {
    // Disk 0x10003 has read-ahead, write cache and NCQ, all switched on.
    struct Switch {
        uint32_t code;
        // Offset of the switch's state byte from the start of the update record. The row {8, 7,
        // 0x08} sends code 8, writes byte 7 and expects bit 0x08 of the features to be cleared.
        size_t stateByte;
        int enabledBit;
    };
    const Switch switches[] = {{8, 7, 0x08}, {16, 8, 0x02}, {4, 6, 0x80}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.code);
        DeviceInfoUpdateV2 u;
        std::memset(&u, 0, sizeof u);
        u.switchCode = s.code;
        // The byte is addressed by offset and not by field name, so the record's real layout is
        // tested. Zero means off; the memset already left it so, and the line makes the request
        // explicit.
        reinterpret_cast<uint8_t*>(&u)[s.stateByte] = 0;
        ASSERT_EQ(ApiSetDeviceInfoV2(0, 0x10003, &u), 0);
        hardware::Machine m = Machine();
        EXPECT_EQ(m.FindDisk(OurPort(m), 0x10003)->features & s.enabledBit, 0);
        // The cleared bit must show in the record the API returns as well as in the machine's own
        // state.
        DeviceInfoV4 info;
        ASSERT_EQ(ApiGetDeviceInfoV4(0, 0x10003, &info), 0);
        EXPECT_EQ(info.disk.features & s.enabledBit, 0);
    }

    VdevInfo policy{1, 2, 1, 1};  // Mirror to write through
    ASSERT_EQ(ApiSetVdevInfo(0, 0x1000001, &policy), 0);
    VdevInfo led{0, 5, 1, 1};
    ASSERT_EQ(ApiSetVdevInfo(0, 0x10006, &led), 0);
    hardware::Machine m = Machine();
    EXPECT_EQ(m.FindArray(OurPort(m), 0x1000001)->cache, 1);
    EXPECT_TRUE(m.FindDisk(OurPort(m), 0x10006)->locateLed);
}

TEST_F(DeviceRecordsTest, FixedTextNeverRunsPastItsField) {
    char field[8];
    // The field is filled to its last byte, so the helpers have to stop at its size and not at a
    // terminator.
    std::memcpy(field, "ABCDEFGH", 8);  // no NUL anywhere
    EXPECT_EQ(FixedText(field), "ABCDEFGH");
    char small[5];
    // The smaller buffer takes four characters and a NUL. The result is the number of characters
    // copied, without the NUL: 4 here and 8 for the larger buffer below.
    EXPECT_EQ(CopyFixedText(small, field), 4u);
    EXPECT_STREQ(small, "ABCD");
    char big[16];
    EXPECT_EQ(CopyFixedText(big, field), 8u);
    EXPECT_STREQ(big, "ABCDEFGH");
    // Text ends at the first NUL even when more bytes follow, so the last four characters are
    // ignored.
    std::memcpy(field, "BA\0\0DCFE", 8);
    EXPECT_EQ(FixedText(field), "BA");
    EXPECT_EQ(SwappedPairsText("BADC", 4), "ABCD");
    // The second pair, D and NUL, is exchanged into NUL and D, so the text ends before the D.
    EXPECT_EQ(SwappedPairsText("BAD\0", 4), "AB");  // the NUL lands at byte 2
    char name[4];
    SetFixedText(name, "LONGNAME");
    // The comparison covers all four bytes, to show that the last one is a NUL. Both strings need
    // their explicit length, because one built from a plain literal would stop before it.
    EXPECT_EQ(std::string(name, 4), std::string("LON\0", 4));
}

}  // namespace
