// A fresh machine per test: the state file and the Windows folder live in a
// temporary folder of their own, and the library is opened on port 2.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/bytes.h"
#include "platform/hardware/state_file.h"
#include "platform/zemdev/journal.h"
#include "platform/zemdev/zemdev.h"

// One SCSI pass-through call as the health code makes it: the 28-byte
// request header (disk id, direction at 4, CDB length at 7, the CDB at 8,
// the transfer length at 24), for data out followed by the data; the reply
// is an 8-byte head (the status at 0, the length returned at 4) and, for
// data in, the data.
struct ScsiReply {
  int rc = -1;
  int status = -1;
  std::vector<uint8_t> data;
};

// A data-in command with room for length bytes of data.
inline ScsiReply DataIn(uint32_t disk, const std::vector<uint8_t>& cdb, uint32_t length) {
  std::vector<uint8_t> q(28, 0);
  hardware::put_u32(q.data(), 0, disk);
  hardware::put_u8(q.data(), 4, 1);
  hardware::put_u8(q.data(), 7, uint32_t(cdb.size()));
  std::copy(cdb.begin(), cdb.end(), q.begin() + 8);
  hardware::put_u32(q.data(), 24, length);
  std::vector<uint8_t> r(8 + length, 0);
  hardware::put_u32(r.data(), 4, length);
  ScsiReply out;
  out.rc = zem_scsi_passthrough(q.data(), 28, r.data(), int(r.size()));
  out.status = r[0];
  uint32_t returned = hardware::get_u32(r.data(), 4);
  EXPECT_LE(returned, length) << "the length returned is beyond the room given";
  out.data.assign(r.begin() + 8, r.begin() + 8 + std::min(returned, length));
  return out;
}

inline ScsiReply LogSense(uint32_t disk, int page) {
  return DataIn(disk, {0x4D, 0, uint8_t(0x40 | page), 0, 0, 0, 0, 0, 252, 0}, 252);
}

// Sends a parameter list with MODE SELECT(6) or (10); the status, or -1.
inline int ModeSelect(uint32_t disk, bool ten, uint8_t byte1, const std::vector<uint8_t>& list) {
  std::vector<uint8_t> q(28, 0);
  hardware::put_u32(q.data(), 0, disk);
  hardware::put_u8(q.data(), 4, 2);
  hardware::put_u8(q.data(), 7, ten ? 10 : 6);
  q[8] = ten ? 0x55 : 0x15;
  q[9] = byte1;
  if (ten)
    q[16] = uint8_t(list.size());
  else
    q[12] = uint8_t(list.size());
  hardware::put_u32(q.data(), 24, uint32_t(list.size()));
  q.insert(q.end(), list.begin(), list.end());
  uint8_t head[8] = {};
  if (zem_scsi_passthrough(q.data(), int(q.size()), head, 8) != 0) return -1;
  return head[0];
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemhw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    state_ = dir_ + "/machine.json";
    setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
    setenv("ZEM_HARDWARE", state_.c_str(), 1);
    unsetenv("ZEM_JOURNAL");
    unsetenv("ZEM_FAIL");
    zemdev::ClearFailures();
    ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 1), 0);
    zemdev::ClearJournal();
  }
  void TearDown() override {
    zemdev::ClearFailures();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::vector<uint8_t> Info(uint32_t id, int* rc = nullptr) {
    std::vector<uint8_t> b(452, 0);
    hardware::put_u32(b.data(), 0, 452);
    int r = zem_get_device_info_v4(id, b.data());
    if (rc) *rc = r;
    return b;
  }
  std::vector<uint32_t> Logical() {
    std::vector<uint32_t> ids(256);
    int n = zem_get_logical_devices(ids.data(), 256);
    ids.resize(n > 0 ? size_t(n) : 0);
    return ids;
  }
  std::vector<uint32_t> Physical() {
    std::vector<uint32_t> ids(256);
    int n = zem_get_physical_devices(ids.data(), 256);
    ids.resize(n > 0 ? size_t(n) : 0);
    return ids;
  }
  std::vector<std::vector<uint8_t>> Events() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> e(44);
    while (zem_get_event(e.data()) == 0) out.push_back(e);
    return out;
  }
  // Changes the machine as another process would, through its state file.
  void Seed(const std::function<void(hardware::Machine&)>& change) { ASSERT_TRUE(SaveChanged(state_, change)); }
  // The same for the state file at path: under its lock, a copy renamed
  // over it. False when the file does not open.
  static bool SaveChanged(const std::string& path, const std::function<void(hardware::Machine&)>& change) {
    hardware::StateFile f;
    if (!f.Open(path)) return false;
    hardware::StateChange c(f);
    change(f.machine());
    c.MarkDirty();
    return true;
  }
  static hardware::Port& Our(hardware::Machine& m) { return *m.OurPort(2); }
  // The machine as its state file holds it now: what another process sees.
  hardware::Machine Saved() {
    hardware::StateFile f;
    EXPECT_TRUE(f.Open(state_));
    return f.machine();
  }
  // The saved machine once it passes the check (at most 5 s; the last one
  // read when it never does).
  hardware::Machine WaitSaved(const std::function<bool(hardware::Machine&)>& ok) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      hardware::Machine m = Saved();
      if (ok(m) || std::chrono::steady_clock::now() > deadline) return m;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Adds free disks of the given size; returns their ids through the seed.
  void AddDisks(int count, uint64_t sectors, std::vector<uint32_t>* ids) {
    Seed([&](hardware::Machine& m) {
      for (int i = 0; i < count; ++i) {
        hardware::Disk d;
        d.id = m.nextDiskId++;
        d.channel = 2 + i % 4;
        d.device = 1 + i;
        d.model = "ZT-TEST";
        d.serial = "SN" + std::to_string(d.id);
        d.firmware = "1.0";
        d.sectors = sectors;
        d.transferMode = 16;
        d.features = 0x0F;
        Our(m).disks.push_back(d);
        ids->push_back(d.id);
      }
    });
  }
  // Freezes (rate 0) or speeds up background operations.
  // Progress is counted in whole milliseconds from the anchor, so a read in
  // the very millisecond of the change would see no time pass at any rate:
  // return only once the clock has moved on.
  void SetRate(double rate) {
    int64_t anchor = hardware::NowMs();
    Seed([&](hardware::Machine& m) {
      m.Reanchor(anchor);
      m.rate = rate;
    });
    while (hardware::NowMs() <= anchor) std::this_thread::yield();
  }
  std::string Run(const std::string& args, int* rc = nullptr) {
    std::string cmd = std::string(ZEM_BIN_DIR) + "/zemsim " + args + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    if (rc) *rc = WEXITSTATUS(st);
    return out;
  }

  std::string dir_, state_;
};
