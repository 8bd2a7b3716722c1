// Slot status lights of the disk slots: computed from a disk's flags and
// the state of the arrays that use it, set through the enclosure library.
// Every call does nothing while the enclosure library is not running.
#pragma once

#include <cstdint>

namespace engine {

// Slot bits for a disk's device flags and the ORed status words of its
// arrays; 0x1 when nothing applies.
uint32_t ComputeSlotStatus(uint32_t deviceFlags, uint32_t arrayStatus);
// One slot's lights, under gSlotStatusLock.
void SetSlotStatus(int controller, int slot, uint32_t bits);
// Recomputes the slot of a disk, or the slots of every member of an array.
void UpdateDeviceSlotStatus(uint32_t deviceId, uint32_t extraBits);
// Every slot of the served controllers.
void RefreshEnclosureSlots();
// The status a disk's slot would get, extra bits included; -2 when the
// enclosure library is not running or the id names no device, -1 when the
// disk's record cannot be read.
int GetSlotStatusBits(uint32_t deviceId, uint32_t extraBits);

}  // namespace engine
