// The enclosure library over the same machine, and zemsim run as its own
// process against the machine a library in this process works on.
#include <fstream>

#include "platform/baymon/baymon.h"
#include "platform/hardware/hardware_info.h"
#include "platform/zemdev/session.h"
#include "tests/hardware/fixture.h"

using hardware::get_str;
using hardware::get_u32;
using hardware::get_u8;

namespace {

// zemsim takes and prints these ids as bare hex, so kScsi0 is "pull 10006" on its command line and
// kData is "array 1000002" in its listing.
constexpr uint32_t kMirror = 0x1000001, kData = 0x1000002;
constexpr uint32_t kSpare = 0x10005, kScsi0 = 0x10006;

struct Prop {
  std::string name;
  uint32_t id, readOnly, type;
  int32_t value;
};

// Decodes the 56-byte property records; 3584 bytes are room for the 64 asked for (64 * 56). A
// negative count skips the loop and gives an empty list.
std::vector<Prop> Properties() {
  std::vector<uint8_t> buf(3584, 0);
  int n = zem_baymon_get_properties(buf.data(), 64);
  std::vector<Prop> out;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = buf.data() + 56 * i;
    // In the record the value (at 40) comes before the type (at 44), while Prop holds it last, so
    // the initializers follow Prop and not the offsets.
    out.push_back({get_str(e, 0, 32), get_u32(e, 32), get_u32(e, 36), get_u32(e, 44), int32_t(get_u32(e, 40))});
  }
  return out;
}

}  // namespace

class BaymonTest : public MachineTest {
 protected:
  // The library stops first because stopping writes lights still pending to the state file, and
  // the base class removes the folder that file is in.
  void TearDown() override {
    zem_baymon_deinit();
    MachineTest::TearDown();
  }
  // Every call overwrites the same file. The temporary stream closes at the end of its statement,
  // so the text is on disk before the path is returned.
  std::string Conf(const std::string& text) {
    std::string path = dir_ + "/baymon.conf";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(BaymonTest, InitResults) {
  EXPECT_EQ(zem_baymon_init((dir_ + "/missing.conf").c_str()), -2);
  EXPECT_EQ(zem_baymon_init(Conf("# the enclosure to drive\ncontroller 0\nenclosure 0\n").c_str()), 0);
  EXPECT_EQ(zem_baymon_deinit(), 0);
  EXPECT_EQ(zem_baymon_init(Conf("enclosure 3\n").c_str()), -1);
  EXPECT_EQ(zem_baymon_init(Conf("volume 11\n").c_str()), -1);
  zemdev::InjectFailure("zem_baymon_init", -1);
  EXPECT_EQ(zem_baymon_init(Conf("").c_str()), -1);
  zemdev::ClearFailures();
  // The variable is gone again before the call that fails, so it is zem_dev_init that picks it up.
  // The failure then holds until the next zem_dev_init, which finds no variable and clears it.
  setenv("ZEM_FAIL", "zem_baymon_init=-7", 1);
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 0), 0);
  unsetenv("ZEM_FAIL");
  EXPECT_EQ(zem_baymon_init(Conf("").c_str()), -7);
  ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 0), 0);
  EXPECT_EQ(zem_baymon_init(Conf("").c_str()), 0);
}

TEST_F(BaymonTest, PropertiesSlotLightsAndTheJournal) {
  std::string conf = Conf("");
  ASSERT_EQ(zem_baymon_init(conf.c_str()), 0);
  auto props = Properties();
  // Properties are found by name and then addressed by the id in their record, so the test does
  // not depend on their order.
  auto notify = std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "Email Notify"; });
  ASSERT_NE(notify, props.end());
  EXPECT_EQ(notify->type, 2u);
  EXPECT_EQ(notify->value, 0);
  char text[64];
  ASSERT_EQ(zem_baymon_get_valuestring(notify->id, 1, text, 64), 0);
  EXPECT_STREQ(text, "Temperature over threshold. ");
  EXPECT_NE(zem_baymon_get_valuestring(notify->id, 31, text, 64), 0);
  // Only the library's callers are refused here: zemsim changes this same property further down.
  EXPECT_NE(zem_baymon_set_property(notify->id, 3), 0);  // read only

  auto buzzer = std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "Buzzer"; });
  ASSERT_NE(buzzer, props.end());
  ASSERT_EQ(zem_baymon_get_valuestring(buzzer->id, 1, text, 64), 0);
  EXPECT_STREQ(text, "On");
  EXPECT_EQ(zem_baymon_set_property(buzzer->id, 1), 0);
  EXPECT_NE(zem_baymon_set_property(buzzer->id, 5), 0);

  zemdev::ClearJournal();
  ASSERT_EQ(zem_baymon_set_status(0, 3, 0x204), 0);
  ASSERT_EQ(zem_baymon_set_status(0, 4, 0x1), 0);
  // A refused call must leave no light behind, as the wait below expects exactly the two lights
  // set before it.
  EXPECT_NE(zem_baymon_set_status(1, 4, 0x1), 0);
  // Another process sees the lights once the burst is written.
  WaitSaved([](hardware::Machine& m) { return Our(m).controllers[0].slotLights.size() == 2; });
  auto lights = hardware::SlotLights(2);
  EXPECT_EQ((lights[{0, 3}]), 0x204u);
  EXPECT_EQ((lights[{0, 4}]), 0x1u);
  EXPECT_EQ(zemdev::JournalLines().at(0), "zem_baymon_set_status 0 3 0x204");

  // zemsim sets the notification bits; the library reads them at once.
  int rc;
  Run("set c0e0 \"Email Notify\" 5", &rc);
  ASSERT_EQ(rc, 0);
  // The records are copies, so the list has to be fetched again to show the new value.
  props = Properties();
  notify = std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "Email Notify"; });
  EXPECT_EQ(notify->value, 5);
  zem_baymon_deinit();
  EXPECT_LE(zem_baymon_get_properties(std::vector<uint8_t>(3584).data(), 64), 0);
}

