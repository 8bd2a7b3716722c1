// The one message each way on the service pipe "\\.\pipe\zemsvrpipe".
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ServicePipeMessage {
    uint32_t size;       // 61; a reply of another size does not count
    uint32_t header1;    // 15
    uint32_t header2;    // 15
    uint8_t header3;     // 1
    uint8_t reserved0[3];
    uint32_t command;    // kPipeStartInstance, kPipeStopInstance, kPipeQueryInstance
    uint32_t reserved1;
    char name[36];       // the controller's section name, NUL-terminated
    uint8_t result;      // reply: non-zero done (start, stop) or active (query)
};
#pragma pack(pop)
static_assert(sizeof(ServicePipeMessage) == 61, "ServicePipeMessage is 61 bytes");
static_assert(offsetof(ServicePipeMessage, command) == 16, "command at 16");
static_assert(offsetof(ServicePipeMessage, name) == 24, "name at 24");
static_assert(offsetof(ServicePipeMessage, result) == 60, "result at 60");

constexpr uint32_t kPipeStartInstance = 256;
constexpr uint32_t kPipeStopInstance = 257;
constexpr uint32_t kPipeQueryInstance = 258;
constexpr const char* kServicePipeName = "\\\\.\\pipe\\zemsvrpipe";
