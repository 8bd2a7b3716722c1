// Writing a firmware image into the flash of a KQ4820 enclosure processor:
// 1 KB commands over the controller's I2C bus, then every chunk read back
// and compared. The enclosure is named as the caller knows it (its number,
// or the I2C address of its record).
#pragma once

#include <cstdint>
#include <string>

namespace pages {

// The largest image the processor's flash takes.
inline constexpr uint32_t kEnclosureImageBytes = 524288;
inline constexpr uint32_t kEnclosureFlashChunk = 1024;

// The image's kind from its first 16 bytes (little-endian words): 0 or 1,
// -1 for anything that is not an image.
int EnclosureImageKind(const uint8_t* image, size_t length);

// One write of length bytes from image + offset to flash offset `offset`.
// 0; -1 when the area is not flash memory or the transaction failed.
int WriteEnclosureFlashChunk(int controller, int target, const uint8_t* image, uint32_t offset, uint32_t length,
                             int kind);
// One read of length bytes at offset: 0 when the reply is whole and equals
// image + offset byte for byte, else -1.
int VerifyEnclosureFlashChunk(int controller, int target, const uint8_t* image, uint32_t offset, uint32_t length,
                              int kind);

// Loads the image file, checks its size and kind, writes it and verifies
// it, telling the console each step: 0, or -1 at the first failure.
int FlashEnclosureImage(int controller, int target, const std::string& imageFile);

}  // namespace pages