// The engine sets every slot in a row; the burst is one save of the state
// file, and a change another process makes to the machine meanwhile is kept
// beside every light, whichever call of this process reads it first.
TEST_F(BaymonTest, ABurstOfSlotLightsIsOneSaveAndLosesNothing) {
  ASSERT_EQ(zem_baymon_init(Conf("").c_str()), 0);
  constexpr int kSlots = 64;
  struct Case {
    const char* what;
    bool lightAfter;  // one more light after the outside change
  };
  const Case cases[] = {{"the idle flush reads the outside change", false},
                        {"the next light reads it", true}};
  // Goes into every value written, so the second case cannot pass on what the first left: slot 5
  // gets 0x105 in round 1 and 0x205 in round 2.
  uint32_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const uint64_t before = Saved().generation;
    // The extra light uses slot 64, one past the burst. The other slots are overwritten in the
    // second round, so the file then holds 65 lights and not 129.
    const int lit = c.lightAfter ? kSlots + 1 : kSlots;
    {
      // Held as by a call in progress, so that a stalled test thread cannot
      // let the idle flush come in the middle of the burst.
      std::lock_guard<std::recursive_mutex> hold(zemdev::GetSession().mutex);
      for (int slot = 0; slot < kSlots; ++slot) ASSERT_EQ(zem_baymon_set_status(0, slot, round << 8 | slot), 0);
      // All 64 lights are still only in this process's memory; the file has not been saved since
      // the round began.
      EXPECT_EQ(Saved().generation, before);
      int rc;
      Run("set c0e0 \"Email Notify\" " + std::to_string(round), &rc);
      ASSERT_EQ(rc, 0);
      if (c.lightAfter) {
        ASSERT_EQ(zem_baymon_set_status(0, kSlots, round << 8 | kSlots), 0);
      }
    }
    // zemsim's save, then ours.
    hardware::Machine m = WaitSaved([&](hardware::Machine& x) { return x.generation >= before + 2; });
    // The wait ends at two saves or more, so the exact count is checked here: before + 1 is
    // zemsim's save and before + 2 the whole burst. Lights saved one by one would go far beyond
    // it.
    EXPECT_EQ(m.generation, before + 2);
    hardware::Controller& ctl = Our(m).controllers[0];
    EXPECT_EQ(ctl.slotLights.size(), size_t(lit));
    for (int slot = 0; slot < lit; ++slot) EXPECT_EQ(ctl.slotLights[slot], round << 8 | slot) << slot;
    auto saved = std::find_if(ctl.enclosures[0].properties.begin(), ctl.enclosures[0].properties.end(),
                              [](const hardware::BaymonProperty& p) { return p.name == "Email Notify"; });
    ASSERT_NE(saved, ctl.enclosures[0].properties.end());
    EXPECT_EQ(saved->value, int32_t(round));
    // The file was checked above; this asks the library, whose own copy of the machine must have
    // taken over the outside change too.
    auto props = Properties();
    auto notify = std::find_if(props.begin(), props.end(), [](const Prop& p) { return p.name == "Email Notify"; });
    ASSERT_NE(notify, props.end());
    EXPECT_EQ(notify->value, int32_t(round));
  }
}

