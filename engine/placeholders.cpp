#include "engine/placeholders.h"

#include "engine/raid_system.h"

namespace engine {

std::atomic<int32_t> gBaymonReady{0};

void UpdateDeviceSlotStatus(uint32_t, uint32_t) {}
void SetSlotStatus(int, int, uint32_t) {}
void RefreshEnclosureSlots() {}

int ApiGetTask(uint32_t, TaskRecord*, int) { return -1; }
int ApiManageTask(uint32_t, TaskRecord*, int) { return -1; }

int GetServerSettings(ServerSettings*) { return -1; }
int SetServerSettings(const ServerSettings*) { return -1; }

int RaidSystem::RecordArrayConfig(RaidDevice*, RaidDevice* const*, int) { return 0; }
bool RaidSystem::StopTask(uint32_t, bool) { return false; }

}  // namespace engine
