/*
 * Copies the simulated machine's ports into plain MachinePort values for the OS layer. One
 * StateFile serves the whole process; ReadMachinePorts opens or refreshes it under gMutex and
 * holds that lock until the list is built. A port run by the controllers' own driver also gets the
 * block that InfoBlock makes.
 */
#include "platform/os/machine_ports.h"

#include <memory>
#include <mutex>

#include "platform/hardware/bytes.h"
#include "platform/hardware/state_file.h"

namespace os {
namespace {

std::mutex gMutex;
std::unique_ptr<hardware::StateFile> gState;

// The block identifies the controller, not the port: two ports that lead to
// one controller give equal blocks but for byte 1, the port number.
std::vector<uint8_t> InfoBlock(const hardware::Port& port) {
    // Zero-filled, so byte 43, which no put call below covers, stays 0.
    std::vector<uint8_t> block(76, 0);
    // Needs at least one controller; the miniport test in ReadMachinePorts ensures that.
    const hardware::Controller& c = port.controllers.front();
    hardware::put_u8(block.data(), 0, 1);
    hardware::put_u8(block.data(), 1, static_cast<uint32_t>(port.number));
    hardware::put_u16(block.data(), 2, static_cast<uint32_t>(port.controllers.size()));
    hardware::put_str(block.data(), 4, 36, c.product);
    hardware::put_u8(block.data(), 40, static_cast<uint32_t>(c.pciBus));
    hardware::put_u8(block.data(), 41, static_cast<uint32_t>(c.pciDevice));
    hardware::put_u8(block.data(), 42, static_cast<uint32_t>(c.pciFunction));
    hardware::put_str(block.data(), 44, 32, c.serial);
    return block;
}

}  // namespace

bool ReadMachinePorts(std::vector<MachinePort>* ports) {
    std::lock_guard<std::mutex> hold(gMutex);
    ports->clear();
    const std::string path = hardware::DefaultStatePath();
    // The path is asked for on every call, so a changed default path replaces the open state file.
    if (!gState || gState->path() != path) {
        gState = std::make_unique<hardware::StateFile>();
        if (!gState->Open(path)) {
            // Drops the unopened object, so the next call tries Open again rather than Refresh.
            gState.reset();
            return false;
        }
    } else {
        gState->Refresh();
    }
    for (const hardware::Port& p : gState->machine().ports) {
        MachinePort port;
        port.number = p.number;
        port.driver = p.driver;
        port.miniport = hardware::IsOurDriver(p.driver) && !p.controllers.empty();
        if (port.miniport) {
            // A presence of 0 in the state means no override: two controllers then answer 2.
            port.presence = p.miniportPresence ? p.miniportPresence : static_cast<uint32_t>(p.controllers.size());
            port.info = InfoBlock(p);
            port.fault = p.miniportFault;
        }
        ports->push_back(port);
    }
    return true;
}

}  // namespace os
