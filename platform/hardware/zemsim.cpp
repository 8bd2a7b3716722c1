// zemsim: shows and changes the simulated machine from outside, as a
// technician at the real machine would (pull a disk, fail one, ...). It works
// on the state file that ZEM_HARDWARE names (else the one in the Windows
// folder); a running ctlagent sees the change, and the events it raises, at
// its next device-library call.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/hardware/bytes.h"
#include "platform/hardware/state_file.h"

using namespace hardware;
using nlohmann::json;

namespace {

const char* kHelp =
    "usage: zemsim COMMAND [ARGS]\n"
    "  show                      one line per controller (with its parameters and the firmware and ROM\n"
    "                            images loaded), channel, disk (with its feature byte, locate light and\n"
    "                            failure reporting: smart= for ATA, dexcpt= and ewasc= for SCSI), array,\n"
    "                            enclosure (with its alarm register, written flash areas, its elements as\n"
    "                            \"NAME\"=VALUE/STATUS and its properties as property.ID=\"NAME\"=VALUE);\n"
    "                            a flash area shows as NAME=LENGTH/CRC32\n"
    "  pull ID                   pull a disk out of its slot\n"
    "  insert ID                 put a pulled or failed disk back\n"
    "  fail ID                   make a disk fail\n"
    "  finish ID                 complete the running operation of an array\n"
    "  abort ID                  make the running operation of an array fail\n"
    "  set ID FIELD VALUE        set a value: ID is a disk or array id (hex), cN (controller N),\n"
    "                            cNeM (enclosure M of controller N), both on the first port of\n"
    "                            our driver unless written pPcN / pPcNeM, pN (SCSI port N) or machine;\n"
    "                            FIELD is a state-file key, for disks also smart:ID (raw value)\n"
    "                            or smart:ID.current / .worst / .threshold, identify:WORD (an identify word;\n"
    "                            VALUE - drops it), reply:KEY (the hex bytes a SCSI command answers;\n"
    "                            - drops them), refuse:KEY (1: the command answers CHECK CONDITION);\n"
    "                            KEY such as 4d.2f (log page), 1a.1c / 5a.1c (mode page), 37.4 (defect\n"
    "                            format), 03 (REQUEST SENSE); for controllers also param:NAME, for\n"
    "                            enclosures an element name (NAME or NAME.status) or a property\n"
    "                            name (such as \"Email Notify\")\n"
    "  event TYPE ID [WORD]      queue a raw device event (WORD: the 32-bit value at offset 12)\n"
    "  --help                    this text\n"
    "The machine is the state file that ZEM_HARDWARE names.\n";

// fmt is a format with at most one %s, and changing text goes in arg, so a percent sign in a name
// is printed as it is. Returning the exit code instead of calling exit lets main's StateChange
// still save and unlock.
int Fail(const char* fmt, const char* arg = "") {
  std::fprintf(stderr, "zemsim: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n");
  return 1;
}

bool ParseId(const char* s, uint32_t* id) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 16);
  // strtoul takes a leading 0x as well. An empty string would otherwise pass as 0, because the end
  // pointer then stands on its terminator.
  if (!*s || *end) return false;
  *id = uint32_t(v);
  return true;
}

// The first test that holds names the disk: a failed disk that still belongs to an array shows as
// failed, and a pulled one as pulled whatever else is set.
std::string DiskState(Machine& m, Port& p, const Disk& d) {
  std::string s;
  if (!d.present)
    s = "pulled";
  else if (d.failed)
    s = "failed";
  else if (d.spare)
    s = "spare";
  else if (!m.ArraysUsing(p, d.id).empty())
    s = "member";
  else if (d.legacy)
    s = "legacy";
  else if (d.uninitialized)
    s = "uninitialized";
  else
    s = "free";
  return s;
}

std::string ArrayState(uint32_t st) {
  if (st & kStatusDisabled) return "disabled";
  if (st & kStatusCritical) return "critical";
  if (st & kStatusDegraded) return "degraded";
  return "normal";
}