// Lights not yet written reach the file at once, without the idle delay,
// when the library stops, moves to another machine or its process ends.
TEST_F(BaymonTest, UnwrittenLightsAreWrittenAtDeinitAnotherMachineAndExit) {
  ASSERT_EQ(zem_baymon_init(Conf("").c_str()), 0);
  // Reads the file once and does not wait, so a light that would only arrive with the idle flush
  // fails the check.
  auto light = [&](int slot) {
    hardware::Machine m = Saved();
    return Our(m).controllers[0].slotLights[slot];
  };

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // std::exit runs the exit handlers and static destructors, which _exit would skip, and so gives
  // the library its chance to write the light. The exit code tells only whether the call
  // succeeded; the light itself is checked in the file.
  if (child == 0) std::exit(zem_baymon_set_status(0, 7, 0x7) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(light(7), 0x7u);

  ASSERT_EQ(zem_baymon_set_status(0, 8, 0x8), 0);
  ASSERT_EQ(zem_baymon_deinit(), 0);
  EXPECT_EQ(light(8), 0x8u);

  ASSERT_EQ(zem_baymon_init(Conf("").c_str()), 0);
  ASSERT_EQ(zem_baymon_set_status(0, 9, 0x9), 0);
  const std::string other = dir_ + "/other.json";
  setenv("ZEM_HARDWARE", other.c_str(), 1);
  // The first library call after the variable changes is what moves to the other machine, and the
  // light of slot 9 must be written to the old file on the way.
  EXPECT_GT(zem_baymon_get_properties(std::vector<uint8_t>(3584).data(), 64), 0);
  // Saved() opens the first file by its path, so this does not bring the light back; it returns
  // later library calls, such as the one in TearDown, to the test's machine.
  setenv("ZEM_HARDWARE", state_.c_str(), 1);
  EXPECT_EQ(light(9), 0x9u);
  hardware::StateFile f;
  ASSERT_TRUE(f.Open(other));
  // The pending light belongs to the machine it was set on and must not follow the library to the
  // new one.
  EXPECT_TRUE(Our(f.machine()).controllers[0].slotLights.empty());
}

TEST_F(MachineTest, ScsiPortsForTheOtherStandIns) {
  auto ports = hardware::ListScsiPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[2].number, 2);
  EXPECT_EQ(ports[2].driver, "zemraid");
  EXPECT_EQ(ports[2].controllerCount, 1);
  EXPECT_EQ(ports[2].controllerNames.at(0), "Stellarray 3520 SATA/SAS RAID");
  EXPECT_EQ(ports[0].controllerCount, 0);
  EXPECT_NE(ports[0].driver, "zemraid");
}

