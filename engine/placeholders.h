// Calls into parts of the engine that are not built yet. Each is declared
// here with its final signature and does nothing (or reports failure) in
// placeholders.cpp; the module that builds it moves the declaration into its
// own header and deletes the placeholder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace engine {

// --- slot lights -----------------------------------------------------------

// Recomputes and sets the slot status of a disk, or of every member of an array.
void UpdateDeviceSlotStatus(uint32_t deviceId, uint32_t extraBits);
// Sets one slot's status bits through the enclosure library.
void SetSlotStatus(int controller, int slot, uint32_t bits);
// Refreshes every slot of the served controllers.
void RefreshEnclosureSlots();

// --- scheduled tasks -------------------------------------------------------

#pragma pack(push, 1)
struct TaskRecord {
    uint32_t targetId;          // 0 in the file, filled by the target lookup
    char name[64];
    uint8_t identity[60];       // first 4 bytes zero: unused record
    uint32_t flags;
    uint8_t runState;
    uint8_t reserved133[64];
    char targetText[32];
    uint32_t created;           // also the task's id; 0 marks a free slot
    uint32_t modified;
    uint32_t start;
    uint32_t end;
    uint32_t dayValue;
    uint32_t count;
};
#pragma pack(pop)
static_assert(sizeof(TaskRecord) == 253);
static_assert(offsetof(TaskRecord, name) == 4);
static_assert(offsetof(TaskRecord, identity) == 68);
static_assert(offsetof(TaskRecord, flags) == 128);
static_assert(offsetof(TaskRecord, runState) == 132);
static_assert(offsetof(TaskRecord, targetText) == 197);
static_assert(offsetof(TaskRecord, created) == 229);
static_assert(offsetof(TaskRecord, modified) == 233);
static_assert(offsetof(TaskRecord, start) == 237);
static_assert(offsetof(TaskRecord, end) == 241);
static_assert(offsetof(TaskRecord, dayValue) == 245);
static_assert(offsetof(TaskRecord, count) == 249);

// The n-th stored task with its target looked up; 0 or -1.
int ApiGetTask(uint32_t handle, TaskRecord* task, int index);
// mode 1 add, 2 delete, 3 update; 0, 0xC000001A or -1.
int ApiManageTask(uint32_t handle, TaskRecord* task, int mode);

// --- ctlagent's settings in DrvSvr.ini -------------------------------------

#pragma pack(push, 1)
struct ServerSettings {
    uint32_t changeMask;        // 0x01 System Port, 0x02 Event Port, 0x08 remote
                                // access, 0x10 audible alarm, 0x20 temperature limit
    uint16_t systemPort;
    uint16_t eventPort;
    uint8_t reserved8;
    uint8_t remoteAccess;
    uint8_t audibleAlarm;
    uint8_t temperatureLimit;   // degrees Fahrenheit
    uint8_t reserved12;
    uint32_t parameterMask;     // 0x1 auto rebuild, 0x2 rebuild priority,
                                // 0x4 spin-down minutes, 0x8 continue on error
    uint8_t parameterValues[4];
    uint8_t reserved21[62];
};
#pragma pack(pop)
static_assert(sizeof(ServerSettings) == 83);
static_assert(offsetof(ServerSettings, systemPort) == 4);
static_assert(offsetof(ServerSettings, eventPort) == 6);
static_assert(offsetof(ServerSettings, remoteAccess) == 9);
static_assert(offsetof(ServerSettings, audibleAlarm) == 10);
static_assert(offsetof(ServerSettings, temperatureLimit) == 11);
static_assert(offsetof(ServerSettings, parameterMask) == 13);
static_assert(offsetof(ServerSettings, parameterValues) == 17);

// Fills the record from DrvSvr.ini and the configuration library; 0 or -1.
int GetServerSettings(ServerSettings* settings);
// Stores the fields the change mask names; 0, 0xC0000020 or -1.
int SetServerSettings(const ServerSettings* settings);

// --- model operations ------------------------------------------------------
// RaidSystem::RecordArrayConfig and RaidSystem::StopTask are members of
// RaidSystem (raid_system.h); their stand-ins are defined in placeholders.cpp.


// --- process-wide values ---------------------------------------------------

// 1 while the enclosure library runs.
extern std::atomic<int32_t> gBaymonReady;

}  // namespace engine
