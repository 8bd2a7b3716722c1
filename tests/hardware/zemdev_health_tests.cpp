// The simulated disks' answers to the ATA and SCSI pass-through commands
// that the health code sends, and what tests can make them answer instead.
// Debian's decoders (hdparm, sg3-utils) read the bytes once, so the
// stand-in's pages are checked by tools that know the standards.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tests/hardware/fixture.h"

using hardware::get_u16;
using hardware::get_u32;
using hardware::get_u8;
using hardware::put_u32;
using hardware::put_u8;

namespace {

// ATA commands go to the simulated disks as records built by AtaRecord, and SCSI commands through
// the fixture's DataIn, LogSense and ModeSelect. The tests check the return code, the reply bytes
// and the journal line that a call leaves. Between calls, zemsim changes a disk's settings through
// the shared state file, and the next command must answer accordingly. The last test hands the
// reply bytes to outside decoders as hex text and looks for the expected words in their output.
constexpr uint32_t kAta0 = 0x10001, kScsi0 = 0x10006;

// An ATA pass-through record of the given size (32: the head alone).
std::unique_ptr<uint8_t[]> AtaRecord(size_t size, uint32_t disk, int feature, int command, int protocol,
                                     int sectors) {
  // The buffer has exactly the size asked for, so a memory checker notices a write past it. With
  // data it is 544 bytes: the 32-byte head and one 512-byte sector.
  std::unique_ptr<uint8_t[]> r(new uint8_t[size]);
  std::fill(r.get(), r.get() + size, 0);
  put_u32(r.get(), 0, disk);
  put_u8(r.get(), 4, uint32_t(feature));
  // SMART commands (0xB0) carry the signature 4F C2 in these two registers. Other commands leave
  // them zero.
  put_u8(r.get(), 7, command == 0xB0 ? 0x4F : 0);
  put_u8(r.get(), 8, command == 0xB0 ? 0xC2 : 0);
  put_u8(r.get(), 9, 0xA0);
  put_u8(r.get(), 10, uint32_t(command));
  put_u8(r.get(), 11, uint32_t(protocol));
  put_u8(r.get(), 12, uint32_t(sectors));
  return r;
}

std::string Hex(const std::vector<uint8_t>& bytes, const char* separator = " ") {
  std::string s;
  // Two digits and the terminating zero fit in four bytes.
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    // The separator goes only between bytes, so an empty separator gives one unbroken string and
    // an empty input gives an empty one.
    if (i) s += separator;
    s += buf;
  }
  return s;
}

