/*
 * Turns a Machine into JSON text and back, and keeps that text in a file that several processes
 * change in turn. A change takes the lock, calls Refresh, edits the machine and calls Save, in
 * this order, so that it is made on the newest contents. Refresh compares the file's signature
 * with the one remembered at the last load or save, and skips even that while the folder watch has
 * reported nothing. Deferred edits wait in a map until a save succeeds.
 */
#include "platform/hardware/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/os/folders.h"

// Raw byte fields (events, configuration areas, flash pages) are kept as hex
// text so that the state file stays small and readable.
namespace nlohmann {
template <>
struct adl_serializer<std::vector<uint8_t>> {
  // Each byte gives two lower-case digits, high half first: {0x0f, 0xa0} becomes "0fa0".
  static void to_json(json& j, const std::vector<uint8_t>& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(v.size() * 2);
    for (uint8_t b : v) {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    j = s;
  }
  // Takes digits of either case and throws on any other character or an odd count, which makes
  // MachineFromJson refuse the whole text. "4f" gives 4 << 4 | 15, which is 0x4f.
  static void from_json(const json& j, std::vector<uint8_t>& v) {
    v.clear();
    const std::string s = j.get<std::string>();
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw std::runtime_error("bad hex");
    };
    if (s.size() % 2) throw std::runtime_error("bad hex");
    for (size_t i = 0; i < s.size(); i += 2) v.push_back(uint8_t(nib(s[i]) << 4 | nib(s[i + 1])));
  }
};
}  // namespace nlohmann

namespace hardware {

using nlohmann::json;

// The member names listed here are the JSON keys. A key missing from the text leaves its member at
// the default, while one of the wrong kind throws. A member not listed is neither saved nor
// loaded.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Event, raw)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TypeCapability, code, maxMembers, cachePolicies)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Capabilities, maxControllers, crossController, minStripe,
                                                maxStripe, maxNameLength, noShutdownStateChange, safeRemoval,
                                                sectorSize, types)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Parameter, name, value, type, kind, minValue, maxValue)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Channel, numbered)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EnclosureElement, type, status, value, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BaymonProperty, id, name, readOnly, value, type, low, high, texts)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Enclosure, vendor, product, revision, i2cAddress, offline,
                                                elements, reportedElements, properties, firmwareVersion, alarm,
                                                flashPages, flashLengths)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Controller, product, vendor, pciBus, pciDevice, pciFunction,
                                                channels, enclosures, enclosureSupport, parameters, infoValid,
                                                iopModel, sdramBytes, batteryInstalled, batteryStatus,
                                                batteryVoltage, batteryTemperature, batteryMbStatus,
                                                batteryBackupMinutes, firmwareVersion, serial, cpuTemperature,
                                                boardTemperature, mv3p3, mv2p5, mv1p8, mv1p5, mv1p0, flashSize,
                                                flashPages, flashWindowSize, flashMarker, firmwareLength,
                                                romLength, slotLights,
                                                alarmMuted, i2cLog)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SmartAttribute, id, flags, current, worst, raw, threshold)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Disk, id, controller, channel, device, enclosure, model, serial, firmware,
                                                sectors, transferMode, deviceType, locationFlags, present, failed,
                                                spare, uninitialized, legacy, critical, inUseBySystem, locateLed,
                                                features, os1, os2, config, smartSupported, smartEnabled, smart,
                                                scsiTemperature, scsiReferenceTemperature, ieAsc, ieAscq,
                                                ieFlags, ieMrie, grownDefects, powerOnMinutes, logPages,
                                                logValues, identifyWords, rawReplies, refused)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Task, active, running, progress, anchorMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Array, id, name, type, stripe, members, parent, sectors,
                                                memberSectors, cache, sectorSize, configRecord, transformSource,
                                                transformDest, foregroundInit, initPending, rebuilding, build,
                                                verify, transform, extraStatus, os1, os2, inUseBySystem,
                                                inconsistent, twoLevel)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Port, number, driver, version, caps, controllers, disks, arrays,
                                                events, miniportPresence, miniportFault,
                                                recordCreatedArrays)

std::string MachineToJson(const Machine& m) {
  json j;
  j["generation"] = m.generation;
  j["rate"] = m.rate;
  j["nextDiskId"] = m.nextDiskId;
  j["nextArrayId"] = m.nextArrayId;
  j["ports"] = m.ports;
  return j.dump(1);
}