std::string TypeText(Machine& m, Port& p, const Array& a) {
  // The members of a two-level array are ids of arrays, and the first one's type stands for all; a
  // missing member counts as type 0. RAID0 over RAID5 reads RAID50, RAID0 over anything else
  // RAID10.
  if (a.twoLevel) {
    Array* sub = a.members.empty() ? nullptr : m.FindArray(p, a.members[0]);
    int st = sub ? sub->type : 0;
    if (a.type == kRaid0) return st == kRaid5 ? "RAID50" : "RAID10";
    return "RAID01";
  }
  switch (a.type) {
    case kRaid0: return "RAID0";
    case kRaid1: return "RAID1";
    case kRaid5: return "RAID5";
    case kRaid6: return "RAID6";
    case kRaid3: return "RAID3";
    case kJbod: return "JBOD";
  }
  return "type" + std::to_string(a.type);
}

// A written flash area: " name=length/crc32", the checksum in hex.
std::string FlashField(const char* name, uint32_t length, uint32_t crc) {
  // The length is decimal and the checksum padded to eight digits: rom with 4096 and 0x1a2b gives
  // " rom=4096/00001a2b".
  char b[64];
  std::snprintf(b, sizeof b, " %s=%u/%08x", name, length, crc);
  return b;
}

// One now serves the whole listing, so that statuses and progress figures belong to the same
// moment. Ports of other drivers get one short line and nothing below it.
void Show(Machine& m, int64_t now) {
  for (auto& p : m.ports) {
    if (!IsOurDriver(p.driver)) {
      std::printf("port %d driver=%s\n", p.number, p.driver.c_str());
      continue;
    }
    std::printf("port %d driver=%s version=0x%x events=%zu recordcreated=%s\n", p.number, p.driver.c_str(),
                p.version, p.events.size(), p.recordCreatedArrays ? "on" : "off");
    for (size_t c = 0; c < p.controllers.size(); ++c) {
      auto& k = p.controllers[c];
      std::string params;
      for (auto& q : k.parameters) params += " \"" + q.name + "\"=" + std::to_string(q.value);
      std::string areas;
      if (k.firmwareLength) areas += FlashField("firmware", k.firmwareLength, k.FlashChecksum(0x100000, k.firmwareLength));
      if (k.romLength) areas += FlashField("rom", k.romLength, k.FlashChecksum(0x10000, k.romLength));
      std::printf("controller %zx ok product=\"%s\" channels=%zu enclosures=%zu alarm=%s flashrecords=%zu%s%s\n", c,
                  k.product.c_str(), k.channels.size(), k.enclosures.size(), k.alarmMuted ? "muted" : "on",
                  k.FlashRecordNames().size(), areas.c_str(), params.c_str());
      for (size_t ch = 0; ch < k.channels.size(); ++ch) {
        int n = 0;
        // Each match adds 1; a pulled disk does not count, though it is still in the port's list.
        for (auto& d : p.disks) n += d.present && d.controller == int(c) && d.channel == int(ch);
        std::printf("channel %zx-%zx ok %s disks=%d\n", c, ch, k.channels[ch].numbered ? "numbered" : "master/slave",
                    n);
      }
    }
    for (auto& d : p.disks) {
      std::string arrays;
      for (uint32_t a : m.ArraysUsing(p, d.id)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%x", arrays.empty() ? "" : ",", a);
        arrays += buf;
      }
      // What tests made the disk answer instead of its own pages.
      std::string commands;
      // The separator doubles as the label: the first entry gets " identify=" and later ones a
      // comma, so a disk without entries prints nothing. Word 83 with 0x4000 gives "
      // identify=83:4000".
      for (auto& [word, value] : d.identifyWords) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%d:%04x", commands.empty() ? " identify=" : ",", word, value & 0xFFFF);
        commands += b;
      }
      std::string replies, refused;
      for (auto& [key, bytes] : d.rawReplies) replies += (replies.empty() ? " replies=" : ",") + key;
      for (auto& key : d.refused) refused += (refused.empty() ? " refused=" : ",") + key;
      commands += replies + refused;
      // Failure reporting: an ATA disk's S.M.A.R.T. switch, a SCSI disk's
      // informational-exceptions bits.
      char health[32];
      // For a SCSI disk, ieFlags 0x18 prints dexcpt=1 ewasc=1, and 0x10 alone dexcpt=0 ewasc=1. An
      // ATA disk without support prints none even if its switch is set.
      if (d.locationFlags & kDiskScsi)
        std::snprintf(health, sizeof health, "dexcpt=%d ewasc=%d", (d.ieFlags & 0x08) ? 1 : 0,
                      (d.ieFlags & 0x10) ? 1 : 0);
      else
        std::snprintf(health, sizeof health, "smart=%s", !d.smartSupported ? "none" : d.smartEnabled ? "on" : "off");
      std::printf("disk %x %s model=\"%s\" sectors=%llu free=%llu location=%d/%d/%d features=0x%02x led=%s %s arrays=%s%s\n",
                  d.id, DiskState(m, p, d).c_str(), d.model.c_str(), (unsigned long long)d.sectors,
                  (unsigned long long)m.FreeSectors(p, d), d.controller, d.channel, d.device, d.features & 0xFF,
                  d.locateLed ? "on" : "off", health, arrays.empty() ? "-" : arrays.c_str(), commands.c_str());
    }
    for (auto& a : p.arrays) {
      uint32_t st = m.ArrayStatus(p, a, now);
      std::string members;
      for (uint32_t id : a.members) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%x", members.empty() ? "" : ",", id);
        members += buf;
      }
      std::string op;
      char buf[96];
      // A rebuild and an initialization share the build task, and initPending tells them apart.
      // Progress counts hundredths of a percent, so 4250 prints as 42.50%.
      if (a.build.active) {
        std::snprintf(buf, sizeof buf, " %s %s %.2f%%",
                      a.initPending ? (a.foregroundInit ? "initializing(foreground)" : "initializing(background)")
                                    : "rebuilding",
                      a.build.running ? "running" : "paused", m.BuildProgress(a, now) / 100.0);
        op += buf;
      }
      if (a.verify.active) {
        std::snprintf(buf, sizeof buf, " verifying %s %.2f%%", a.verify.running ? "running" : "paused",
                      m.BuildProgress(a, now) / 100.0);
        op += buf;
      }
      // The task is read from the destination array, so a source looks it up through
      // transformDest; an array that finds its own id there is the destination and reads
      // expanding.
      if (a.transformDest) {
        Array* dest = m.FindArray(p, a.transformDest);
        if (dest && dest->transform.active) {
          std::snprintf(buf, sizeof buf, " %s %s %.2f%%", a.id == a.transformDest ? "expanding" : "expanding-source",
                        dest->transform.running ? "running" : "paused", m.TransformProgress(p, a, now) / 100.0);
          op += buf;
        }
      }
      if (a.initPending && !a.build.active) op += " uninitialized";
      std::printf("array %x %s %s name=\"%s\" members=%s status=0x%x%s%s\n", a.id, ArrayState(st).c_str(),
                  TypeText(m, p, a).c_str(), a.name.c_str(), members.c_str(), st, a.parent ? " member" : "",
                  op.c_str());
    }
    for (size_t c = 0; c < p.controllers.size(); ++c)
      for (size_t e = 0; e < p.controllers[c].enclosures.size(); ++e) {
        auto& en = p.controllers[c].enclosures[e];
        std::string els, lights;
        for (auto& el : en.elements) {
          els += " \"" + el.name + "\"=" + std::to_string(el.value) + "/" + std::to_string(el.status);
        }
        // Properties as property.ID="NAME"=VALUE, after the elements.
        for (auto& pr : en.properties)
          els += " property." + std::to_string(pr.id) + "=\"" + pr.name + "\"=" + std::to_string(pr.value);
        // Slot lights are kept by the controller, so each of its enclosures shows the same list.
        for (auto& [slot, bits] : p.controllers[c].slotLights) {
          char b[32];
          std::snprintf(b, sizeof b, "%s%d:0x%x", lights.empty() ? "" : ",", slot, bits);
          lights += b;
        }
        std::string areas;
        for (auto& [area, length] : en.flashLengths) {
          char name[16];
          std::snprintf(name, sizeof name, "flash%02x", area & 0xFF);
          areas += FlashField(name, length, en.FlashChecksum(area, length));
        }
        std::printf("enclosure %zx-%zx %s product=\"%s\" alarm=%d slots=%s%s%s\n", c, e,
                    en.offline ? "offline" : "ok", en.product.c_str(), en.alarm, lights.empty() ? "-" : lights.c_str(),
                    areas.c_str(), els.c_str());
      }
  }
}


