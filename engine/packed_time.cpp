/*
 * Packs a calendar date and time into one 32-bit value; the other time calls here return fixed
 * results or do nothing.
 */
#include "engine/packed_time.h"

namespace engine {

// The month sits between minute and hour, so packed values don't sort by time. Five year bits
// cover 2000 to 2031.
PackedTime MakePackedTime(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(second) & 0x3F) | ((static_cast<uint32_t>(minute) & 0x3F) << 6) |
           ((static_cast<uint32_t>(month) & 0xF) << 12) | ((static_cast<uint32_t>(hour) & 0x3F) << 16) |
           ((static_cast<uint32_t>(day) & 0x1F) << 22) | ((static_cast<uint32_t>(year - 2000) & 0x1F) << 27);
}

PackedTime* PackedTimeNow(PackedTime* out) { return out; }
int32_t PackedTimeToTime(PackedTime) { return 0; }
int32_t PackedTimeDiff(char, const PackedTime*, const PackedTime*) { return 0; }
int PackedTimeField(char, PackedTime) { return 0; }
void SetPackedTimeClock(PackedTimeClock) {}

}  // namespace engine
