// The device library over the simulated machine. Every record is read and
// written here at its byte offsets (platform/hardware/bytes.h); the engine's
// record structs are deliberately not used.
#include "platform/zemdev/zemdev.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/hardware/bytes.h"
#include "platform/hardware/machine.h"
#include "platform/zemdev/session.h"

using namespace hardware;
using zemdev::Dec;
using zemdev::Hex;

namespace {

// One library call: holds the session and the machine moved on to the
// present. A call that may change the machine (Ctx) holds the state file's
// lock throughout and saves on the way out when marked dirty. A call that
// only reads it (ReadCtx) takes neither the lock nor a look at the file
// while the file provably changed nowhere since it was read here and no
// background operation is due to end; otherwise it goes the same way.
struct Call {
  zemdev::Session& s;
  // The guard is declared before change, so it is destroyed after it: the state file is saved and
  // its lock released while the session's mutex is still held. Swapping the two members would let
  // another thread reach the session during the save.
  std::lock_guard<std::recursive_mutex> guard;
  // Empty when the session could not be opened, and on the short read path. Whoever dereferences
  // it must know that the call took the locked path.
  std::optional<StateChange> change;
  // Set once the session is open, even when its port is not valid; p is the stricter test and the
  // one ok() uses.
  Machine* m = nullptr;
  Port* p = nullptr;
  // One reading of the clock for the whole call: the same value advances the machine and dates the
  // progress figures and new operations.
  int64_t now = 0;

  // The constructor reports no error. If the session cannot be opened, both pointers stay null,
  // and callers find out through ok() or through a null controller.
  explicit Call(bool readOnly) : s(zemdev::GetSession()), guard(s.mutex) {
    if (!zemdev::EnsureOpen(s)) return;
    if (readOnly) {
      now = NowMs();
      Machine& machine = s.file.machine();
      if (s.file.Unchanged() && !machine.AdvanceDue(now)) {
        m = &machine;
        if (s.portValid) p = m->OurPort(s.port);
        return;
      }
    }
    // The locked path. The machine is fetched and the clock read after the lock is taken, so time
    // spent waiting for the lock counts towards the operations that Advance moves on.
    change.emplace(s.file);
    m = &s.file.machine();
    now = NowMs();
    // Progress made by Advance is saved even if the call itself then fails or was only a read,
    // because the dirty mark is set here and nothing takes it back.
    if (m->Advance(now)) change->MarkDirty();
    if (s.portValid) p = m->OurPort(s.port);
  }
  bool ok() const { return p != nullptr; }
  // Tests p first, so a caller may skip ok() and rely on the null result. The pointer leads into
  // the port's own vector and holds as long as that vector is not resized.
  Controller* GetController(int index) {
    if (!p || index < 0 || size_t(index) >= p->controllers.size()) return nullptr;
    return &p->controllers[size_t(index)];
  }
  // A controller without enclosure support yields null whatever its enclosure list holds, so
  // callers need no test of their own.
  Enclosure* GetEnclosure(int controller, int enclosure) {
    Controller* c = GetController(controller);
    if (!c || !c->enclosureSupport || enclosure < 0 || size_t(enclosure) >= c->enclosures.size()) return nullptr;
    return &c->enclosures[size_t(enclosure)];
  }
};

// The form for calls that may change the machine. Passing false skips the short read path, so
// change is filled whenever the session opened; Dirty may be called once ok() or a non-null
// controller has shown that.
struct Ctx : Call {
  Ctx() : Call(false) {}
  void Dirty() { change->MarkDirty(); }
};

// Has no Dirty: what it reads it must leave as it was.
struct ReadCtx : Call {
  // May leave change empty, so anything altered through it could stay in memory without reaching
  // the state file.
  ReadCtx() : Call(true) {}
};

// One change of the machine through change(c); the state file is rewritten
// only when it succeeds (0). -1 without a machine to change.
template <class Change>
int Changed(Change change) {
  // Any code other than 0 goes back to the caller as it came from the change, without a dirty mark
  // for it. The Ctx lives until the return, so the save follows the change within this call.
  Ctx c;
  if (!c.ok()) return -1;
  int r = change(c);
  if (r == 0) c.Dirty();
  return r;
}

// A macro because an injected failure has to return from the calling function. The journal entry
// comes first, so a call that is made to fail is still recorded, and its texts are built only when
// the journal is wanted. It expands to two statements and must not be the body of an if without
// braces.
#define ZEM_BEGIN(call, id, ...)                           \
  if (zemdev::JournalWanted()) zemdev::Journal(call, {__VA_ARGS__}); \
  do {                                                     \
    int injected_;                                         \
    if (zemdev::Injected(call, id, &injected_)) return injected_; \
  } while (0)

// The same start for functions that return an id or a version, with the injected code converted to
// uint32_t: 0 reads as the usual refusal, while -1 comes out as 0xFFFFFFFF.
#define ZEM_BEGIN_ID(call, id, ...)                        \
  if (zemdev::JournalWanted()) zemdev::Journal(call, {__VA_ARGS__}); \
  do {                                                     \
    int injected_;                                         \
    if (zemdev::Injected(call, id, &injected_)) return uint32_t(injected_); \
  } while (0)

void FillDisk(uint8_t* b, Machine& m, Port& p, const Disk& d) {
  std::memset(b + 4, 0, 452 - 4);
  put_u8(b, 12, 2);
  put_u8(b, 14, uint32_t(d.os1));
  put_u8(b, 15, uint32_t(d.os2));
  put_u64(b, 16, d.sectors);
  std::vector<uint32_t> arrays = m.ArraysUsing(p, d.id);
  put_u32(b, 24, arrays.empty() ? 0 : arrays[0]);
  put_u8(b, 44, uint32_t(d.controller));
  put_u8(b, 45, uint32_t(d.RecordChannel()));
  put_u8(b, 46, uint32_t(d.device));
  put_u8(b, 47, uint32_t(d.transferMode));
  put_u8(b, 48, uint32_t(d.deviceType));
  put_u8(b, 50, uint32_t(d.features));
  put_u32(b, 52, d.Flags());
  put_swapped(b, 76, 20, d.serial);
  put_swapped(b, 102, 8, d.firmware);
  put_str(b, 110, 96, d.model);
  uint64_t free = m.FreeSectors(p, d);
  put_u64(b, 206, free);
  put_u64(b, 214, free);
  for (size_t i = 0; i < arrays.size() && i < 8; ++i) put_u32(b, 230 + 4 * i, arrays[i]);
}

// Fills the same 452-byte record for an array, again leaving the size word alone. Status and
// progress are worked out for the time now rather than read from stored fields, so two queries of
// an unchanged array can differ.
void FillArray(uint8_t* b, Machine& m, Port& p, const Array& a, int64_t now) {
  std::memset(b + 4, 0, 452 - 4);
  put_u8(b, 12, 1);
  put_u8(b, 13, uint32_t(a.cache));
  // An array that is part of another one reports 255 in both bytes instead of its own values, and
  // names its parent at byte 24.
  put_u8(b, 14, uint32_t(a.parent ? 255 : a.os1));
  put_u8(b, 15, uint32_t(a.parent ? 255 : a.os2));
  put_u64(b, 16, a.sectors);
  put_u32(b, 24, a.parent);
  put_str(b, 44, 100, a.name);
  put_u8(b, 144, uint32_t(a.type));
  put_u8(b, 145, uint32_t(a.stripe));
  // Limited to 64, which is both the room for ids and the number of bits in the member mask.
  put_u8(b, 146, uint32_t(std::min<size_t>(a.members.size(), 64)));
  put_u32(b, 148, m.ArrayStatus(p, a, now));
  put_u32(b, 152, m.BuildProgress(a, now));
  put_u32(b, 164, a.transformSource);
  put_u32(b, 168, a.transformDest);
  put_u32(b, 172, m.TransformProgress(p, a, now));
  put_u8(b, 180, uint32_t(a.sectorSize));
  // Bit i stands for member i being usable. With three members of which the second has failed,
  // bits 0 and 2 are set and the mask is 0x5.
  uint64_t mask = 0;
  for (size_t i = 0; i < a.members.size() && i < 64; ++i) {
    uint32_t id = a.members[i];
    Disk* d = m.FindDisk(p, id);
    // A member id may belong to a disk or to another array. A disk must be present and not failed;
    // an inner array counts as soon as it is found, whatever its own status.
    if ((d && d->present && !d->failed) || (!d && m.FindArray(p, id))) mask |= uint64_t(1) << i;
    // The id is written even for a member that is gone, so its place in the list and its clear
    // mask bit still match. Member 63 lands at byte 448 and ends the record exactly at 452.
    put_u32(b, 196 + 4 * i, id);
  }
  put_u64(b, 188, mask);
}

// Fills bytes 4 to 43 and leaves the size word to the caller. Both versions of the capabilities
// call use it, so a change here shows in both records.
void FillCapabilities(uint8_t* b, const Capabilities& c) {
  std::memset(b + 4, 0, 40);
  put_u8(b, 4, uint32_t(c.maxControllers));
  put_u8(b, 5, c.crossController ? 1 : 0);
  put_u8(b, 6, uint32_t(c.minStripe));
  put_u8(b, 7, uint32_t(c.maxStripe));
  put_u8(b, 10, uint32_t(c.maxNameLength));
  // Three flags packed into one byte: a port with the first two set and no sectorSize gives 0x2 |
  // 0x8 = 0xA.
  put_u8(b, 11, (c.noShutdownStateChange ? 0x2 : 0) | (c.safeRemoval ? 0x8 : 0) | (c.sectorSize ? 0x10 : 0));
  // Two parallel tables of up to fifteen entries, codes from byte 12 and member limits from byte
  // 28. Entry i of both describes the same type, and types beyond the fifteenth are not shown.
  for (size_t i = 0; i < c.types.size() && i < 15; ++i) {
    put_u8(b, 12 + i, uint32_t(c.types[i].code));
    put_u8(b, 28 + i, uint32_t(c.types[i].maxMembers));
  }
}

void FillEnclosureHead(uint8_t* b, const Enclosure& e) {
  put_u8(b, 0, e.Processor() ? 1 : 0);
  put_u8(b, 3, e.offline ? 1 : 0);
  put_padded(b, 4, 8, e.vendor);
  put_padded(b, 12, 16, e.product);
  // An enclosure that reports no revision leaves the field empty.
  if (!e.revision.empty()) put_padded(b, 28, 4, e.revision);
}

// Clears its own 40 bytes, since it is also used directly on a caller's record that nobody else
// has cleared.
void FillElement(uint8_t* b, const EnclosureElement& el) {
  std::memset(b, 0, 40);
  put_u8(b, 0, uint32_t(el.type));
  put_u8(b, 2, uint32_t(el.status));
  put_u32(b, 4, uint32_t(el.value));
  put_str(b, 8, 32, el.name);
}

// Capacity of a create request in sectors: interface levels from 2 on pass
// sectors, older levels the megabytes the user typed.
uint64_t RequestSectors(const Port& p, uint64_t value) {
  if (p.version >= 0x2000000) return value;
  // Multiplies before dividing to keep the fraction until the end: 500 megabytes become 500000000
  // / 512 = 976562 sectors, rounded down.
  return value * 1000000 / 512;
}

// A create request as this library reads it from one of the three record
// forms, with the raw fields kept for the journal. A count byte beyond the
// record's room makes the request unusable: the call fails rather than
// creating an array of fewer members than the caller listed.
struct DecodedRequest {
  // Holds at most as many members as the form has room for, even if the count byte says more.
  Machine::CreateRequest request;
  int form = 0;                // 1: 136 bytes, 2: 176 bytes, 3: 380 bytes
  int count = 0;               // the count byte as written
  // Kept apart from request.capacity, which may have been converted to sectors, so the journal
  // shows the number the caller passed.
  uint64_t capacityField = 0;  // the capacity field as written (forms 2, 3)
  // Create, Transform and MaxCapacity test this before they touch the machine.
  bool countFits = true;
};

// Reads any of the three forms and does not reject anything itself, so a bad request can still be
// journaled. The port matters only for form 2, whose capacity unit depends on the interface
// version; the other forms can be decoded before the session is opened.
DecodedRequest Decode(const uint8_t* b, int form, const Port* p) {
  DecodedRequest d;
  d.form = form;
  Machine::CreateRequest& r = d.request;
  // Offsets of the type byte, the name, the capacity and the ids, and the
  // member room of each form.
  size_t head = form == 3 ? 12 : 0;
  size_t name = form == 3 ? 16 : 4;
  // The ids close each record: 104 + 8 * 4 = 136, 112 + 16 * 4 = 176 and 124 + 64 * 4 = 380. In
  // forms 2 and 3 the eight bytes before them are the capacity.
  size_t ids = form == 3 ? 124 : form == 2 ? 112 : 104;
  int room = form == 3 ? 64 : form == 2 ? 16 : 8;
  if (form == 3) r.sectorSize = int(get_u8(b, 11));
  r.type = int(get_u8(b, head));
  d.count = int(get_u8(b, head + 1));
  r.blockByte = int(get_u8(b, head + 2));
  r.options = int(get_u8(b, head + 3));
  r.name = get_str(b, name, 100);
  if (form == 2) d.capacityField = get_u64(b, 104);
  if (form == 3) d.capacityField = get_u64(b, 116);
  // Form 3 passes its capacity through unconverted, and form 1 has no such field and ends up with
  // 0.
  r.capacity = form == 2 && p ? RequestSectors(*p, d.capacityField) : d.capacityField;
  // A form 2 request with count 20 clears countFits; its first 16 ids are still collected for the
  // journal, and the call fails later.
  d.countFits = d.count <= room;
  for (int i = 0; i < std::min(d.count, room); ++i) r.members.push_back(get_u32(b, ids + 4 * size_t(i)));
  return d;
}

// Every field as decoded: "type=3 count=3 block=0x7 options=0x8
// capacity=976562 sector=0 ids=0x10001,0x10002,0x10005 name=Data".
std::string RequestText(const DecodedRequest& d) {
  // Parts that the form does not have are left out. The name comes last because it is free text
  // and could contain spaces or equals signs.
  const Machine::CreateRequest& r = d.request;
  std::string s = "type=" + Dec(r.type) + " count=" + Dec(d.count) + " block=" + Hex(uint32_t(r.blockByte)) +
                  " options=" + Hex(uint32_t(r.options));
  if (d.form != 1) s += " capacity=" + std::to_string(d.capacityField);
  if (d.form == 3) s += " sector=" + Dec(r.sectorSize);
  s += " ids=";
  for (size_t i = 0; i < r.members.size(); ++i) s += (i ? "," : "") + Hex(r.members[i]);
  s += " name=" + r.name;
  return s;
}

// A std::string must not be built from a null pointer, so null gets a visible text of its own.
std::string PortPath(const char* path) { return path ? path : "(null)"; }

// Takes the digits after the first lower-case "scsi" and ignores whatever follows them, so
// \\.\scsi12: gives 12. A null path, no "scsi" or no digit right behind it gives -1.
int ParsePort(const char* path) {
  // "\\.\scsi%d:"
  if (!path) return -1;
  const char* s = std::strstr(path, "scsi");
  if (!s) return -1;
  s += 4;
  if (*s < '0' || *s > '9') return -1;
  int n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
  return n;
}

}  // namespace

