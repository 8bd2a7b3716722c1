// The device library over the simulated machine, through its C calls only:
// records at their offsets, operations and their refusals, background
// operations and the events they raise, persistence, journal and failures.
#include <fstream>

#include "tests/hardware/fixture.h"

using hardware::get_str;
using hardware::get_u32;
using hardware::get_u64;
using hardware::get_u8;
using hardware::put_str;
using hardware::put_u32;
using hardware::put_u64;
using hardware::put_u8;

namespace {

// These ids are literals, so the tests hold only while the fixture's machine numbers its devices
// this way. In it kMirror contains disk 0x10003, and kData has three members, with kScsi0 listed
// first and 0x10008 third.
constexpr uint32_t kMirror = 0x1000001, kData = 0x1000002;
// kAta0 and kAta1 start free and serve as raw material for new arrays; kSpare is marked as a spare
// and kScsi0 already belongs to kData, so a creation that names either of those two must fail.
constexpr uint32_t kAta0 = 0x10001, kAta1 = 0x10002, kSpare = 0x10005, kScsi0 = 0x10006;

// Builds the 380-byte request: size word at 0, type at 12, count at 13, block at 14, options at
// 15, name from 16, capacity at 116 and ids from 124. The id area ends at 124 + 4 * 64 = 380, so
// callers must pass at most 64 ids; nothing here checks it. Capacity 0 names no size, and the
// library then picks one.
std::vector<uint8_t> V3(int type, std::vector<uint32_t> ids, const std::string& name, int block = 7,
                        int options = 0, uint64_t capacity = 0) {
  std::vector<uint8_t> b(380, 0);
  put_u32(b.data(), 0, 380);
  put_u8(b.data(), 12, uint32_t(type));
  put_u8(b.data(), 13, uint32_t(ids.size()));
  put_u8(b.data(), 14, uint32_t(block));
  put_u8(b.data(), 15, uint32_t(options));
  put_str(b.data(), 16, 100, name);
  put_u64(b.data(), 116, capacity);
  for (size_t i = 0; i < ids.size(); ++i) put_u32(b.data(), 124 + 4 * i, ids[i]);
  return b;
}

// The 176-byte form has no size word, so its fields start at 0. Ids begin at 112 and 112 + 4 * 16
// = 176, which makes 16 the most a caller may pass. The options byte at 3 and the capacity at 104
// stay zero unless a test writes them itself.
std::vector<uint8_t> V2(int type, std::vector<uint32_t> ids, const std::string& name, int block = 7) {
  std::vector<uint8_t> b(176, 0);
  put_u8(b.data(), 0, uint32_t(type));
  put_u8(b.data(), 1, uint32_t(ids.size()));
  put_u8(b.data(), 2, uint32_t(block));
  put_str(b.data(), 4, 100, name);
  for (size_t i = 0; i < ids.size(); ++i) put_u32(b.data(), 112 + 4 * i, ids[i]);
  return b;
}

// The oldest form has no capacity field: its ids start at 104, where the 176-byte form keeps the
// capacity. 104 + 4 * 8 = 136 leaves room for eight ids, and the block byte is fixed at 7.
std::vector<uint8_t> V1(int type, std::vector<uint32_t> ids, const std::string& name) {
  std::vector<uint8_t> b(136, 0);
  put_u8(b.data(), 0, uint32_t(type));
  put_u8(b.data(), 1, uint32_t(ids.size()));
  put_u8(b.data(), 2, 7);
  put_str(b.data(), 4, 100, name);
  for (size_t i = 0; i < ids.size(); ++i) put_u32(b.data(), 104 + 4 * i, ids[i]);
  return b;
}

// Reads the status word of an array's info record. Tests compare the whole word where no other bit
// may be set, and mask it where a single bit matters.
uint32_t Status(const std::vector<uint8_t>& r) { return get_u32(r.data(), 148); }
// Spells an id as the journal does, in lower-case hex without leading zeros, for example 0x10001.
// The longest result is ten characters and its terminator, well within the 16 bytes.
std::string HexId(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}
// An event record holds its device at 4 and its type at 8. What follows at 12 depends on the type:
// a task kind in one byte for type 4, the array's id as a word for type 7.
int Type(const std::vector<uint8_t>& e) { return int(get_u8(e.data(), 8)); }
uint32_t Dev(const std::vector<uint8_t>& e) { return get_u32(e.data(), 4); }

}  // namespace

// Offsets are written as numbers instead of going through a struct, so a field that moves in the
// library's records fails here.
TEST_F(MachineTest, RecordsCarryTheDefaultMachineAtTheirOffsets) {
  std::vector<uint8_t> caps(44, 0);
  put_u32(caps.data(), 0, 44);
  ASSERT_EQ(zem_get_driver_capabilities(caps.data()), 0);
  EXPECT_EQ(get_u8(caps.data(), 4), 4u);
  EXPECT_EQ(get_u8(caps.data(), 5), 1u);
  EXPECT_EQ(get_u8(caps.data(), 6), 3u);
  EXPECT_EQ(get_u8(caps.data(), 7), 10u);
  EXPECT_EQ(get_u8(caps.data(), 10), 15u);
  // The mask tests two bits at once: 0x08 must be set and 0x02 clear, while the other bits of the
  // byte may have any value.
  EXPECT_EQ(get_u8(caps.data(), 11) & 0x0A, 0x08u);  // safe removal, state changes at shutdown
  // Eight type codes and the 0 that ends them. The 0 is compared too, so a further type in the
  // default machine would fail this loop.
  const uint8_t codes[] = {1, 2, 3, 4, 5, 7, 0x12, 0x13, 0};
  for (size_t i = 0; i < sizeof codes; ++i) EXPECT_EQ(get_u8(caps.data(), 12 + i), codes[i]) << i;
  EXPECT_EQ(get_u8(caps.data(), 28 + 1), 2u);  // RAID 1 takes two members

  std::vector<uint8_t> caps2(128, 0);
  // The size word stays 44 although this record is longer: the second version takes the first
  // version's size and refuses 128. What it adds begins at offset 44.
  put_u32(caps2.data(), 0, 44);
  ASSERT_EQ(zem_get_driver_capabilities_v2(caps2.data()), 0);
  EXPECT_TRUE(get_u8(caps2.data(), 11) & 0x10);
  EXPECT_EQ(get_u8(caps2.data(), 44 + 0), 0x7u);
  EXPECT_EQ(get_u8(caps2.data(), 44 + 2), 0x6u);

  // Filled with 0xEE instead of zero, so that a byte the library leaves alone reads as 238 and
  // cannot pass for a real small value.
  std::vector<uint8_t> ci(88, 0xEE);
  ASSERT_EQ(zem_get_controller_info_v2(0, ci.data()), 0);
  EXPECT_EQ(get_u8(ci.data(), 2), 6u);
  EXPECT_EQ(get_str(ci.data(), 4, 36), "Stellarray 3520 SATA/SAS RAID");
  EXPECT_EQ(get_str(ci.data(), 40, 40), "Zemtech Storage");
  EXPECT_EQ(get_u8(ci.data(), 81), 3u);
  EXPECT_EQ(get_u8(ci.data(), 82), 1u);
  EXPECT_NE(get_u32(ci.data(), 84), 0u);
  std::vector<uint8_t> c3(200, 0);
  ASSERT_EQ(zem_get_controller_info_v3(0, c3.data()), 0);
  EXPECT_EQ(get_u32(c3.data(), 120), 256u << 20);
  EXPECT_EQ(get_u32(c3.data(), 132), 0x01020304u);
  EXPECT_EQ(hardware::get_u16(c3.data(), 178), 3310u);
  // The default machine has one controller, so index 1 is already out of range.
  EXPECT_NE(zem_get_controller_info_v2(1, ci.data()), 0);

  std::vector<uint8_t> ch(68, 0);
  // Channel 5 lists its two disks in consecutive words from offset 8, and the word after the last
  // one is 0.
  ASSERT_EQ(zem_get_channel_info_v2(0, 5, ch.data()), 0);
  EXPECT_EQ(get_u32(ch.data(), 8), 0x10007u);
  EXPECT_EQ(get_u32(ch.data(), 12), 0x10008u);
  EXPECT_EQ(get_u32(ch.data(), 16), 0u);
  std::vector<uint8_t> ch1(16, 0);
  ASSERT_EQ(zem_get_channel_info(0, 0, ch1.data()), 0);
  EXPECT_EQ(get_u32(ch1.data(), 8), kAta0);   // master
  EXPECT_EQ(get_u32(ch1.data(), 12), kAta1);  // slave
  // Channels are numbered from 0 and 5 answered above, so 6 is the first number past the end.
  EXPECT_NE(zem_get_channel_info(0, 6, ch1.data()), 0);

  int rc;
  auto d = Info(0x10003, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_u32(d.data(), 0), 452u);
  EXPECT_EQ(get_u8(d.data(), 12), 2u);
  EXPECT_EQ(get_u64(d.data(), 16), 976773168u);
  EXPECT_EQ(get_u32(d.data(), 24), kMirror);
  EXPECT_EQ(get_u8(d.data(), 44), 0u);
  EXPECT_EQ(get_u8(d.data(), 45), 1u);
  EXPECT_EQ(get_u8(d.data(), 46), 0u);
  EXPECT_EQ(get_u8(d.data(), 47), 16u);
  EXPECT_EQ(get_u8(d.data(), 48), 1u);
  EXPECT_EQ(get_u8(d.data(), 50), 0xCFu);
  EXPECT_EQ(get_u32(d.data(), 52), 0u);
  // ATA identify data stores text with the two bytes of each 16-bit word exchanged. Undoing that
  // gives 9QG0KX4T here and 3.AAK for the revision below, while the model at 110 is kept in
  // reading order.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + 76, 10), "Q90GXKT4  ");  // pairs swapped
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.data()) + 102, 8), ".3AA K  ");
  EXPECT_EQ(get_str(d.data(), 110, 96), "ST3500630AS");
  // Arrays take whole multiples of 2048 sectors from a disk. 976773168 is 476940 * 2048 + 48, so
  // 48 sectors remain free beside the mirror.
  EXPECT_EQ(get_u64(d.data(), 206), 976773168u % 2048);
  EXPECT_EQ(get_u32(d.data(), 230), kMirror);
  // Offsets 230 and 234 are two slots for the arrays on this disk; a disk that serves one array
  // has 0 in the second.
  EXPECT_EQ(get_u32(d.data(), 234), 0u);

  auto spare = Info(kSpare);
  // 0x80000000 is the spare mark. The 0x10 beside it comes from the disk's place in the machine:
  // kScsi0 has it as well, while kAta0 shows the top bit alone once it is made a spare.
  EXPECT_EQ(get_u32(spare.data(), 52), 0x80000010u);
  auto scsi = Info(kScsi0);
  EXPECT_EQ(get_u32(scsi.data(), 52), 0xD0u);  // numbered, SCSI, in the enclosure

  auto a = Info(kData);
  // Byte 12 tells the record kinds apart: 1 for an array, 2 for a disk. The fields after the
  // common part mean different things in each, so a reader has to check it first.
  EXPECT_EQ(get_u8(a.data(), 12), 1u);
  EXPECT_EQ(get_u8(a.data(), 13), 1u);
  EXPECT_EQ(get_u8(a.data(), 14), 2u);
  EXPECT_EQ(get_u8(a.data(), 15), 1u);
  EXPECT_EQ(get_u32(a.data(), 24), 0u);
  EXPECT_EQ(get_str(a.data(), 44, 100), "Data");
  EXPECT_EQ(get_u8(a.data(), 144), 3u);
  EXPECT_EQ(get_u8(a.data(), 145), 7u);
  EXPECT_EQ(get_u8(a.data(), 146), 3u);
  EXPECT_EQ(Status(a), 0u);
  // Three low bits are set, as many as the member count in byte 146.
  EXPECT_EQ(get_u64(a.data(), 188), 0x7u);
  EXPECT_EQ(get_u32(a.data(), 196), kScsi0);
  EXPECT_EQ(get_u32(a.data(), 204), 0x10008u);
  // RAID 5 over three members stores two members' worth of data. Each gives 143374744 rounded down
  // to a multiple of 2048, which is 143374336, so the array has 286748672 sectors.
  EXPECT_EQ(get_u64(a.data(), 16), 2 * (143374744u - 143374744u % 2048));

  std::vector<uint8_t> e(3236, 0);
  ASSERT_EQ(zem_get_enclosure_info_v2(0, 0, e.data()), 0);
  EXPECT_EQ(get_str(e.data(), 12, 6), "KQ4820");
  EXPECT_FALSE(get_str(e.data(), 4, 32).empty());
  // Elements follow a 36-byte head at 40 bytes each, and 36 + 40 * 80 fills the 3236 bytes.
  // Element 1 therefore starts at 76, and its fields are addressed from there.
  EXPECT_EQ(get_u8(e.data(), 36 + 40), 3u);  // a fan
  EXPECT_EQ(get_u8(e.data(), 36 + 40 + 2), 1u);
  EXPECT_EQ(get_u32(e.data(), 36 + 40 + 4), 3100u);
  EXPECT_EQ(get_str(e.data(), 36 + 40 + 8, 32), "Fan 1");
  std::vector<uint8_t> e4(44, 0);
  ASSERT_EQ(zem_get_enclosure_info_v4(0, 0, e4.data()), 0);
  EXPECT_EQ(get_u8(e4.data(), 0), 1u);
  EXPECT_EQ(get_u8(e4.data(), 36), 0x40u);
  EXPECT_EQ(get_u32(e4.data(), 40), 8u);
  std::vector<uint8_t> el(40, 0);
  ASSERT_EQ(zem_get_enclosure_element_info(0, 0, 5, el.data()), 0);
  EXPECT_EQ(get_u8(el.data(), 0), 18u);
  EXPECT_EQ(get_u32(el.data(), 4), 12050u);
  // The enclosure reported 8 elements just above, so valid indexes run from 0 to 7.
  EXPECT_NE(zem_get_enclosure_element_info(0, 0, 8, el.data()), 0);
  EXPECT_EQ(zem_get_version(), 0x2000001u);
}

