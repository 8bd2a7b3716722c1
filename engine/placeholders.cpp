/*
 * Answers every task-record call with a failure or false, leaving records untouched; the two
 * scheduler calls do nothing.
 */
#include "engine/placeholders.h"

namespace engine {

void ResetTaskSchedule(int) {}
void RunTaskScheduler(PackedTime) {}

int ReadTask(TaskRecord*, int) { return static_cast<int>(0xC0000010u); }
int WriteTask(TaskRecord*, int) { return -1; }
bool FillTaskTarget(TaskRecord*) { return false; }
bool FindDiskByIdentity(TaskRecord*) { return false; }
bool FindArrayByName(TaskRecord*) { return false; }

}  // namespace engine

