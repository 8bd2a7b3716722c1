/*
 * Turns device ids into display text by way of ReadDeviceRecord: a function that takes an id
 * fetches a fresh record, checks its kind and only then formats. Nothing is kept between calls.
 * Model and serial bytes go through KeepPrintable and then TrimInPlace, in that order, because
 * dropping a control character can leave a blank exposed at an end.
 */
#include "engine/events/device_texts.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/device/device_api.h"

namespace engine {
namespace {

constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// Arrays nest two levels deep at most; the bound keeps a library that
// reports a loop of members from recursing for ever.
int ControllerOf(uint32_t id, int depth) {
    DeviceInfoV4 info;
    // Depth starts at 0, so one chain reads at most five records. A member that yields -1 does not
    // end the search; the caller's loop goes on to the next one.
    if (depth > 4 || !ReadDeviceRecord(id, &info)) return -1;
    if (info.IsDisk()) return info.disk.controller;
    if (!info.IsArray()) return -1;
    int members = std::min<int>(info.array.memberCount, 64);
    for (int i = 0; i < members; ++i) {
        uint32_t member = info.array.memberIds[i];
        if (member == 0 || member == kNoDevice) continue;
        int controller = ControllerOf(member, depth + 1);
        if (controller >= 0) return controller;
    }
    return -1;
}

void Clear(char* text, size_t size) {
    if (text && size) text[0] = 0;
}

}  // namespace

bool ReadDeviceRecord(uint32_t id, DeviceInfoV4* info) {
    if (id == 0 || id == kNoDevice) return false;
    // Zeroed first, so fields the library leaves alone read as 0. A refused id returns before
    // this, leaving info untouched; callers must not use it after false.
    std::memset(info, 0, sizeof *info);
    return ApiGetDeviceInfoV4(0, id, info) == 0;
}

void KeepPrintable(char* text, int length) {
    if (!text || length <= 0) return;
    int out = 0, i = 0;
    for (; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) text[out++] = static_cast<char>(c);
    }
    // No terminator is added when every byte is kept, so the caller's buffer needs a NUL after
    // length. "A", NUL, "B" with length 3 becomes "AB" and one NUL.
    if (out < i) std::memset(text + out, 0, static_cast<size_t>(i - out));
}

int TrimInPlace(char* text) {
    if (!text) return 0;
    auto trimmed = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    size_t length = std::strlen(text);
    size_t begin = 0;
    while (begin < length && trimmed(text[begin])) ++begin;
    while (length > begin && trimmed(text[length - 1])) --length;
    length -= begin;
    if (begin) std::memmove(text, text + begin, length);
    text[length] = 0;
    // The count includes the NUL: two blanks, "ab", CR and LF give begin 2, length 2 and a result
    // of 3.
    return length ? static_cast<int>(length) + 1 : 0;
}

int GetDeviceController(uint32_t deviceId) { return ControllerOf(deviceId, 0); }

bool FormatMemberPrefix(uint32_t arrayId, char* text) {
    if (!text) return false;
    text[0] = 0;
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(arrayId, &info) || !info.IsArray()) return false;
    uint32_t parentId = info.parentId;
    if (parentId == 0 || parentId == kNoDevice) {
        // The precision ends the read at 16 characters even if the name field holds no NUL.
        std::snprintf(text, 64, "%.16s", info.array.name);
        return true;
    }
    DeviceInfoV4 parent;
    if (!ReadDeviceRecord(parentId, &parent) || !parent.IsArray()) return false;
    int members = std::min<int>(parent.array.memberCount, 64);
    for (int i = 0; i < members; ++i) {
        if (parent.array.memberIds[i] != arrayId) continue;
        std::snprintf(text, 64, "Member %d of %.16s", i + 1, parent.array.name);
        return true;
    }
    return false;
}

std::string DiskSerialText(const DeviceInfoV4& record) {
    // The 21st byte stays 0, which terminates a serial whose 20 characters are all printable. The
    // loop turns stored "BADC" into "ABCD".
    char serial[21] = {};
    for (int i = 0; i + 1 < 20; i += 2) {
        serial[i] = record.disk.serial[i + 1];
        serial[i + 1] = record.disk.serial[i];
    }
    // A NUL inside the field counts as one more unprintable character.
    KeepPrintable(serial, 20);
    TrimInPlace(serial);
    return serial;
}

bool FormatDiskSerial(uint32_t diskId, char* text, size_t size) {
    Clear(text, size);
    if (!text || size == 0) return false;
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(diskId, &info) || !info.IsDisk()) return false;
    std::snprintf(text, size, "%s", DiskSerialText(info).c_str());
    return true;
}

bool DescribeDiskLocation(uint32_t diskId, char* text, size_t size) {
    Clear(text, size);
    if (!text || size == 0) return false;
    DeviceInfoV4 info;
    if (!ReadDeviceRecord(diskId, &info) || !info.IsDisk()) return false;
    // The model runs up to the free-capacity figures at 206, past the
    // record's named model field.
    constexpr size_t kModelOffset = offsetof(DeviceInfoV4, disk.model), kModelBytes = 206 - kModelOffset;
    char model[kModelBytes + 1] = {};
    std::memcpy(model, reinterpret_cast<const char*>(&info) + kModelOffset, kModelBytes);
    // Unlike the serial, the model ends at its first NUL; bytes behind it are not pulled forward.
    KeepPrintable(model, static_cast<int>(std::strlen(model)));
    TrimInPlace(model);
    char serial[24];
    FormatDiskSerial(diskId, serial, sizeof serial);
    // Indexes count from 0 and texts from 1: controller 0, channel 2 reads "Controller1-Channel3".
    // In the enclosure form the channel supplies the enclosure number.
    if (info.disk.flags & (kDiskInEnclosure | kDiskThreeLevelLocation))
        std::snprintf(text, size, "'%s-%s' at Controller%d-Enclosure%d-Device%d", model, serial,
                      info.disk.controller + 1, info.disk.channel + 1, info.disk.device + 1);
    else
        std::snprintf(text, size, "'%s-%s' at Controller%d-Channel%d", model, serial, info.disk.controller + 1,
                      info.disk.channel + 1);
    return true;
}

}  // namespace engine