// The calls say no in different ways: those that fill a record or a capacity return something
// other than 0, and those that make an array return the id 0. Each case therefore brings its own
// test for refusal.
TEST_F(MachineTest, RecordsWithAWrongSizeWordAreRefused) {
  std::vector<uint8_t> b(2048, 0);
  uint64_t cap = 0;
  struct Case {
    const char* what;
    uint32_t size;
    std::function<bool(uint8_t*)> refused;
  } cases[] = {
      {"capabilities", 43, [](uint8_t* p) { return zem_get_driver_capabilities(p) != 0; }},
      {"capabilities v2", 128, [](uint8_t* p) { return zem_get_driver_capabilities_v2(p) != 0; }},
      {"device info", 451, [](uint8_t* p) { return zem_get_device_info_v4(kData, p) != 0; }},
      {"create v3", 376, [](uint8_t* p) { return zem_create_array_v3(p) == 0; }},
      {"transform v2", 0, [](uint8_t* p) { return zem_create_transform_v2(kData, p) == 0; }},
      {"capacity v2", 381, [&](uint8_t* p) { return zem_calc_max_array_capacity_v2(0, p, &cap) != 0; }},
  };
  for (auto& c : cases) {
    // The buffer starts each round as a complete RAID 0 request over two free disks, written anew
    // because an earlier call may have changed it. For the creation and capacity calls that leaves
    // the size word as the reason to refuse.
    auto req = V3(1, {kAta0, kAta1}, "Sized");
    std::copy(req.begin(), req.end(), b.begin());
    put_u32(b.data(), 0, c.size);
    EXPECT_TRUE(c.refused(b.data())) << c.what;
  }
  // Still kMirror and kData alone: none of the refused creations left an array behind.
  EXPECT_EQ(Logical().size(), 2u);
}

TEST_F(MachineTest, CreateRequestsOfEveryFormAndTheirRefusals) {
  std::vector<uint32_t> big;
  AddDisks(6, 200000000, &big);
  std::vector<uint32_t> tiny;
  AddDisks(1, 1000, &tiny);
  // The form picks the call that gets the request, and the last two fields are compared only when
  // ok is true. In the two-level cases members counts arrays, not disks: four disks with block
  // 0x27 and six with 0x37 both come out as 2.
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    int form;  // 1, 2 or 3
    bool ok;
    int recordType;
    int members;
  } cases[] = {
      {"RAID 0 of two free disks", V3(1, {kAta0, kAta1}, "Stripe"), 3, true, 1, 2},
      {"RAID 5 too few members", V3(3, {kAta0, kAta1}, "R5"), 3, false, 0, 0},
      {"disk already in use", V3(1, {kAta0, 0x10003}, "Used"), 3, false, 0, 0},
      {"unknown disk", V3(1, {kAta0, 0x10099}, "Ghost"), 3, false, 0, 0},
      {"spare as member", V3(1, {kAta0, kSpare}, "Spare"), 3, false, 0, 0},
      {"name taken", V3(1, {kAta0, kAta1}, "Data"), 3, false, 0, 0},
      {"bad name", V3(1, {kAta0, kAta1}, "bad name"), 3, false, 0, 0},
      {"name too long", V3(1, {kAta0, kAta1}, "abcdefghijklmnop"), 3, false, 0, 0},
      {"disk listed twice", V3(1, {kAta0, kAta0}, "Twice"), 3, false, 0, 0},
      {"three-disk mirror", V3(2, {big[0], big[1], big[2]}, "M3"), 3, false, 0, 0},
      {"stripe out of range", V3(1, {kAta0, kAta1}, "Wide", 12), 3, false, 0, 0},
      {"capacity above the disks", V3(1, {kAta0, kAta1}, "Huge", 7, 0, 1ull << 40), 3, false, 0, 0},
      {"disk too small", V3(2, {kAta0, tiny[0]}, "Tiny"), 3, false, 0, 0},
      {"RAID 1/0 from a four-disk mirror", V3(2, {big[0], big[1], big[2], big[3]}, "R10", 0x27), 3, true, 1, 2},
      {"RAID 5/0 from RAID 0 with groups", V3(1, {big[0], big[1], big[2], big[3], big[4], big[5]}, "R50", 0x37), 3,
       true, 1, 2},
      {"RAID 5 by the 176-byte form", V2(3, {big[0], big[1], big[2]}, "R5b"), 2, true, 3, 3},
      {"JBOD by the oldest form", V1(7, {kAta0}, "J"), 1, true, 7, 1},
      {"oldest form refuses a used disk", V1(7, {0x10004}, "J2"), 1, false, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = Logical();
    // A request must go to the call of its own form, since the same offsets mean different things
    // in each. The count, for one, is at 13 in the 380-byte form and at 1 in the other two.
    uint32_t id = c.form == 3   ? zem_create_array_v3(c.request.data())
                  : c.form == 2 ? zem_create_array_v2(c.request.data())
                                : zem_create_array(c.request.data());
    if (!c.ok) {
      // Creation returns an unsigned id, so a failure can show as 0 or as -1 turned into
      // 0xFFFFFFFF. Either counts as a refusal here.
      EXPECT_TRUE(id == 0 || id == 0xFFFFFFFF);
      // Compares the whole list, order included, so a refused request that removed or reordered an
      // array would show as well.
      EXPECT_EQ(Logical(), before);
      continue;
    }
    ASSERT_NE(id, 0u);
    auto r = Info(id);
    EXPECT_EQ(int(get_u8(r.data(), 144)), c.recordType);
    EXPECT_EQ(int(get_u8(r.data(), 146)), c.members);
    auto now = Logical();
    EXPECT_NE(std::find(now.begin(), now.end(), id), now.end());
    // Creations are undone so that each case starts from the same disks.
    EXPECT_EQ(zem_delete_array(id, 0), 0);
  }
}

