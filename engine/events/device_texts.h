// Texts made from the device library's records: the controller of a
// device, the name an array goes by, a disk's location and serial, and the
// small text clean-ups they share. The event formatter, the model and the
// pages make their device texts here, so one device reads the same
// everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

struct DeviceInfoV4;

// Fills info with the device record of id; false for the ids 0 and
// 0xFFFFFFFF and when the library cannot read it.
bool ReadDeviceRecord(uint32_t id, DeviceInfoV4* info);

// Controller index of a disk; for an array, the first answer of its members
// (at most 64) that is not negative; -1 when nothing answers.
int GetDeviceController(uint32_t deviceId);

// The name an array goes by in texts: its own name (16 characters) at the
// top level, "Member %d of " and the parent's name (16 characters) for a
// member array. Writes at most 64 bytes with the NUL. false, with an empty
// text, when the record cannot be read, the device is no array, or the
// array is not in its parent's member list.
bool FormatMemberPrefix(uint32_t arrayId, char* text);

// "'model-serial' at Controller%d-Enclosure%d-Device%d" for a disk in an
// enclosure or with a three-level location, else
// "'model-serial' at Controller%d-Channel%d". false, with an empty text,
// when the device is no disk.
bool DescribeDiskLocation(uint32_t diskId, char* text, size_t size);

// The disk's serial: its 20 bytes swapped back in pairs, trimmed, without
// non-printable characters (at most 20 characters and the NUL). false, with
// an empty text, when the device is no disk.
bool FormatDiskSerial(uint32_t diskId, char* text, size_t size);

// The serial text of a disk record, as FormatDiskSerial makes it: the
// pages and the event texts name a disk by the same serial, whatever bytes
// (NULs among them) its serial field holds.
std::string DiskSerialText(const DeviceInfoV4& record);

// Removes the characters of the first length bytes of text that are not
// printable (a NUL among them too), in place, and fills the freed tail with
// NUL.
void KeepPrintable(char* text, int length);

// Removes blanks, CR and LF at both ends in place; the new length + 1, or 0
// for a text that becomes empty.
int TrimInPlace(char* text);

}  // namespace engine