TEST_F(MachineTest, ZemsimShowsAndChangesTheRunningMachine) {
  int rc;
  std::string help = Run("--help", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(help.find("pull ID"), std::string::npos);
  std::string show = Run("show", &rc);
  ASSERT_EQ(rc, 0);
  for (const char* line : {"controller 0 ", "channel 0-5 ", "disk 10006 member", "disk 10005 spare",
                           "array 1000002 normal RAID5", "enclosure 0-0 ok",
                           " property.3=\"Temperature Threshold\"=55"})
    EXPECT_NE(show.find(line), std::string::npos) << line;

  // Rate 0 freezes background work, so the rebuild that the pull starts still stands at 0.00% when
  // it is looked for below.
  Run("set machine rate 0", &rc);
  ASSERT_EQ(rc, 0);
  Run("pull 10006", &rc);
  ASSERT_EQ(rc, 0);
  Run("pull 10006", &rc);
  EXPECT_NE(rc, 0);  // already out
  // The library sees the change and the events it raised, once each.
  auto ev = Events();
  // The refused second pull adds nothing to these three. In an event record the device id is at 4
  // and the type byte at 8.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(get_u8(ev[0].data(), 8), 1u);
  EXPECT_EQ(get_u32(ev[0].data(), 4), kScsi0);
  EXPECT_EQ(get_u8(ev[1].data(), 8), 7u);
  EXPECT_EQ(get_u8(ev[2].data(), 8), 4u);
  EXPECT_TRUE(Events().empty());
  show = Run("show");
  // The spare 10005 has taken the place of the pulled 10006 among the members.
  EXPECT_NE(show.find("array 1000002 degraded RAID5 name=\"Data\" members=10005,10007,10008"), std::string::npos)
      << show;
  EXPECT_NE(show.find("rebuilding running 0.00%"), std::string::npos);

  // Ends the rebuild at once, although the rate is still 0.
  Run("finish 1000002", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_u32(Info(kData).data(), 148), 0u);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(get_u8(ev[0].data(), 8), 6u);
  Run("finish 1000002", &rc);
  EXPECT_NE(rc, 0);  // nothing runs

  ASSERT_EQ(zem_set_array_state(kMirror, 4), 0);
  // Takes and drops the events raised so far, so that the count below covers the abort alone.
  Events();
  Run("abort 1000001", &rc);
  ASSERT_EQ(rc, 0);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(get_u8(ev[0].data(), 8), 11u);

  Run("insert 10006", &rc);
  ASSERT_EQ(rc, 0);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u) << int(get_u8(ev[0].data(), 8)) << " " << int(get_u8(ev[1].data(), 8)) << " " << std::hex << get_u32(ev[1].data(), 4);
  EXPECT_EQ(get_u8(ev[0].data(), 8), 2u);
  auto phys = Physical();
  // The disk that came back must be listed once, not beside an entry left from before the pull.
  EXPECT_EQ(std::count(phys.begin(), phys.end(), kScsi0), 1);

  Run("fail 10003", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_u32(Info(0x10003).data(), 52) & 1, 1u);
  // The spare went to the Data array with the pull, and 10006 did not come back as one, so nothing
  // can start rebuilding the mirror.
  EXPECT_EQ(get_u32(Info(kMirror).data(), 148), 0x8u);  // no spare left
  EXPECT_EQ(Events().size(), 1u);

  Run("set 10001 model NEWMODEL", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_str(Info(0x10001).data(), 110, 96), "NEWMODEL");
  Run("set 1000002 extraStatus 0x2000", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(get_u32(Info(kData).data(), 148), 0x2000u);
  Run("set c0 param:Rebuild%sPriority 10", &rc);
  EXPECT_NE(rc, 0);
  // The arguments pass through a shell, so the quotes keep a name with a blank in it together.
  Run("set c0 \"param:Rebuild Priority\" 10", &rc);
  ASSERT_EQ(rc, 0);
  Run("set c0e0 \"Fan 1\" 0", &rc);
  ASSERT_EQ(rc, 0);
  std::vector<uint8_t> e(3236);
  ASSERT_EQ(zem_get_enclosure_info_v2(0, 0, e.data()), 0);
  // Elements of 40 bytes follow a 36-byte head, and this is the second: its value is at 80 and its
  // status, read below, at 78.
  EXPECT_EQ(get_u32(e.data(), 36 + 40 + 4), 0u);
  Run("set c0e0 \"Fan 1.status\" 2", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(zem_get_enclosure_info_v2(0, 0, e.data()), 0);
  EXPECT_EQ(get_u8(e.data(), 36 + 40 + 2), 2u);
  Run("set 10001 nosuchfield 1", &rc);
  EXPECT_NE(rc, 0);
  Run("set 99999 model X", &rc);
  EXPECT_NE(rc, 0);

  // The type is read as decimal and the id as hex. The 64-bit value fills bytes 12 to 19 of the
  // record.
  Run("event 24 10001 0x1234", &rc);
  ASSERT_EQ(rc, 0);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(get_u8(ev[0].data(), 8), 24u);
  EXPECT_EQ(hardware::get_u64(ev[0].data(), 12), 0x1234u);
  EXPECT_EQ(get_u32(ev[0].data(), 20), 8u);
  Run("bogus", &rc);
  EXPECT_NE(rc, 0);
  (void)kSpare;
}

TEST_F(MachineTest, EventsQueuedByConcurrentProcessesArriveOnceEach) {
  // Twenty zemsim processes queue events while this process takes them.
  std::string cmd;
  for (int i = 1; i <= 20; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%x", 0x10000 + i);
    cmd += std::string(ZEM_BIN_DIR) + "/zemsim event 23 " + id + " & ";
  }
  // Keeps the shell alive until all the background processes have ended, so pclose returns only
  // after the last event is queued.
  cmd += "wait";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::vector<uint32_t> seen;
  std::vector<uint8_t> e(44);
  // Sleeps 2 ms whenever the queue is empty, so lost events end the loop after about 4 s instead
  // of hanging the test.
  for (int spins = 0; spins < 2000 && seen.size() < 20; ++spins) {
    if (zem_get_event(e.data()) == 0)
      seen.push_back(get_u32(e.data(), 4));
    else
      usleep(2000);
  }
  // The loop above stops at 20 events. With every process ended, the drain that follows picks up
  // late ones, and also any delivered twice, which would raise the count past 20.
  pclose(f);
  while (zem_get_event(e.data()) == 0) seen.push_back(get_u32(e.data(), 4));
  // The processes run in any order; once sorted, 20 entries matching 0x10001 to 0x10014 one by one
  // show that none was lost or repeated.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[size_t(i)], uint32_t(0x10001 + i));
}
