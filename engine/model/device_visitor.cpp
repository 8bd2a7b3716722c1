/*
 * Works out, for each array it visits, how many sectors one member contributes, by dividing the
 * array's capacity by the members that hold data rather than mirror copies or parity. The array's
 * own record supplies capacity and member count; the live member list is consulted only for a
 * degraded parity array and for nested RAID50.
 */
#include "engine/model/device_visitor.h"

#include "engine/model/physical_disk.h"
#include "engine/model/raid_array.h"

namespace engine {

namespace {

// Unsigned 64-bit division that leaves the capacity unset (0) instead of
// dividing by nothing.
uint64_t Share(uint64_t capacity, int64_t divisor) {
    // The divisor stays signed so that a count such as n - 2 with a single member arrives as -1
    // and is caught here, before the cast.
    return divisor > 0 ? capacity / static_cast<uint64_t>(divisor) : 0;
}

}  // namespace

void MemberCapacityVisitor::VisitArray(RaidArray& array) {
    if (array.GetStatus() & kArrayDisabled) {
        array.SetMemberCapacityDisabled();
        return;
    }
    uint64_t c = array.GetRecord().capacity;
    int64_t n = array.GetRecord().array.memberCount;
    switch (array.GetArrayKind()) {
        case kKindRaid0:
        case kKindRaid10:
            array.SetMemberCapacity(Share(c, n));
            break;
        case kKindRaid1:
            array.SetMemberCapacity(c);
            break;
        case kKindRaid5:
        case kKindRaid3:
            if (array.GetStatus() & kArrayCritical) {
                // Divides by the members that held data whether or not the failed disk is still
                // listed. For a four-disk array, a list of 4 with one disabled gives 3, and a list
                // already down to 3 with none disabled also gives 3.
                int64_t m = array.GetMemberCount();
                bool anyDisabled = false;
                for (int i = 0; i < m; ++i) {
                    RaidDevice* member = array.GetMember(i);
                    if (member && member->IsDisk() &&
                        (static_cast<PhysicalDisk*>(member)->GetFlags() & kDiskDisabled))
                        anyDisabled = true;
                }
                array.SetMemberCapacity(Share(c, anyDisabled ? m - 1 : m));
            } else {
                array.SetMemberCapacity(Share(c, n - 1));
            }
            break;
        case kKindRaid6:
            array.SetMemberCapacity(Share(c, n - 2));
            break;
        case kKindRaid01:
            array.SetMemberCapacity(c / 2);
            break;
        case kKindRaid50: {
            RaidDevice* first = array.GetMember(0);
            // Here n counts the sub-arrays and k the disks in the first one, which stands for all.
            // Two sub-arrays of three disks give 2 * (3 - 1) = 4 data shares.
            int64_t k = first && first->IsArray() ? first->GetRecord().array.memberCount : 0;
            array.SetMemberCapacity(k > 1 ? Share(c, n * (k - 1)) : 0);
            break;
        }
        default:
            break;  // JBOD and unknown kinds keep what they have
    }
}

}  // namespace engine
