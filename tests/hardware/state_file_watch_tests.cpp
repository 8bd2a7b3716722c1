// A read call of the device library skips the state file while its folder's
// watch proves the file unchanged: every change another process made before
// the call must still show in it, whoever wrote it and however.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/zemdev/session.h"
#include "tests/hardware/fixture.h"

using hardware::get_str;
using hardware::get_u32;
using zemdev::Hex;

namespace {

// Runs body in a child process; true when it exited with 0.
bool InChild(const std::function<bool()>& body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rewrites the file in place, as an editor would.
bool WriteInPlace(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0) close(fd);
  return ok;
}

std::string ProductName(int controller) {
  std::vector<uint8_t> b(88, 0);
  if (zem_get_controller_info_v2(controller, b.data()) != 0) return "(failed)";
  return get_str(b.data(), 4, 36);
}

}  // namespace

TEST_F(MachineTest, EveryReadSeesTheChangeAnotherProcessMadeJustBeforeIt) {
  const uint32_t array = Logical().at(0);
  Seed([](hardware::Machine& m) { Our(m).disks.back().legacy = false; });
  const size_t logical = Logical().size();
  // What each read shows, the change that makes it show want(round), and
  // zemsim's words for the same change where it has them.
  struct Read {
    const char* name;
    std::function<std::string()> read;
    std::function<void(hardware::Machine&, int)> change;
    std::function<std::string(int)> want;
    std::function<std::string(int)> zemsim;
  };
  auto number = [](long long v) { return std::to_string(v); };
  const Read reads[] = {
      {"controller count", [&] { return number(zem_get_controller_count()); },
       [](hardware::Machine& m, int round) { Our(m).controllers.resize(size_t(2 + round % 2)); },
       [&](int round) { return number(2 + round % 2); }, nullptr},
      {"controller product", [] { return ProductName(0); },
       [](hardware::Machine& m, int round) { Our(m).controllers[0].product = "P" + std::to_string(round); },
       [](int round) { return "P" + std::to_string(round); },
       [](int round) { return "set c0 product P" + std::to_string(round); }},
      {"logical devices", [&] { return number(static_cast<long long>(Logical().size())); },
       [](hardware::Machine& m, int round) { Our(m).disks.back().legacy = round % 2 != 0; },
       [&](int round) { return number(static_cast<long long>(logical) + round % 2); }, nullptr},
      {"enclosure count", [&] { return number(zem_get_enclosure_count(0)); },
       [](hardware::Machine& m, int round) {
         auto& enclosures = Our(m).controllers[0].enclosures;
         enclosures.resize(size_t(1 + round % 2), enclosures.front());
       },
       [&](int round) { return number(1 + round % 2); }, nullptr},
      {"flash size",
       [&] {
         uint32_t word = 0;
         return zem_flash_read_buf(0, 0xFFFFFFFEu, &word, 4) == 0 ? number(word) : "(failed)";
       },
       [](hardware::Machine& m, int round) { Our(m).controllers[0].flashSize = uint32_t(0x100000 + round); },
       [&](int round) { return number(0x100000 + round); },
       [&](int round) { return "set c0 flashSize " + number(0x100000 + round); }},
      {"driver capabilities",
       [&] {
         std::vector<uint8_t> b(128, 0);
         hardware::put_u32(b.data(), 0, 44);
         return zem_get_driver_capabilities_v2(b.data()) == 0 ? number(b[7]) : "(failed)";
       },
       [](hardware::Machine& m, int round) { Our(m).caps.maxStripe = 8 + round; },
       [&](int round) { return number(8 + round); },
       [&](int round) { return "set p2 maxStripe " + number(8 + round); }},
      {"array name", [&] { return get_str(Info(array).data(), 44, 100); },
       [array](hardware::Machine& m, int round) { m.FindArray(Our(m), array)->name = "N" + std::to_string(round); },
       [](int round) { return "N" + std::to_string(round); },
       [&](int round) { return "set " + Hex(array) + " name N" + std::to_string(round); }},
  };

  // Another process changes the machine through the library's state file
  // (a copy renamed over it), rewrites the file in place as an editor
  // would, or runs zemsim.
  const std::string state = state_;
  auto renamed = [state](const std::function<void(hardware::Machine&)>& change) {
    return InChild([&] { return SaveChanged(state, change); });
  };
  auto inPlace = [state](const std::function<void(hardware::Machine&)>& change, int round) {
    return InChild([&] {
      hardware::Machine m;
      {
        hardware::StateFile f;
        if (!f.Open(state)) return false;
        m = f.machine();
      }
      change(m);
      // A size of its own each round: the file's identity changes even
      // within one tick of the file system's clock.
      Our(m).controllers[0].serial = std::string(size_t(round % 64 + 1), 'S');
      return WriteInPlace(state, hardware::MachineToJson(m));
    });
  };

  int round = 0;
  for (const Read& r : reads) {
    // From the state of the round before on, every round changes what shows.
    Seed([&](hardware::Machine& m) { r.change(m, round); });
    for (int writer = 0; writer < 3; ++writer) {
      if (writer == 2 && !r.zemsim) continue;
      SCOPED_TRACE(std::string(r.name) + ", writer " + std::to_string(writer));
      ++round;
      const std::string before = r.read();
      EXPECT_EQ(r.read(), before);  // nothing changed meanwhile
      ASSERT_NE(r.want(round), before);
      auto change = [&](hardware::Machine& m) { r.change(m, round); };
      if (writer == 0) {
        ASSERT_TRUE(renamed(change));
      } else if (writer == 1) {
        ASSERT_TRUE(inPlace(change, round));
      } else {
        int rc = -1;
        std::string out = Run(r.zemsim(round), &rc);
        ASSERT_EQ(rc, 0) << out;
      }
      EXPECT_EQ(r.read(), r.want(round));
    }
  }
}

