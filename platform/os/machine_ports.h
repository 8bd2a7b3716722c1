// What the registry and miniport stand-ins read from the simulated machine:
// its SCSI ports, each with its driver and, for ports of the controllers'
// own miniport driver, the 76-byte information block. Built in the
// zemos_hw library, which links the machine; the rest of the OS layer does
// not depend on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct MachinePort {
    int number = 0;
    std::string driver;       // the device map's "Driver"; empty: no value
    bool miniport = false;    // the controllers' miniport driver serves it
    uint32_t presence = 0;    // answer to the presence code
    std::vector<uint8_t> info;  // 76 bytes
    uint32_t fault = 0;       // injected error of every pass-through call, 0: none
};

// The machine's SCSI ports as they are now (the state file is re-read when
// it changed); false when the machine cannot be read.
bool ReadMachinePorts(std::vector<MachinePort>* ports);

}  // namespace os