TEST_F(MachineTest, TwoLevelArraysListTheirMemberArrays) {
  std::vector<uint32_t> d;
  AddDisks(4, 200000000, &d);
  // Four disks with block 0x27 become a stripe over two mirrors, although the request itself asks
  // for type 2. The top record then reports type 1 and its members report type 2.
  auto req = V3(2, d, "Ten", 0x27);
  uint32_t id = zem_create_array_v3(req.data());
  ASSERT_NE(id, 0u);
  auto top = Info(id);
  EXPECT_EQ(get_u8(top.data(), 144), 1u);
  // For a two-level array these member words hold ids of arrays, not of disks. The disks are one
  // step further down, in the members' own records.
  uint32_t sub0 = get_u32(top.data(), 196), sub1 = get_u32(top.data(), 200);
  auto s0 = Info(sub0);
  EXPECT_EQ(get_u8(s0.data(), 12), 1u);
  EXPECT_EQ(get_u8(s0.data(), 144), 2u);
  // The word at 24 leads one level up: from disk d[3] to its mirror, and from a mirror to the top
  // array. Disks are dealt out in request order, so d[0] and d[1] form the first mirror and d[3]
  // is in the second.
  EXPECT_EQ(get_u32(s0.data(), 24), id);
  EXPECT_EQ(get_u32(s0.data(), 196), d[0]);
  EXPECT_EQ(get_u32(s0.data(), 200), d[1]);
  EXPECT_EQ(get_u32(Info(d[3]).data(), 24), sub1);
  // Two mirrors striped hold twice one disk's usable size: 200000000 rounds down to 199999488,
  // which gives 399998976 sectors.
  EXPECT_EQ(get_u64(top.data(), 16), 2 * (200000000u - 200000000u % 2048));
  auto logical = Logical();
  // Member arrays answer an info call by id but do not appear in the list of logical devices.
  EXPECT_EQ(std::count(logical.begin(), logical.end(), sub0), 0);
  EXPECT_NE(zem_delete_array(sub0, 0), 0);  // only whole arrays are deleted
  ASSERT_EQ(zem_delete_array(id, 0), 0);
  int rc;
  // Deleting the top array removes its member arrays too, so an id kept from before no longer
  // answers.
  Info(sub0, &rc);
  EXPECT_NE(rc, 0);
}

TEST_F(MachineTest, CapacityCalculationAndPartialDisks) {
  auto req = V3(1, {kAta0, 0x10008}, "Part");
  uint64_t cap = 0;
  ASSERT_EQ(zem_calc_max_array_capacity_v2(0, req.data(), &cap), 0);
  // kData occupies 143374336 of this disk's 287277984 sectors and leaves 143903648 free. The
  // stripe takes the smaller member's free space rounded down to 143902720, so the two members
  // offer 287805440.
  uint64_t freeOf8 = 287277984u - (143374744u - 143374744u % 2048);
  EXPECT_EQ(cap, 2 * (freeOf8 - freeOf8 % 2048));
  // A stated capacity is split over the members and kept exact. 1000000 sectors cost each disk
  // 500000, which is no multiple of 2048, and the free count below drops by just that amount.
  put_u64(req.data(), 116, 1000000);
  uint32_t id = zem_create_array_v3(req.data());
  ASSERT_NE(id, 0u);
  EXPECT_EQ(get_u64(Info(id).data(), 16), 1000000u);
  auto disk = Info(0x10008);
  // The disk now serves two arrays, and its slots list them in the order in which they were made.
  EXPECT_EQ(get_u32(disk.data(), 230), kData);
  EXPECT_EQ(get_u32(disk.data(), 234), id);
  EXPECT_EQ(get_u64(disk.data(), 206), freeOf8 - 500000);
  // A bigger request than the disks give is refused by the calculation too.
  auto unknown = V3(1, {kAta0, 0x10099}, "X");
  EXPECT_NE(zem_calc_max_array_capacity_v2(0, unknown.data(), &cap), 0);
}

// The default machine's driver marks arrays made by the level-3 call as
// recorded; only that call, and only while the port's switch is on.
TEST_F(MachineTest, LevelThreeArraysCarryTheRecordBitWhileThePortSaysSo) {
  std::vector<uint32_t> d;
  // Six disks make three separate pairs, so none of the three creations can fail because a disk is
  // taken.
  AddDisks(6, 100000000, &d);
  auto v3 = V3(1, {d[0], d[1]}, "Rec3");
  uint32_t recorded = zem_create_array_v3(v3.data());
  ASSERT_NE(recorded, 0u);
  EXPECT_EQ(Status(Info(recorded)) & 0x40000000u, 0x40000000u);

  // Written out by offset, these are the bytes that V2(1, {d[2], d[3]}, "Rec2") would give. Type,
  // members and block match the first request in kind, so the record bit can differ only through
  // the call used.
  std::vector<uint8_t> v2(176, 0);
  put_u8(v2.data(), 0, 1);
  put_u8(v2.data(), 1, 2);
  put_u8(v2.data(), 2, 7);
  put_str(v2.data(), 4, 100, "Rec2");
  put_u32(v2.data(), 112, d[2]);
  put_u32(v2.data(), 116, d[3]);
  uint32_t plain = zem_create_array_v2(v2.data());
  ASSERT_NE(plain, 0u);
  EXPECT_EQ(Status(Info(plain)) & 0x40000000u, 0u);

  // The switch is changed in the saved machine, and the next library call has to pick it up from
  // there before it creates the array.
  Seed([](hardware::Machine& m) { Our(m).recordCreatedArrays = false; });
  auto off = V3(1, {d[4], d[5]}, "Off3");
  uint32_t unrecorded = zem_create_array_v3(off.data());
  ASSERT_NE(unrecorded, 0u);
  EXPECT_EQ(Status(Info(unrecorded)) & 0x40000000u, 0u);
  EXPECT_NE(Run("show").find("recordcreated=off"), std::string::npos);
}

TEST_F(MachineTest, BackgroundInitializationRaisesItsEventsAndAdvancesWithTime) {
  std::vector<uint32_t> d;
  AddDisks(3, 100000000, &d);
  // At rate 0 a background task stays where it is, so its status and events can be checked without
  // racing the clock.
  SetRate(0);
  // Status words here are those of the background task alone.
  Seed([](hardware::Machine& m) { Our(m).recordCreatedArrays = false; });
  auto req = V3(3, d, "Init", 7, 0x02);
  uint32_t id = zem_create_array_v3(req.data());
  ASSERT_NE(id, 0u);
  // 0x1004 is two facts: 0x1000 says that initialization is unfinished and 0x4 that it is running.
  // Stopping it below clears 0x4 and leaves 0x1000.
  EXPECT_EQ(Status(Info(id)), 0x1004u);
  auto ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Type(ev[0]), 4);
  EXPECT_EQ(Dev(ev[0]), id);
  EXPECT_EQ(get_u8(ev[0].data(), 12), 1u);  // background initialization

  // Code 2 stops the running task and code 1 starts it again. Each accepted change raises one
  // event, and Events() returns just what was raised since it was last called.
  ASSERT_EQ(zem_set_array_state(id, 2), 0);
  EXPECT_EQ(Status(Info(id)), 0x1000u);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Type(ev[0]), 5);
  EXPECT_NE(zem_set_array_state(id, 2), 0);  // nothing runs any more

  ASSERT_EQ(zem_set_array_state(id, 1), 0);
  // Progress counts to 10000, so this rate needs five seconds for the whole array. After 300 ms
  // about 600 is expected, and the wide bounds below leave room for a slow machine.
  SetRate(2000);  // 20 % a second
  usleep(300 * 1000);
  uint32_t progress = get_u32(Info(id).data(), 152);
  EXPECT_GT(progress, 0u);
  EXPECT_LT(progress, 10000u);
  // At this rate the task is due at once, but it is the read on the next line that brings it to
  // its end and raises the event.
  SetRate(1e9);
  EXPECT_EQ(Status(Info(id)), 0u);
  ev = Events();
  // Two events, because the restart above was not collected at the time: first the start, then the
  // end, each for task kind 1.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(Type(ev[0]), 4);
  EXPECT_EQ(Type(ev[1]), 6);
  EXPECT_EQ(get_u8(ev[1].data(), 12), 1u);
  std::vector<uint8_t> e(44);
  // With the queue empty the call fails, which is how a caller knows that it has read everything.
  EXPECT_NE(zem_get_event(e.data()), 0);
}

