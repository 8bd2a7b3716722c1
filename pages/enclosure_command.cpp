#include "pages/enclosure_command.h"

#include <algorithm>

namespace pages {

std::vector<uint8_t> BuildEnclosureCommand(uint8_t controller, uint8_t target, uint8_t opcode, uint8_t area,
                                           uint32_t length, uint32_t offset, const uint8_t* data, size_t dataSize,
                                           size_t totalSize) {
    std::vector<uint8_t> command(std::max<size_t>(kEnclosureCommandHeaderSize + dataSize, totalSize), 0);
    command[0] = controller;
    command[1] = 0;
    command[2] = 4;
    command[3] = target;
    command[4] = opcode;
    command[5] = area;
    command[6] = static_cast<uint8_t>(length >> 16);
    command[7] = static_cast<uint8_t>(length >> 8);
    command[8] = static_cast<uint8_t>(length);
    command[9] = static_cast<uint8_t>(offset >> 16);
    command[10] = static_cast<uint8_t>(offset >> 8);
    command[11] = static_cast<uint8_t>(offset);
    if (data && dataSize) std::copy(data, data + dataSize, command.begin() + kEnclosureCommandHeaderSize);
    return command;
}

}  // namespace pages
