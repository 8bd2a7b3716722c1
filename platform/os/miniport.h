// Stands in for CreateFile on the SCSI port devices ("\\.\Scsi%d:") and
// DeviceIoControl with IOCTL_SCSI_MINIPORT. The simulated machine answers:
// a port device opens when the machine has that SCSI port; the pass-through
// is answered only by ports whose driver is the controllers' own miniport
// driver and only for the signature "ZEM-CTRL": code 0x3702400 gives the
// port's presence word (4 bytes), 0x3702408 the controller's 76-byte
// information block (its name at bytes 4-39; byte 1 carries the port number,
// so two ports of one controller differ only there). Other drivers fail the
// call with ERROR_INVALID_FUNCTION; an injected fault fails it with the
// injected error (31 for a general device failure).
#pragma once

#include <cstdint>

namespace os {

constexpr uint32_t IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;

using DeviceHandle = intptr_t;
constexpr DeviceHandle kInvalidDevice = -1;

// Opens "\\.\Scsi%d:" (the prefix and "Scsi" without regard to case); any
// other path, or a port the machine does not have, gives kInvalidDevice.
DeviceHandle OpenDevice(const char* path);
// In and out may be the same buffer, as the pass-through uses them.
bool DeviceIoControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned);
void CloseDevice(DeviceHandle device);
// The error of the calling thread's last failed OpenDevice or DeviceIoControl.
uint32_t GetLastDeviceError();

}  // namespace os
