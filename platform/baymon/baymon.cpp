// The enclosure library over the simulated machine. Its configuration file
// ("baymon.conf") is a small text file of "key value" lines naming what it
// drives: "port N" (default: the port the device library opened, else the
// first our driver serves), "controller N" and "enclosure N" (default 0);
// lines starting with '#' are comments.
//
// Slot lights reach the state file a moment after the last of a burst of
// them (zemdev::FlushSoon), at zem_baymon_deinit and at process exit; this
// process's own calls see them at once.
#include "platform/baymon/baymon.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/hardware/bytes.h"
#include "platform/zemdev/session.h"

using namespace hardware;
using zemdev::Dec;
using zemdev::Hex;

namespace {

struct Baymon {
  bool running = false;
  int port = -1;
  int controller = 0;
  int enclosure = 0;
};

Baymon& B() {
  static Baymon* b = new Baymon;
  return *b;
}

struct Ctx {
  zemdev::Session& s;
  std::lock_guard<std::recursive_mutex> guard;
  std::optional<StateChange> change;
  Machine* m = nullptr;
  Port* p = nullptr;

  Ctx() : s(zemdev::GetSession()), guard(s.mutex) {
    if (!zemdev::EnsureOpen(s)) return;
    change.emplace(s.file);
    m = &s.file.machine();
    int port = B().port >= 0 ? B().port : (s.portValid ? s.port : -1);
    if (port >= 0) {
      p = m->OurPort(port);
    } else {
      for (auto& x : m->ports)
        if (hardware::IsOurDriver(x.driver)) {
          p = &x;
          break;
        }
    }
  }
  Enclosure* GetEnclosure() {
    if (!p || B().controller < 0 || size_t(B().controller) >= p->controllers.size()) return nullptr;
    auto& c = p->controllers[size_t(B().controller)];
    if (B().enclosure < 0 || size_t(B().enclosure) >= c.enclosures.size()) return nullptr;
    return &c.enclosures[size_t(B().enclosure)];
  }
  BaymonProperty* FindProperty(uint32_t id) {
    Enclosure* e = GetEnclosure();
    if (!e) return nullptr;
    for (auto& pr : e->properties)
      if (pr.id == id) return &pr;
    return nullptr;
  }
};

#define BAY_BEGIN(call, ...)                                  \
  zemdev::Journal(call, {__VA_ARGS__});                       \
  do {                                                        \
    int injected_;                                            \
    if (zemdev::Injected(call, 0, &injected_)) return injected_; \
  } while (0)

}  // namespace

extern "C" {

int zem_baymon_init(const char* configPath) {
  if (!zemdev::EnvFailuresLoaded()) zemdev::LoadEnvFailures();
  BAY_BEGIN("zem_baymon_init", configPath ? configPath : "(null)");
  if (!configPath) return -2;
  std::ifstream in(configPath);
  if (!in) return -2;
  Baymon cfg;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    int value;
    if (!(ls >> key) || key[0] == '#') continue;
    if (!(ls >> value)) return -1;
    if (key == "port")
      cfg.port = value;
    else if (key == "controller")
      cfg.controller = value;
    else if (key == "enclosure")
      cfg.enclosure = value;
    else
      return -1;
  }
  B() = cfg;
  Ctx c;
  if (!c.GetEnclosure()) return -1;
  B().running = true;
  return 0;
}

int zem_baymon_deinit(void) {
  // Whatever happens to the call, the lights set so far reach the file.
  zemdev::FlushDeferred(zemdev::GetSession());
  BAY_BEGIN("zem_baymon_deinit");
  B().running = false;
  return 0;
}

int zem_baymon_set_status(int controller, int slot, uint32_t bits) {
  BAY_BEGIN("zem_baymon_set_status", Dec(controller), Dec(slot), Hex(bits));
  if (!B().running) return -1;
  Ctx c;
  if (!c.p || controller < 0 || size_t(controller) >= c.p->controllers.size() || slot < 0 || slot > 255) return -1;
  auto& lights = c.p->controllers[size_t(controller)].slotLights;
  auto it = lights.find(slot);
  if (it != lights.end() && it->second == bits) return 0;
  // A refresh sets every slot in a row: one save after the burst, not one
  // rewrite of the whole machine per slot.
  const int port = c.p->number;
  c.s.file.Defer("slot " + Dec(port) + " " + Dec(controller) + " " + Dec(slot), [=](Machine& m) {
    Port* p = m.FindPort(port);
    if (p && size_t(controller) < p->controllers.size()) p->controllers[size_t(controller)].slotLights[slot] = bits;
  });
  zemdev::FlushSoon(c.s);
  return 0;
}

int zem_baymon_get_properties(void* entries, int capacity) {
  BAY_BEGIN("zem_baymon_get_properties", Dec(capacity));
  if (!B().running || !entries || capacity <= 0) return -1;
  Ctx c;
  Enclosure* e = c.GetEnclosure();
  if (!e) return -1;
  auto* b = static_cast<uint8_t*>(entries);
  int n = 0;
  for (auto& pr : e->properties) {
    if (n >= capacity) break;
    uint8_t* x = b + 56 * size_t(n++);
    std::memset(x, 0, 56);
    put_str(x, 0, 32, pr.name);
    put_u32(x, 32, pr.id);
    put_u32(x, 36, pr.readOnly ? 1 : 0);
    put_u32(x, 40, uint32_t(pr.value));
    put_u32(x, 44, uint32_t(pr.type));
    put_u32(x, 48, uint32_t(pr.low));
    put_u32(x, 52, uint32_t(pr.high));
  }
  return n;
}

int zem_baymon_get_valuestring(uint32_t propertyId, int bitOrValue, char* text, int size) {
  BAY_BEGIN("zem_baymon_get_valuestring", Dec(propertyId), Dec(bitOrValue), Dec(size));
  if (!B().running || !text || size <= 0) return -1;
  Ctx c;
  BaymonProperty* pr = c.FindProperty(propertyId);
  if (!pr) return -1;
  long index = -1;
  if (pr->type == 2) index = bitOrValue;
  if (pr->type == 1) index = long(bitOrValue) - pr->low;
  if (index < 0 || size_t(index) >= pr->texts.size()) return -1;
  put_str(text, 0, size_t(size), pr->texts[size_t(index)]);
  return 0;
}

int zem_baymon_set_property(uint32_t propertyId, int32_t value) {
  BAY_BEGIN("zem_baymon_set_property", Dec(propertyId), Dec(value));
  if (!B().running) return -1;
  Ctx c;
  BaymonProperty* pr = c.FindProperty(propertyId);
  if (!pr || pr->readOnly) return -1;
  if (pr->type == 1 && (value < pr->low || value > pr->high)) return -1;
  pr->value = value;
  c.change->MarkDirty();
  return 0;
}

}  // extern "C"