TEST_F(MachineTest, ArrayStateCodes) {
  SetRate(0);
  // The rows run in order on one machine, and each relies on the state the row before it left. The
  // second code 4 is refused because the first is still running, and code 5 works once because
  // after that nothing is left to stop.
  struct Case {
    uint32_t array;
    int code;
    bool ok;
    uint32_t status;  // afterwards
    int event;        // 0: none
  } cases[] = {
      {kData, 4, true, 0x100, 9},      {kData, 4, false, 0x100, 0},   {kData, 5, true, 0, 10},
      {kData, 5, false, 0, 0},         {kData, 1, false, 0, 0},       {kData, 2, false, 0, 0},
      {kData, 13, false, 0, 0},        {kData, 14, false, 0, 0},      {kData, 99, false, 0, 0},
      {0x1000099, 4, false, 0, 0},     {kMirror, 4, true, 0x100, 9},  {kMirror, 8, false, 0x100, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.array) + " code " + std::to_string(c.code));
    int r = zem_set_array_state(c.array, c.code);
    EXPECT_EQ(r == 0, c.ok);
    // The id 0x1000099 belongs to no array, so there is no record to read a status from.
    if (c.array != 0x1000099) {
      // Checked after refusals as well: a refused code must leave the status as it was.
      EXPECT_EQ(Status(Info(c.array)), c.status);
    }
    auto ev = Events();
    if (c.event) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(Type(ev[0]), c.event);
      EXPECT_EQ(Dev(ev[0]), c.array);
    } else {
      EXPECT_TRUE(ev.empty());
    }
  }
}

TEST_F(MachineTest, AFailedMemberIsReplacedByTheSpareAndRebuilt) {
  SetRate(0);
  // The failure is put into the saved machine, not asked for through the library. The library has
  // to find it, hand over the spare and report all of it at the next call.
  Seed([](hardware::Machine& m) { m.FailDisk(kScsi0, hardware::NowMs()); });
  auto ev = Events();
  // The order is part of the check: the disk fails, the spare is assigned, and then the rebuild
  // starts on the array that now includes it.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(Type(ev[0]), 1);
  EXPECT_EQ(Dev(ev[0]), kScsi0);
  EXPECT_EQ(Type(ev[1]), 7);
  EXPECT_EQ(Dev(ev[1]), kSpare);
  EXPECT_EQ(get_u32(ev[1].data(), 12), kData);
  EXPECT_EQ(Type(ev[2]), 4);
  EXPECT_EQ(get_u8(ev[2].data(), 12), 0u);  // a rebuild
  auto a = Info(kData);
  // 0x2 says that a rebuild is needed and 0x4 that it is running. The next test shows 0x2 alone,
  // for a disk added whose rebuild has not been started.
  EXPECT_EQ(Status(a), 0x6u);
  // The spare takes the failed disk's slot instead of being appended, so the order of the members
  // stays the same.
  EXPECT_EQ(get_u32(a.data(), 196), kSpare);
  EXPECT_EQ(get_u32(Info(kScsi0).data(), 52) & 1, 1u);
  // Once used, the disk is an ordinary member and loses its spare mark.
  EXPECT_EQ(get_u32(Info(kSpare).data(), 52) & 0x80000000u, 0u);
  ASSERT_EQ(zem_set_array_state(kData, 2), 0);
  // at(0) throws when no event came, so a missing event fails the test instead of reading past an
  // empty list.
  EXPECT_EQ(Type(Events().at(0)), 5);
  ASSERT_EQ(zem_set_array_state(kData, 1), 0);
  EXPECT_EQ(Type(Events().at(0)), 4);
  SetRate(1e9);
  EXPECT_EQ(Status(Info(kData)), 0u);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Type(ev[0]), 6);
}

TEST_F(MachineTest, ACriticalArrayTakesAnAddedDisk) {
  SetRate(0);
  // The spare has to go first. If it stayed, the array would take it when the disk disappears, as
  // in the test before, and would never wait for a disk to be added.
  ASSERT_EQ(zem_remove_spare_disk(kSpare), 0);
  EXPECT_NE(zem_remove_spare_disk(kSpare), 0);
  // A pulled disk differs from a failed one: it leaves the list of physical devices altogether,
  // where a failed disk still answers with its failure bit set.
  Seed([](hardware::Machine& m) { m.PullDisk(kScsi0, hardware::NowMs()); });
  ASSERT_EQ(Events().size(), 1u);
  // 0x8 marks an array that lacks a member and has nothing to rebuild onto. Adding a disk turns it
  // into 0x2.
  EXPECT_EQ(Status(Info(kData)), 0x8u);
  auto phys = Physical();
  EXPECT_EQ(std::count(phys.begin(), phys.end(), kScsi0), 0);
  std::vector<uint32_t> small;
  AddDisks(1, 1000000, &small);
  EXPECT_NE(zem_add_disk_to_array(kData, small[0]), 0);  // too small
  EXPECT_NE(zem_add_disk_to_array(kData, 0x10003), 0);   // in use
  EXPECT_NE(zem_add_disk_to_array(kMirror, kAta0), 0);   // nothing missing
  // Adding the disk does not start the rebuild: the status stays at 0x2 until code 1 is given, and
  // then becomes 0x6.
  ASSERT_EQ(zem_add_disk_to_array(kData, kAta0), 0);
  EXPECT_EQ(Status(Info(kData)), 0x2u);
  ASSERT_EQ(zem_set_array_state(kData, 1), 0);
  EXPECT_EQ(Status(Info(kData)), 0x6u);
  EXPECT_EQ(get_u32(Info(kAta0).data(), 24), kData);
}

TEST_F(MachineTest, ExpansionMovesTheArrayOntoItsDestination) {
  SetRate(0);
  // The destination may name disks its source already uses: it is the three members of kData and
  // kAta0 as a fourth. An ordinary creation refuses such disks.
  auto req = V3(3, {kScsi0, 0x10007, 0x10008, kAta0}, "Grown");
  uint32_t dest = zem_create_transform_v2(kData, req.data());
  ASSERT_NE(dest, 0u);
  // While the move is under way both arrays exist, and each record names the same pair, source at
  // 164 and destination at 168, so a caller can start from either.
  for (uint32_t id : {kData, dest}) {
    auto r = Info(id);
    EXPECT_EQ(Status(r) & 0x400, 0x400u);
    EXPECT_EQ(get_u32(r.data(), 164), kData);
    EXPECT_EQ(get_u32(r.data(), 168), dest);
  }
  auto ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Type(ev[0]), 18);
  EXPECT_NE(zem_delete_array(kData, 0), 0);  // not while it runs
  // Code 14 pauses the move and 13 resumes it. The pause is sent to the source and the resumption
  // to the destination, which shows that either end may be addressed. Under the mask 0xC00, 0x400
  // means running and 0x800 paused.
  ASSERT_EQ(zem_set_array_state(kData, 14), 0);
  EXPECT_EQ(Status(Info(kData)) & 0xC00, 0x800u);
  EXPECT_EQ(Type(Events().at(0)), 19);
  ASSERT_EQ(zem_set_array_state(dest, 13), 0);
  EXPECT_EQ(Type(Events().at(0)), 18);
  SetRate(1e9);
  // This read completes the move, after which the source is gone from the list and the destination
  // remains with four members and no pair ids.
  auto logical = Logical();
  EXPECT_EQ(std::count(logical.begin(), logical.end(), kData), 0);
  auto r = Info(dest);
  EXPECT_EQ(Status(r), 0u);
  EXPECT_EQ(get_u8(r.data(), 146), 4u);
  EXPECT_EQ(get_u32(r.data(), 164), 0u);
  // The disk's slots close up as well: the destination moves into the first, and the second is
  // empty again.
  EXPECT_EQ(get_u32(Info(kScsi0).data(), 230), dest);
  EXPECT_EQ(get_u32(Info(kScsi0).data(), 234), 0u);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Type(ev[0]), 21);
  EXPECT_EQ(Dev(ev[0]), dest);
  // A destination smaller than its source is refused.
  auto smaller = V3(1, {kAta1}, "Small");
  EXPECT_EQ(zem_create_transform_v2(dest, smaller.data()), 0u);
}

