#include "pages/enclosure_flash.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "pages/enclosure_command.h"
#include "platform/zemdev/zemdev.h"

namespace pages {

namespace {

constexpr int kWriteReplyBytes = 64;
constexpr size_t kReadRequestBytes = 64;
// A progress dot for every 64 KB written or verified.
constexpr uint32_t kDotEvery = 65536;

uint32_t Word(const uint8_t* bytes, int index) {
    const uint8_t* w = bytes + 4 * index;
    return uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
}

// The flash area of the image kind; 0 (no flash area) for a kind that has
// none, so no command is sent for it.
uint8_t FlashArea(int kind) {
    const int area = kEnclosureAreaFlash + kind;
    return area > 0x80 && area <= 0xFF ? static_cast<uint8_t>(area) : 0;
}

// Walks the image in chunks with one step; the console line gathers the
// dots and ends with the outcome.
template <typename Step>
bool WalkChunks(const char* title, const char* failure, uint32_t length, Step step) {
    std::string line = title;
    for (uint32_t offset = 0; offset < length; offset += kEnclosureFlashChunk) {
        if (offset % kDotEvery == 0) line += '.';
        const uint32_t n = length - offset < kEnclosureFlashChunk ? length - offset : kEnclosureFlashChunk;
        if (step(offset, n) != 0) {
            engine::ConsoleWriteLine(line.c_str());
            char text[64];
            std::snprintf(text, sizeof text, "%s offset %x", failure, offset);
            engine::ConsoleWriteLine(text);
            return false;
        }
    }
    line += "  Success";
    engine::ConsoleWriteLine(line.c_str());
    return true;
}

}  // namespace

int EnclosureImageKind(const uint8_t* image, size_t length) {
    if (!image || length < 16) return -1;
    if (Word(image, 1) == 0xB0EABCA7u && Word(image, 2) == 0xB0BCEAA7u && Word(image, 3) == 0xB0BCA7EAu) return 0;
    if (Word(image, 1) == 0x0100FFFFu && Word(image, 0) == 0x081004F9u) return 1;
    return -1;
}

int WriteEnclosureFlashChunk(int controller, int target, const uint8_t* image, uint32_t offset, uint32_t length,
                             int kind) {
    const uint8_t area = FlashArea(kind);
    if (!area || !image || length > kEnclosureFlashChunk) return -1;
    std::vector<uint8_t> command =
        BuildEnclosureCommand(static_cast<uint8_t>(controller), static_cast<uint8_t>(target), kEnclosureOpWrite, area,
                              length, offset, image + offset, length);
    uint8_t reply[kWriteReplyBytes] = {};
    int count = 0;
    return zem_i2c_transaction(command.data(), static_cast<int>(command.size()), reply, sizeof reply, &count) == 0
               ? 0
               : -1;
}

int VerifyEnclosureFlashChunk(int controller, int target, const uint8_t* image, uint32_t offset, uint32_t length,
                              int kind) {
    const uint8_t area = FlashArea(kind);
    if (!area || !image || length > kEnclosureFlashChunk) return -1;
    std::vector<uint8_t> command =
        BuildEnclosureCommand(static_cast<uint8_t>(controller), static_cast<uint8_t>(target), kEnclosureOpRead, area,
                              length, offset, nullptr, 0, kReadRequestBytes);
    std::vector<uint8_t> reply(length, 0);
    int count = 0;
    if (zem_i2c_transaction(command.data(), static_cast<int>(command.size()), reply.data(),
                            static_cast<int>(reply.size()), &count) != 0)
        return -1;
    // A reply shorter than asked leaves bytes unread: that is no match.
    if (count < static_cast<int>(length)) return -1;
    return std::memcmp(reply.data(), image + offset, length) == 0 ? 0 : -1;
}

int FlashEnclosureImage(int controller, int target, const std::string& imageFile) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(imageFile.c_str(), "rb"), std::fclose);
    if (!file) {
        engine::ConsoleWriteLine("Cannot open the BIOS file.");
        return -1;
    }
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    std::unique_ptr<uint8_t[]> image;
    if (size >= 0 && static_cast<unsigned long>(size) <= kEnclosureImageBytes)
        image.reset(new (std::nothrow) uint8_t[kEnclosureImageBytes]);
    if (!image) {
        engine::ConsoleWriteLine("BIOS file is too large (out of memory)");
        return -1;
    }
    const auto length = static_cast<uint32_t>(size);
    std::rewind(file.get());
    if (std::fread(image.get(), 1, length, file.get()) != length) {
        engine::ConsoleWriteLine("Error reading file");
        return -1;
    }
    std::memset(image.get() + length, 0, kEnclosureImageBytes - length);
    file.reset();

    const int kind = EnclosureImageKind(image.get(), kEnclosureImageBytes);
    if (kind < 0) {
        engine::ConsoleWriteLine("invalid fw image");
        return -1;
    }
    const uint8_t* bytes = image.get();
    if (!WalkChunks("Flashing ...", "update failed", length, [&](uint32_t offset, uint32_t n) {
            return WriteEnclosureFlashChunk(controller, target, bytes, offset, n, kind);
        }))
        return -1;
    if (!WalkChunks("Verifing ...", "verify failed", length, [&](uint32_t offset, uint32_t n) {
            return VerifyEnclosureFlashChunk(controller, target, bytes, offset, n, kind);
        }))
        return -1;
    return 0;
}

}  // namespace pages