// Sets one value of a JSON object, keeping the kind of value it had.
bool SetField(json& obj, const std::string& field, const std::string& value, std::string* why) {
  // An unknown key is refused here because MachineFromJson would ignore it, and a misspelt field
  // would seem to have been set.
  if (!obj.is_object() || !obj.contains(field)) {
    *why = "no field " + field;
    return false;
  }
  json& f = obj[field];
  try {
    // The kind comes from the parsed text, where a whole number without a minus sign counts as
    // unsigned, even for a signed member. is_number_integer holds for unsigned values too, so the
    // unsigned test must come before it. Setting such a field to -1 makes stoull wrap to 2^64 - 1,
    // which turns into -1 again when read into an int.
    if (f.is_boolean()) {
      f = value == "1" || value == "true" || value == "yes" || value == "on";
    } else if (f.is_number_float()) {
      f = std::stod(value);
    } else if (f.is_number_unsigned()) {
      f = std::stoull(value, nullptr, 0);
    } else if (f.is_number_integer()) {
      f = std::stoll(value, nullptr, 0);
    } else if (f.is_string()) {
      f = value;
    } else {
      // Arrays and objects are given as JSON text, which has no hex numbers: members 0x10001 and
      // 0x10002 are written [65537,65538].
      f = json::parse(value);
    }
  } catch (const std::exception&) {
    *why = "bad value for " + field;
    return false;
  }
  return true;
}

