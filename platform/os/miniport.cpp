/*
 * Answers device opens and pass-through requests from the machine's current state. A handle is an
 * encoded port number, so DeviceIoControl finds the port again on every call, then tests the code,
 * the driver, the injected fault and the request layout in that order before it writes a reply.
 * Failures store their error through Fail, per thread, for GetLastDeviceError.
 */
#include "platform/os/miniport.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/os/machine_ports.h"

namespace os {
namespace {

thread_local uint32_t tLastError = 0;

// Handles are the port number plus one, so that 0 and -1 are never valid.
DeviceHandle HandleOf(int port) { return static_cast<DeviceHandle>(port) + 1; }
int PortOf(DeviceHandle h) { return static_cast<int>(h - 1); }

bool Fail(uint32_t error) {
    tLastError = error;
    return false;
}

bool FindPort(int number, MachinePort* out) {
    std::vector<MachinePort> ports;
    if (!ReadMachinePorts(&ports)) return false;
    for (const auto& p : ports) {
        if (p.number == number) {
            *out = p;
            return true;
        }
    }
    return false;
}

}  // namespace

DeviceHandle OpenDevice(const char* path) {
    if (!path || strncasecmp(path, "\\\\.\\scsi", 8) != 0) {
        Fail(ERROR_FILE_NOT_FOUND);
        return kInvalidDevice;
    }
    const char* p = path + 8;
    // At most six digits are taken, which keeps number within an int; a seventh stays in p and
    // fails the comparison with ":" below.
    int number = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 6) number = number * 10 + (*p++ - '0'), ++digits;
    MachinePort port;
    if (digits == 0 || std::strcmp(p, ":") != 0 || !FindPort(number, &port)) {
        Fail(ERROR_FILE_NOT_FOUND);
        return kInvalidDevice;
    }
    return HandleOf(number);
}

bool DeviceIoControl(DeviceHandle device, uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* returned) {
    if (returned) *returned = 0;
    MachinePort port;
    // A port that has left the machine since OpenDevice makes its handle invalid here.
    if (device <= 0 || !FindPort(PortOf(device), &port)) return Fail(ERROR_INVALID_HANDLE);
    if (code != IOCTL_SCSI_MINIPORT) return Fail(ERROR_INVALID_FUNCTION);
    if (!port.miniport) return Fail(ERROR_INVALID_FUNCTION);
    if (port.fault) return Fail(port.fault);
    // SRB_IO_CONTROL: header length, signature, time-out, code, return code,
    // length; then our input and output lengths.
    if (!in || inLength < 36 || !out || outLength < inLength) return Fail(ERROR_INVALID_PARAMETER);
    // The request is copied before the reply is written, because in and out may be the same
    // buffer.
    std::vector<uint8_t> request(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inLength);
    auto word = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, request.data() + off, 4);
        return v;
    };
    if (word(0) != 28 || std::memcmp(request.data() + 4, "ZEM-CTRL", 8) != 0) return Fail(ERROR_INVALID_FUNCTION);
    const uint32_t control = word(16), inputLength = word(28), outputLength = word(32);
    // The 64-bit sum keeps huge lengths from wrapping past the check. The header's own length
    // field counts the two length words: with no input and 76 bytes of output it must be 84, and
    // inLength at least 112.
    if (36ull + inputLength + outputLength > inLength || word(24) != inputLength + outputLength + 8)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<uint8_t> answer;
    if (control == 0x3702400) {
        answer.resize(4);
        std::memcpy(answer.data(), &port.presence, 4);
    } else if (control == 0x3702408) {
        answer = port.info;
    } else {
        return Fail(ERROR_INVALID_FUNCTION);
    }
    if (outputLength < answer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    uint8_t* reply = static_cast<uint8_t*>(out);
    if (reply != in) std::memcpy(reply, request.data(), inLength);
    // The answer follows the caller's input data, so it starts at byte 36 when there is none. The
    // checks above ensure that it ends within inLength, and so within out.
    std::memcpy(reply + 36 + inputLength, answer.data(), answer.size());
    uint32_t ok = 0;
    std::memcpy(reply + 20, &ok, 4);
    if (returned) *returned = inLength;
    return true;
}

// A handle holds no resource, so there is nothing to release.
void CloseDevice(DeviceHandle) {}

// Success does not clear the value; it is meaningful only after a failed call.
uint32_t GetLastDeviceError() { return tLastError; }

}  // namespace os
