// What other stand-ins read of the simulated machine: the SCSI ports with
// their drivers and controllers (for the registry's SCSI device map and the
// miniport's controller query) and the slot lights the enclosure library set.
// Each call reads the state file that ZEM_HARDWARE names (else the one in
// the Windows folder), creating it from the default machine when missing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hardware {

struct ScsiPortInfo {
  int number = 0;          // the N of "\\.\scsiN:"
  std::string driver;      // the miniport driver's service name, e.g. "zemraid"
  int controllerCount = 0; // controllers our driver serves on it (0 for other drivers)
  std::vector<std::string> controllerNames;  // product names, in controller order
};

// Every SCSI port of the machine, in port order; empty when the state file
// cannot be read.
std::vector<ScsiPortInfo> ListScsiPorts();

// Slot lights of one port: (controller index, slot number) -> the status bits
// last set with zem_baymon_set_status (written a few tens of milliseconds
// after a burst of them).
std::map<std::pair<int, int>, uint32_t> SlotLights(int port);

}  // namespace hardware
