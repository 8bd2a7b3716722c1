#include "engine/placeholders.h"

#include "engine/raid_system.h"

namespace engine {



int ApiGetTask(uint32_t, TaskRecord*, int) { return -1; }
int ApiManageTask(uint32_t, TaskRecord*, int) { return -1; }

int RaidSystem::RecordArrayConfig(RaidDevice*, RaidDevice* const*, int) { return 0; }
bool RaidSystem::StopTask(uint32_t, bool) { return false; }
void RaidSystem::OnControllerEvent(const EventRecord&) {}

}  // namespace engine

namespace engine {

int EnsureDefaultUser() { return 0; }
void ResetTaskSchedule(int) {}
void RunTaskScheduler(PackedTime) {}
void CheckDiskHealth() {}
void AllocEnclosureStatus() {}
int CheckEnclosureStatus(int, int) { return 0; }
void FreeEnclosureStatus() {}
int ApiAddEvent(uint32_t, EventRecord*) { return 0; }

}  // namespace engine