TEST_F(MachineTest, SparesSettingsInitializationAndRemoval) {
  EXPECT_NE(zem_add_spare_disk(0x10003), 0);  // in an array
  ASSERT_EQ(zem_add_spare_disk(kAta0), 0);
  EXPECT_EQ(get_u32(Info(kAta0).data(), 52), 0x80000000u);
  EXPECT_NE(zem_add_spare_disk(kAta0), 0);

  std::vector<uint8_t> rename(108, 0);
  put_u8(rename.data(), 0, 1);
  put_str(rename.data(), 4, 100, "Mirror");
  // The two calls share one buffer and differ in the name alone, so it is the name "Mirror" that
  // is refused.
  EXPECT_NE(zem_set_array_info(kData, rename.data()), 0);
  put_str(rename.data(), 4, 100, "Archive");
  ASSERT_EQ(zem_set_array_info(kData, rename.data()), 0);
  EXPECT_EQ(get_str(Info(kData).data(), 44, 100), "Archive");

  std::vector<uint8_t> upd(64, 0);
  // The first word selects which settings apply, and each setting has a byte for its value: bit 8
  // goes with byte 7, bit 2 with byte 5. A value whose bit is not set is not asked for.
  put_u32(upd.data(), 0, 8);  // write cache off
  put_u8(upd.data(), 7, 0);
  ASSERT_EQ(zem_set_device_info_v2(kAta1, upd.data()), 0);
  EXPECT_EQ(get_u8(Info(kAta1).data(), 50), 0x07u);
  put_u32(upd.data(), 0, 2);  // TCQ, which the disk lacks
  put_u8(upd.data(), 5, 1);
  EXPECT_NE(zem_set_device_info_v2(kAta1, upd.data()), 0);
  std::vector<uint8_t> zero(64, 0);
  // With no bit selected there is nothing to change, and the call succeeds even for device 0.
  EXPECT_EQ(zem_set_device_info_v2(0, zero.data()), 0);

  // The two requests differ in the last byte alone, which carries the cache policy: 2 is accepted
  // and shows up in byte 13 of the record, 0 is refused.
  uint8_t wb[5] = {1, 2, 1, 0, 2}, none[5] = {1, 2, 1, 0, 0};
  ASSERT_EQ(zem_set_vdev_info(kData, wb), 0);
  EXPECT_EQ(get_u8(Info(kData).data(), 13), 2u);
  EXPECT_NE(zem_set_vdev_info(kData, none), 0);  // RAID 5 offers no "none"

  std::vector<uint32_t> fresh;
  AddDisks(1, 100000000, &fresh);
  Seed([&](hardware::Machine& m) { m.FindDisk(Our(m), fresh[0])->uninitialized = true; });
  EXPECT_EQ(get_u32(Info(fresh[0]).data(), 52) & 0x10000, 0x10000u);
  uint32_t both[2] = {fresh[0], 0x10003};
  // The first disk on its own would be accepted, as the call with count 1 shows. One unsuitable
  // disk in the list makes the whole call fail before any disk is touched.
  EXPECT_NE(zem_init_disks(2, both), 0);  // one is in use: nothing changes
  EXPECT_EQ(get_u32(Info(fresh[0]).data(), 52) & 0x10000, 0x10000u);
  ASSERT_EQ(zem_init_disks(1, both), 0);
  EXPECT_EQ(get_u32(Info(fresh[0]).data(), 52) & 0x10000, 0u);

  Seed([](hardware::Machine& m) { m.FindArray(Our(m), kMirror)->inUseBySystem = true; });
  // The order decides the results below: the query returns the position, counted from 1, of the
  // first device that cannot be removed. kMirror is second, so three ids give 2, the first id
  // alone gives 0, and an unknown id gives a negative number.
  uint32_t q[3] = {kAta1, kMirror, kData};
  EXPECT_EQ(zem_query_remove(3, q), 2);
  EXPECT_EQ(zem_query_remove(1, q), 0);
  uint32_t bad[1] = {0x1000099};
  EXPECT_LT(zem_query_remove(1, bad), 0);
  // 0x100 is a flag beside the count. Three ids are still examined, and the result is again the
  // position of kMirror.
  EXPECT_EQ(zem_remove_devices(3 | 0x100, q), 2);
  // The refused device and those after it keep their place in the
  // operating system's view; a removed one leaves it.
  EXPECT_EQ(get_u8(Info(kMirror).data(), 15), 0u);
  EXPECT_EQ(get_u8(Info(kData).data(), 15), 1u);
  EXPECT_EQ(zem_remove_devices(1, q), 0);
  uint32_t data[1] = {kData};
  ASSERT_EQ(zem_remove_devices(1, data), 0);
  // Both address bytes become 255 once the array has left the operating system's view; before that
  // they were 2 and 1. The record itself can still be read.
  EXPECT_EQ(get_u8(Info(kData).data(), 14), 255u);
  EXPECT_EQ(get_u8(Info(kData).data(), 15), 255u);
  EXPECT_EQ(zem_rescan_devices(), 0);
  EXPECT_EQ(zem_reenumerate_device(kData), 0);
  EXPECT_NE(zem_reenumerate_device(0x1000099), 0);
}

TEST_F(MachineTest, ParametersOfBothKinds) {
  struct Case {
    const char* name;
    bool ok;
    int kindFlag;  // byte 68 after the query
    int value;
  } cases[] = {
      {"Audible Alarm", true, 1, 1},
      {"Rebuild Priority", true, 1, 50},
      {"Spindown Idle Disk (minutes)", true, 0, 0},
      {"Auto Rebuild", true, 1, 1},
      {"Continue Rebuilding on Error", true, 1, 0},
      {"No Such Thing", false, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p(200, 0);
    put_str(p.data(), 0, 32, c.name);
    // Byte 68 is set to 1 beforehand, so the spindown row proves that the call writes it: there it
    // must come back as 0.
    put_u8(p.data(), 68, 1);
    int r = zem_get_parameter(p.data());
    EXPECT_EQ(r == 0, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(int(get_u8(p.data(), 68)), c.kindFlag);
    EXPECT_EQ(int(get_u8(p.data(), 32)), c.value);
  }
  std::vector<uint8_t> p(200, 0);
  put_str(p.data(), 0, 32, "Rebuild Priority");
  // A priority of 200 is refused and 75 accepted through the same buffer, so the value alone
  // decides.
  put_u8(p.data(), 32, 200);
  put_u8(p.data(), 68, 1);
  EXPECT_NE(zem_set_parameter(p.data()), 0);
  put_u8(p.data(), 32, 75);
  ASSERT_EQ(zem_set_parameter(p.data()), 0);
  // Read back through a fresh record, so the 75 must come from the library and not from the buffer
  // that was sent. Byte 68 is left at 0 here, and the parameter is still found by its name.
  std::vector<uint8_t> q(200, 0);
  put_str(q.data(), 0, 32, "Rebuild Priority");
  ASSERT_EQ(zem_get_parameter(q.data()), 0);
  EXPECT_EQ(get_u8(q.data(), 32), 75u);
  EXPECT_EQ(get_u8(p.data(), 64), 0u);
}

TEST_F(MachineTest, ConfigurationAreaAndFlashTable) {
  std::vector<uint8_t> record(2048);
  for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7 + 1);
  // 2048 bytes are written as four pieces of 512, at offsets 0, 512, 1024 and 1536. Each piece
  // names its own place in the word at 4 and carries its data from 12.
  for (uint32_t off = 0; off < 2048; off += 512) {
    std::vector<uint8_t> chunk(1040, 0);
    put_u32(chunk.data(), 0, kAta0);
    hardware::put_u16(chunk.data(), 4, off);
    put_u8(chunk.data(), 6, 2);
    std::copy(record.begin() + off, record.begin() + off + 512, chunk.begin() + 12);
    ASSERT_EQ(zem_access_config_reg(chunk.data()), 0);
  }
  // Reading has another layout than writing: byte 7 is 1, the data starts at 16 instead of 12, and
  // a single call returns all 2048 bytes, hence the 2064-byte buffer.
  std::vector<uint8_t> read(2064, 0);
  put_u32(read.data(), 0, kAta0);
  put_u8(read.data(), 6, 2);
  put_u8(read.data(), 7, 1);
  ASSERT_EQ(zem_access_config_reg(read.data()), 0);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), read.begin() + 16));
  put_u32(read.data(), 0, 0x10099);
  EXPECT_NE(zem_access_config_reg(read.data()), 0);

  // The flash window is found through the words at -3 and -2.
  uint8_t a[4], b[4];
  ASSERT_EQ(zem_flash_read_buf(0, 0xFFFFFFFDu, a, 4), 0);
  ASSERT_EQ(zem_flash_read_buf(0, 0xFFFFFFFEu, b, 4), 0);
  // The word at -2 is the flash size and the word at -3 the window's length, so the window is the
  // last part of the flash. With a size of 0x100000 and the length 0x10000 it would start at
  // 0xF0000.
  uint32_t start = get_u32(b, 0) - get_u32(a, 0);
  EXPECT_EQ(get_u32(a, 0), 0x10000u);
  std::vector<uint8_t> rec(2048, 0);
  put_u32(rec.data(), 0, 0x41525259);
  put_u32(rec.data(), 4, 2048);
  put_str(rec.data(), 25, 96, "Data");
  // Read before the write, so that the bit seen afterwards must come from the record. The record
  // is tied to its array by name: "Data" marks kData and leaves kMirror as it was.
  EXPECT_EQ(Status(Info(kData)) & 0x40000000u, 0u);
  uint8_t marker = 15;
  ASSERT_EQ(zem_flash_write_buf(0, 0xFFFFFFFFu, &marker, 1), 0);
  // The 2048-byte record goes out in two halves of 1024 bytes, at the start of the window and 1024
  // beyond it.
  for (uint32_t k = 0; k < 2; ++k) ASSERT_EQ(zem_flash_write_buf(0, start + 1024 * k, rec.data() + 1024 * k, 1024), 0);
  EXPECT_EQ(Status(Info(kData)) & 0x40000000u, 0x40000000u);
  EXPECT_EQ(Status(Info(kMirror)) & 0x40000000u, 0u);
  std::vector<uint8_t> back(1024);
  ASSERT_EQ(zem_flash_read_buf(0, start, back.data(), 1024), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), rec.begin()));
  // The option ROM sits at 0x10000.
  uint8_t rom[16];
  ASSERT_EQ(zem_flash_read_buf(0, 0x10000, rom, 16), 0);
  EXPECT_EQ(rom[0], 0x55);
  EXPECT_EQ(rom[1], 0xAA);
  EXPECT_NE(zem_flash_read_buf(0, 0x3FFFFF, rom, 16), 0);
}

