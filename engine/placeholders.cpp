#include "engine/placeholders.h"

namespace engine {

void UpdateDeviceSlotStatus(uint32_t, uint32_t) {}
void SetSlotStatus(int, int, uint32_t) {}
void RefreshEnclosureSlots() {}

int ApiGetTask(uint32_t, TaskRecord*, int) { return -1; }
int ApiManageTask(uint32_t, TaskRecord*, int) { return -1; }

int GetServerSettings(ServerSettings*) { return -1; }
int SetServerSettings(const ServerSettings*) { return -1; }

}  // namespace engine