// A forked child shares the folder watch's queue with its parent: what the
// child drains must not hide a change from the parent.
TEST_F(MachineTest, AForkedChildsReadsHideNoChangeFromItsParent) {
  EXPECT_EQ(ProductName(0), "Stellarray 3520 SATA/SAS RAID");
  const std::string state = state_;
  ASSERT_TRUE(InChild([&] {
    if (!SaveChanged(state, [](hardware::Machine& m) { Our(m).controllers[0].product = "Seen by both"; }))
      return false;
    return ProductName(0) == "Seen by both";
  }));
  EXPECT_EQ(ProductName(0), "Seen by both");
}

// The folder removed and made again (a test's clean-up, a restore): the
// watch of the old folder hears nothing more, so it must be made again.
TEST_F(MachineTest, AMachineInAFolderMadeAgainIsStillWatched) {
  EXPECT_EQ(ProductName(0), "Stellarray 3520 SATA/SAS RAID");
  ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
  Seed([](hardware::Machine& m) { Our(m).controllers[0].product = "First"; });
  EXPECT_EQ(ProductName(0), "First");
  EXPECT_EQ(ProductName(0), "First");
  for (const char* product : {"Second", "Third", "Fourth"}) {
    Seed([&](hardware::Machine& m) { Our(m).controllers[0].product = product; });
    EXPECT_EQ(ProductName(0), product);
  }
}

// Written in place to the same size with its time set back, the file
// looks as it did (inode, size, time): the note that it was written counts.
TEST_F(MachineTest, AFileRewrittenInPlaceToTheSameLookIsStillReadAnew) {
  Seed([](hardware::Machine& m) { Our(m).controllers[0].product = "Same-1"; });
  EXPECT_EQ(ProductName(0), "Same-1");
  const std::string state = state_;
  ASSERT_TRUE(InChild([&] {
    struct stat before;
    if (stat(state.c_str(), &before) != 0) return false;
    std::string text;
    {
      std::ifstream in(state, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t at = text.find("Same-1");
    if (at == std::string::npos) return false;
    text[at + 5] = '2';
    int fd = open(state.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ok = ok && futimens(fd, times) == 0;
    close(fd);
    struct stat after;
    return ok && stat(state.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
           after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  }));
  EXPECT_EQ(ProductName(0), "Same-2");
}

// A background operation that ends while nobody writes the file still ends
// on the next read, and the end is saved for other processes.
TEST_F(MachineTest, AReadOfAQuietMachineStillEndsADueOperation) {
  const uint32_t kArray = Logical().at(0);
  Seed([&](hardware::Machine& m) {
    hardware::Array* a = m.FindArray(Our(m), kArray);
    a->build.active = a->build.running = true;
    a->build.progress = 0;
    a->build.anchorMs = hardware::NowMs();
    m.rate = 20000;  // done in half a second
  });
  Info(kArray);  // the change is read; from here on the file stays quiet
  auto running = [&] {
    hardware::Machine m = Saved();
    hardware::Array* a = m.FindArray(Our(m), kArray);
    return a && a->build.running;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running() && std::chrono::steady_clock::now() < deadline) {
    Info(kArray);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(running()) << "the read did not save the ended operation";
}

// The machine file replaced by a link to a file elsewhere: that file changes
// without a note in the watched folder, so every read must look again.
TEST_F(MachineTest, AMachineFileReplacedByALinkIsReadThroughIt) {
  EXPECT_EQ(ProductName(0), "Stellarray 3520 SATA/SAS RAID");
  const std::string elsewhere = dir_ + "/elsewhere";
  const std::string target = elsewhere + "/machine.json";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  Seed([](hardware::Machine& m) { Our(m).controllers[0].product = "Linked"; });
  ASSERT_EQ(rename(state_.c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), state_.c_str()), 0);
  EXPECT_EQ(ProductName(0), "Linked");
  EXPECT_EQ(ProductName(0), "Linked");

  auto product = [&](const std::string& name) {
    hardware::StateFile f;
    if (!f.Open(target)) return hardware::Machine();
    hardware::Machine m = f.machine();
    Our(m).controllers[0].product = name;
    return m;
  };
  // Rewritten in place, then replaced by a rename in its own folder.
  ASSERT_TRUE(InChild([&] { return WriteInPlace(target, hardware::MachineToJson(product("In place"))); }));
  EXPECT_EQ(ProductName(0), "In place");
  ASSERT_TRUE(InChild(
      [&] { return SaveChanged(target, [](hardware::Machine& m) { Our(m).controllers[0].product = "Renamed"; }); }));
  EXPECT_EQ(ProductName(0), "Renamed");
}