TEST_F(MachineTest, ChangesPersistAndOtherWritersAreNoticed) {
  auto req = V3(1, {kAta0, kAta1}, "Kept");
  uint32_t id = zem_create_array_v3(req.data());
  ASSERT_NE(id, 0u);
  {
    // The inner block ends this object's life before the library is called again, so what follows
    // does not run beside a second open copy.
    hardware::StateFile f;  // a later process opening the same machine
    ASSERT_TRUE(f.Open(state_));
    hardware::Array* a = f.machine().FindArray(Our(f.machine()), id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "Kept");
  }
  // Changes the saved machine without the library's create or rename calls, so the next read has
  // to load the file again to show the new name.
  Seed([&](hardware::Machine& m) { m.FindArray(Our(m), id)->name = "Changed"; });
  EXPECT_EQ(get_str(Info(id).data(), 44, 100), "Changed");

  // Without ZEM_HARDWARE the machine lives in the Windows folder.
  unsetenv("ZEM_HARDWARE");
  // The first call finds no machine in that folder and makes a default one, with two arrays. Going
  // back to the first path shows three again, so the variable is looked up call by call and
  // neither machine leaks into the other.
  EXPECT_EQ(zem_get_controller_count(), 1);
  EXPECT_EQ(access((dir_ + "/zemhw.json").c_str(), F_OK), 0);
  EXPECT_EQ(Logical().size(), 2u);
  setenv("ZEM_HARDWARE", state_.c_str(), 1);
  EXPECT_EQ(Logical().size(), 3u);
}

TEST_F(MachineTest, JournalAndFailureInjection) {
  std::string journal = dir_ + "/journal.txt";
  setenv("ZEM_JOURNAL", journal.c_str(), 1);
  // The result is ignored on purpose of the journal check: a call is listed with its name and
  // arguments whether or not it succeeds.
  zem_set_array_state(kData, 8);
  uint32_t ids[32];
  zem_get_logical_devices(ids, 32);
  Info(0x10003);
  unsetenv("ZEM_JOURNAL");
  // Ids appear in hex and counts or codes in decimal, and pointers to output buffers are left out.
  std::vector<std::string> expected = {"zem_set_array_state 0x1000002 8", "zem_get_logical_devices 32",
                                       "zem_get_device_info_v4 0x10003"};
  EXPECT_EQ(zemdev::JournalLines(), expected);
  std::ifstream in(journal);
  std::vector<std::string> file;
  for (std::string l; std::getline(in, l);) file.push_back(l);
  EXPECT_EQ(file, expected);
  zemdev::ClearJournal();
  EXPECT_TRUE(zemdev::JournalLines().empty());

  // The arguments are the call, the result to force, the device and how many times. Calls for
  // another device pass untouched and do not use up the count.
  zemdev::InjectFailure("zem_get_device_info_v4", -5, kMirror, 2);
  int rc;
  Info(kMirror, &rc);
  EXPECT_EQ(rc, -5);
  Info(kData, &rc);
  EXPECT_EQ(rc, 0);  // another device
  Info(kMirror, &rc);
  EXPECT_EQ(rc, -5);
  Info(kMirror, &rc);
  EXPECT_EQ(rc, 0);  // used up
  // Only the n-th matching call, in-process and by ZEM_FAIL's ":n".
  zemdev::InjectFailureAt("zem_get_device_info_v4", -6, 2, kMirror);
  // The second matching call fails, which is the third in this list: the read of kData between the
  // two reads of kMirror is not counted.
  std::vector<int> results;
  for (uint32_t id : {kMirror, kData, kMirror, kMirror}) {
    Info(id, &rc);
    results.push_back(rc);
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, -6, 0}));
  zemdev::InjectFailure("zem_create_array_v3", -1);
  auto req = V3(1, {kAta0, kAta1}, "Never");
  // The forced -1 comes back as 0xFFFFFFFF because the call returns an unsigned id. The call is
  // stopped before it acts, so there are still two arrays.
  EXPECT_EQ(zem_create_array_v3(req.data()), 0xFFFFFFFFu);
  EXPECT_EQ(Logical().size(), 2u);
  zemdev::ClearFailures();

  // An entry is a call's name, then optionally @ with a device or : with the number of the call,
  // and then = with the result. Commas separate entries.
  setenv("ZEM_FAIL", "zem_get_controller_count=-3,zem_set_array_state@0x1000002=7,zem_rescan_devices:2=-4", 1);
  // zem_dev_init is called after each change of ZEM_FAIL, and the calls after it are the ones
  // checked against the new setting.
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 0), 0);
  EXPECT_EQ(zem_get_controller_count(), -3);
  EXPECT_EQ(zem_set_array_state(kData, 4), 7);
  EXPECT_EQ(zem_set_array_state(kMirror, 4), 0);
  EXPECT_EQ(zem_rescan_devices(), 0);
  EXPECT_EQ(zem_rescan_devices(), -4);
  EXPECT_EQ(zem_rescan_devices(), 0);
  unsetenv("ZEM_FAIL");
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 0), 0);
  EXPECT_EQ(zem_get_controller_count(), 1);
  EXPECT_NE(zem_dev_init("\\\\.\\scsi0:", 0), 0);  // another driver's port
  // After an initialization that failed, other calls fail too. This has to stay at the end of the
  // test, or anything after it would need a good port first.
  EXPECT_LT(zem_get_controller_count(), 0);
}

TEST_F(MachineTest, EnclosureProcessorCommandsAndControllerImages) {
  // Builds the 12-byte command head. Length and offset are three bytes each with the highest
  // first, so an offset of 2048 becomes 0, 8, 0.
  auto header = [](int op, int area, uint32_t n, uint32_t off) {
    std::vector<uint8_t> h(12, 0);
    h[0] = 0;
    h[2] = 4;
    h[3] = 0x40;  // the enclosure's I2C address
    h[4] = uint8_t(op);
    h[5] = uint8_t(area);
    h[6] = uint8_t(n >> 16), h[7] = uint8_t(n >> 8), h[8] = uint8_t(n);
    h[9] = uint8_t(off >> 16), h[10] = uint8_t(off >> 8), h[11] = uint8_t(off);
    return h;
  };
  uint8_t reply[1024];
  int count = -1;
  auto fw = header(0x3C, 0x22, 4, 0);
  ASSERT_EQ(zem_i2c_transaction(fw.data(), 12, reply, 4, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(get_u32(reply, 0), 0x0100040Bu);
  // 0x3B writes and 0x3C reads. Data to write follows the head directly, so this one-byte write is
  // 13 bytes long, and the larger one below is 12 + 1024.
  auto alarm = header(0x3B, 0x25, 0, 0);
  alarm.push_back(1);
  ASSERT_EQ(zem_i2c_transaction(alarm.data(), 13, reply, 1, &count), 0);
  auto readAlarm = header(0x3C, 0x25, 1, 0);
  ASSERT_EQ(zem_i2c_transaction(readAlarm.data(), 12, reply, 1, &count), 0);
  EXPECT_EQ(reply[0], 1);
  auto write = header(0x3B, 0x82, 1024, 2048);
  for (int i = 0; i < 1024; ++i) write.push_back(uint8_t(i));
  ASSERT_EQ(zem_i2c_transaction(write.data(), int(write.size()), reply, 64, &count), 0);
  std::vector<uint8_t> read = header(0x3C, 0x82, 1024, 2048);
  // The request is padded to 64 bytes behind its 12-byte head: a longer request is accepted, and
  // the length in the head decides how much is returned.
  read.resize(64);
  ASSERT_EQ(zem_i2c_transaction(read.data(), 64, reply, 1024, &count), 0);
  EXPECT_EQ(count, 1024);
  EXPECT_TRUE(std::equal(write.begin() + 12, write.end(), reply));
  // A copy of a command that worked, changed in its target byte alone, so the refusal must come
  // from the address.
  auto wrongTarget = fw;
  wrongTarget[3] = 0x41;
  EXPECT_NE(zem_i2c_transaction(wrongTarget.data(), 12, reply, 4, &count), 0);
  // The head asks for 4 bytes and the reply has room for 2. The call fails instead of cutting the
  // answer short.
  EXPECT_NE(zem_i2c_transaction(fw.data(), 12, reply, 2, &count), 0);  // reply too small
  // A command without an answer may pass null for both the reply and the count.
  uint8_t mute[5] = {0, 2, 2, 1, 1};
  EXPECT_EQ(zem_i2c_transaction(mute, 5, nullptr, 0, nullptr), 0);

  // Controller images are named by file.
  std::string bios = dir_ + "/bios0", junk = dir_ + "/junk0";
  {
    std::vector<uint8_t> rom(4096, 0);
    // An option ROM starts with the bytes 55 AA and then its length in units of 512 bytes: 8 * 512
    // is the 4096 written here.
    rom[0] = 0x55, rom[1] = 0xAA, rom[2] = 8;
    std::string text = "BIOS v2.3b";
    std::copy(text.begin(), text.end(), rom.begin() + 100);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the library opens it.
    std::ofstream(bios, std::ios::binary).write(reinterpret_cast<char*>(rom.data()), long(rom.size()));
    std::ofstream(junk) << "not a rom";
  }
  EXPECT_NE(zem_load_bios(0, junk.c_str(), 0, 0), 0);
  EXPECT_NE(zem_load_bios(0, (dir_ + "/none").c_str(), 0, 0), 0);
  ASSERT_EQ(zem_load_bios(0, bios.c_str(), 0, 0), 0);
  uint8_t rom[120];
  ASSERT_EQ(zem_flash_read_buf(0, 0x10000, rom, sizeof rom), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rom) + 100, 10), "BIOS v2.3b");
  EXPECT_NE(zem_load_flash(0, (dir_ + "/none").c_str()), 0);

  // A firmware image carries the simulator's header; anything else is
  // refused and writes nothing. zemsim shows each written area with its
  // length and CRC-32.
  std::string firmware = dir_ + "/fw0";
  std::ofstream(firmware, std::ios::binary) << ZEM_FIRMWARE_HEADER << "firmware body";
  EXPECT_NE(zem_load_flash(0, junk.c_str()), 0);
  // Taken before the good image is loaded: it proves that the refused file left no firmware area,
  // and shows the ROM and the enclosure data written earlier. flash82 is 3072 long because 1024
  // bytes were written at offset 2048.
  std::string show = Run("show");
  EXPECT_EQ(show.find(" firmware="), std::string::npos) << show;
  EXPECT_NE(show.find(" rom=4096/"), std::string::npos) << show;
  EXPECT_NE(show.find(" flash82=3072/"), std::string::npos) << show;  // the chunk at 2048 above
  ASSERT_EQ(zem_load_flash(0, firmware.c_str()), 0);
  show = Run("show");
  // The CRC-32 of "ZEMFWIMGfirmware body", as zlib computes it.
  EXPECT_NE(show.find(" firmware=21/6d4ce350 "), std::string::npos) << show;
}