extern "C" {

// Picks the port that the later calls work on. The failure settings are loaded before ZEM_BEGIN so
// that a failure can be aimed at this very call; such an injected failure returns before the
// session's port is touched.
int zem_dev_init(const char* devicePath, int newFlag) {
  zemdev::LoadEnvFailures();
  ZEM_BEGIN("zem_dev_init", 0, PortPath(devicePath), Dec(newFlag));
  auto& s = zemdev::GetSession();
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  s.port = ParsePort(devicePath);
  // Cleared before the file is opened: if a second init fails, the port chosen by the first one
  // must not remain in use.
  s.portValid = false;
  if (!zemdev::EnsureOpen(s)) return -1;
  // Holds the state file's lock while the port is looked up. Nothing is marked dirty, as choosing
  // a port changes the session and not the machine.
  StateChange change(s.file);
  s.portValid = s.file.machine().OurPort(s.port) != nullptr;
  return s.portValid ? 0 : -1;
}

// Hands out the oldest event and removes it. 0 means an event was delivered, 1 that the queue is
// empty, -1 that the call failed. Taking an event changes the machine, hence a Ctx although the
// name says get.
int zem_get_event(void* event44) {
  ZEM_BEGIN("zem_get_event", 0);
  Ctx c;
  if (!c.ok() || !event44) return -1;
  if (c.p->events.empty()) return 1;
  // Copied out first, because pop_front destroys the element that front refers to.
  Event e = c.p->events.front();
  c.p->events.pop_front();
  c.Dirty();
  // Brings the event to exactly 44 bytes, so the copy below neither reads past a shorter one nor
  // writes more than the caller's record holds.
  e.raw.resize(44);
  std::memcpy(event44, e.raw.data(), 44);
  return 0;
}

uint32_t zem_get_version(void) {
  ZEM_BEGIN_ID("zem_get_version", 0);
  ReadCtx c;
  return c.ok() ? c.p->version : 0;
}

// The caller announces the record by putting 44 in its first word; any other value fails and
// leaves the record as it was.
int zem_get_driver_capabilities(void* caps44) {
  ZEM_BEGIN("zem_get_driver_capabilities", 0);
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(caps44);
  if (!c.ok() || !b || get_u32(b, 0) != 44) return -1;
  FillCapabilities(b, c.p->caps);
  return 0;
}

int zem_get_driver_capabilities_v2(void* caps128) {
  ZEM_BEGIN("zem_get_driver_capabilities_v2", 0);
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(caps128);
  if (!c.ok() || !b || get_u32(b, 0) != 44) return -1;
  FillCapabilities(b, c.p->caps);
  // One byte per array type from byte 44 on, in the same order as the codes at byte 12, so index i
  // refers to the same type in all three tables.
  std::memset(b + 44, 0, 16);
  for (size_t i = 0; i < c.p->caps.types.size() && i < 15; ++i)
    put_u8(b, 44 + i, uint32_t(c.p->caps.types[i].cachePolicies));
  return 0;
}

// 0 is a valid answer, a port without controllers; -1 means that there is no port.
int zem_get_controller_count(void) {
  ZEM_BEGIN("zem_get_controller_count", 0);
  ReadCtx c;
  if (!c.ok()) return -1;
  return int(c.p->controllers.size());
}

// Shared by the three controller calls, which differ in the size they pass. The whole record of
// that size is cleared first, so fields the later code leaves out read as 0. A bad index or a
// missing port both arrive here as a null controller.
static int FillControllerHead(Call& c, int controller, uint8_t* b, size_t size) {
  Controller* k = c.GetController(controller);
  if (!k || !b) return -1;
  std::memset(b, 0, size);
  put_u8(b, 2, uint32_t(k->channels.size()));
  put_str(b, 4, 36, k->product);
  put_str(b, 40, 40, k->vendor);
  // The 80-byte record ends with the vendor text at 40 to 79; the fields from 81 on exist only in
  // the longer records.
  if (size >= 88) {
    put_u8(b, 81, uint32_t(k->pciBus));
    put_u8(b, 82, uint32_t(k->pciDevice));
    put_u8(b, 83, uint32_t(k->pciFunction));
    put_u32(b, 84, k->infoValid);
  }
  return 0;
}

int zem_get_controller_info(int controller, void* info) {
  ZEM_BEGIN("zem_get_controller_info", 0, Dec(controller));
  ReadCtx c;
  return FillControllerHead(c, controller, static_cast<uint8_t*>(info), 80);
}

int zem_get_controller_info_v2(int controller, void* info88) {
  ZEM_BEGIN("zem_get_controller_info_v2", 0, Dec(controller));
  ReadCtx c;
  return FillControllerHead(c, controller, static_cast<uint8_t*>(info88), 88);
}

// The 200-byte record: head and bus position come from FillControllerHead, which also checks the
// arguments, and the board, battery and sensor values are added after it. The head must be filled
// first, because it clears the whole record.
int zem_get_controller_info_v3(int controller, void* info) {
  ZEM_BEGIN("zem_get_controller_info_v3", 0, Dec(controller));
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(info);
  if (FillControllerHead(c, controller, b, 200) != 0) return -1;
  // The same index has just been accepted under the same lock, so this lookup cannot return null.
  Controller& k = *c.GetController(controller);
  put_str(b, 88, 32, k.iopModel);
  put_u32(b, 120, k.sdramBytes);
  put_u8(b, 124, uint32_t(k.batteryInstalled));
  put_u8(b, 125, uint32_t(k.batteryStatus));
  put_u16(b, 126, uint32_t(k.batteryVoltage));
  put_u32(b, 128, k.batteryBackupMinutes);
  put_u32(b, 132, k.firmwareVersion);
  put_str(b, 136, 32, k.serial);
  put_u8(b, 168, uint32_t(k.batteryMbStatus));
  put_u8(b, 169, uint32_t(k.batteryTemperature));
  put_u8(b, 170, uint32_t(k.cpuTemperature));
  put_u8(b, 171, uint32_t(k.boardTemperature));
  put_u16(b, 178, uint32_t(k.mv3p3));
  put_u16(b, 180, uint32_t(k.mv2p5));
  put_u16(b, 182, uint32_t(k.mv1p8));
  put_u16(b, 196, uint32_t(k.mv1p0));
  put_u16(b, 198, uint32_t(k.mv1p5));
  return 0;
}

// Ids of the present disks on one channel, in the order of the port's disk list. Needs a valid
// port; callers have that once GetController returned a controller.
static std::vector<uint32_t> ChannelDisks(Call& c, int controller, int channel) {
  std::vector<uint32_t> ids;
  for (auto& d : c.p->disks)
    if (d.present && d.controller == controller && d.channel == channel) ids.push_back(d.id);
  return ids;
}

// Has two id slots, at bytes 8 and 12. How they are filled depends on whether the devices of the
// channel are numbered.
int zem_get_channel_info(int controller, int channel, void* info) {
  ZEM_BEGIN("zem_get_channel_info", 0, Dec(controller), Dec(channel));
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(info);
  Controller* k = c.GetController(controller);
  if (!k || !b || channel < 0 || size_t(channel) >= k->channels.size()) return -1;
  std::memset(b, 0, 16);
  // Without numbering the slot is the device number: a lone device 1 goes to byte 12 and byte 8
  // stays 0, so the caller can tell which position is taken.
  if (!k->channels[size_t(channel)].numbered) {
    for (auto& d : c.p->disks)
      if (d.present && d.controller == controller && d.channel == channel && (d.device == 0 || d.device == 1))
        put_u32(b, 8 + 4 * size_t(d.device), d.id);
  } else {
    // On a numbered channel the slots are filled from the front in list order, and a third disk
    // does not appear; zem_get_channel_info_v2 has room for more.
    auto ids = ChannelDisks(c, controller, channel);
    for (size_t i = 0; i < ids.size() && i < 2; ++i) put_u32(b, 8 + 4 * i, ids[i]);
  }
  return 0;
}

int zem_get_channel_info_v2(int controller, int channel, void* info68) {
  ZEM_BEGIN("zem_get_channel_info_v2", 0, Dec(controller), Dec(channel));
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(info68);
  Controller* k = c.GetController(controller);
  if (!k || !b || channel < 0 || size_t(channel) >= k->channels.size()) return -1;
  std::memset(b, 0, 68);
  auto ids = ChannelDisks(c, controller, channel);
  // Fifteen ids from byte 8 on fill the record to its end, 8 + 15 * 4 = 68. They are packed in
  // list order for both kinds of channel.
  for (size_t i = 0; i < ids.size() && i < 15; ++i) put_u32(b, 8 + 4 * i, ids[i]);
  return 0;
}

// Lists what appears as a drive of its own: outer arrays first, then present legacy disks. The
// result is the number of ids written, not the total, so a result equal to capacity may mean that
// there are more. A null list is accepted with capacity 0.
int zem_get_logical_devices(uint32_t* ids, int capacity) {
  ZEM_BEGIN("zem_get_logical_devices", 0, Dec(capacity));
  ReadCtx c;
  if (!c.ok() || capacity < 0 || (!ids && capacity > 0)) return -1;
  std::vector<uint32_t> all;
  for (auto& a : c.p->arrays)
    if (!a.parent) all.push_back(a.id);
  for (auto& d : c.p->disks)
    if (d.present && d.legacy) all.push_back(d.id);
  int n = std::min<int>(capacity, int(all.size()));
  for (int i = 0; i < n; ++i) ids[i] = all[size_t(i)];
  return n;
}

// Lists the present disks, failed ones included, under the same rules for capacity and the null
// list as zem_get_logical_devices.
int zem_get_physical_devices(uint32_t* ids, int capacity) {
  ZEM_BEGIN("zem_get_physical_devices", 0, Dec(capacity));
  ReadCtx c;
  if (!c.ok() || capacity < 0 || (!ids && capacity > 0)) return -1;
  int n = 0;
  for (auto& d : c.p->disks)
    if (d.present && n < capacity) ids[n++] = d.id;
  return n;
}

// One call for both kinds of device: the id is looked up among the disks first and then among the
// arrays, and byte 12 of the answer says which it was. The caller must have put 452 in the first
// word.
int zem_get_device_info_v4(uint32_t id, void* info452) {
  ZEM_BEGIN("zem_get_device_info_v4", id, Hex(id));
  ReadCtx c;
  auto* b = static_cast<uint8_t*>(info452);
  if (!c.ok() || !b || get_u32(b, 0) != 452) return -1;
  if (Disk* d = c.m->FindDisk(*c.p, id)) {
    FillDisk(b, *c.m, *c.p, *d);
    return 0;
  }
  if (Array* a = c.m->FindArray(*c.p, id)) {
    FillArray(b, *c.m, *c.p, *a, c.now);
    return 0;
  }
  return -1;
}

int zem_get_enclosure_count(int controller) {
  ZEM_BEGIN("zem_get_enclosure_count", 0, Dec(controller));
  ReadCtx c;
  Controller* k = c.GetController(controller);
  // -1 for a controller that does not support enclosures, as opposed to 0 for one that does but
  // has none attached.
  if (!k || !k->enclosureSupport) return -1;
  return int(k->enclosures.size());
}

// The enclosure asked for, with the caller's record of size bytes cleared
// and its 36-byte head filled; null (the record untouched) when there is no
// such enclosure or no record.
static Enclosure* EnclosureRecord(Call& c, int controller, int enclosure, void* info, size_t size) {
  Enclosure* e = c.GetEnclosure(controller, enclosure);
  auto* b = static_cast<uint8_t*>(info);
  if (!e || !b) return nullptr;
  // Cleared before the head is filled; callers add their own fields from byte 36 on afterwards.
  std::memset(b, 0, size);
  FillEnclosureHead(b, *e);
  return e;
}

int zem_get_enclosure_info(int controller, int enclosure, void* info) {
  ZEM_BEGIN("zem_get_enclosure_info", 0, Dec(controller), Dec(enclosure));
  ReadCtx c;
  return EnclosureRecord(c, controller, enclosure, info, 36) ? 0 : -1;
}

// The head followed by up to 80 elements of 40 bytes: 36 + 80 * 40 = 3236. Slots past the last
// element stay zero from the clearing in EnclosureRecord.
int zem_get_enclosure_info_v2(int controller, int enclosure, void* info3236) {
  ZEM_BEGIN("zem_get_enclosure_info_v2", 0, Dec(controller), Dec(enclosure));
  ReadCtx c;
  Enclosure* e = EnclosureRecord(c, controller, enclosure, info3236, 3236);
  if (!e) return -1;
  auto* b = static_cast<uint8_t*>(info3236);
  for (size_t i = 0; i < e->elements.size() && i < 80; ++i) FillElement(b + 36 + 40 * i, e->elements[i]);
  return 0;
}

int zem_get_enclosure_info_v3(int controller, int enclosure, void* info) {
  ZEM_BEGIN("zem_get_enclosure_info_v3", 0, Dec(controller), Dec(enclosure));
  ReadCtx c;
  Enclosure* e = EnclosureRecord(c, controller, enclosure, info, 44);
  if (!e) return -1;
  // A full word at byte 36 here, whereas zem_get_enclosure_info_v4 writes the address as a single
  // byte and adds the element count at 40.
  put_u32(info, 36, uint32_t(e->i2cAddress));
  return 0;
}

int zem_get_enclosure_info_v4(int controller, int enclosure, void* info) {
  ZEM_BEGIN("zem_get_enclosure_info_v4", 0, Dec(controller), Dec(enclosure));
  ReadCtx c;
  Enclosure* e = EnclosureRecord(c, controller, enclosure, info, 44);
  if (!e) return -1;
  put_u8(info, 36, uint32_t(e->i2cAddress));
  put_u32(info, 40, uint32_t(e->reportedElements >= 0 ? e->reportedElements : int64_t(e->elements.size())));
  return 0;
}

int zem_get_enclosure_element_info(int controller, int enclosure, int element, void* info) {
  ZEM_BEGIN("zem_get_enclosure_element_info", 0, Dec(controller), Dec(enclosure), Dec(element));
  ReadCtx c;
  Enclosure* e = c.GetEnclosure(controller, enclosure);
  if (!e || !info || element < 0 || size_t(element) >= e->elements.size()) return -1;
  FillElement(static_cast<uint8_t*>(info), e->elements[size_t(element)]);
  return 0;
}

// Common end of the three create calls. Returns the new array's id or 0 for a refusal; the reason
// text from the machine is not passed on. recordable is true only for the v3 call, and the mark is
// set only if the port keeps such records.
static uint32_t Create(Ctx& c, const DecodedRequest& d, bool recordable = false) {
  if (!d.countFits) return 0;
  std::string why;
  uint32_t id = c.m->CreateArray(*c.p, d.request, c.now, &why);
  if (id && recordable && c.p->recordCreatedArrays) {
    if (Array* a = c.m->FindArray(*c.p, id)) a->configRecord = true;
  }
  if (id) c.Dirty();
  return id;
}

// The request is decoded ahead of ZEM_BEGIN because its text goes into the journal. A null request
// therefore returns 0 without an entry.
uint32_t zem_create_array(const void* params) {
  if (!params) return 0;
  auto d = Decode(static_cast<const uint8_t*>(params), 1, nullptr);
  ZEM_BEGIN_ID("zem_create_array", 0, RequestText(d));
  Ctx c;
  if (!c.ok()) return 0;
  return Create(c, d);
}

uint32_t zem_create_array_v2(const void* params) {
  if (!params) return 0;
  // Opened before decoding, unlike in the other two create calls: the unit of the capacity in this
  // form depends on the port's version. A call without a port thus returns before it reaches the
  // journal.
  Ctx c;
  if (!c.ok()) return 0;
  auto d = Decode(static_cast<const uint8_t*>(params), 2, c.p);
  ZEM_BEGIN_ID("zem_create_array_v2", 0, RequestText(d));
  return Create(c, d);
}

uint32_t zem_create_array_v3(const void* params380) {
  auto* b = static_cast<const uint8_t*>(params380);
  if (!b) return 0;
  auto d = Decode(b, 3, nullptr);
  ZEM_BEGIN_ID("zem_create_array_v3", 0, RequestText(d));
  // Checked after the journal, so a request with another size word is still recorded before it is
  // refused.
  if (get_u32(b, 0) != 380) return 0;
  Ctx c;
  if (!c.ok()) return 0;
  return Create(c, d, true);
}

// The counterpart of Create for changing an existing array: returns the id that CreateTransform
// gives, or 0, and saves only in the first case.
static uint32_t Transform(Ctx& c, uint32_t source, const DecodedRequest& d) {
  if (!d.countFits) return 0;
  std::string why;
  uint32_t id = c.m->CreateTransform(*c.p, source, d.request, c.now, &why);
  if (id) c.Dirty();
  return id;
}

uint32_t zem_create_transform(uint32_t sourceId, const void* params) {
  if (!params) return 0;
  // As in zem_create_array_v2, the port is needed to convert the capacity, so the session is
  // opened before the request is decoded.
  Ctx c;
  if (!c.ok()) return 0;
  auto d = Decode(static_cast<const uint8_t*>(params), 2, c.p);
  ZEM_BEGIN_ID("zem_create_transform", sourceId, Hex(sourceId), RequestText(d));
  return Transform(c, sourceId, d);
}

uint32_t zem_create_transform_v2(uint32_t sourceId, const void* params380) {
  auto* b = static_cast<const uint8_t*>(params380);
  if (!b) return 0;
  auto d = Decode(b, 3, nullptr);
  ZEM_BEGIN_ID("zem_create_transform_v2", sourceId, Hex(sourceId), RequestText(d));
  if (get_u32(b, 0) != 380) return 0;
  Ctx c;
  if (!c.ok()) return 0;
  return Transform(c, sourceId, d);
}

// Asks what a request could hold without carrying it out, so nothing is marked dirty. If the count
// does not fit, *capacity is left alone.
static int MaxCapacity(Ctx& c, uint32_t sourceId, const DecodedRequest& d, uint64_t* capacity) {
  if (!d.countFits) return -1;
  std::string why;
  return c.m->CalcMaxCapacity(*c.p, sourceId, d.request, capacity, &why);
}

int zem_calc_max_array_capacity(uint32_t sourceId, const void* params, uint64_t* capacity) {
  if (!params || !capacity) return -1;
  Ctx c;
  if (!c.ok()) return -1;
  auto d = Decode(static_cast<const uint8_t*>(params), 2, c.p);
  ZEM_BEGIN("zem_calc_max_array_capacity", sourceId, Hex(sourceId), RequestText(d));
  return MaxCapacity(c, sourceId, d, capacity);
}

int zem_calc_max_array_capacity_v2(uint32_t sourceId, const void* params380, uint64_t* capacity) {
  auto* b = static_cast<const uint8_t*>(params380);
  if (!b || !capacity) return -1;
  auto d = Decode(b, 3, nullptr);
  ZEM_BEGIN("zem_calc_max_array_capacity_v2", sourceId, Hex(sourceId), RequestText(d));
  if (get_u32(b, 0) != 380) return -1;
  Ctx c;
  if (!c.ok()) return -1;
  return MaxCapacity(c, sourceId, d, capacity);
}

int zem_delete_array(uint32_t arrayId, int flag) {
  ZEM_BEGIN("zem_delete_array", arrayId, Hex(arrayId), Dec(flag));
  return Changed([&](Ctx& c) { return c.m->DeleteArray(*c.p, arrayId); });
}

int zem_add_disk_to_array(uint32_t arrayId, uint32_t diskId) {
  ZEM_BEGIN("zem_add_disk_to_array", arrayId, Hex(arrayId), Hex(diskId));
  {
    // ZEM_BEGIN has already tried the array's id; this second try uses the disk's id, so when both
    // are aimed at, the array's failure wins.
    int injected;  // a failure may also be aimed at the disk
    if (zemdev::Injected("zem_add_disk_to_array", diskId, &injected)) return injected;
  }
  return Changed([&](Ctx& c) { return c.m->AddDiskToArray(*c.p, arrayId, diskId, c.now); });
}

int zem_add_spare_disk(uint32_t diskId) {
  ZEM_BEGIN("zem_add_spare_disk", diskId, Hex(diskId));
  return Changed([&](Ctx& c) { return c.m->AddSpare(*c.p, diskId); });
}

int zem_remove_spare_disk(uint32_t diskId) {
  ZEM_BEGIN("zem_remove_spare_disk", diskId, Hex(diskId));
  return Changed([&](Ctx& c) { return c.m->RemoveSpare(*c.p, diskId); });
}

int zem_set_array_state(uint32_t arrayId, int stateCode) {
  ZEM_BEGIN("zem_set_array_state", arrayId, Hex(arrayId), Dec(stateCode));
  return Changed([&](Ctx& c) { return c.m->SetArrayState(*c.p, arrayId, stateCode, c.now); });
}

// ArrayInfoUpdate: byte 0 flag bits (bit 0: new name), name from byte 4 (100 bytes).
int zem_set_array_info(uint32_t arrayId, const void* update) {
  auto* b = static_cast<const uint8_t*>(update);
  // Both texts are prepared before the null test further down, so they must cope with a null
  // record themselves.
  std::string flags = b ? Dec(get_u8(b, 0)) : "0";
  std::string name = b && (get_u8(b, 0) & 1) ? get_str(b, 4, 100) : "";
  ZEM_BEGIN("zem_set_array_info", arrayId, Hex(arrayId), flags, name);
  Ctx c;
  if (!c.ok() || !b) return -1;
  // Without bit 0 there is nothing to change, and the call merely tells whether the array exists.
  if (!(get_u8(b, 0) & 1)) return c.m->FindArray(*c.p, arrayId) ? 0 : -1;
  int r = c.m->RenameArray(*c.p, arrayId, name);
  if (r == 0) c.Dirty();
  return r;
}

// DeviceInfoUpdateV2 (64 bytes): word 0 the mask of the settings that change
// (2 TCQ, 4 NCQ, 8 write cache, 16 read ahead), bytes 5 to 8 their new
// states. Device 0 with mask 0 silences the controllers' alarm.
int zem_set_device_info_v2(uint32_t deviceId, const void* update) {
  auto* b = static_cast<const uint8_t*>(update);
  uint32_t mask = b ? get_u32(b, 0) : 0;
  ZEM_BEGIN("zem_set_device_info_v2", deviceId, Hex(deviceId), Dec(mask));
  Ctx c;
  if (!c.ok() || !b) return -1;
  // Must come before the mask test, which refuses a mask of 0. The alarm is silenced on all
  // controllers of the port, not on a chosen one.
  if (deviceId == 0 && mask == 0) {
    for (auto& k : c.p->controllers) k.alarmMuted = true;
    c.Dirty();
    return 0;
  }
  // Refuses an empty mask and any bit outside the four settings: 0x28 fails because of 0x20,
  // although 8 alone would be accepted.
  if (!mask || (mask & ~uint32_t(2 | 4 | 8 | 16))) return -1;
  static const struct { uint32_t bit; size_t byte; } kSwitches[] = {{2, 5}, {4, 6}, {8, 7}, {16, 8}};
  // Settings are first tried on a copy of the machine. If mask 12 has its NCQ part accepted and
  // its write cache part refused, the call fails and the real disk keeps both old settings.
  Machine trial = *c.m;  // all or nothing
  // The port has to be looked up again inside the copy; c.p points into the real machine, and
  // using it here would defeat the trial.
  Port* tp = trial.OurPort(c.p->number);
  for (auto& s : kSwitches)
    if (mask & s.bit)
      if (trial.SetDiskFeature(*tp, deviceId, int(s.bit), int(get_u8(b, s.byte))) != 0) return -1;
  // Repeats the same steps in the same order on the same starting state, so the results that the
  // trial has already tested are not tested again.
  for (auto& s : kSwitches)
    if (mask & s.bit) c.m->SetDiskFeature(*c.p, deviceId, int(s.bit), int(get_u8(b, s.byte)));
  c.Dirty();
  return 0;
}

// VdevInfo (5 bytes): {1, 2, 1, 0, policy} sets an array's cache policy,
// {0, 5, 1, 0, on} a disk's locate light.
int zem_set_vdev_info(uint32_t arrayId, const void* info) {
  auto* b = static_cast<const uint8_t*>(info);
  std::string text = b ? Dec(get_u8(b, 0)) + " " + Dec(get_u8(b, 1)) + " " + Dec(get_u8(b, 4)) : "";
  ZEM_BEGIN("zem_set_vdev_info", arrayId, Hex(arrayId), text);
  Ctx c;
  if (!c.ok() || !b) return -1;
  // Bytes 0 and 1 together choose the command; bytes 2 and 3 are not looked at. A pair that
  // matches neither case ends at the final -1.
  if (get_u8(b, 0) == 1 && get_u8(b, 1) == 2) {
    int r = c.m->SetCachePolicy(*c.p, arrayId, int(get_u8(b, 4)));
    if (r == 0) c.Dirty();
    return r;
  }
  if (get_u8(b, 0) == 0 && get_u8(b, 1) == 5) {
    // In this command the id in arrayId names a disk. The lookup is needed before the light can be
    // set, and any value other than 0 turns it on.
    Disk* d = c.m->FindDisk(*c.p, arrayId);
    if (!d) return -1;
    d->locateLed = get_u8(b, 4) != 0;
    c.Dirty();
    return 0;
  }
  return -1;
}

// Joins at most 256 ids with blanks for the journal; a null list gives an empty text.
static std::string Ids(int count, const uint32_t* ids) {
  std::string s;
  for (int i = 0; ids && i < count && i < 256; ++i) s += (i ? " " : "") + Hex(ids[i]);
  return s;
}

// Takes the count as the caller wrote it and the number of ids really used separately. For a count
// word of 0x102 with two ids the entry starts with 258 and then lists two.
static std::string IdList(long long count, int n, const uint32_t* ids) {
  std::string s = Dec(count);
  if (n > 0 && ids) s += " " + Ids(n, ids);
  return s;
}

// Initialises all listed disks or none. An injected failure is matched against the first id of the
// list, or 0 if the list is empty.
int zem_init_disks(int count, const uint32_t* ids) {
  ZEM_BEGIN("zem_init_disks", count > 0 && ids ? ids[0] : 0, IdList(count, count, ids));
  Ctx c;
  if (!c.ok() || count <= 0 || !ids) return -1;
  // The whole list is played through on a copy first. Since the copy keeps the effect of the
  // earlier entries, a disk listed twice is judged the way it would be in the real run.
  Machine trial = *c.m;
  Port* tp = trial.OurPort(c.p->number);
  for (int i = 0; i < count; ++i)
    if (trial.InitDisk(*tp, ids[i]) != 0) return -1;
  for (int i = 0; i < count; ++i) c.m->InitDisk(*c.p, ids[i]);
  c.Dirty();
  return 0;
}

int zem_remove_devices(uint32_t countWord, const uint32_t* ids) {
  // Only the low byte is the count: 0x102 means two devices. The journal still gets the full word.
  int count = int(countWord & 0xFF);
  ZEM_BEGIN("zem_remove_devices", count > 0 && ids ? ids[0] : 0, IdList(countWord, count, ids));
  Ctx c;
  if (!c.ok() || (count > 0 && !ids)) return -1;
  // Devices before the first refusal stay removed, as on a real controller.
  for (int i = 0; i < count; ++i) {
    // The result is the position of the refused device counted from 1: if the second of three is
    // refused, the call returns 2 and the third is not tried.
    if (c.m->RemoveDevice(*c.p, ids[i]) != 0) return i + 1;
    // Marked inside the loop, so devices removed before a refusal are saved although the call does
    // not return 0.
    c.Dirty();
  }
  return 0;
}

int zem_query_remove(int count, const uint32_t* ids) {
  int n = count & 0xFF;
  ZEM_BEGIN("zem_query_remove", n > 0 && ids ? ids[0] : 0, IdList(count, n, ids));
  Ctx c;
  if (!c.ok() || (n > 0 && !ids)) return -1;
  // Passes the answer of the machine's own check through unchanged. Nothing is removed and nothing
  // is marked dirty.
  return c.m->QueryRemove(*c.p, std::vector<uint32_t>(ids, ids + n));
}

int zem_rescan_devices(void) {
  ZEM_BEGIN("zem_rescan_devices", 0);
  // Opening the Ctx already does the work: it brings the machine up to the present and saves it if
  // that changed anything.
  Ctx c;
  return c.ok() ? 0 : -1;
}

int zem_reenumerate_device(uint32_t deviceId) {
  ZEM_BEGIN("zem_reenumerate_device", deviceId, Hex(deviceId));
  Ctx c;
  if (!c.ok()) return -1;
  // Tells whether the id belongs to a disk or an array of this port; the machine is not changed.
  return c.m->FindDisk(*c.p, deviceId) || c.m->FindArray(*c.p, deviceId) ? 0 : -1;
}

// ATA identify strings: two characters per word, the first in the high byte.
static void PutAtaString(uint8_t* data, int word, int words, const std::string& text) {
  for (int i = 0; i < 2 * words; ++i) {
    char ch = size_t(i) < text.size() ? text[size_t(i)] : ' ';
    // i ^ 1 swaps the places within each pair: of "AB" the A goes to byte 1 and the B to byte 0.
    // Text longer than the field is cut off, and shorter text is filled up with blanks.
    data[2 * word + (i ^ 1)] = uint8_t(ch);
  }
}

// Sets the last byte so that all 512 add up to 0 modulo 256: if the first 511 add up to 0x10, it
// becomes 0xF0. Must run after the last change to the sector.
static void Checksum(uint8_t* sector) {
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = uint8_t(sum + sector[i]);
  sector[511] = uint8_t(-sum);
}

// AtaPassThroughRecord (544 bytes): disk id at 0, the task-file registers
// features 4, count 5, LBA low 6, mid 7, high 8, device 9, command 10, the
// protocol at 11 (0 no data, 1 data in), the sectors at 12, and the 512 data
// bytes of a data-in command from 32. A command without data may come with
// its 32-byte head alone: nothing is written past byte 31 then, and a
// data-in command answers only when it asks for one sector with protocol 1.
// SCSI disks answer no ATA command; packet devices answer IDENTIFY PACKET
// DEVICE and refuse IDENTIFY DEVICE, as hard disks do the other way round.
namespace {

std::string Hex8(uint32_t v) {
  // Two digits and the closing zero. The fixed width matters because the result is also part of
  // the names under which failures are aimed, such as #4D.
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// Returns "-" for no bytes, so the result is never empty; zem_scsi_passthrough relies on that when
// it decides whether there is a data column.
std::string HexBytes(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s.empty() ? "-" : s;
}

// Builds the 512-byte identify sector from the disk's fields. Word n lies at byte 2 * n. Packet
// devices get the strings and word 0 but no sector counts or SMART words.
void PutIdentify(uint8_t* data, const Disk& d, bool packet) {
  std::memset(data, 0, 512);
  PutAtaString(data, 10, 10, d.serial);
  PutAtaString(data, 23, 4, d.firmware);
  PutAtaString(data, 27, 20, d.model);
  if (packet) {
    put_u16(data, 2 * 0, 0x8580);  // ATAPI, CD-ROM, removable
  } else {
    put_u16(data, 2 * 0, 0x0040);
    uint64_t lba = d.sectors;
    // Words 60 and 61 hold a 28-bit count and stop at 0xFFFFFFF, so a disk of 0x10000000 sectors
    // shows 0xFFFF and 0x0FFF here. Its full size stands from word 100 on.
    put_u16(data, 2 * 60, uint32_t(lba > 0xFFFFFFF ? 0xFFFFFFF : lba) & 0xFFFF);
    put_u16(data, 2 * 61, uint32_t((lba > 0xFFFFFFF ? 0xFFFFFFF : lba) >> 16));
    put_u16(data, 2 * 82, d.smartSupported ? 0x0001 : 0);
    put_u16(data, 2 * 83, 0x4000 | 0x0400);
    put_u16(data, 2 * 85, d.smartEnabled ? 0x0001 : 0);
    put_u16(data, 2 * 86, 0x0400);
    put_u16(data, 2 * 87, 0x4000);
    put_u64(data, 2 * 100, lba);
  }
  // Words given for this disk are applied last so that they override the generated ones. Indexes
  // outside the sector's 256 words are skipped.
  for (auto& [word, value] : d.identifyWords)
    if (word >= 0 && word < 256) put_u16(data, 2 * size_t(word), value);
}

}  // namespace

// Runs one ATA command against a disk. The registers are journaled first, then failures are tried,
// then the disk and the command are checked. Identify and the SMART data commands write from byte
// 32 on, while the status command answers in the register bytes of the head.
int zem_ide_pass_through(void* record) {
  auto* b = static_cast<uint8_t*>(record);
  uint32_t id = b ? get_u32(b, 0) : 0;
  uint32_t command = b ? get_u8(b, 10) : 0;
  if (b) {
    zemdev::Journal("zem_ide_pass_through",
                    {Hex(id), Hex8(get_u8(b, 4)), Hex8(get_u8(b, 5)), Hex8(get_u8(b, 6)), Hex8(get_u8(b, 7)),
                     Hex8(get_u8(b, 8)), Hex8(get_u8(b, 9)), Hex8(command), Hex8(get_u8(b, 11)), Hex8(get_u8(b, 12))});
  } else {
    zemdev::Journal("zem_ide_pass_through", {"-"});
  }
  int injected;
  if (zemdev::Injected("zem_ide_pass_through", id, &injected)) return injected;
  // Lets a failure be aimed at a single command, for example zem_ide_pass_through#EC. The failure
  // for the whole call is tried before it.
  std::string byCommand = "zem_ide_pass_through#" + Hex8(command);
  if (zemdev::Injected(byCommand.c_str(), id, &injected)) return injected;
  Ctx c;
  if (!c.ok() || !b) return -1;
  Disk* d = c.m->FindDisk(*c.p, id);
  // SCSI disks are turned away here; zem_scsi_passthrough makes the opposite test on the same
  // flag.
  if (!d || !d->present || d->failed || (d->locationFlags & kDiskScsi)) return -1;
  uint32_t feature = get_u8(b, 4);
  // The commands that need the 512-byte data area. SMART enable, disable and status are not among
  // them and therefore work with the short record.
  bool dataIn = command == 0xEC || command == 0xA1 || (command == 0xB0 && (feature == 0xD0 || feature == 0xD1));
  if (dataIn && (get_u8(b, 11) != 1 || get_u8(b, 12) != 1)) return -1;
  uint8_t* data = b + 32;
  if (command == 0xEC || command == 0xA1) {  // IDENTIFY DEVICE, IDENTIFY PACKET DEVICE
    bool packet = command == 0xA1;
    // Device type 1 answers 0xEC and other types answer 0xA1. For type 1 with 0xA1, packet is true
    // and the right side false, so the command is refused.
    if (packet != (d->deviceType != 1)) return -1;
    PutIdentify(data, *d, packet);
    return 0;
  }
  // What remains must be a SMART command, which ATA marks with 0x4F and 0xC2 in the LBA mid and
  // high registers.
  if (command != 0xB0 || get_u8(b, 7) != 0x4F || get_u8(b, 8) != 0xC2 || !d->smartSupported) return -1;
  switch (feature) {
    case 0xD8:  // ENABLE OPERATIONS
    case 0xD9:  // DISABLE OPERATIONS
      // Unlike the other SMART functions these two work while SMART is off; otherwise it could not
      // be turned on again.
      d->smartEnabled = feature == 0xD8;
      c.Dirty();
      return 0;
    case 0xDA:  // RETURN STATUS
      if (!d->smartEnabled) return -1;
      // The verdict is given by the two registers: 0x4F and 0xC2 come back unchanged for a disk
      // within its limits, 0xF4 and 0x2C when a threshold is exceeded.
      put_u8(b, 7, d->SmartExceeded() ? 0xF4 : 0x4F);
      put_u8(b, 8, d->SmartExceeded() ? 0x2C : 0xC2);
      return 0;
    case 0xD0:  // READ DATA
    case 0xD1:  // READ ATTRIBUTE THRESHOLDS
      if (!d->smartEnabled) return -1;
      std::memset(data, 0, 512);
      put_u16(data, 0, 0x0010);
      // Both sectors use 12-byte entries from byte 2 in the same order, so values and thresholds
      // can be matched. Thirty entries end at byte 362, just where the status byte of the data
      // sector follows.
      for (size_t i = 0; i < d->smart.size() && i < 30; ++i) {
        const SmartAttribute& a = d->smart[i];
        uint8_t* e = data + 2 + 12 * i;
        put_u8(e, 0, uint32_t(a.id));
        if (feature == 0xD0) {
          put_u16(e, 1, uint32_t(a.flags));
          put_u8(e, 3, uint32_t(a.current));
          put_u8(e, 4, uint32_t(a.worst));
          // The raw value takes six bytes, lowest first: 0x1234 is stored as 34 12 00 00 00 00.
          for (int k = 0; k < 6; ++k) e[5 + k] = uint8_t(a.raw >> (8 * k));
        } else {
          put_u8(e, 1, uint32_t(a.threshold));
        }
      }
      if (feature == 0xD0) {
        put_u8(data, 362, 0x82);  // off-line data collection completed
        put_u16(data, 367, 0x0003);
      }
      // Comes after all other writes, because the last byte depends on every one before it.
      Checksum(data);
      return 0;
    default:
      return -1;
  }
}

namespace {

// The pages a disk offers when its own list is empty. Some have no case in LogPage and answer with
// a header alone.
const int kDefaultLogPages[] = {0x00, 0x02, 0x03, 0x05, 0x06, 0x07, 0x0D, 0x0E, 0x10, 0x2F, 0x37, 0x3E};

// Appends a number highest byte first, as SCSI data is laid out: 0x1234 in four bytes becomes 00
// 00 12 34.
void PutBe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// One log parameter: a two-byte code, a control byte, a length byte and the value. Code 4 with
// value 211 in four bytes gives 00 04 00 04 00 00 00 D3.
void LogParam(std::vector<uint8_t>& page, int code, uint64_t value, int length) {
  PutBe(page, uint64_t(code), 2);
  page.push_back(0x00);
  page.push_back(uint8_t(length));
  PutBe(page, value, length);
}

// A log page as the disk answers LOG SENSE; false when it has no such page.
bool LogPage(const Disk& d, int code, std::vector<uint8_t>* out) {
  std::vector<int> pages = d.logPages;
  if (pages.empty()) pages.assign(std::begin(kDefaultLogPages), std::end(kDefaultLogPages));
  if (std::find(pages.begin(), pages.end(), code) == pages.end()) return false;
  // Stored values are keyed by page and parameter together, so parameter 3 of page 0x05 is found
  // under 0x503. A value that was not stored reads as 0.
  auto value = [&](int param) {
    auto it = d.logValues.find(code << 8 | param);
    return it == d.logValues.end() ? uint64_t(0) : it->second;
  };
  std::vector<uint8_t> p;
  switch (code) {
    case 0x00:
      // Page 0 is the list of supported pages, one byte each, taken from the same list that
      // decided whether the page exists.
      for (int c : pages) p.push_back(uint8_t(c));
      break;
    case 0x02:
    case 0x03:
    case 0x05:
      for (int param = 0; param <= 6; ++param) LogParam(p, param, value(param), 8);
      break;
    case 0x06:
      LogParam(p, 0, value(0), 8);
      break;
    case 0x0D:
      LogParam(p, 0, uint64_t(d.scsiTemperature & 0xFF), 2);
      LogParam(p, 1, uint64_t(d.scsiReferenceTemperature & 0xFF), 2);
      break;
    case 0x0E:
      LogParam(p, 1, 0x32303035ull << 16 | 0x3132, 6);  // year 2005, week 12
      LogParam(p, 3, 50000, 4);
      // A stored 0 cannot be told from a missing value here, so both give the default of 211. Page
      // 0x3E treats its parameter 8 the same way.
      LogParam(p, 4, value(4) ? value(4) : 211, 4);
      break;
    case 0x10:
      LogParam(p, 1, 0, 16);
      break;
    case 0x2F: {
      PutBe(p, 0, 2);
      p.push_back(0x00);
      p.push_back(3);
      p.push_back(uint8_t(d.ieAsc));
      p.push_back(uint8_t(d.ieAscq));
      p.push_back(uint8_t(d.scsiTemperature));
      break;
    }
    case 0x37:
      for (int param = 0; param <= 4; ++param) LogParam(p, param, value(param), 8);
      break;
    case 0x3E:
      LogParam(p, 0, d.powerOnMinutes, 4);
      LogParam(p, 8, value(8) ? value(8) : 1440, 4);
      break;
    default:
      break;  // pages without parameters
  }
  // The header is written after the body because it carries the body's length. Page 0x06 has one
  // parameter of 4 + 8 bytes, so its length field is 12.
  out->clear();
  out->push_back(uint8_t(code));
  out->push_back(0);
  PutBe(*out, p.size(), 2);
  out->insert(out->end(), p.begin(), p.end());
  return true;
}

// The informational-exceptions control mode page (1Ch) after its header.
std::vector<uint8_t> IePage(const Disk& d) {
  // Twelve bytes in all; the 0x0A in the second byte counts the ten that follow it: the two stored
  // settings and two four-byte numbers.
  std::vector<uint8_t> page = {0x1C, 0x0A, uint8_t(d.ieFlags), uint8_t(d.ieMrie)};
  PutBe(page, 6000, 4);  // interval timer
  PutBe(page, 0, 4);     // report count
  return page;
}

}  // namespace

// SCSI pass-through: request = 28-byte header {disk id, direction at 4
// (1 data in, 2 data out), CDB length at 7, CDB at 8, transfer length at 24},
// followed for data out by the data. Data in: the reply is an 8-byte head
// (byte 0 the SCSI status, bytes 4-7 the length returned) and the data. Data
// out: the reply is the 8-byte status head. The call fails (-1) for disks
// that are not SCSI disks or for a malformed request; a command the disk
// refuses answers CHECK CONDITION (2). MODE SELECT is refused, as drives
// do, when the page-format bit is clear, the mode data length is not 0 or
// a page has PS set. A disk's rawReplies and refused (machine.h) stand in
// for what its generated pages would say.
// Journal: id, direction, the CDB in hex, the transfer length and, for data
// out, the data in hex. A failure may be aimed at one operation code, as
// zem_scsi_passthrough#4D.
int zem_scsi_passthrough(void* request, int requestLength, void* reply, int replyLength) {
  auto* q = static_cast<uint8_t*>(request);
  auto* r = static_cast<uint8_t*>(reply);
  // Without a complete 28-byte header nothing is read from the request: the id counts as 0, the
  // journal gets "-", and the call fails later.
  bool framed = q && requestLength >= 28;
  uint32_t id = framed ? get_u32(q, 0) : 0;
  if (framed) {
    // The CDB field runs from byte 8 to 23, so no more than 16 bytes are journaled whatever the
    // length byte says.
    uint32_t cdbLength = std::min<uint32_t>(get_u8(q, 7), 16);
    uint32_t xfer = get_u32(q, 24);
    // Limited both by the transfer length and by what the request really holds after its header,
    // because this runs before the lengths are checked.
    std::string out = get_u8(q, 4) == 2 ? HexBytes(q + 28, std::min<uint64_t>(xfer, uint64_t(requestLength) - 28)) : "";
    if (out.empty())
      zemdev::Journal("zem_scsi_passthrough", {Hex(id), Dec(get_u8(q, 4)), HexBytes(q + 8, cdbLength), Dec(xfer)});
    else
      zemdev::Journal("zem_scsi_passthrough",
                      {Hex(id), Dec(get_u8(q, 4)), HexBytes(q + 8, cdbLength), Dec(xfer), out});
  } else {
    zemdev::Journal("zem_scsi_passthrough", {"-"});
  }
  int injected;
  if (zemdev::Injected("zem_scsi_passthrough", id, &injected)) return injected;
  if (framed) {
    std::string byCommand = "zem_scsi_passthrough#" + Hex8(get_u8(q, 8));
    if (zemdev::Injected(byCommand.c_str(), id, &injected)) return injected;
  }
  Ctx c;
  if (!c.ok() || !framed || !r || replyLength < 8) return -1;
  Disk* d = c.m->FindDisk(*c.p, id);
  if (!d || !d->present || d->failed || !(d->locationFlags & kDiskScsi)) return -1;
  uint32_t dir = get_u8(q, 4), cdbLen = get_u8(q, 7), xfer = get_u32(q, 24);
  const uint8_t* cdb = q + 8;
  if (cdbLen != 6 && cdbLen != 10) return -1;
  // Added up in 64 bits: a transfer length close to the top of its 32-bit range would otherwise
  // wrap around and pass the test.
  if (dir == 1 && uint64_t(replyLength) < 8 + uint64_t(xfer)) return -1;
  if (dir == 2 && uint64_t(requestLength) < 28 + uint64_t(xfer)) return -1;
  std::string key = ScsiCommandKey(cdb);
  // Tested before the switch, so a refused MODE SELECT changes nothing. The library call itself
  // succeeds with 0; the refusal is in the status byte, which callers must look at separately.
  if (d->Refuses(key)) {
    std::memset(r, 0, 8);
    r[0] = 2;  // CHECK CONDITION
    return 0;
  }
  std::memset(r, 0, 8);
  std::vector<uint8_t> data;
  bool good = true;
  // The limit named in the CDB, which most cases below replace with their own field. For a command
  // without a case it stays at the transfer length, so a raw reply is not cut further.
  uint32_t alloc = xfer;
  switch (cdb[0]) {
    case 0x4D:  // LOG SENSE
      alloc = uint32_t(cdb[7]) << 8 | cdb[8];
      good = LogPage(*d, cdb[2] & 0x3F, &data);
      break;
    case 0x1A:  // MODE SENSE(6)
    case 0x5A: {  // MODE SENSE(10)
      int page = cdb[2] & 0x3F;
      // Page 0x3F asks for all pages; as there is just one, the answer is the same as for 0x1C.
      good = page == 0x1C || page == 0x3F;
      auto body = IePage(*d);
      if (cdb[0] == 0x1A) {
        alloc = cdb[4];
        // The length byte does not count itself: three more header bytes and the 12-byte page give
        // 15. The ten-byte form has a two-byte length and so counts 6 + 12 = 18.
        data = {uint8_t(3 + body.size()), 0, 0, 0};
      } else {
        alloc = uint32_t(cdb[7]) << 8 | cdb[8];
        data = {0, uint8_t(6 + body.size()), 0, 0, 0, 0, 0, 0};
      }
      data.insert(data.end(), body.begin(), body.end());
      break;
    }
    case 0x15:  // MODE SELECT(6)
    case 0x55: {  // MODE SELECT(10)
      if (dir != 2) return -1;
      const uint8_t* list = q + 28;
      size_t n = cdb[0] == 0x15 ? cdb[4] : (size_t(cdb[7]) << 8 | cdb[8]);
      // The CDB may name a longer list than was transferred; everything after this line works with
      // the smaller number.
      n = std::min<size_t>(n, xfer);
      // Start of the page, after the header and the block descriptors whose length the header
      // gives. A 16-byte list for MODE SELECT(6) without descriptors has its page at 4. A list too
      // short for its header gets off = n, which then fails the off + 4 <= n test.
      size_t off = cdb[0] == 0x15 ? (n >= 4 ? 4 + list[3] : n) : (n >= 8 ? 8 + (size_t(list[6]) << 8 | list[7]) : n);
      size_t header = cdb[0] == 0x15 ? 1 : 2;
      bool modeDataLength = n >= header && (list[0] || (header == 2 && list[1]));
      good = (cdb[1] & 0x10) && !modeDataLength && off + 4 <= n && (list[off] & 0x3F) == 0x1C && !(list[off] & 0x80);
      if (good) {
        // Only two settings of the page are kept, the flags and the low four bits of the byte
        // after them. MODE SENSE and REQUEST SENSE use them from then on.
        d->ieFlags = list[off + 2] & 0xFF;
        d->ieMrie = list[off + 3] & 0x0F;
        c.Dirty();
      }
      break;
    }
    case 0x03: {  // REQUEST SENSE
      alloc = cdb[4];
      data.assign(18, 0);
      data[0] = 0x70;
      // The stored exception is reported only while bit 0x08 of the flags is clear, so a MODE
      // SELECT that sets this bit turns the report off without erasing the exception.
      bool exception = (d->ieAsc || d->ieAscq) && !(d->ieFlags & 0x08);
      data[2] = exception ? 0x01 : 0x00;  // RECOVERED ERROR carries the exception
      // Counts the bytes after this one: 8 + 10 = 18, the size of the sense data.
      data[7] = 10;
      data[12] = uint8_t(exception ? d->ieAsc : 0);
      data[13] = uint8_t(exception ? d->ieAscq : 0);
      break;
    }
    case 0x37: {  // READ DEFECT DATA(10)
      alloc = uint32_t(cdb[7]) << 8 | cdb[8];
      int format = cdb[2] & 0x07;
      // Accepted only with bit 0x08 set in CDB byte 2 and list format 4 or 5.
      good = (cdb[2] & 0x08) && (format == 4 || format == 5);
      data = {0, uint8_t(0x08 | format)};
      // The length is that of the whole list, even if the reply is cut short. With 100 defects and
      // room for 4 bytes the header still says 800, so the caller learns how much to ask for.
      PutBe(data, uint64_t(d->grownDefects) * 8, 2);
      // Entries are generated from their index and stop once the allocation length is reached, so
      // a long list costs no more than the caller can receive.
      for (uint32_t i = 0; i < d->grownDefects && data.size() < alloc; ++i) PutBe(data, 0x1000 + 37ull * i, 8);
      break;
    }
    case 0x12: {  // INQUIRY
      alloc = cdb[4];
      data.assign(36, 0);
      data[2] = 5;
      data[3] = 2;
      // Length of what follows byte 4: 5 + 31 = 36, the size of this answer.
      data[4] = 31;
      std::string vendor = d->model.rfind("ST", 0) == 0 ? "SEAGATE" : "FUJITSU";
      put_padded(data.data(), 8, 8, vendor);
      put_padded(data.data(), 16, 16, d->model);
      put_padded(data.data(), 32, 4, d->firmware);
      break;
    }
    default:
      good = false;
  }
  // Looked up after the switch so that a stored reply replaces generated data and also answers a
  // command that was turned down or has no case. It applies to data-in requests only and cannot
  // undo an early return.
  auto raw = d->rawReplies.find(key);
  if (dir == 1 && raw != d->rawReplies.end()) {
    data = raw->second;
    good = true;
  }
  if (!good) {
    r[0] = 2;  // CHECK CONDITION
    return 0;
  }
  if (dir == 1) {
    // The answer is limited by what there is, by the CDB's own limit and by the transfer length
    // for which the reply buffer was checked. The number copied goes to byte 4.
    uint32_t n = std::min<uint32_t>({uint32_t(data.size()), alloc, xfer});
    std::memcpy(r + 8, data.data(), n);
    put_u32(r, 4, n);
  }
  return 0;
}

int zem_do_smart_per_device(uint32_t diskId) {
  ZEM_BEGIN("zem_do_smart_per_device", diskId, Hex(diskId));
  Ctx c;
  if (!c.ok()) return -1;
  Disk* d = c.m->FindDisk(*c.p, diskId);
  // Succeeds for any present disk, including a failed one, and changes nothing.
  return d && d->present ? 0 : -1;
}

// ControllerParameter (200 bytes): name at 0, value byte 32, type byte 64,
// byte 68 the caller's flag (left set for parameters of the first kind,
// cleared for the second), byte 69 the controller index.
int zem_get_parameter(void* param200) {
  auto* b = static_cast<uint8_t*>(param200);
  std::string name = b ? get_str(b, 0, 32) : "";
  ZEM_BEGIN("zem_get_parameter", 0, name);
  ReadCtx c;
  if (!b) return -1;
  // The controller index comes from the record itself. With no port GetController returns null, so
  // no separate ok() test is needed.
  Controller* k = c.GetController(int(get_u8(b, 69)));
  Parameter* p = k ? k->FindParameter(name) : nullptr;
  if (!p) return -1;
  put_u8(b, 32, uint32_t(p->value));
  put_u8(b, 64, uint32_t(p->type));
  // The flag is cleared for other kinds and otherwise left as the caller set it, so it must be set
  // before the call to mean anything.
  if (p->kind != 1) put_u8(b, 68, 0);
  return 0;
}

int zem_set_parameter(void* param200) {
  auto* b = static_cast<uint8_t*>(param200);
  std::string name = b ? get_str(b, 0, 32) : "";
  // The value, then the type byte (64), the caller's flag (68) and the
  // controller index (69).
  ZEM_BEGIN("zem_set_parameter", 0, name, b ? Dec(get_u8(b, 32)) : "0", b ? Dec(get_u8(b, 64)) : "0",
            b ? Dec(get_u8(b, 68)) : "0", b ? Dec(get_u8(b, 69)) : "0");
  Ctx c;
  if (!b) return -1;
  Controller* k = c.GetController(int(get_u8(b, 69)));
  Parameter* p = k ? k->FindParameter(name) : nullptr;
  if (!p) return -1;
  int v = int(get_u8(b, 32));
  if (v < p->minValue || v > p->maxValue) return -1;
  p->value = v;
  c.Dirty();
  return 0;
}

// True if the whole range lies inside the flash. The sum is made in 64 bits so it cannot wrap, and
// a range may end exactly at the flash size.
static bool FlashRange(Controller* k, uint32_t address, uint32_t length) {
  return k && uint64_t(address) + length <= k->flashSize;
}

// The flash table's window is found through pseudo addresses at the top of
// the address space: the 32-bit words at -3 (window size) and -2 (its end),
// and the write-marker byte at -1.
static bool PseudoRead(const Controller& k, uint32_t address, uint8_t* out, uint32_t length) {
  // False means an ordinary address, which the caller then handles as flash. Otherwise the value
  // is delivered in the caller's length: longer reads are filled up with zeros, shorter ones get
  // the first bytes.
  if (address < 0xFFFFFFFDu) return false;
  uint8_t word[4];
  if (address == 0xFFFFFFFDu)
    put_u32(word, 0, k.flashWindowSize);
  else if (address == 0xFFFFFFFEu)
    put_u32(word, 0, k.flashSize);
  else
    put_u32(word, 0, uint32_t(k.flashMarker));
  std::memset(out, 0, length);
  std::memcpy(out, word, std::min<uint32_t>(length, 4));
  return true;
}

int zem_flash_read_buf(int controller, uint32_t address, void* buffer, uint32_t length) {
  ZEM_BEGIN("zem_flash_read_buf", 0, Dec(controller), Hex(address), Dec(length));
  ReadCtx c;
  Controller* k = c.GetController(controller);
  if (!k || (!buffer && length)) return -1;
  // Has to come before the range check, because the pseudo addresses lie at the very top of the
  // address space, where that check is meant for real flash.
  if (PseudoRead(*k, address, static_cast<uint8_t*>(buffer), length)) return 0;
  if (!FlashRange(k, address, length)) return -1;
  k->FlashRead(address, static_cast<uint8_t*>(buffer), length);
  return 0;
}

// Behind both write calls and both image loaders, so its checks apply to them all. Of the pseudo
// addresses it handles just the marker at -1, for which the first byte of the buffer counts; other
// addresses must pass the range check.
static int WriteFlash(Ctx& c, int controller, uint32_t address, const void* buffer, uint32_t length) {
  Controller* k = c.GetController(controller);
  if (!k || (!buffer && length)) return -1;
  if (address == 0xFFFFFFFFu && length >= 1) {
    k->flashMarker = static_cast<const uint8_t*>(buffer)[0];
    c.Dirty();
    return 0;
  }
  if (!FlashRange(k, address, length)) return -1;
  k->FlashWrite(address, static_cast<const uint8_t*>(buffer), length);
  c.Dirty();
  return 0;
}

int zem_flash_write_buf(int controller, uint32_t address, const void* buffer, uint32_t length) {
  ZEM_BEGIN("zem_flash_write_buf", 0, Dec(controller), Hex(address), Dec(length));
  Ctx c;
  return WriteFlash(c, controller, address, buffer, length);
}

int zem_flash_write_buf_v2(int controller, uint32_t address, const void* buffer, uint32_t length) {
  ZEM_BEGIN("zem_flash_write_buf_v2", 0, Dec(controller), Hex(address), Dec(length));
  Ctx c;
  return WriteFlash(c, controller, address, buffer, length);
}

// Puts an image into out from memory, or from a file if length is 0. The file branch appends, so
// out must be empty on entry. A null image, an unreadable or empty file and a file above 0x400000
// bytes give false.
static bool ReadImage(const void* image, uint32_t length, std::vector<uint8_t>* out) {
  if (!image) return false;
  if (length) {  // the image itself
    auto* b = static_cast<const uint8_t*>(image);
    out->assign(b, b + length);
    return true;
  }
  // Otherwise the image is named by a file path, as the flashing pages pass it.
  FILE* f = std::fopen(static_cast<const char*>(image), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= 0x400000) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  // The reading loop stops soon after the limit is passed instead of taking in the whole file;
  // this test then turns such a file down.
  return !out->empty() && out->size() <= 0x400000;
}

// A BIOS image is an option ROM (0x55 0xAA); it replaces the one in flash.
int zem_load_bios(int controller, const void* image, uint32_t length, int flag) {
  std::string what = length || !image ? Dec(length) : std::string(static_cast<const char*>(image));
  ZEM_BEGIN("zem_load_bios", 0, Dec(controller), what, Dec(flag));
  Ctx c;
  std::vector<uint8_t> rom;
  if (!ReadImage(image, length, &rom) || rom.size() < 3 || rom[0] != 0x55 || rom[1] != 0xAA || rom.size() > 0x10000)
    return -1;
  int r = WriteFlash(c, controller, 0x10000, rom.data(), uint32_t(rom.size()));
  if (r == 0) c.GetController(controller)->romLength = uint32_t(rom.size());
  return r;
}

// A firmware image goes to the controller's firmware area of flash.
int zem_load_flash(int controller, const void* image) {
  ZEM_BEGIN("zem_load_flash", 0, Dec(controller), image ? static_cast<const char*>(image) : "(null)");
  Ctx c;
  Controller* k = c.GetController(controller);
  std::vector<uint8_t> fw;
  if (!k || !ReadImage(image, 0, &fw) || fw.size() > 0x100000) return -1;
  if (fw.size() < ZEM_FIRMWARE_HEADER_SIZE || std::memcmp(fw.data(), ZEM_FIRMWARE_HEADER, ZEM_FIRMWARE_HEADER_SIZE) != 0)
    return -1;
  int r = WriteFlash(c, controller, 0x100000, fw.data(), uint32_t(fw.size()));
  if (r == 0) k->firmwareLength = uint32_t(fw.size());
  return r;
}

// ConfigRegRequest: disk id at 0, 16-bit offset at 4, size code at 6
// (a write carries 128 << code bytes from byte 12), operation at 7 (0 write,
// 1 read); a read returns the area from the offset to its end at byte 16.
int zem_access_config_reg(void* request) {
  // Reads or writes a disk's 2048-byte configuration area. The record has to be as large as the
  // operation needs: a read from offset 0 fills bytes 16 to 2063.
  auto* b = static_cast<uint8_t*>(request);
  uint32_t id = b ? get_u32(b, 0) : 0;
  ZEM_BEGIN("zem_access_config_reg", id, Hex(id), b ? Dec(get_u16(b, 4)) : "0", b ? Dec(get_u8(b, 6)) : "0",
            b ? Dec(get_u8(b, 7)) : "0");
  Ctx c;
  if (!c.ok() || !b) return -1;
  Disk* d = c.m->FindDisk(*c.p, id);
  uint32_t off = get_u16(b, 4), code = get_u8(b, 6), op = get_u8(b, 7);
  if (!d || !d->present || d->failed || off >= 2048) return -1;
  // The area is created with zeros at the first access. A read does not mark that as a change,
  // since it would be created the same way next time.
  if (d->config.size() != 2048) d->config.assign(2048, 0);
  if (op == 0) {
    if (code < 1 || code > 4) return -1;
    // Codes 1 to 4 stand for 256 to 2048 bytes, cut off at the end of the area: at offset 1920
    // code 1 asks for 256 and writes 128.
    uint32_t n = std::min<uint32_t>(128u << code, 2048 - off);
    std::memcpy(d->config.data() + off, b + 12, n);
    c.Dirty();
    return 0;
  }
  if (op == 1) {
    std::memcpy(b + 16, d->config.data() + off, 2048 - off);
    return 0;
  }
  return -1;
}

// Enclosure processor commands: {controller, 0, 4, target (enclosure number
// or I2C address), opcode 0x3B write / 0x3C read, area, 24-bit big-endian
// length, 24-bit big-endian offset, data}. Areas: 0x22 the firmware version
// (4 bytes), 0x25 the alarm register (1 byte), above 0x80 flash memory.
static int EnclosureCommand(Controller& k, const uint8_t* b, int length, uint8_t* reply, int capacity,
                            int* count, bool* dirty) {
  if (length < 12 || b[1] != 0 || b[2] != 4) return -1;
  Enclosure* e = nullptr;
  for (size_t i = 0; i < k.enclosures.size() && !e; ++i)
    if (k.enclosures[i].Processor() && (uint32_t(k.enclosures[i].i2cAddress) == b[3] || i == b[3]))
      e = &k.enclosures[i];
  if (!e || e->offline) return -1;
  uint32_t op = b[4], area = b[5];
  uint32_t n = uint32_t(b[6]) << 16 | uint32_t(b[7]) << 8 | b[8];
  uint32_t off = uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
  if (op == 0x3B && uint32_t(length) < 12 + n) return -1;
  if (op == 0x3C && (!reply || uint32_t(capacity) < n)) return -1;
  if (area == 0x22 && op == 0x3C && n == 4 && off == 0) {
    put_u32(reply, 0, e->firmwareVersion);
    *count = 4;
    return 0;
  }
  if (area == 0x25 && n <= 1 && off == 0) {
    if (op == 0x3C) {
      if (n == 1) reply[0] = uint8_t(e->alarm);
      *count = int(n);
      return 0;
    }
    if (op == 0x3B) {
      e->alarm = n == 1 ? b[12] : (length > 12 ? b[12] : 0);
      *dirty = true;
      return 0;
    }
  }
  if (area > 0x80 && n <= 1024 && uint64_t(off) + n <= 0x80000) {
    if (op == 0x3C) e->FlashRead(area, off, reply, n);
    if (op == 0x3B) {
      for (uint32_t i = 0; i < n;) {
        uint32_t a = off + i, page = a & ~0xFFFu, po = a - page, step = std::min<uint32_t>(4096 - po, n - i);
        auto& data = e->flashPages[area << 24 | page];
        if (data.size() != 4096) data.assign(4096, 0xFF);
        std::memcpy(data.data() + po, b + 12 + i, step);
        i += step;
      }
      uint32_t& written = e->flashLengths[area];
      written = std::max(written, off + n);
      *dirty = true;
    }
    *count = op == 0x3C ? int(n) : 0;
    return op == 0x3B || op == 0x3C ? 0 : -1;
  }
  return -1;
}

int zem_i2c_transaction(const void* request, int requestLength, void* reply, int replyCapacity,
                        int* replyCount) {
  auto* b = static_cast<const uint8_t*>(request);
  std::string bytes;
  // Only the first twelve bytes, the fixed part of an enclosure command, go into the journal; the
  // data behind them does not.
  for (int i = 0; b && i < requestLength && i < 12; ++i) bytes += (i ? " " : "") + Dec(b[i]);
  ZEM_BEGIN("zem_i2c_transaction", 0, Dec(requestLength), bytes, Dec(replyCapacity));
  // Reset before the request is checked, so a caller finds 0 after a refusal instead of an old
  // count.
  if (replyCount) *replyCount = 0;
  Ctx c;
  if (!b || requestLength < 1) return -1;
  Controller* k = c.GetController(int(b[0]));
  if (!k) return -1;
  // The audible-alarm command {controller, 2, 2, 1, mute}.
  if (requestLength == 5 && b[1] == 2 && b[2] == 2 && b[3] == 1) {
    // Told apart from enclosure commands by byte 1, which is 2 here and must be 0 there. A mute
    // byte of 0 turns the alarm back on.
    k->alarmMuted = b[4] != 0;
    c.Dirty();
    return 0;
  }
  int count = 0;
  bool dirty = false;
  int r = EnclosureCommand(*k, b, requestLength, static_cast<uint8_t*>(reply), replyCapacity, &count, &dirty);
  // Tested apart from r because the helper reports changes through this flag, and a successful
  // read must not cause a save.
  if (dirty) c.Dirty();
  if (r == 0 && replyCount) *replyCount = count;
  return r;
}

}  // extern "C"