// identify:WORD, reply:KEY and refuse:KEY of a disk; false with *why
// empty when the field is none of them.
bool SetDiskCommandField(json& disk, const std::string& field, const std::string& value, std::string* why) {
  size_t colon = field.find(':');
  // Only disks have identifyWords, so for other objects, and for a field without a colon, the
  // caller goes on to the plain fields.
  if (colon == std::string::npos || !disk.contains("identifyWords")) return false;
  std::string kind = field.substr(0, colon), key = field.substr(colon + 1);
  bool drop = value == "-";
  try {
    if (kind == "identify") {
      int word = std::stoi(key, nullptr, 0);
      if (word < 0 || word > 255) throw std::out_of_range("word");
      // A map with number keys is stored as an array of [word, value] pairs. The old pair is left
      // out and the new one appended, so a word occurs once; with "-" it is only left out.
      json kept = json::array();
      for (auto& pair : disk["identifyWords"])
        if (pair[0] != word) kept.push_back(pair);
      if (!drop) kept.push_back({word, std::stoul(value, nullptr, 0) & 0xFFFF});
      disk["identifyWords"] = kept;
      return true;
    }
    // Keys are compared as text, so 4D.2F and 4d.2f must end up the same.
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (kind == "reply") {
      if (drop) {
        disk["rawReplies"].erase(key);
        return true;
      }
      // The state file keeps byte fields as hex text.
      std::string hex;
      for (char ch : value) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) throw std::invalid_argument("hex");
        hex += char(std::tolower(static_cast<unsigned char>(ch)));
      }
      // The byte reader would refuse an odd count too, but without a reason for *why.
      if (hex.size() % 2) throw std::invalid_argument("hex");
      disk["rawReplies"][key] = hex;
      return true;
    }
    if (kind == "refuse") {
      // Leaving the key out first keeps it from being listed twice when it is refused again; any
      // value other than the four words for on just removes it.
      json kept = json::array();
      for (auto& k : disk["refused"])
        if (k != key) kept.push_back(k);
      if (value == "1" || value == "true" || value == "yes" || value == "on") kept.push_back(key);
      disk["refused"] = kept;
      return true;
    }
  } catch (const std::exception&) {
    *why = "bad value for " + field;
    return false;
  }
  return false;
}