TEST_F(MachineTest, AtaPassThroughAnswersSmartForAtaDisksOnly) {
  // The request is a 32-byte head and one 512-byte sector. The sector starts as 0xFF, so data the
  // library did not write stands out. The defaults 0x4F and 0xC2 are the signature that ATA
  // requires in the two registers for SMART commands.
  auto cmd = [](uint32_t disk, int feature, int command, int mid = 0x4F, int high = 0xC2) {
    std::vector<uint8_t> r(544, 0xFF);
    std::fill(r.begin(), r.begin() + 32, 0);
    put_u32(r.data(), 0, disk);
    put_u8(r.data(), 4, uint32_t(feature));
    put_u8(r.data(), 7, uint32_t(mid));
    put_u8(r.data(), 8, uint32_t(high));
    put_u8(r.data(), 9, 0xA0);
    put_u8(r.data(), 10, uint32_t(command));
    bool dataIn = command == 0xEC || command == 0xA1 || feature == 0xD0 || feature == 0xD1;
    put_u8(r.data(), 11, dataIn ? 1 : 0);  // protocol
    put_u8(r.data(), 12, dataIn ? 1 : 0);  // sectors
    return r;
  };
  // IDENTIFY DEVICE is not a SMART command, so the two signature registers are passed as 0.
  auto id = cmd(kAta0, 0, 0xEC, 0, 0);
  ASSERT_EQ(zem_ide_pass_through(id.data()), 0);
  const uint8_t* w = id.data() + 32;
  // The top two bits of word 83 read 01 when the feature words are valid. Bit 0 of word 82 then
  // says that SMART is supported, and bit 0 of word 85 that it is enabled.
  EXPECT_EQ(hardware::get_u16(w, 2 * 83) >> 14, 1u);
  EXPECT_EQ(hardware::get_u16(w, 2 * 82) & 1, 1u);
  EXPECT_EQ(hardware::get_u16(w, 2 * 85) & 1, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w) + 54, 6), "DW CDW");  // "WDC WD" swapped in pairs
  auto scsi = cmd(kScsi0, 0, 0xEC, 0, 0);
  EXPECT_NE(zem_ide_pass_through(scsi.data()), 0);

  auto data = cmd(kAta0, 0xD0, 0xB0);
  auto thr = cmd(kAta0, 0xD1, 0xB0);
  ASSERT_EQ(zem_ide_pass_through(data.data()), 0);
  ASSERT_EQ(zem_ide_pass_through(thr.data()), 0);
  int found = 0;
  for (int i = 0; i < 30; ++i) {
    // The attribute table starts after a 2-byte revision and has 30 entries of 12 bytes: the id at
    // 0, the current value at 3 and the raw value from 5. The threshold sector places its entries
    // alike, with the threshold at 1.
    const uint8_t* e = data.data() + 32 + 2 + 12 * i;
    if (e[0] == 5) {
      EXPECT_EQ(e[3], 200);
      EXPECT_EQ(data[32 + 2 + 12 * i + 0], thr[32 + 2 + 12 * i + 0]);
      EXPECT_EQ(thr[32 + 2 + 12 * i + 1], 140);
      ++found;
    }
    if (e[0] == 194) {
      EXPECT_EQ(e[5], 31);  // degrees Celsius
      ++found;
    }
  }
  // Both attributes must have turned up. Without this count the checks in the loop would pass on a
  // table that has neither.
  EXPECT_EQ(found, 2);
  // The last byte of the sector is chosen so that all 512 add up to 0 modulo 256.
  uint8_t sum = 0;
  for (int i = 0; i < 512; ++i) sum = uint8_t(sum + data[32 + size_t(i)]);
  EXPECT_EQ(sum, 0);

  // The status command returns no data. The answer is in the registers: 4F and C2 come back
  // unchanged while no threshold is crossed, and turn into F4 and 2C when one is.
  auto status = cmd(kAta0, 0xDA, 0xB0);
  ASSERT_EQ(zem_ide_pass_through(status.data()), 0);
  EXPECT_EQ(status[7], 0x4F);
  int rc;
  // 100 is below the threshold of 140 read above, which is what makes the drive report a failure.
  Run("set 10001 smart:5.current 100", &rc);
  ASSERT_EQ(rc, 0);
  Run("set 10001 smart:194 58", &rc);
  ASSERT_EQ(rc, 0);
  // Built anew because the answer is written into the request: the registers must hold the
  // signature again before the next command.
  status = cmd(kAta0, 0xDA, 0xB0);
  ASSERT_EQ(zem_ide_pass_through(status.data()), 0);
  EXPECT_EQ(status[7], 0xF4);
  EXPECT_EQ(status[8], 0x2C);
  data = cmd(kAta0, 0xD0, 0xB0);
  ASSERT_EQ(zem_ide_pass_through(data.data()), 0);
  for (int i = 0; i < 30; ++i)
    if (data[32 + 2 + 12 * size_t(i)] == 194) {
      EXPECT_EQ(data[32 + 2 + 12 * size_t(i) + 5], 58);
    }

  auto off = cmd(kAta0, 0xD9, 0xB0);
  ASSERT_EQ(zem_ide_pass_through(off.data()), 0);
  id = cmd(kAta0, 0, 0xEC, 0, 0);
  ASSERT_EQ(zem_ide_pass_through(id.data()), 0);
  // After the disable command the enabled bit is clear, and reading attributes fails until SMART
  // is switched on again.
  EXPECT_EQ(hardware::get_u16(id.data() + 32, 2 * 85) & 1, 0u);
  data = cmd(kAta0, 0xD0, 0xB0);
  EXPECT_NE(zem_ide_pass_through(data.data()), 0);  // disabled
  EXPECT_EQ(zem_do_smart_per_device(kAta0), 0);
}