bool MachineFromJson(const std::string& text, Machine* out) {
  try {
    json j = json::parse(text);
    // Filled as a local machine and moved out only at the end, so a throw halfway leaves *out as
    // it was.
    Machine m;
    m.generation = j.value("generation", uint64_t(0));
    m.rate = j.value("rate", 100.0);
    m.nextDiskId = j.value("nextDiskId", uint32_t(0x10001));
    m.nextArrayId = j.value("nextArrayId", uint32_t(0x1000001));
    m.ports = j.at("ports").get<std::vector<Port>>();
    // Ids must keep growing even when a hand-written file forgot the counters.
    for (auto& p : m.ports) {
      // With a counter of 0x10001 and a disk 0x10005 in the file, the counter becomes 0x10006.
      for (auto& d : p.disks) m.nextDiskId = std::max(m.nextDiskId, d.id + 1);
      for (auto& a : p.arrays) m.nextArrayId = std::max(m.nextArrayId, a.id + 1);
    }
    *out = std::move(m);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string DefaultStatePath() {
  const char* env = std::getenv("ZEM_HARDWARE");
  if (env && *env) return env;
  return os::GetWindowsFolder() + "/zemhw.json";
}

StateFile::~StateFile() {
  // Deferred edits are written while the lock file is still open, because Flush needs the lock.
  Flush();
  if (lockFd_ >= 0) close(lockFd_);
}

std::string StateFile::Signature() const {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return "";
  char buf[128];
  // A save renames a new file into place, so the inode normally differs even when size and time do
  // not.
  std::snprintf(buf, sizeof buf, "%lu:%ld:%ld.%09ld", (unsigned long)st.st_ino, (long)st.st_size,
                (long)st.st_mtim.tv_sec, (long)st.st_mtim.tv_nsec);
  return buf;
}

bool StateFile::Open(const std::string& path) {
  // Deferred changes belong to the machine they were made on.
  Flush();
  deferred_.clear();
  if (lockFd_ >= 0) {
    // The flock lock goes with this descriptor, so the depth starts again at 0.
    close(lockFd_);
    lockFd_ = -1;
    lockDepth_ = 0;
  }
  path_ = path;
  open_ = false;
  seen_.clear();
  current_ = false;
  rewritten_ = false;
  // Before the first read, so that no change after it goes unnoted.
  watch_.Watch(path_);
  // The lock sits on a file of its own because a rename replaces the state file's inode, and a
  // lock on the old one would keep nobody out. O_CLOEXEC stops started programs from inheriting
  // the lock.
  lockFd_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) return false;
  Lock();
  bool ok;
  // Checked under the lock, so two processes starting at once cannot both create the file. One
  // that exists but does not parse is left alone.
  if (access(path_.c_str(), F_OK) != 0) {
    machine_ = Machine::Default();
    ok = Save();
  } else {
    ok = Load();
  }
  Unlock();
  open_ = ok;
  return ok;
}

bool StateFile::Load() {
  // Taken before reading: if the file is replaced meanwhile, the older signature is remembered and
  // the next comparison sees a difference.
  std::string sig = Signature();
  FILE* f = std::fopen(path_.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  if (!MachineFromJson(text, &machine_)) return false;
  seen_ = sig;
  return true;
}

// Once a note has cleared current_, it stays false until Refresh has compared or loaded the file,
// so calling this repeatedly loses no note.
bool StateFile::Unchanged() {
  // Drained first: a note that comes after it stays for the next look.
  if (!watch_.Quiet()) current_ = false;
  if (watch_.TakeWritten()) rewritten_ = true;
  return current_;
}

bool StateFile::Refresh() {
  if (path_.empty()) return false;
  if (Unchanged()) return false;
  std::string sig = Signature();
  if (sig.empty()) return false;
  // A file written in place within one tick of the file system's clock,
  // to the same size, keeps its identity: the note says it changed.
  if (sig == seen_ && !rewritten_) {
    current_ = true;
    return false;
  }
  // After a failed load current_ stays false and the next call tries again.
  if (!Load()) return false;
  current_ = true;
  rewritten_ = false;
  for (auto& [key, edit] : deferred_) edit(machine_);
  return true;
}

void StateFile::Lock() {
  if (lockFd_ < 0) return;
  // Only the outermost Lock takes the file lock and only its matching Unlock gives it back, so a
  // Flush inside a StateChange does not release it early.
  if (lockDepth_++ == 0) {
    while (flock(lockFd_, LOCK_EX) != 0) {
    }
  }
}

void StateFile::Unlock() {
  if (lockFd_ < 0 || lockDepth_ == 0) return;
  if (--lockDepth_ == 0) flock(lockFd_, LOCK_UN);
}

bool StateFile::Save() {
  machine_.generation++;
  std::string text = MachineToJson(machine_);
  // In the same folder, since rename replaces a file in one step only within one file system; the
  // process id keeps two writers' names apart.
  std::string tmp = path_ + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = write(fd, text.data() + off, text.size() - off);
    if (w <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    off += size_t(w);
  }
  close(fd);
  if (rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // Remembered so that our own file is not taken for another writer's. The deferred edits are
  // cleared only after the rename, so a failed save keeps them for another try.
  seen_ = Signature();
  deferred_.clear();
  return true;
}

// The edit may run again on a freshly loaded machine, so it has to set a state rather than toggle
// or add to one, and whatever it captures must outlive this call.
void StateFile::Defer(const std::string& key, Edit edit) {
  edit(machine_);
  deferred_[key] = std::move(edit);
}

bool StateFile::Flush() {
  if (deferred_.empty()) return true;
  Lock();
  // Brings in other writers' changes with the deferred edits on top; without it the save would
  // overwrite them.
  Refresh();
  bool ok = Save();
  Unlock();
  return ok;
}

}  // namespace hardware