bool SetValue(Machine& m, const std::string& target, const std::string& field, const std::string& value,
              std::string* why) {
  // The edit is made on the JSON form, so a state-file key can be set without code of its own, and
  // is then read back into m. obj points into j, so j must not be assigned again once obj is set.
  json j = json::parse(MachineToJson(m));
  json* obj = nullptr;
  uint32_t id = 0;
  unsigned c = 0, e = 0, pn = 0;
  // Catches whatever follows the expected form: p0c1 gives 2 conversions with "p%uc%u%c", but
  // p0c1x gives 3 and does not match.
  char tail = 0;
  if (target == "machine") {
    // Reanchor works on m, so j is made again from it; the edit would otherwise bring back the
    // values from before.
    m.Reanchor(NowMs());
    j = json::parse(MachineToJson(m));
    obj = &j;
  } else if (std::sscanf(target.c_str(), "p%uc%ue%u%c", &pn, &c, &e, &tail) == 3 ||
             std::sscanf(target.c_str(), "p%uc%u%c", &pn, &c, &tail) == 2 ||
             (pn = ~0u, std::sscanf(target.c_str(), "c%ue%u%c", &c, &e, &tail) == 2) ||
             std::sscanf(target.c_str(), "c%u%c", &c, &tail) == 1) {
    bool enclosure = target.find('e') != std::string::npos;
    for (auto& p : j["ports"]) {
      if (!IsOurDriver(p["driver"].get<std::string>()) || c >= p["controllers"].size()) continue;
      // ~0 means that no port was given, and the first port of our driver that has controller c is
      // taken. The comma expression above sets it, because the p forms tried before do not leave
      // that value.
      if (pn != ~0u && p["number"] != pn) continue;
      json& k = p["controllers"][c];
      if (!enclosure) {
        if (field.rfind("param:", 0) == 0) {
          for (auto& pr : k["parameters"])
            if (pr["name"] == field.substr(6)) {
              pr["value"] = std::stoi(value, nullptr, 0);
              m = Machine();
              return MachineFromJson(j.dump(), &m);
            }
          *why = "no parameter " + field.substr(6);
          return false;
        }
        obj = &k;
        break;
      }
      if (e >= k["enclosures"].size()) break;
      json& en = k["enclosures"][e];
      std::string name = field, sub = "value";
      // Splits at the last dot and only before "status", so "Fan 1.status" means the status of
      // "Fan 1", and a name with another dot stays whole.
      size_t dot = field.rfind('.');
      if (dot != std::string::npos && field.substr(dot + 1) == "status") {
        name = field.substr(0, dot);
        sub = "status";
      }
      // The whole field is tried as a property name first, then as an element name, then as a key
      // of the enclosure itself; of equal names the earlier one wins.
      for (auto& pr : en["properties"])
        if (pr["name"] == field) {
          pr["value"] = std::stoi(value, nullptr, 0);
          return MachineFromJson(j.dump(), &m);
        }
      for (auto& el : en["elements"])
        if (el["name"] == name) {
          el[sub] = std::stoi(value, nullptr, 0);
          return MachineFromJson(j.dump(), &m);
        }
      obj = &en;
      break;
    }
  } else if (std::sscanf(target.c_str(), "p%u%c", &pn, &tail) == 1) {
    for (auto& p : j["ports"])
      if (p["number"] == pn) {
        // A key of the capabilities wins over one of the port: maxControllers goes to caps,
        // miniportFault to the port.
        obj = p["caps"].contains(field) ? &p["caps"] : &p;
        break;
      }
  } else if (ParseId(target.c_str(), &id)) {
    // Hex ids are tried last because c0 and c0e1 are valid hex numbers too and have to be read as
    // a controller and an enclosure.
    for (auto& p : j["ports"]) {
      for (auto& d : p["disks"])
        if (d["id"] == id) obj = &d;
      for (auto& a : p["arrays"])
        if (a["id"] == id) obj = &a;
    }
  }
  if (!obj) {
    *why = "no device " + target;
    return false;
  }
  if (field.rfind("smart:", 0) == 0 && obj->contains("smart")) {
    // smart:ID sets the raw value, smart:ID.current / .worst / .threshold the others
    std::string rest = field.substr(6), sub = "raw";
    // "5.worst" splits into attribute 5 and the key worst, while plain "5" sets raw. The number is
    // read as decimal.
    size_t dot = rest.find('.');
    if (dot != std::string::npos) {
      sub = rest.substr(dot + 1);
      rest = rest.substr(0, dot);
    }
    int attr = std::atoi(rest.c_str());
    for (auto& a : (*obj)["smart"])
      if (a["id"] == attr) {
        if (!SetField(a, sub, value, why)) return false;
        return MachineFromJson(j.dump(), &m);
      }
    *why = "no SMART attribute " + rest;
    return false;
  }
  if (SetDiskCommandField(*obj, field, value, why)) return MachineFromJson(j.dump(), &m);
  // An empty why means that the field was no disk command, so it is tried as a plain key next.
  if (!why->empty()) return false;
  if (!SetField(*obj, field, value, why)) return false;
  // A value can have the right JSON kind and still not load, such as hex text with an odd number
  // of digits in a byte field. m is then unchanged.
  if (!MachineFromJson(j.dump(), &m)) {
    *why = "the value does not fit";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the state file is opened, so help works without one. A call without arguments
  // prints to stderr and exits with 2; a failed command exits with 1.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::string cmd = argv[1];
  StateFile file;
  if (!file.Open(DefaultStatePath())) return Fail("cannot read the machine %s", DefaultStatePath().c_str());
  // Holds the lock from here until main returns, and saves then if marked dirty. Declared after
  // file, so it is destroyed first, while file still exists.
  StateChange change(file);
  Machine& m = file.machine();
  int64_t now = NowMs();
  // Done before the command, so that it acts on the machine as of now. What changed here is saved
  // even after show or a refused command.
  if (m.Advance(now)) change.MarkDirty();

  if (cmd == "show") {
    Show(m, now);
    return 0;
  }
  auto needId = [&](int n) -> bool { return argc == n; };
  uint32_t id = 0;
  if (cmd == "pull" || cmd == "insert" || cmd == "fail" || cmd == "finish" || cmd == "abort") {
    if (!needId(3) || !ParseId(argv[2], &id)) return Fail("%s needs one device id (hex)", cmd.c_str());
    int r = -1;
    if (cmd == "pull") r = m.PullDisk(id, now);
    if (cmd == "insert") r = m.InsertDisk(id, now);
    if (cmd == "fail") r = m.FailDisk(id, now);
    if (cmd == "finish") r = m.FinishOperation(id, now);
    if (cmd == "abort") r = m.AbortOperation(id, now);
    if (r != 0) return Fail("%s refused for that device", cmd.c_str());
    change.MarkDirty();
    return 0;
  }
  if (cmd == "set") {
    if (argc != 5) return Fail("set needs ID FIELD VALUE");
    std::string why;
    if (!SetValue(m, argv[2], argv[3], argv[4], &why)) return Fail("%s", why.c_str());
    change.MarkDirty();
    return 0;
  }
  if (cmd == "event") {
    if (argc != 4 && argc != 5) return Fail("event needs TYPE ID [WORD]");
    int type = std::atoi(argv[2]);
    if (!ParseId(argv[3], &id)) return Fail("bad device id %s", argv[3]);
    uint32_t word = argc == 5 ? uint32_t(std::strtoul(argv[4], nullptr, 0)) : 0;
    // An id for which no port is found still gets its event, on the first port of our driver.
    Port* p = m.PortOf(id);
    if (!p)
      for (auto& x : m.ports)
        if (IsOurDriver(x.driver)) {
          p = &x;
          break;
        }
    if (!p) return Fail("no port of our driver");
    Event e = MakeEvent(type, id, word);
    // The LBA takes bytes 12 to 19, its upper half 0 because WORD has 32 bits, and the count goes
    // right behind it. Written after MakeEvent, since WORD alone goes to offset 12 too.
    if (type == 24 || type == 25 || type == 28) {
      // LBA at 12 and a sector count at 20
      put_u64(e.raw.data(), 12, word);
      put_u32(e.raw.data(), 20, 8);
    }
    m.Queue(*p, e);
    change.MarkDirty();
    return 0;
  }
  return Fail("unknown command %s (see --help)", cmd.c_str());
}