std::string Shell(const std::string& command) {
  // Error output is merged in, so a decoder that is not installed shows up in the text of the
  // failed check. The exit status is not passed on.
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace

TEST_F(MachineTest, AtaCommandsWithoutDataWriteOnlyTheHead) {
  // Each command comes with the 32-byte head alone, as exactly-sized heap
  // memory: a write past it is an AddressSanitizer report.
  struct Case {
    int feature, command, protocol, sectors;
    bool ok;
  } cases[] = {
      {0xD8, 0xB0, 0, 0, true},   // SMART ENABLE OPERATIONS
      {0xDA, 0xB0, 0, 0, true},   // SMART RETURN STATUS
      {0xD0, 0xB0, 0, 0, false},  // READ DATA without the data-in protocol
      {0xD1, 0xB0, 0, 1, false},
      {0xD0, 0xB0, 1, 0, false},  // no sector asked for
      {0, 0xEC, 0, 0, false},     // IDENTIFY DEVICE without data in
      {0, 0xEC, 1, 2, false},     // two sectors
      {0xD9, 0xB0, 0, 0, true},   // SMART DISABLE OPERATIONS
  };
  for (const Case& c : cases) {
    auto head = AtaRecord(32, kAta0, c.feature, c.command, c.protocol, c.sectors);
    int rc = zem_ide_pass_through(head.get());
    // Only success or refusal is compared, so the code of a refusal is left open.
    EXPECT_EQ(rc == 0, c.ok) << std::hex << c.feature << " " << c.command << " " << c.protocol;
  }
  // The table above ends with SMART DISABLE OPERATIONS, so SMART is switched on again before its
  // status is asked for.
  auto enable = AtaRecord(32, kAta0, 0xD8, 0xB0, 0, 0);
  ASSERT_EQ(zem_ide_pass_through(enable.get()), 0);
  auto status = AtaRecord(32, kAta0, 0xDA, 0xB0, 0, 0);
  ASSERT_EQ(zem_ide_pass_through(status.get()), 0);
  // A disk in good health returns the 4F C2 it was sent. ATA reports an exceeded threshold by
  // changing the pair to F4 2C.
  EXPECT_EQ(status[7], 0x4F);
  EXPECT_EQ(status[8], 0xC2);
}

TEST_F(MachineTest, AtaJournalHoldsEveryRegisterAndFailuresNameACommand) {
  auto data = AtaRecord(544, kAta0, 0xD0, 0xB0, 1, 1);
  ASSERT_EQ(zem_ide_pass_through(data.get()), 0);
  // The journal line lists bytes 4 to 12 of the head in order, from the feature D0 to the sector
  // count 01.
  EXPECT_EQ(zemdev::JournalLines().back(), "zem_ide_pass_through 0x10001 D0 00 00 4F C2 A0 B0 01 01");

  // The part after # limits the failure to one command byte, and the last argument to one disk.
  // The calls below test both limits.
  zemdev::InjectFailure("zem_ide_pass_through#EC", 7, kAta0);
  auto identify = AtaRecord(544, kAta0, 0, 0xEC, 1, 1);
  EXPECT_EQ(zem_ide_pass_through(identify.get()), 7);
  // A call that was made to fail is still written to the journal.
  EXPECT_EQ(zemdev::JournalLines().back(), "zem_ide_pass_through 0x10001 00 00 00 00 00 A0 EC 01 01");
  auto status = AtaRecord(32, kAta0, 0xDA, 0xB0, 0, 0);
  EXPECT_EQ(zem_ide_pass_through(status.get()), 0);  // only IDENTIFY DEVICE fails
  auto other = AtaRecord(544, 0x10002, 0, 0xEC, 1, 1);
  EXPECT_EQ(zem_ide_pass_through(other.get()), 0);   // and only on that disk

  // Whole-process tests name the command the same way.
  zemdev::ClearFailures();
  // In the variable, @ names the disk. The second entry has none, so it is not tied to one disk.
  setenv("ZEM_FAIL", "zem_ide_pass_through#A1@0x10002=-3,zem_scsi_passthrough#03=-4", 1);
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 1), 0);  // reads ZEM_FAIL
  unsetenv("ZEM_FAIL");
  auto packet = AtaRecord(544, 0x10002, 0, 0xA1, 1, 1);
  EXPECT_EQ(zem_ide_pass_through(packet.get()), -3);
  // ClearFailures dropped the earlier EC failure, so the same record succeeds now.
  EXPECT_EQ(zem_ide_pass_through(identify.get()), 0);
  EXPECT_EQ(DataIn(kScsi0, {0x03, 0, 0, 0, 18, 0}, 18).rc, -4);
  EXPECT_EQ(DataIn(kScsi0, {0x4D, 0, 0x40, 0, 0, 0, 0, 0, 252, 0}, 252).rc, 0);
  // Opening the device again with the variable unset removes the failures taken from it, and the
  // sense request works again.
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 1), 0);
  EXPECT_EQ(DataIn(kScsi0, {0x03, 0, 0, 0, 18, 0}, 18).rc, 0);
}

