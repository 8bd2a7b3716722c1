/*
 * Answers both queries from a Machine copied out of the state file, so the returned containers are
 * plain values that stay as they were when the file changes later.
 */
#include "platform/hardware/hardware_info.h"

#include "platform/hardware/state_file.h"

namespace hardware {

namespace {

bool ReadMachine(Machine* m) {
  StateFile f;
  if (!f.Open(DefaultStatePath())) return false;
  *m = f.machine();
  return true;
}

}  // namespace

std::vector<ScsiPortInfo> ListScsiPorts() {
  Machine m;
  std::vector<ScsiPortInfo> out;
  if (!ReadMachine(&m)) return out;
  for (auto& p : m.ports) {
    ScsiPortInfo i;
    i.number = p.number;
    i.driver = p.driver;
    // A foreign driver's port is still listed, with its number and driver name alone.
    if (IsOurDriver(p.driver)) {
      i.controllerCount = int(p.controllers.size());
      for (auto& c : p.controllers) i.controllerNames.push_back(c.product);
    }
    out.push_back(i);
  }
  return out;
}

std::map<std::pair<int, int>, uint32_t> SlotLights(int port) {
  Machine m;
  std::map<std::pair<int, int>, uint32_t> out;
  if (!ReadMachine(&m)) return out;
  // An unknown port gives the same empty map as an unreadable state file.
  if (Port* p = m.FindPort(port))
    for (size_t c = 0; c < p->controllers.size(); ++c)
      for (auto& [slot, bits] : p->controllers[c].slotLights) out[{int(c), slot}] = bits;
  return out;
}

}  // namespace hardware
