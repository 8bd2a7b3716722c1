// The command format of the enclosure processor, spoken over the
// controller's I2C bus: a 12-byte header, then for a write its data. Flash
// chunks, the firmware-version register and the alarm register all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pages {

inline constexpr uint8_t kEnclosureOpWrite = 0x3B;
inline constexpr uint8_t kEnclosureOpRead = 0x3C;
inline constexpr uint8_t kEnclosureAreaFirmwareVersion = 0x22;
inline constexpr uint8_t kEnclosureAreaAlarm = 0x25;
// Flash memory: this plus the image kind.
inline constexpr uint8_t kEnclosureAreaFlash = 0x82;
inline constexpr int kEnclosureCommandHeaderSize = 12;

// The header: controller, 0, 4, target (an enclosure number or its I2C
// address), opcode, area, then length and offset as 24-bit big-endian
// numbers (higher bits are dropped: the processor cannot address them).
// `data` (write only) follows the header; `totalSize` pads the command with
// zeros to that size when it is larger, as a read request of 64 bytes is.
std::vector<uint8_t> BuildEnclosureCommand(uint8_t controller, uint8_t target, uint8_t opcode, uint8_t area,
                                           uint32_t length, uint32_t offset, const uint8_t* data = nullptr,
                                           size_t dataSize = 0, size_t totalSize = 0);

}  // namespace pages
