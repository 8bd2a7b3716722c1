/*
 * Holds the rules of a simulated RAID machine: how arrays are created, expanded, rebuilt, verified
 * and deleted, and what becomes of them when a disk fails, is pulled or comes back. A port's
 * controllers, disks and arrays refer to one another by id and are looked up through FindDisk and
 * FindArray. A long operation is a Task that stores a progress and the time at which it held; the
 * present value is worked out from the clock and the machine's rate on demand. A task whose time
 * is up leaves its array unchanged until Advance completes it, so Advance has to run before array
 * state is relied on. Operations report what they did as event records through Queue.
 */
#include "platform/hardware/machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/hardware/bytes.h"

namespace hardware {

int64_t NowMs() {
  using namespace std::chrono;
  // Wall time, not a monotonic clock: zemsim and the library are separate
  // processes that must agree on how far an operation has come.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The record is 44 zeroed bytes with the device id at 4, the type in the byte at 8 and an extra
// word at 12. CreateTransform reads the id back from offset 4, so the two must keep the same
// layout.
Event MakeEvent(int type, uint32_t deviceId, uint32_t word12) {
  Event e;
  e.raw.assign(44, 0);
  put_u32(e.raw.data(), 4, deviceId);
  put_u8(e.raw.data(), 8, uint32_t(type));
  put_u32(e.raw.data(), 12, word12);
  return e;
}

// The result points into types, or is null when the driver does not list the code.
const TypeCapability* Capabilities::Find(int code) const {
  for (auto& t : types)
    if (t.code == code) return &t;
  return nullptr;
}

Parameter* Controller::FindParameter(const std::string& name) {
  for (auto& p : parameters)
    if (p.name == name) return &p;
  return nullptr;
}

// The stored bits are masked first, so a state bit left in locationFlags cannot leak into the
// result; state comes from the fields alone. A pulled disk and a failed one both read as disabled.
uint32_t Disk::Flags() const {
  uint32_t f = locationFlags & (kDiskNumbered | kDiskThreeLevel | kDiskScsi | kDiskInEnclosure |
                                kDiskNoSparePool | kDiskFlag3);
  if (failed || !present) f |= kDiskDisabled;
  if (uninitialized) f |= kDiskUninitialized;
  if (legacy) f |= kDiskLegacy;
  if (critical) f |= kDiskCritical;
  if (spare) f |= kDiskSpare;
  return f;
}

// Flash is kept sparsely, as 4096-byte pages keyed by their start address, and a page that is not
// in the map reads as 0xFF. Each turn copies up to the next page border: 0x20 bytes from 0x1FF0
// are taken as 16 from page 0x1000 at offset 0xFF0, then 16 from page 0x2000 at offset 0.
void Controller::FlashRead(uint32_t address, uint8_t* out, uint32_t length) const {
  for (uint32_t i = 0; i < length;) {
    uint32_t a = address + i, page = a & ~0xFFFu, off = a - page;
    uint32_t n = std::min<uint32_t>(4096 - off, length - i);
    auto it = flashPages.find(page);
    if (it == flashPages.end())
      std::memset(out + i, 0xFF, n);
    else
      std::memcpy(out + i, it->second.data() + off, n);
    i += n;
  }
}

// Bytes are replaced outright, with no erase needed first. Splits the range at page borders as
// FlashRead does.
void Controller::FlashWrite(uint32_t address, const uint8_t* in, uint32_t length) {
  for (uint32_t i = 0; i < length;) {
    uint32_t a = address + i, page = a & ~0xFFFu, off = a - page;
    uint32_t n = std::min<uint32_t>(4096 - off, length - i);
    auto& data = flashPages[page];
    // A page the map has just made is empty; the rest of it must read as erased once a few bytes
    // are written.
    if (data.size() != 4096) data.assign(4096, 0xFF);
    std::memcpy(data.data() + off, in + i, n);
    // A page that is all 0xFF reads the same as a missing one, so it is dropped to keep the map
    // small. This ends the life of data, which must not be used after this line.
    if (std::all_of(data.begin(), data.end(), [](uint8_t x) { return x == 0xFF; })) flashPages.erase(page);
    i += n;
  }
}

// The checksum zlib and Python's zlib.crc32 give, so a test can compare a
// written image with its file.
static uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
  // Inverting on the way in undoes the inversion on the way out, so the result of one block can be
  // passed in as crc to go on with the next.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Parts that were not written count as 0xFF bytes, as they would in a full image. A length of 0
// gives 0.
uint32_t Controller::FlashChecksum(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  FlashRead(address, bytes.data(), length);
  return Crc32(0, bytes.data(), bytes.size());
}

// One map holds the pages of all areas: the area number goes above bit 24 of the key. Area 2 at
// offset 0x1234 is found under key 0x02001000 at offset 0x234 in the page. Offsets have to stay
// below 0x1000000, or their upper bits would mix with the area.
void Enclosure::FlashRead(uint32_t area, uint32_t offset, uint8_t* out, uint32_t length) const {
  for (uint32_t i = 0; i < length;) {
    uint32_t a = offset + i, page = a & ~0xFFFu, off = a - page, n = std::min<uint32_t>(4096 - off, length - i);
    auto it = flashPages.find(area << 24 | page);
    if (it == flashPages.end())
      std::memset(out + i, 0xFF, n);
    else
      std::memcpy(out + i, it->second.data() + off, n);
    i += n;
  }
}

uint32_t Enclosure::FlashChecksum(uint32_t area, uint32_t length) const {
  std::vector<uint8_t> bytes(length);
  FlashRead(area, 0, bytes.data(), length);
  return Crc32(0, bytes.data(), bytes.size());
}

// Walks the window in 2048-byte records and stops at the first one without the expected first
// word, so a record behind a gap is not seen. A partial record at the end is ignored: with a
// window of 5000 bytes the records at 0 and 2048 are read, and 4096 is not, as it would end at
// 6144.
std::vector<std::string> Controller::FlashRecordNames() const {
  std::vector<std::string> names;
  uint32_t start = FlashWindowStart();
  std::vector<uint8_t> rec(2048);
  for (uint32_t off = 0; off + 2048 <= flashWindowSize; off += 2048) {
    FlashRead(start + off, rec.data(), 2048);
    if (get_u32(rec.data(), 0) != 0x41525259) break;
    names.push_back(get_str(rec.data(), 25, 96));
  }
  return names;
}

// Records are matched by the array's present name and looked for in the flash of the port's first
// controller. Member arrays share the name of their parent, so they are turned away first.
bool Machine::HasConfigRecord(Port& p, const Array& a) const {
  if (a.parent || p.controllers.empty()) return false;
  for (const std::string& name : p.controllers[0].FlashRecordNames())
    if (name == a.name) return true;
  return false;
}

// Takes a key in the form ScsiCommandKey builds. An entry "4d" in the list refuses that command
// whatever its page, while "4d.2f" refuses the one page. A key without a dot is its own code,
// since substr then takes the whole string.
bool Disk::Refuses(const std::string& key) const {
  std::string code = key.substr(0, key.find('.'));
  for (const std::string& r : refused)
    if (r == key || r == code) return true;
  return false;
}

// Commands that fetch one of several pages or formats get that selector in their key, so each can
// be refused by itself. The bits around the selector are masked off: a block starting with 4D and
// holding 6F in byte 2 gives "4d.2f". For these commands cdb must have at least three bytes.
std::string ScsiCommandKey(const uint8_t* cdb) {
  char buf[16];
  switch (cdb[0]) {
    case 0x4D:
    case 0x1A:
    case 0x5A:
      std::snprintf(buf, sizeof buf, "%02x.%02x", cdb[0], cdb[2] & 0x3F);
      break;
    case 0x37:
      std::snprintf(buf, sizeof buf, "%02x.%x", cdb[0], cdb[2] & 0x07);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%02x", cdb[0]);
  }
  return buf;
}

SmartAttribute* Disk::FindSmart(int attrId) {
  for (auto& a : smart)
    if (a.id == attrId) return &a;
  return nullptr;
}

// SMART values fall as a disk wears, so reaching the threshold already counts: current 36 with
// threshold 36 is exceeded. A threshold of 0 means the attribute cannot trip.
bool Disk::SmartExceeded() const {
  for (auto& a : smart)
    if (a.threshold && a.current <= a.threshold) return true;
  return false;
}

// Looks for the port's own number, which need not be its index in ports.
Port* Machine::FindPort(int number) {
  for (auto& p : ports)
    if (p.number == number) return &p;
  return nullptr;
}

// A prefix test, so "zemraid2" counts as ours too; a shorter or empty name compares unequal.
bool IsOurDriver(const std::string& driver) { return driver.compare(0, 7, "zemraid") == 0; }

Port* Machine::OurPort(int number) {
  Port* p = FindPort(number);
  return p && IsOurDriver(p->driver) ? p : nullptr;
}

// 0 and 0xFFFFFFFF stand for no device. They are refused before the search so that an empty member
// slot cannot match a disk whose id was not set.
Disk* Machine::FindDisk(Port& p, uint32_t id) {
  if (id == 0 || id == 0xFFFFFFFF) return nullptr;
  for (auto& d : p.disks)
    if (d.id == id) return &d;
  return nullptr;
}

// The result points into p.arrays. Once arrays are added or erased it has to be looked up again,
// as CreateArray and CreateTransform do.
Array* Machine::FindArray(Port& p, uint32_t id) {
  if (id == 0 || id == 0xFFFFFFFF) return nullptr;
  for (auto& a : p.arrays)
    if (a.id == id) return &a;
  return nullptr;
}

// Takes a disk id or an array id. The first port that knows it wins, so ids must be unique across
// the machine, not just within a port.
Port* Machine::PortOf(uint32_t id) {
  for (auto& p : ports)
    if (FindDisk(p, id) || FindArray(p, id)) return &p;
  return nullptr;
}

namespace {

// How many members may be missing before data is lost. A mirror lives on its last copy, so two
// members tolerate one loss; types not named here tolerate none.
int Tolerance(const Array& a) {
  switch (a.type) {
    case kRaid1: return int(a.members.size()) - 1;
    case kRaid5:
    case kRaid3: return 1;
    case kRaid6: return 2;
    default: return 0;
  }
}

bool Redundant(int type) { return type == kRaid1 || type == kRaid5 || type == kRaid6 || type == kRaid3; }

// Progress runs from 0 to 10000, which is 100%, and rate is in those units per second. With
// progress 2500, rate 100 and an anchor 10 seconds ago the result is 3500. A clock set back behind
// the anchor adds nothing, so progress does not drop below the stored value.
double Current(const Task& t, double rate, int64_t nowMs) {
  double v = t.progress;
  if (t.running && nowMs > t.anchorMs) v += rate * double(nowMs - t.anchorMs) / 1000.0;
  return std::min(v, 10000.0);
}

// A running task that reached 100% is ended by the next Advance.
bool Done(const Task& t, double rate, int64_t nowMs) { return t.running && Current(t, rate, nowMs) >= 10000; }

// The elapsed time must be folded into progress before running is cleared, because Current adds it
// for running tasks only; the other way round the work since the anchor would be lost.
void Pause(Task& t, double rate, int64_t nowMs) {
  t.progress = Current(t, rate, nowMs);
  t.running = false;
  t.anchorMs = nowMs;
}

// Moving the anchor to now keeps the time spent paused from counting as progress.
void Resume(Task& t, int64_t nowMs) {
  t.running = true;
  t.anchorMs = nowMs;
}

// Letters, digits, underscore and hyphen. The cast matters because isalnum is undefined for
// negative char values.
bool ValidName(const std::string& n, int maxLen) {
  if (n.empty() || int(n.size()) > maxLen) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

// The id may name a disk or a member array. A member array that exists counts as there whatever
// its own state; ArrayStatus looks into that separately. An id that matches nothing is missing.
bool MemberMissing(Machine& m, Port& p, uint32_t id) {
  if (id == 0 || id == 0xFFFFFFFF) return true;
  Disk* d = m.FindDisk(p, id);
  if (d) return !d->present || d->failed;
  Array* a = m.FindArray(p, id);
  if (a) return false;
  return true;
}

// Works the status out afresh from members and tasks, so no stored copy can go stale. A two-level
// array takes its state from its member arrays, and a one-level array compares its missing disks
// with Tolerance. RAID 5 with one disk gone is critical, and with two gone it is disabled.
uint32_t Machine::ArrayStatus(Port& p, const Array& a, int64_t nowMs) const {
  // The Find methods are not const; nothing is changed through this reference.
  auto& self = const_cast<Machine&>(*this);
  uint32_t s = 0;
  if (a.twoLevel) {
    for (uint32_t id : a.members) {
      Array* sub = self.FindArray(p, id);
      if (!sub) {
        s |= kStatusDisabled;
        continue;
      }
      uint32_t ss = ArrayStatus(p, *sub, nowMs);
      if (ss & kStatusDisabled) s |= kStatusDisabled;
      // A member array that lost a disk still serves its data, so the top array is reported as
      // degraded rather than critical.
      if (ss & (kStatusDegraded | kStatusCritical)) s |= kStatusDegraded;
    }
  } else {
    int failures = 0;
    for (uint32_t id : a.members)
      if (MemberMissing(self, p, id)) ++failures;
    if (failures > Tolerance(a))
      s |= kStatusDisabled;
    else if (failures > 0)
      s |= kStatusCritical;
    // Disks in rebuilding are present, so they are not counted as failures, but their contents are
    // not complete yet.
    if (!a.rebuilding.empty() && !(s & kStatusDisabled)) s |= kStatusDegraded;
  }
  if (a.build.running) {
    // Only a foreground initialisation shows as initializing; a background one shows as
    // rebuilding, with the pending bit below to tell it from a real rebuild.
    if (a.initPending && a.foregroundInit)
      s |= kStatusInitializing;
    else
      s |= kStatusRebuilding;
  }
  if (a.initPending) s |= kStatusInitPending;
  if (a.verify.running) s |= kStatusVerifying;
  const Array* dest = nullptr;
  if (a.transformDest) dest = self.FindArray(p, a.transformDest);
  // The task of an expansion sits on the destination array. Source and destination both carry
  // transformDest, so both show the state; a paused transform shows as waiting to migrate.
  if (dest && dest->transform.active) s |= dest->transform.running ? kStatusExpanding : kStatusNeedMigrating;
  if (a.configRecord || HasConfigRecord(p, a)) s |= kStatusConfigRecord;
  return s | a.extraStatus;
}

// A build hides a verify that is active at the same time. Paused tasks are still active and report
// the progress they stopped at.
uint32_t Machine::BuildProgress(const Array& a, int64_t nowMs) const {
  if (a.build.active) return uint32_t(Current(a.build, rate, nowMs));
  if (a.verify.active) return uint32_t(Current(a.verify, rate, nowMs));
  return 0;
}

uint32_t Machine::TransformProgress(Port& p, const Array& a, int64_t nowMs) const {
  const Array* dest = a.transformDest ? const_cast<Machine*>(this)->FindArray(p, a.transformDest) : nullptr;
  if (!dest || !dest->transform.active) return 0;
  return uint32_t(Current(dest->transform, rate, nowMs));
}

// Two-level arrays are skipped because their members are array ids, not disks; the disks are found
// through the member arrays.
std::vector<uint32_t> Machine::ArraysUsing(Port& p, uint32_t diskId) const {
  std::vector<uint32_t> out;
  for (auto& a : p.arrays) {
    if (a.twoLevel) continue;
    if (std::find(a.members.begin(), a.members.end(), diskId) != a.members.end()) out.push_back(a.id);
  }
  return out;
}

// Only amounts are counted, not positions on the disk: 1000000 sectors with arrays taking 300000
// and 200000 leave 500000. Use beyond the disk's size gives 0 instead of wrapping round.
uint64_t Machine::FreeSectors(Port& p, const Disk& d) const {
  uint64_t used = 0;
  for (auto& a : p.arrays) {
    if (a.twoLevel) continue;
    if (std::find(a.members.begin(), a.members.end(), d.id) != a.members.end()) used += a.memberSectors;
  }
  return used >= d.sectors ? 0 : d.sectors - used;
}

Array* Machine::TopOf(Port& p, Array& a) {
  if (a.parent) {
    Array* top = FindArray(p, a.parent);
    if (top) return top;
  }
  return &a;
}

// Background initialisation and rebuild share one event type; the extra word is 1 for the first
// and 0 for the second. Starting again discards the progress of an earlier build.
void Machine::StartBuild(Port& p, Array& a, bool init, bool foreground, int64_t nowMs) {
  a.build = Task{true, true, 0, nowMs};
  if (init) {
    a.initPending = true;
    a.foregroundInit = foreground;
    Queue(p, foreground ? MakeEvent(kEvFgInitStarted, a.id) : MakeEvent(kEvBuildStarted, a.id, 1));
  } else {
    Queue(p, MakeEvent(kEvBuildStarted, a.id, 0));
  }
}

// initPending decides which of the two kinds of build has ended. The end of an initialisation
// leaves rebuilding alone, so disks listed there still wait for a rebuild, which SetArrayState can
// start with code 1.
void Machine::CompleteBuild(Port& p, Array& a) {
  if (a.initPending) {
    bool fg = a.foregroundInit;
    a.initPending = false;
    a.foregroundInit = false;
    a.build = Task{};
    Queue(p, fg ? MakeEvent(kEvFgInitCompleted, a.id) : MakeEvent(kEvBuildCompleted, a.id, 1));
  } else {
    a.rebuilding.clear();
    a.build = Task{};
    Queue(p, MakeEvent(kEvBuildCompleted, a.id, 0));
  }
}

void Machine::CompleteVerify(Port& p, Array& a) {
  a.verify = Task{};
  // The inconsistency is reported ahead of the completion. The flag stays set, so the next verify
  // reports it again.
  if (a.inconsistent) Queue(p, MakeEvent(kEvInconsistent, a.id));
  Queue(p, MakeEvent(kEvVerifyCompleted, a.id));
}

// The destination replaces the source, which is erased.
void Machine::CompleteTransform(Port& p, Array& dest) {
  uint32_t source = dest.transformSource;
  dest.transform = Task{};
  dest.transformSource = dest.transformDest = 0;
  // Erasing the source may move the other arrays, after which dest no longer refers to this one.
  // The id is copied and the task cleared before that.
  uint32_t destId = dest.id;
  if (source && source != destId) EraseArray(p, source);
  Queue(p, MakeEvent(kEvTransformCompleted, destId));
}

// Takes the member arrays of a two-level array with it. An unknown id does nothing, and no event
// is queued.
void Machine::EraseArray(Port& p, uint32_t id) {
  Array* a = FindArray(p, id);
  if (!a) return;
  // Copied because the array that holds the list is itself moved or removed during the erase.
  std::vector<uint32_t> subs;
  if (a->twoLevel) subs = a->members;
  p.arrays.erase(std::remove_if(p.arrays.begin(), p.arrays.end(),
                                [&](const Array& x) {
                                  return x.id == id ||
                                         (std::find(subs.begin(), subs.end(), x.id) != subs.end() &&
                                          x.parent == id);
                                }),
                 p.arrays.end());
}

// Completes one task per pass. Each completion clears its task, so the passes come to an end. An
// array whose build and verify are both due has its build events queued first.
bool Machine::Advance(int64_t nowMs) {
  bool changed = false;
  for (auto& p : ports) {
    // Completion may erase arrays, so look again from the start each time.
    for (bool again = true; again;) {
      again = false;
      for (auto& a : p.arrays) {
        if (Done(a.build, rate, nowMs)) {
          CompleteBuild(p, a);
          changed = again = true;
          break;
        }
        if (Done(a.verify, rate, nowMs)) {
          CompleteVerify(p, a);
          changed = again = true;
          break;
        }
        if (Done(a.transform, rate, nowMs)) {
          CompleteTransform(p, a);
          changed = again = true;
          break;
        }
      }
    }
  }
  return changed;
}

// The check of Advance without its effects. A new kind of task has to be added here, in Advance
// and in Reanchor.
bool Machine::AdvanceDue(int64_t nowMs) const {
  for (auto& p : ports)
    for (auto& a : p.arrays)
      for (const Task* t : {&a.build, &a.verify, &a.transform})
        if (Done(*t, rate, nowMs)) return true;
  return false;
}

// Banks the time run so far at the present rate, so that a rate set afterwards counts from now on
// only. A task anchored 10 seconds ago at rate 100 stores 1000; were the rate doubled without
// this, it would jump to 2000. Paused tasks need nothing, as their stored progress is exact.
void Machine::Reanchor(int64_t nowMs) {
  for (auto& p : ports)
    for (auto& a : p.arrays)
      for (Task* t : {&a.build, &a.verify, &a.transform})
        if (t->running) {
          t->progress = Current(*t, rate, nowMs);
          t->anchorMs = nowMs;
        }
}

// --- creation -------------------------------------------------------------

namespace {

// The layout a request leads to. For a two-level array type is that of the striped top, and the
// redundancy lies in subType.
struct Shape {
  int type = 0;       // record type of the top array
  int subType = 0;    // record type of the member arrays, 0 when one level
  int group = 0;      // disks per member array
  int dataDisks = 0;  // members' worth of capacity
};

// The upper four bits of blockByte are the RAID 5 group size, the lower four the stripe. Type RAID
// 0 with blockByte 0x37 and 6 disks has g = 3 and makes two RAID 5 groups with (6 / 3) * (3 - 1) =
// 4 disks of capacity. A group size below 3 means plain RAID 0. Cases that break out share the
// message about the member count.
bool ResolveShape(int type, int blockByte, size_t n, Shape* s, std::string* why) {
  int g = (blockByte >> 4) & 0xF;
  s->type = type;
  switch (type) {
    case kRaid0:
      if (g > 2) {  // RAID 5 groups under a RAID 0
        if (n < size_t(2 * g) || n % size_t(g)) {
          *why = "member count is not a multiple of the RAID 5 group size";
          return false;
        }
        s->subType = kRaid5;
        s->group = g;
        s->dataDisks = int(n / size_t(g)) * (g - 1);
        return true;
      }
      if (n < 1) break;
      s->dataDisks = int(n);
      return true;
    case kRaid1:
      if (n == 2) {
        s->dataDisks = 1;
        return true;
      }
      // A mirror is made of pairs only: 2 disks are one pair, 4 or more become a RAID 0 over
      // pairs, and odd counts are refused.
      if (n >= 4 && n % 2 == 0) {  // mirror pairs under a RAID 0
        s->type = kRaid0;
        s->subType = kRaid1;
        s->group = 2;
        s->dataDisks = int(n / 2);
        return true;
      }
      break;
    case kRaid5:
    case kRaid3:
      if (n < 3) break;
      s->dataDisks = int(n) - 1;
      return true;
    case kRaid6:
      if (n < 4) break;
      s->dataDisks = int(n) - 2;
      return true;
    case kJbod:
      if (n < 1) break;
      s->dataDisks = int(n);
      return true;
    default:
      *why = "unsupported RAID type";
      return false;
  }
  *why = "wrong number of members for the RAID type";
  return false;
}

// Two-level arrays have capability codes of their own. The type of the top alone would find the
// entry for plain RAID 0. SetCachePolicy uses the same two codes.
int CapabilityCode(const Shape& s) {
  if (s.subType == kRaid1) return 0x12;
  if (s.subType == kRaid5) return 0x13;
  return s.type;
}

// The shape of a request and the driver's word on it: the capacity query
// and creation refuse the same shapes, so the largest capacity the query
// reports is one that creation accepts.
const TypeCapability* ResolveSupportedShape(const Port& p, const Machine::CreateRequest& r, Shape* s,
                                            std::string* why) {
  if (!ResolveShape(r.type, r.blockByte, r.members.size(), s, why)) return nullptr;
  const TypeCapability* cap = p.caps.Find(CapabilityCode(*s));
  if (!cap) {
    *why = "RAID type not supported";
    return nullptr;
  }
  // The limit is on the disks of the whole request, not on those of one group.
  if (int(r.members.size()) > cap->maxMembers) {
    *why = "too many members";
    return nullptr;
  }
  return cap;
}

}  // namespace

// Finds how many sectors each member can give, which is what the fullest or smallest disk has
// free. The space a source array takes on its disks counts as free, since the source goes away
// when the transform completes. With sizing set, disks that are not initialized yet are accepted,
// so a capacity can be asked for before they are prepared. perMember is written on success only.
bool Machine::ValidateMembers(Port& p, const CreateRequest& r, uint32_t source, uint64_t* perMember,
                              std::string* why, bool sizing) {
  std::vector<uint32_t> sourceDisks;
  uint64_t sourceUse = 0;
  // A source of 0 finds nothing, which leaves both source values empty.
  if (Array* s = FindArray(p, source)) {
    if (s->twoLevel) {
      for (uint32_t sub : s->members)
        if (Array* sa = FindArray(p, sub)) {
          sourceDisks.insert(sourceDisks.end(), sa->members.begin(), sa->members.end());
          // Member arrays made by CreateArray all take the same amount per disk, so any one of
          // them gives the figure.
          sourceUse = sa->memberSectors;
        }
    } else {
      sourceDisks = s->members;
      sourceUse = s->memberSectors;
    }
  }
  if (r.members.empty()) {
    *why = "no member disks";
    return false;
  }
  uint64_t minFree = UINT64_MAX;
  int controller = -1;
  for (size_t i = 0; i < r.members.size(); ++i) {
    uint32_t id = r.members[i];
    // Only the entries before this one are searched, so a disk does not count as its own
    // duplicate.
    if (std::find(r.members.begin(), r.members.begin() + long(i), id) != r.members.begin() + long(i)) {
      *why = "a disk is listed twice";
      return false;
    }
    Disk* d = FindDisk(p, id);
    if (!d) {
      *why = "unknown disk";
      return false;
    }
    if (!d->present || d->failed) {
      *why = "disk is not usable";
      return false;
    }
    if (d->spare) {
      *why = "disk is a spare";
      return false;
    }
    if ((d->uninitialized || d->legacy) && !sizing) {
      *why = "disk is not initialized";
      return false;
    }
    // The value -1 lets the first disk through; each later one is compared with the disk before
    // it.
    if (!p.caps.crossController && controller >= 0 && d->controller != controller) {
      *why = "disks on different controllers";
      return false;
    }
    controller = d->controller;
    bool fromSource = std::find(sourceDisks.begin(), sourceDisks.end(), id) != sourceDisks.end();
    // Disks of the source are exempt from the limit, as the new array takes the place of one they
    // already serve.
    if (!fromSource && ArraysUsing(p, id).size() >= 8) {
      *why = "disk is in too many arrays";
      return false;
    }
    uint64_t free = FreeSectors(p, *d) + (fromSource ? sourceUse : 0);
    minFree = std::min(minFree, free);
  }
  // For example 1000001 free sectors become 999424, which is 488 times 2048.
  minFree -= minFree % 2048;  // whole megabytes
  if (minFree < 2048) {
    *why = "disk already in use";
    return false;
  }
  *perMember = minFree;
  return true;
}

// Goes through the checks on shape and members that CreateArray makes, but relaxed for sizing.
// Four RAID 5 disks with 999424 usable sectors each give 3 * 999424 = 2998272.
int Machine::CalcMaxCapacity(Port& p, uint32_t source, const CreateRequest& r, uint64_t* sectors,
                             std::string* why) {
  Shape s;
  if (!ResolveSupportedShape(p, r, &s, why)) return -1;
  // ValidateMembers would treat an unknown source as none and go on, so it is refused here.
  if (source && !FindArray(p, source)) {
    *why = "unknown source array";
    return -1;
  }
  uint64_t m = 0;
  if (!ValidateMembers(p, r, source, &m, why, true)) return -1;
  *sectors = m * uint64_t(s.dataDisks);
  return 0;
}

// Returns the id of the new array, or 0 with the reason in why. Every check comes before the first
// change, so a refused request leaves the port and the id counter as they were.
uint32_t Machine::CreateArray(Port& p, const CreateRequest& r, int64_t nowMs, std::string* why) {
  Shape s;
  const TypeCapability* cap = ResolveSupportedShape(p, r, &s, why);
  if (!cap) return 0;
  if (!ValidName(r.name, p.caps.maxNameLength)) {
    *why = "bad array name";
    return 0;
  }
  // Only top arrays are compared, because member arrays carry the name of their parent.
  for (auto& a : p.arrays)
    if (!a.parent && a.name == r.name) {
      *why = "array name exists";
      return 0;
    }
  // JBOD and a plain mirror have no stripes. Mirror pairs do: ResolveShape has already turned
  // their type into RAID 0.
  bool striped = s.type != kJbod && !(s.type == kRaid1 && !s.subType);
  int stripe = r.blockByte & 0xF;
  if (striped) {
    if (stripe == 0) stripe = 7;
    if (stripe < p.caps.minStripe || stripe > p.caps.maxStripe) {
      *why = "stripe size not supported";
      return 0;
    }
  } else {
    stripe = 0;
  }
  // Bit 0x08 wins over 0x04. The result is also a bit number in cachePolicies, where a mask of 0
  // means the driver sets no limit. With mask 6 and no choice in the request, bit 0 is missing and
  // the policy becomes 1.
  int cache = (r.options & 0x08) ? 2 : (r.options & 0x04) ? 1 : 0;
  // Without a policy in the request the controller picks its default: no
  // cache where the type allows it, else write through.
  if (!(r.options & 0x0C) && cap->cachePolicies && !(cap->cachePolicies & 1)) cache = 1;
  if (cap->cachePolicies && !(cap->cachePolicies & (1 << cache))) {
    *why = "cache policy not supported";
    return 0;
  }
  if (r.sectorSize < 0 || r.sectorSize > 3) {
    *why = "sector size not supported";
    return 0;
  }
  uint64_t m = 0;
  if (!ValidateMembers(p, r, 0, &m, why)) return 0;
  uint64_t maxCap = m * uint64_t(s.dataDisks);
  uint64_t capacity = r.capacity ? r.capacity : maxCap;
  if (capacity > maxCap) {
    *why = "disks too small";
    return 0;
  }
  // Rounds up so the members together hold at least the capacity: 1000 sectors over 3 data disks
  // need 334 each. As capacity is at most maxCap, this cannot exceed m.
  uint64_t perMember = (capacity + uint64_t(s.dataDisks) - 1) / uint64_t(s.dataDisks);

  Array top;
  top.id = nextArrayId++;
  top.name = r.name;
  top.type = s.type;
  top.stripe = stripe;
  top.cache = cache;
  top.sectorSize = r.sectorSize;
  top.sectors = capacity;
  // Operating-system disk numbers: the port, then the lowest free number.
  top.os1 = p.number;
  // Numbers of member arrays are not looked at, since the operating system sees the top array
  // only. The loop ends because a finite list leaves some number free.
  for (int n = 0;; ++n) {
    bool used = false;
    for (auto& a : p.arrays) used |= !a.parent && a.os2 == n;
    if (!used) {
      top.os2 = n;
      break;
    }
  }
  std::vector<Array> subs;
  if (s.subType) {
    top.twoLevel = true;
    int groups = int(r.members.size()) / s.group;
    int subData = s.subType == kRaid1 ? 1 : s.group - 1;
    for (int gi = 0; gi < groups; ++gi) {
      Array sub;
      sub.id = nextArrayId++;
      sub.name = r.name;
      sub.type = s.subType;
      sub.stripe = s.subType == kRaid1 ? 0 : stripe;
      sub.cache = cache;
      sub.sectorSize = r.sectorSize;
      sub.parent = top.id;
      // Groups are consecutive runs of the request: with a group size of 3, the second takes
      // members 3 to 5. The order of the request thus decides which disks protect each other.
      sub.members.assign(r.members.begin() + gi * s.group, r.members.begin() + (gi + 1) * s.group);
      sub.memberSectors = perMember;
      sub.sectors = perMember * uint64_t(subData);
      top.members.push_back(sub.id);
      subs.push_back(sub);
    }
    // Seen from the top, a member is a whole group, so its share is the group's usable size.
    top.memberSectors = subs.empty() ? 0 : subs[0].sectors;
  } else {
    top.members = r.members;
    top.memberSectors = perMember;
  }
  // A two-level top is RAID 0 by type, yet its groups are redundant, so it is initialised as well.
  bool redundant = Redundant(s.type) || s.subType;
  p.arrays.push_back(top);
  for (auto& sub : subs) p.arrays.push_back(sub);
  // top is a copy, and pushing the member arrays may have moved the stored one, so it is looked up
  // only now.
  Array& made = *FindArray(p, top.id);
  // Bit 0x01 asks for foreground initialisation and wins over 0x02, which asks for it in the
  // background. The task goes on the top array, not on its groups.
  if (redundant && (r.options & 0x03)) StartBuild(p, made, true, (r.options & 0x01) != 0, nowMs);
  return top.id;
}

// Creates the destination beside the source and links the two; the source stays until
// CompleteTransform erases it. Returns the destination's id, or 0 with the source still in place.
uint32_t Machine::CreateTransform(Port& p, uint32_t source, const CreateRequest& r, int64_t nowMs,
                                  std::string* why) {
  Array* src = FindArray(p, source);
  if (!src || src->parent) {
    *why = "unknown source array";
    return 0;
  }
  uint32_t st = ArrayStatus(p, *src, nowMs);
  if (st & (kStatusDisabled | kStatusCritical | kStatusRebuilding | kStatusInitializing |
            kStatusVerifying | kStatusExpanding | kStatusNeedMigrating)) {
    *why = "source array is busy or not healthy";
    return 0;
  }
  uint64_t m = 0;
  Shape s;
  if (!ResolveShape(r.type, r.blockByte, r.members.size(), &s, why)) return 0;
  if (!ValidateMembers(p, r, source, &m, why)) return 0;
  uint64_t maxCap = m * uint64_t(s.dataDisks);
  uint64_t srcSectors = src->sectors;
  // A requested capacity of 0 means the largest possible, so it is not compared with the source.
  if (maxCap < srcSectors || (r.capacity && r.capacity < srcSectors)) {
    *why = "destination smaller than the source";
    return 0;
  }
  // The destination may take the source's disks: count their use by the
  // source as free while it is created.
  std::vector<uint32_t> members;
  // Erasing makes src invalid, so the source and its member arrays are copied whole first. While
  // they are out of the list, CreateArray sees their disk space and their name as free.
  Array saved = *src;
  std::vector<Array> savedSubs;
  if (src->twoLevel)
    for (uint32_t id : src->members)
      if (Array* sa = FindArray(p, id)) savedSubs.push_back(*sa);
  EraseArray(p, source);
  uint32_t id = CreateArray(p, r, nowMs, why);
  // The source goes back before the result is looked at, so a refused creation does not lose it.
  p.arrays.push_back(saved);
  for (auto& sa : savedSubs) p.arrays.push_back(sa);
  if (!id) return 0;
  Array* dest = FindArray(p, id);
  Array* srcNow = FindArray(p, source);
  // The new array is filled from the source, so the initialisation that creation may have started
  // is dropped.
  dest->build = Task{};
  dest->initPending = false;
  // Both arrays carry the same pair of ids, so either one leads to the destination, where the task
  // sits.
  dest->transformSource = source;
  dest->transformDest = id;
  srcNow->transformSource = source;
  srcNow->transformDest = id;
  dest->transform = Task{true, true, 0, nowMs};
  // The events that creation queued for an initialisation do not apply.
  while (!p.events.empty() && get_u32(p.events.back().raw.data(), 4) == id) p.events.pop_back();
  Queue(p, MakeEvent(kEvTransformStarted, id));
  return id;
}

// Refuses member arrays and both ends of a transform that is running; a paused transform may be
// dropped.
int Machine::DeleteArray(Port& p, uint32_t id) {
  Array* a = FindArray(p, id);
  if (!a || a->parent) return -1;
  if (a->transformDest) {
    Array* dest = FindArray(p, a->transformDest);
    if (dest && dest->transform.running) return -1;
  }
  if (a->transformSource && a->transformSource != id) {
    // Deleting a paused destination drops the expansion.
    if (Array* src = FindArray(p, a->transformSource)) src->transformSource = src->transformDest = 0;
  }
  // Deleting the source of a paused transform takes the unfinished destination with it. On the
  // destination transformDest is its own id, so this is skipped there. The last erase goes by id,
  // because a may have moved.
  if (a->transformDest && a->transformDest != id)
    if (Array* dest = FindArray(p, a->transformDest)) EraseArray(p, dest->id);
  EraseArray(p, id);
  return 0;
}

// Puts a spare in place of the member at slot and starts the rebuild. The id of the lost disk is
// overwritten, so that disk does not rejoin the array when InsertDisk brings it back. Expects a
// one-level array, whose members are disks.
bool Machine::TryTakeSpare(Port& p, Array& a, size_t slot, int64_t nowMs) {
  Array* top = TopOf(p, a);
  Disk* first = nullptr;
  for (uint32_t id : a.members)
    if ((first = FindDisk(p, id))) break;
  int controller = first ? first->controller : 0;
  if (controller >= int(p.controllers.size())) return false;
  Parameter* autoRebuild = p.controllers[size_t(controller)].FindParameter("Auto Rebuild");
  // A controller without this parameter rebuilds automatically.
  if (autoRebuild && autoRebuild->value == 0) return false;
  for (auto& d : p.disks) {
    if (!d.spare || !d.present || d.failed) continue;
    // The first spare that is large enough is taken, in disk order, even if a later one would fit
    // more closely.
    if (d.sectors < a.memberSectors) continue;
    d.spare = false;
    a.members[slot] = d.id;
    a.rebuilding.push_back(d.id);
    Queue(p, MakeEvent(kEvSpareTookOver, d.id, a.id));
    // A build under way is not restarted. If it is a rebuild, its completion clears the whole
    // rebuilding list, this disk included.
    if (!a.build.active && !(ArrayStatus(p, a, nowMs) & kStatusDisabled)) StartBuild(p, a, false, false, nowMs);
    (void)top;
    return true;
  }
  return false;
}

// Puts an unused disk into the first missing slot. The rebuild is not started here: the disk waits
// in rebuilding until SetArrayState gets code 1.
int Machine::AddDiskToArray(Port& p, uint32_t arrayId, uint32_t diskId, int64_t nowMs) {
  (void)nowMs;
  Array* a = FindArray(p, arrayId);
  Disk* d = FindDisk(p, diskId);
  if (!a || !d) return -1;
  if (a->twoLevel) {
    Array* pick = nullptr;
    for (uint32_t sub : a->members) {
      Array* sa = FindArray(p, sub);
      // Critical means a disk is missing but the data is still there, so this group can use a new
      // one.
      if (sa && (ArrayStatus(p, *sa, nowMs) & kStatusCritical)) {
        pick = sa;
        break;
      }
    }
    if (!pick) return -1;
    a = pick;
  }
  if (!Redundant(a->type)) return -1;
  if (!d->present || d->failed || d->uninitialized || d->legacy) return -1;
  if (!ArraysUsing(p, diskId).empty()) return -1;
  if (d->sectors < a->memberSectors) return -1;
  // The member count serves as the mark for no missing slot found.
  size_t slot = a->members.size();
  for (size_t i = 0; i < a->members.size(); ++i)
    if (MemberMissing(*this, p, a->members[i])) {
      slot = i;
      break;
    }
  if (slot == a->members.size()) return -1;
  if (ArrayStatus(p, *a, nowMs) & kStatusDisabled) return -1;
  d->spare = false;
  a->members[slot] = diskId;
  a->rebuilding.push_back(diskId);
  return 0;
}

// Succeeds as soon as the disk is marked, whether or not an array needed it.
int Machine::AddSpare(Port& p, uint32_t diskId) {
  Disk* d = FindDisk(p, diskId);
  if (!d || d->spare || !d->present || d->failed || d->uninitialized || d->legacy) return -1;
  if (d->locationFlags & kDiskNoSparePool) return -1;
  if (!ArraysUsing(p, diskId).empty()) return -1;
  d->spare = true;
  // A controller puts a new spare to work at once where an array waits for one.
  int64_t now = NowMs();
  for (auto& a : p.arrays) {
    if (a.twoLevel || !Redundant(a.type)) continue;
    // Critical without disabled: a slot is empty and enough members are left to rebuild from.
    if (!(ArrayStatus(p, a, now) & kStatusCritical) || (ArrayStatus(p, a, now) & kStatusDisabled)) continue;
    for (size_t i = 0; i < a.members.size(); ++i)
      if (MemberMissing(*this, p, a.members[i])) {
        // One takeover is enough per call. If the spare was refused, for instance as too small,
        // the next array is tried.
        if (TryTakeSpare(p, a, i, now)) return 0;
        break;
      }
  }
  return 0;
}

int Machine::RemoveSpare(Port& p, uint32_t diskId) {
  Disk* d = FindDisk(p, diskId);
  if (!d || !d->spare) return -1;
  d->spare = false;
  return 0;
}

// Returns 0 when at least one target changed, and -1 for an unknown code or when nothing was in a
// state to act on.
int Machine::SetArrayState(Port& p, uint32_t arrayId, int code, int64_t nowMs) {
  Array* a = FindArray(p, arrayId);
  if (!a) return -1;
  // Rebuilds of a two-level array run in its member arrays.
  std::vector<Array*> targets{a};
  // CreateArray puts the initialisation on the top array, so while that is pending the codes act
  // on the top; otherwise they go to the groups, where disks are rebuilt.
  if (a->twoLevel && (code == 1 || code == 2)) {
    bool own = a->initPending;
    if (!own) {
      targets.clear();
      for (uint32_t id : a->members)
        if (Array* sa = FindArray(p, id)) targets.push_back(sa);
    }
  }
  int done = 0;
  for (Array* t : targets) {
    Task& b = t->build;
    uint32_t st = ArrayStatus(p, *t, nowMs);
    switch (code) {
      case 1:  // start rebuilding or initialising
        if (st & kStatusDisabled) break;
        // Three cases in order: a paused build goes on from where it stopped, a pending
        // initialisation starts from 0, and disks waiting in rebuilding get their rebuild.
        if (b.active && !b.running) {
          Resume(b, nowMs);
          Queue(p, t->initPending && t->foregroundInit ? MakeEvent(kEvFgInitStarted, t->id)
                                                       : MakeEvent(kEvBuildStarted, t->id, t->initPending ? 1 : 0));
          ++done;
        } else if (!b.active && t->initPending) {
          StartBuild(p, *t, true, t->foregroundInit, nowMs);
          ++done;
        } else if (!b.active && !t->rebuilding.empty()) {
          StartBuild(p, *t, false, false, nowMs);
          ++done;
        }
        break;
      case 2:  // pause rebuilding or initialising
      case 8:  // pause initialising
        // Code 8 leaves a plain rebuild running; code 2 pauses both kinds.
        if (!b.running || (code == 8 && !t->initPending)) break;
        Pause(b, rate, nowMs);
        if (t->initPending && t->foregroundInit)
          Queue(p, MakeEvent(kEvFgInitAborted, t->id));
        else
          Queue(p, MakeEvent(kEvBuildAborted, t->id, t->initPending ? 1 : 0));
        ++done;
        break;
      case 4:  // start verifying
        // Verifying compares redundant data, so all of it has to be there. A two-level array
        // passes for the redundancy of its groups.
        if (!(Redundant(t->type) || t->twoLevel) || (st & (kStatusDisabled | kStatusCritical | kStatusExpanding)))
          break;
        if (t->verify.running) break;
        if (t->verify.active)
          Resume(t->verify, nowMs);
        else
          t->verify = Task{true, true, 0, nowMs};
        Queue(p, MakeEvent(kEvVerifyStarted, t->id));
        ++done;
        break;
      case 5:  // abort verifying
        if (!t->verify.active) break;
        t->verify = Task{};
        Queue(p, MakeEvent(kEvVerifyAborted, t->id));
        ++done;
        break;
      case 13:  // start or continue expanding/migrating
      case 14: {
        // Works from the id of the source or of the destination, as both name the destination.
        Array* dest = t->transformDest ? FindArray(p, t->transformDest) : nullptr;
        if (!dest || !dest->transform.active) break;
        if (code == 13 && !dest->transform.running) {
          Resume(dest->transform, nowMs);
          Queue(p, MakeEvent(kEvTransformStarted, dest->id));
          ++done;
        } else if (code == 14 && dest->transform.running) {
          Pause(dest->transform, rate, nowMs);
          Queue(p, MakeEvent(kEvTransformPaused, dest->id));
          ++done;
        }
        break;
      }
      default:
        return -1;
    }
  }
  return done ? 0 : -1;
}

// Applies the naming rules of CreateArray. The array itself is left out of the comparison, so
// giving it its present name succeeds. Member arrays follow, as they share the name.
int Machine::RenameArray(Port& p, uint32_t arrayId, const std::string& name) {
  Array* a = FindArray(p, arrayId);
  if (!a || a->parent) return -1;
  if (!ValidName(name, p.caps.maxNameLength)) return -1;
  for (auto& x : p.arrays)
    if (!x.parent && x.id != arrayId && x.name == name) return -1;
  a->name = name;
  for (auto& x : p.arrays)
    if (x.parent == arrayId) x.name = name;
  return 0;
}

int Machine::SetCachePolicy(Port& p, uint32_t arrayId, int policy) {
  Array* a = FindArray(p, arrayId);
  if (!a || policy < 0 || policy > 2) return -1;
  // Finds the capability entry that CapabilityCode would give, here from the type of the first
  // member array.
  int code = a->twoLevel ? -1 : a->type;
  if (a->twoLevel) {
    Array* sub = FindArray(p, a->members.empty() ? 0 : a->members[0]);
    code = sub && sub->type == kRaid5 ? 0x13 : 0x12;
  }
  const TypeCapability* cap = p.caps.Find(code);
  if (!cap || (cap->cachePolicies && !(cap->cachePolicies & (1 << policy)))) return -1;
  a->cache = policy;
  for (auto& x : p.arrays)
    if (x.parent == arrayId) x.cache = policy;
  return 0;
}

// Each feature has two neighbouring bits: the lower says the disk supports it, the one above that
// it is on. Mask 2 checks 0x10 and switches 0x20; mask 16 checks 0x01 and switches 0x02.
int Machine::SetDiskFeature(Port& p, uint32_t diskId, int mask, int enable) {
  Disk* d = FindDisk(p, diskId);
  if (!d || !d->present) return -1;
  int supported;
  switch (mask) {
    case 2: supported = 0x10; break;
    case 4: supported = 0x40; break;
    case 8: supported = 0x04; break;
    case 16: supported = 0x01; break;
    default: return -1;
  }
  if (!(d->features & supported)) return -1;
  int enabled = supported << 1;
  if (enable)
    d->features |= enabled;
  else
    d->features &= ~enabled;
  return 0;
}

// Clears the two flags for which ValidateMembers refuses a disk, and its old configuration. A disk
// in use by an array or as a spare is left alone.
int Machine::InitDisk(Port& p, uint32_t diskId) {
  Disk* d = FindDisk(p, diskId);
  if (!d || !d->present || d->failed || d->spare) return -1;
  if (!ArraysUsing(p, diskId).empty()) return -1;
  d->uninitialized = false;
  d->legacy = false;
  d->config.clear();
  return 0;
}

// Returns 0 when nothing is in use, or the position counted from 1 of the first device that is: 2
// if the second id is busy. An unknown id met before that gives -1.
int Machine::QueryRemove(Port& p, const std::vector<uint32_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    Disk* d = FindDisk(p, ids[i]);
    Array* a = d ? nullptr : FindArray(p, ids[i]);
    if (!d && !a) return -1;
    if ((d && d->inUseBySystem) || (a && a->inUseBySystem)) return int(i) + 1;
  }
  return 0;
}

// Returns 1 if the system uses the device. The disk or array stays in the port; only its system
// disk numbers are set to 255.
int Machine::RemoveDevice(Port& p, uint32_t id) {
  Disk* d = FindDisk(p, id);
  Array* a = d ? nullptr : FindArray(p, id);
  if (!d && !a) return -1;
  if ((d && d->inUseBySystem) || (a && a->inUseBySystem)) return 1;
  // The operating system lets go of the device: it has no disk number any more.
  int& os1 = d ? d->os1 : a->os1;
  int& os2 = d ? d->os2 : a->os2;
  os1 = 255;
  os2 = 255;
  return 0;
}

// --- changes from outside -------------------------------------------------

void Machine::FailMember(Port& p, uint32_t diskId, int64_t nowMs) {
  // LoseDisk has to mark the disk as lost before this runs, since ArrayStatus counts missing
  // members from the disks themselves. One disk may serve several arrays, so all of them are gone
  // through.
  for (auto& a : p.arrays) {
    if (a.twoLevel) continue;
    auto it = std::find(a.members.begin(), a.members.end(), diskId);
    if (it == a.members.end()) continue;
    auto rb = std::find(a.rebuilding.begin(), a.rebuilding.end(), diskId);
    if (rb != a.rebuilding.end()) {
      // The disk that was being rebuilt onto is gone: that rebuild failed.
      a.rebuilding.erase(rb);
      // An initialisation is not ended by this; it goes on unless the array turns out to be
      // disabled below.
      if (a.build.active && !a.initPending) {
        a.build = Task{};
        Queue(p, MakeEvent(kEvBuildFailed, a.id, 0));
      }
    }
    uint32_t st = ArrayStatus(p, a, nowMs);
    // Too many members are gone: running or paused tasks fail, and a spare could not restore the
    // data, so none is spent.
    if (st & kStatusDisabled) {
      if (a.build.active) {
        bool fg = a.initPending && a.foregroundInit;
        a.build = Task{};
        Queue(p, fg ? MakeEvent(kEvFgInitFailed, a.id) : MakeEvent(kEvBuildFailed, a.id, a.initPending ? 1 : 0));
      }
      if (a.verify.active) {
        a.verify = Task{};
        Queue(p, MakeEvent(kEvVerifyFailed, a.id));
      }
      continue;
    }
    // A verify needs all members, so it ends even though the array survives.
    if (a.verify.active) {
      a.verify = Task{};
      Queue(p, MakeEvent(kEvVerifyFailed, a.id));
    }
    if (Redundant(a.type)) TryTakeSpare(p, a, size_t(it - a.members.begin()), nowMs);
  }
}

int Machine::LoseDisk(uint32_t id, int64_t nowMs, bool pulled) {
  Port* p = PortOf(id);
  Disk* d = p ? FindDisk(*p, id) : nullptr;
  // A disk that has failed can still be pulled, but one that is absent or already failed cannot
  // fail.
  if (!d || !d->present || (!pulled && d->failed)) return -1;
  if (pulled)
    d->present = false;
  else
    d->failed = true;
  d->spare = false;
  Queue(*p, MakeEvent(kEvDiskFailed, id));
  FailMember(*p, id, nowMs);
  return 0;
}

int Machine::PullDisk(uint32_t id, int64_t nowMs) { return LoseDisk(id, nowMs, true); }

int Machine::FailDisk(uint32_t id, int64_t nowMs) { return LoseDisk(id, nowMs, false); }

// The disk returns as working, whether it was pulled or had failed. It rejoins the arrays that
// still list its id; where a spare took the slot it is no longer a member.
int Machine::InsertDisk(uint32_t id, int64_t nowMs) {
  Port* p = PortOf(id);
  Disk* d = p ? FindDisk(*p, id) : nullptr;
  if (!d || (d->present && !d->failed)) return -1;
  d->present = true;
  d->failed = false;
  Queue(*p, MakeEvent(kEvPlugged, id));
  // A disk put back into its slot rejoins the array it left and is rebuilt.
  for (auto& a : p->arrays) {
    if (a.twoLevel || std::find(a.members.begin(), a.members.end(), id) == a.members.end()) continue;
    // Nothing can be rebuilt without redundancy. Such an array recovers by itself, since
    // ArrayStatus no longer counts the disk as missing.
    if (!Redundant(a.type)) continue;
    if (ArrayStatus(*p, a, nowMs) & kStatusDisabled) continue;
    if (std::find(a.rebuilding.begin(), a.rebuilding.end(), id) == a.rebuilding.end()) a.rebuilding.push_back(id);
    if (!a.build.active) StartBuild(*p, a, false, false, nowMs);
  }
  return 0;
}

// Completes what is active at once, however far it has come and even if paused. A transform is
// handled first and alone, because completing it erases the source, and a may be gone after that.
int Machine::FinishOperation(uint32_t arrayId, int64_t nowMs) {
  Port* p = PortOf(arrayId);
  Array* a = p ? FindArray(*p, arrayId) : nullptr;
  if (!a) return -1;
  if (a->transformDest) {
    Array* dest = FindArray(*p, a->transformDest);
    if (dest && dest->transform.active) {
      CompleteTransform(*p, *dest);
      return 0;
    }
  }
  std::vector<uint32_t> ids{arrayId};
  // Rebuilds run in the member arrays, so the id of the top array reaches them too.
  if (a->twoLevel) ids.insert(ids.end(), a->members.begin(), a->members.end());
  int done = 0;
  for (uint32_t id : ids) {
    Array* t = FindArray(*p, id);
    if (!t) continue;
    if (t->build.active) {
      CompleteBuild(*p, *t);
      ++done;
    }
    if (t->verify.active) {
      CompleteVerify(*p, *t);
      ++done;
    }
  }
  (void)nowMs;
  return done ? 0 : -1;
}

// Aborting a transform erases the destination and unlinks the source, which is then as it was
// before. Aborted builds lose their progress, but initPending and rebuilding stay, so
// SetArrayState can start them again from 0.
int Machine::AbortOperation(uint32_t arrayId, int64_t nowMs) {
  (void)nowMs;
  Port* p = PortOf(arrayId);
  Array* a = p ? FindArray(*p, arrayId) : nullptr;
  if (!a) return -1;
  if (a->transformDest) {
    Array* dest = FindArray(*p, a->transformDest);
    if (dest && dest->transform.active) {
      // Both ids are copied first, since dest is gone once the destination is erased.
      uint32_t src = dest->transformSource, destId = dest->id;
      Queue(*p, MakeEvent(kEvTransformFailed, src ? src : destId));
      if (Array* s = FindArray(*p, src)) s->transformSource = s->transformDest = 0;
      if (src != destId) EraseArray(*p, destId);
      return 0;
    }
  }
  std::vector<uint32_t> ids{arrayId};
  if (a->twoLevel) ids.insert(ids.end(), a->members.begin(), a->members.end());
  int done = 0;
  for (uint32_t id : ids) {
    Array* t = FindArray(*p, id);
    if (!t) continue;
    if (t->build.active) {
      bool fg = t->initPending && t->foregroundInit;
      t->build = Task{};
      Queue(*p, fg ? MakeEvent(kEvFgInitFailed, t->id) : MakeEvent(kEvBuildFailed, t->id, t->initPending ? 1 : 0));
      ++done;
    }
    if (t->verify.active) {
      t->verify = Task{};
      Queue(*p, MakeEvent(kEvVerifyFailed, t->id));
      ++done;
    }
  }
  return done ? 0 : -1;
}

}  // namespace hardware