TEST_F(MachineTest, ScsiPassThroughAnswersLogAndModePages) {
  // The status, or -1 when the call fails; the data through data.
  auto in = [](uint32_t disk, std::vector<uint8_t> cdb, uint32_t length, std::vector<uint8_t>* data) {
    // When the call itself fails, data keeps its old content, so a caller has to look at the
    // result before using it.
    ScsiReply r = DataIn(disk, cdb, length);
    if (r.rc != 0) return -1;
    *data = r.data;
    return r.status;
  };
  auto logSense = [&](uint32_t disk, int page, std::vector<uint8_t>* data) {
    // LOG SENSE. The 0x40 beside the page number asks for the current cumulative values, and 252
    // is the allocation length, which matches the size of the reply buffer.
    return in(disk, {0x4D, 0, uint8_t(0x40 | page), 0, 0, 0, 0, 0, 252, 0}, 252, data);
  };
  std::vector<uint8_t> d;
  ASSERT_EQ(logSense(kScsi0, 0x00, &d), 0);
  // Page 0 lists the supported pages: a 4-byte head, whose last byte is the number of pages, and
  // then one byte for each.
  std::vector<uint8_t> pages(d.begin() + 4, d.begin() + 4 + d[3]);
  for (int p : {0x02, 0x03, 0x05, 0x0D, 0x2F, 0x37, 0x3E}) EXPECT_NE(std::count(pages.begin(), pages.end(), p), 0) << p;
  ASSERT_EQ(logSense(kScsi0, 0x0D, &d), 0);
  // Parameters follow the 4-byte head and have 4-byte heads of their own, with the temperature in
  // the second byte of the value. The current one is at 4 + 4 + 1 = 9 and the reference one six
  // bytes later, at 15.
  EXPECT_EQ(d[9], 36);
  EXPECT_EQ(d[15], 65);
  ASSERT_EQ(logSense(kScsi0, 0x03, &d), 0);
  EXPECT_EQ(d[0] & 0x3F, 0x03);
  // Each counter takes a 4-byte parameter head and 8 bytes of value, so seven make 84.
  EXPECT_EQ(uint32_t(d[2]) << 8 | d[3], 7u * 12);  // seven 8-byte counters, big-endian length
  EXPECT_EQ(logSense(kScsi0, 0x18, &d), 2);            // no such page: CHECK CONDITION
  EXPECT_EQ(logSense(kAta0, 0x00, &d), -1);            // not a SCSI disk

  ASSERT_EQ(logSense(kScsi0, 0x2F, &d), 0);
  EXPECT_EQ(d[8], 0);
  int rc;
  // zemsim takes the disk's id in hex without a prefix: 10006 is kScsi0. The three changes are
  // then looked for in the log pages, the sense data and the defect list.
  Run("set 10006 ieAsc 0x5d", &rc);
  ASSERT_EQ(rc, 0);
  Run("set 10006 scsiTemperature 45", &rc);
  ASSERT_EQ(rc, 0);
  Run("set 10006 grownDefects 18", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(logSense(kScsi0, 0x2F, &d), 0);
  EXPECT_GE(d[7], 2);
  EXPECT_EQ(d[8], 0x5D);
  EXPECT_EQ(d[9], 0);
  // REQUEST SENSE must show the same condition as the log page. The code is at byte 12, and the
  // additional length at 7 has to exceed 5 for bytes 12 and 13 to be part of the answer.
  ASSERT_EQ(in(kScsi0, {0x03, 0, 0, 0, 252, 0}, 252, &d), 0);
  EXPECT_EQ(d[0] & 0x7F, 0x70);
  EXPECT_GT(d[7], 5);
  EXPECT_EQ(d[12], 0x5D);
  ASSERT_EQ(logSense(kScsi0, 0x0D, &d), 0);
  EXPECT_EQ(d[9], 45);
  ASSERT_EQ(in(kScsi0, {0x37, 0, 0x0C, 0, 0, 0, 0, 0, 128, 0}, 128, &d), 0);
  EXPECT_EQ(d[1], 0x0C);
  // The grown defect list has 18 entries of 8 bytes, which makes 144 or 0x90.
  EXPECT_EQ(uint32_t(d[2]) << 8 | d[3], 0x90u);

  // MODE SENSE(6) of the informational-exceptions page, then MODE SELECT.
  ASSERT_EQ(in(kScsi0, {0x1A, 0, 0x1C, 0, 64, 0}, 64, &d), 0);
  // The page comes after a 4-byte head and the block descriptors, whose length is in byte 3. The
  // 10-byte command used below has an 8-byte head and keeps that length in bytes 6 and 7.
  size_t off = size_t(d[3]) + 4;
  ASSERT_GE(d.size(), off + 4);
  EXPECT_EQ(d[off] & 0x3F, 0x1C);
  EXPECT_EQ(d[off + 2], 0x10);  // EWASC: enabled
  std::vector<uint8_t> list = d;
  list[off + 2] = 0x08;  // DEXCPT
  list[0] = 0;           // the mode data length is reserved in MODE SELECT
  ASSERT_EQ(ModeSelect(kScsi0, false, 0x10, list), 0);
  ASSERT_EQ(in(kScsi0, {0x5A, 0, 0x1C, 0, 0, 0, 0, 0, 64, 0}, 64, &d), 0);
  off = (size_t(d[6]) << 8 | d[7]) + 8;
  EXPECT_EQ(d[off + 2], 0x08);
}

TEST_F(MachineTest, ACountByteBeyondTheRecordsRoomFailsTheCallWholeAndIsJournaledAsWritten) {
  std::vector<uint32_t> d;
  AddDisks(9, 200000000, &d);
  uint64_t cap = 0;
  // Each case names the ids its record has room for and where its count byte is; the test then
  // writes a count one above that room.
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    int room;
    size_t countAt;
    std::function<bool(const uint8_t*)> refused;
    const char* call;
  } cases[] = {
      {"136-byte form", V1(1, {d[0], d[1]}, "Big"), 8, 1, [](const uint8_t* p) { return zem_create_array(p) == 0; },
       "zem_create_array"},
      {"176-byte form", V2(1, {d[0], d[1]}, "Big"), 16, 1,
       [](const uint8_t* p) { return zem_create_array_v2(p) == 0; }, "zem_create_array_v2"},
      {"380-byte form", V3(1, {d[0], d[1]}, "Big"), 64, 13,
       [](const uint8_t* p) { return zem_create_array_v3(p) == 0; }, "zem_create_array_v3"},
      {"capacity of the 176-byte form", V2(1, {d[0], d[1]}, "Big"), 16, 1,
       [&](const uint8_t* p) { return zem_calc_max_array_capacity(0, p, &cap) != 0; }, "zem_calc_max_array_capacity"},
      {"capacity of the 380-byte form", V3(1, {d[0], d[1]}, "Big"), 64, 13,
       [&](const uint8_t* p) { return zem_calc_max_array_capacity_v2(0, p, &cap) != 0; },
       "zem_calc_max_array_capacity_v2"},
      {"transform of the 380-byte form", V3(1, {d[0], d[1]}, "Big"), 64, 13,
       [](const uint8_t* p) { return zem_create_transform_v2(kData, p) == 0; }, "zem_create_transform_v2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = Logical();
    // The room is exactly full: the first ids are real disks, the rest of
    // the room unknown ones; one more than the room fails before anything
    // is looked at.
    std::vector<uint8_t> b = c.request;
    b.resize(b.size() + 8, 0);  // room for the library to read nothing past the record
    put_u8(b.data(), c.countAt, uint32_t(c.room + 1));
    // Cleared here so that the first line afterwards belongs to the call under test, not to the
    // listing before it.
    zemdev::ClearJournal();
    EXPECT_TRUE(c.refused(b.data()));
    EXPECT_EQ(Logical(), before);
    auto lines = zemdev::JournalLines();
    ASSERT_FALSE(lines.empty());
    // The spaces around the number matter: without the one behind it, a count of 9 would also
    // match 90. The journal must show the count as it was sent, not cut to the room.
    EXPECT_NE(lines[0].find(" count=" + std::to_string(c.room + 1) + " "), std::string::npos) << lines[0];
  }
}

TEST_F(MachineTest, CreateAndCapacityLinesCarryEveryFieldFromItsOwnOffset) {
  std::vector<uint32_t> d;
  AddDisks(3, 200000000, &d);
  // Every field gets a value of its own, so one read from the wrong offset shows up in the line.
  // The results of the calls are not checked, since the lines are written either way.
  auto v3 = V3(3, {d[0], d[1], d[2]}, "Five", 0x27, 0x88, 123456789012ull);
  put_u8(v3.data(), 11, 2);
  uint64_t cap = 0;
  zemdev::ClearJournal();
  zem_calc_max_array_capacity_v2(0, v3.data(), &cap);
  zem_create_array_v3(v3.data());
  // The ids are given out of order and the name has a space: the journal must keep the order, and
  // it puts the name last, where a space cannot be taken for the end of a field.
  auto v2 = V2(10, {d[2], d[0]}, "Two words", 0x37);
  put_u8(v2.data(), 3, 0x02);
  put_u64(v2.data(), 104, 4242);
  zem_create_array_v2(v2.data());
  zem_create_array(V1(7, {d[1]}, "J").data());
  std::string ids3 = "ids=" + HexId(d[0]) + "," + HexId(d[1]) + "," + HexId(d[2]);
  std::vector<std::string> expected = {
      "zem_calc_max_array_capacity_v2 0x0 type=3 count=3 block=0x27 options=0x88 capacity=123456789012 sector=2 " +
          ids3 + " name=Five",
      "zem_create_array_v3 type=3 count=3 block=0x27 options=0x88 capacity=123456789012 sector=2 " + ids3 +
          " name=Five",
      "zem_create_array_v2 type=10 count=2 block=0x37 options=0x2 capacity=4242 ids=" + HexId(d[2]) + "," +
          HexId(d[0]) + " name=Two words",
      "zem_create_array type=7 count=1 block=0x7 options=0x0 ids=" + HexId(d[1]) + " name=J",
  };
  std::vector<std::string> got;
  for (const std::string& line : zemdev::JournalLines())
    if (line.rfind("zem_create", 0) == 0 || line.rfind("zem_calc", 0) == 0) got.push_back(line);
  // The oldest form has no capacity and only the 380-byte form has a sector field, so the lines
  // leave out what their record does not hold.
  EXPECT_EQ(got, expected);
}

TEST_F(MachineTest, TheLargestCapacityTheQueryReportsIsOneCreationAccepts) {
  std::vector<uint32_t> d;
  AddDisks(6, 200000000, &d);
  std::vector<uint32_t> odd;
  // 150000123 is no multiple of 2048: it leaves 507 over. This disk makes the query round, and its
  // answer must still be one that creation accepts.
  AddDisks(1, 150000123, &odd);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
  } cases[] = {
      {"RAID 0 of unequal disks", V3(1, {d[0], odd[0]}, "S")},
      {"RAID 5", V3(3, {d[0], d[1], odd[0]}, "F", 7, 0x04)},
      {"RAID 1/0 as mirror pairs", V3(2, {d[0], d[1], d[2], d[3]}, "T", 0x27)},
      {"RAID 5/0 as RAID 5 groups", V3(1, {d[0], d[1], d[2], d[3], d[4], d[5]}, "FF", 0x37, 0x04)},
      {"JBOD", V3(7, {d[0], odd[0]}, "J", 0)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t cap = 0;
    ASSERT_EQ(zem_calc_max_array_capacity_v2(0, c.request.data(), &cap), 0);
    // The reported figure is sent back as an explicit request, and the new array must have exactly
    // that size.
    put_u64(c.request.data(), 116, cap);
    uint32_t id = zem_create_array_v3(c.request.data());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(get_u64(Info(id).data(), 16), cap);
    put_u64(c.request.data(), 116, cap + 1);
    // The array must be deleted before the second attempt. Otherwise that request would be refused
    // for disks in use, and not for the one sector too many.
    EXPECT_EQ(zem_delete_array(id, 0), 0);
    EXPECT_EQ(zem_create_array_v3(c.request.data()), 0u) << "one sector more is refused";
  }
  // Shapes creation refuses get no capacity either.
  Seed([](hardware::Machine& m) {
    // Takes type 0x12 out of the driver's capabilities. The four-disk request with block 0x27,
    // which got a capacity in the loop above, must now be refused by the query.
    auto& types = Our(m).caps.types;
    types.erase(std::remove_if(types.begin(), types.end(), [](const hardware::TypeCapability& t) { return t.code == 0x12; }),
                types.end());
  });
  uint64_t cap = 0;
  EXPECT_NE(zem_calc_max_array_capacity_v2(0, V3(2, {d[0], d[1], d[2], d[3]}, "T", 0x27).data(), &cap), 0);
}