TEST_F(MachineTest, IdentifyWordsCanBeSetAndPacketDevicesAnswerIdentifyPacket) {
  int rc;
  Run("set 10001 identify:83 0x7F01", &rc);
  ASSERT_EQ(rc, 0);
  // Values may be decimal as well: 16384 is 0x4000.
  Run("set 10001 identify:87 16384", &rc);
  ASSERT_EQ(rc, 0);
  Run("set 10001 identify:85 0", &rc);
  ASSERT_EQ(rc, 0);
  auto identify = AtaRecord(544, kAta0, 0, 0xEC, 1, 1);
  ASSERT_EQ(zem_ide_pass_through(identify.get()), 0);
  // Identify data follows the 32-byte head, and word n starts at byte 2 * n of it.
  const uint8_t* w = identify.get() + 32;
  EXPECT_EQ(get_u16(w, 2 * 83), 0x7F01u);
  EXPECT_EQ(get_u16(w, 2 * 85), 0u);
  EXPECT_EQ(get_u16(w, 2 * 87), 0x4000u);
  EXPECT_EQ(get_u16(w, 2 * 82) & 1, 1u);  // generated, not set
  std::string shown = Run("show", &rc);
  // The words are listed by number, not in the order they were set: 87 was set before 85.
  EXPECT_NE(shown.find("arrays=- identify=83:7f01,85:0000,87:4000\n"), std::string::npos) << shown;
  // A dash takes the set value away, and the generated word, 0x4400, shows again.
  Run("set 10001 identify:83 -", &rc);
  ASSERT_EQ(rc, 0);
  identify = AtaRecord(544, kAta0, 0, 0xEC, 1, 1);
  ASSERT_EQ(zem_ide_pass_through(identify.get()), 0);
  EXPECT_EQ(get_u16(identify.get() + 32, 2 * 83), 0x4400u);
  // Identify data has 256 words, so 300 is out of range.
  Run("set 10001 identify:300 1", &rc);
  EXPECT_NE(rc, 0);

  // A packet device refuses IDENTIFY DEVICE and answers IDENTIFY PACKET
  // DEVICE with its data; a hard disk the other way round.
  Run("set 10002 deviceType 2", &rc);
  ASSERT_EQ(rc, 0);
  auto ec = AtaRecord(544, 0x10002, 0, 0xEC, 1, 1);
  EXPECT_NE(zem_ide_pass_through(ec.get()), 0);
  auto packet = AtaRecord(544, 0x10002, 0, 0xA1, 1, 1);
  ASSERT_EQ(zem_ide_pass_through(packet.get()), 0);
  // The top two bits of word 0 are 10 in binary for a packet device, hence 2 after the shift.
  EXPECT_EQ(get_u16(packet.get() + 32, 0) >> 14, 2u);  // ATAPI
  // The model string starts at word 27, which is byte 54. ATA strings hold the two characters of
  // each word swapped, so "Ma" is stored as "aM".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.get()) + 32 + 54, 6), "aMtxro");  // "Maxtor"
  auto hardDiskPacket = AtaRecord(544, kAta0, 0, 0xA1, 1, 1);
  EXPECT_NE(zem_ide_pass_through(hardDiskPacket.get()), 0);
}

TEST_F(MachineTest, ScsiRawRepliesAndRefusedCommandsReplaceTheGeneratedAnswers) {
  int rc;
  // The key is the operation code and the page. The page's own header announces 0x0c = 12 bytes
  // after the first four, 16 in all, so this reply ends one byte early and must be passed on that
  // way.
  Run("set 10006 reply:4D.0D 0d00000c0000030200330001030200", &rc);  // short: 15 bytes
  ASSERT_EQ(rc, 0);
  ScsiReply r = LogSense(kScsi0, 0x0D);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.data, ""), "0d00000c0000030200330001030200");
  // Byte 9 is the current temperature. The raw reply has 0x33 there, the generated page 36.
  EXPECT_EQ(LogSense(0x10007, 0x0D).data[9], 36);  // another disk keeps its page
  Run("set 10006 reply:4d.18 1800000000", &rc);     // a page the disk does not have
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(LogSense(kScsi0, 0x18).status, 0);
  Run("set 10006 reply:4d.0d -", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(LogSense(kScsi0, 0x0D).data[9], 36);
  // The value is not hex, so the command fails and nothing is stored: the show line below lists
  // only 4d.18.
  Run("set 10006 reply:4d.0d 0g", &rc);
  EXPECT_NE(rc, 0);

  Run("set 10006 refuse:1a 1", &rc);
  ASSERT_EQ(rc, 0);
  // The number after the point narrows the refusal to the low three bits of CDB byte 2, the defect
  // list format. 0x0C has format 4 and is refused, 0x0D has format 5 and is answered.
  Run("set 10006 refuse:37.4 1", &rc);
  ASSERT_EQ(rc, 0);
  struct Case {
    std::vector<uint8_t> cdb;
    int status;
  } cases[] = {
      {{0x1A, 0, 0x1C, 0, 64, 0}, 2},
      {{0x5A, 0, 0x1C, 0, 0, 0, 0, 0, 64, 0}, 0},
      {{0x37, 0, 0x0C, 0, 0, 0, 0, 0, 128, 0}, 2},
      {{0x37, 0, 0x0D, 0, 0, 0, 0, 0, 128, 0}, 0},
  };
  for (const Case& c : cases) {
    ScsiReply reply = DataIn(kScsi0, c.cdb, c.cdb[0] == 0x37 ? 128 : 64);
    // A refused command still counts as delivered: the call returns 0 and the refusal is the
    // status 2, CHECK CONDITION.
    ASSERT_EQ(reply.rc, 0);
    EXPECT_EQ(reply.status, c.status) << Hex(c.cdb);
  }
  std::string shown = Run("show", &rc);
  EXPECT_NE(shown.find("arrays=1000002 replies=4d.18 refused=1a,37.4\n"), std::string::npos) << shown;
  Run("set 10006 refuse:1a 0", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(DataIn(kScsi0, {0x1A, 0, 0x1C, 0, 64, 0}, 64).status, 0);
}

TEST_F(MachineTest, ModeSelectIsRefusedAsDrivesRefuseIt) {
  // The informational-exceptions page as MODE SENSE(6) and (10) give it,
  // with DEXCPT set and the reserved fields cleared.
  ScsiReply six = DataIn(kScsi0, {0x1A, 0, 0x1C, 0, 64, 0}, 64);
  ScsiReply ten = DataIn(kScsi0, {0x5A, 0, 0x1C, 0, 0, 0, 0, 0, 64, 0}, 64);
  ASSERT_EQ(six.status, 0);
  ASSERT_EQ(ten.status, 0);
  std::vector<uint8_t> list6 = six.data, list10 = ten.data;
  // MODE SENSE fills in the mode data length, but MODE SELECT reserves that field, so it is
  // cleared before the list is sent back: one byte in the short form, two in the long one.
  list6[0] = 0;
  // The page follows a 4-byte header here and an 8-byte one in the long form. DEXCPT is bit 3 of
  // the page's byte 2, hence 0x08.
  list6[4 + 2] = 0x08;
  list10[0] = list10[1] = 0;
  list10[8 + 2] = 0x08;
  struct Case {
    const char* what;
    bool ten;
    uint8_t byte1;
    size_t byte;  // set to value in the list; 0xFF: nothing
    uint8_t value;
    int status;
  } cases[] = {
      {"sound (6)", false, 0x10, 0xFF, 0, 0},
      {"sound (10)", true, 0x10, 0xFF, 0, 0},
      {"page format clear", false, 0x00, 0xFF, 0, 2},
      {"page format clear (10)", true, 0x00, 0xFF, 0, 2},
      {"mode data length (6)", false, 0x10, 0, 15, 2},
      {"mode data length (10)", true, 0x10, 1, 18, 2},
      {"mode data length high byte (10)", true, 0x10, 0, 1, 2},
      {"PS set (6)", false, 0x10, 4, 0x9C, 2},
      {"PS set (10)", true, 0x10, 8, 0x9C, 2},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the sound list, so a refusal can be put down to the
    // one thing that case changes.
    std::vector<uint8_t> list = c.ten ? list10 : list6;
    if (c.byte != 0xFF) list[c.byte] = c.value;
    EXPECT_EQ(ModeSelect(kScsi0, c.ten, c.byte1, list), c.status) << c.what;
  }
  // The journal carries the CDB and the list in hex.
  ASSERT_EQ(ModeSelect(kScsi0, true, 0x10, list10), 0);
  // The direction 2 means data out. In the CDB, 0x14 is the list length, 20 bytes: the 8-byte
  // header and the 12-byte page.
  EXPECT_EQ(zemdev::JournalLines().back(),
            "zem_scsi_passthrough 0x10006 2 55100000000000001400 20 " + Hex(list10, ""));
  ten = DataIn(kScsi0, {0x5A, 0, 0x1C, 0, 0, 0, 0, 0, 64, 0}, 64);
  // Reading the page back shows that the accepted list changed the disk and was not merely
  // acknowledged.
  EXPECT_EQ(ten.data[8 + 2], 0x08);
  EXPECT_EQ(zemdev::JournalLines().back(), "zem_scsi_passthrough 0x10006 1 5a001c00000000004000 64");

  zemdev::InjectFailure("zem_scsi_passthrough#4D", -1, kScsi0);
  // An injected failure appears in the call's return code, unlike a refusal by the disk, which
  // appears in the status.
  EXPECT_EQ(LogSense(kScsi0, 0x0D).rc, -1);
  EXPECT_EQ(DataIn(kScsi0, {0x03, 0, 0, 0, 252, 0}, 252).rc, 0);
}

TEST_F(MachineTest, DebianDecodersReadTheSimulatedPages) {
  int rc;
  Run("set 10006 scsiTemperature 45", &rc);
  ASSERT_EQ(rc, 0);
  Run("set 10006 scsiReferenceTemperature 60", &rc);
  ASSERT_EQ(rc, 0);
  // Additional sense code 0x5d stands for an exceeded failure prediction threshold. It must appear
  // both in log page 2F and in the sense data further down.
  Run("set 10006 ieAsc 0x5d", &rc);
  ASSERT_EQ(rc, 0);
  std::string pageFile = dir_ + "/page.hex";

  struct Case {
    int page;
    std::vector<std::string> expected;
  } cases[] = {
      {0x00, {"Temperature", "Informational exceptions"}},
      {0x0D, {"Current temperature = 45 C", "Reference temperature = 60 C"}},
      {0x03, {"Total errors corrected = 12"}},
      {0x2F, {"IE asc = 0x5d, ascq = 0x0", "Failure prediction threshold exceeded"}},
  };
  for (const Case& c : cases) {
    ScsiReply r = LogSense(kScsi0, c.page);
    ASSERT_EQ(r.status, 0) << c.page;
    // The temporary stream is closed at the end of this statement, so the page is complete on disk
    // before the decoder opens it.
    std::ofstream(pageFile) << Hex(r.data) << "\n";
    std::string decoded = Shell("sg_logs --in=" + pageFile);
    for (const std::string& e : c.expected) EXPECT_NE(decoded.find(e), std::string::npos) << decoded;
  }

  ScsiReply sense = DataIn(kScsi0, {0x03, 0, 0, 0, 252, 0}, 252);
  ASSERT_EQ(sense.status, 0);
  // The decoder takes the sense bytes as separate arguments, which the default separator of Hex
  // provides.
  std::string decoded = Shell("sg_decode_sense " + Hex(sense.data));
  EXPECT_NE(decoded.find("Fixed format"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Failure prediction threshold exceeded"), std::string::npos) << decoded;

  // hdparm reads identify data as /proc/ide/*/identify shows it: 256 words
  // in hex, eight to a line.
  auto identify = AtaRecord(544, kAta0, 0, 0xEC, 1, 1);
  ASSERT_EQ(zem_ide_pass_through(identify.get()), 0);
  std::string words;
  for (int i = 0; i < 256; ++i) {
    char buf[8];
    // Each word is printed as a number, not as two bytes in memory order. Every eighth one, where
    // i % 8 is 7, ends its line, which gives 32 lines.
    std::snprintf(buf, sizeof buf, "%04x%c", get_u16(identify.get() + 32, 2 * size_t(i)), i % 8 == 7 ? '\n' : ' ');
    words += buf;
  }
  std::ofstream(dir_ + "/identify.hex") << words;
  decoded = Shell("hdparm --Istdin < " + dir_ + "/identify.hex");
  for (const char* e : {"Model Number:       WDC WD2500JB-00GVA0", "Serial Number:      WD-WCAL72281054",
                        "Firmware Revision:  08.02D08", "SMART feature set"})
    EXPECT_NE(decoded.find(e), std::string::npos) << decoded;
}
