// The visitor over the RAID model, its do-nothing base form and the visitor
// that works out how much capacity one member contributes to each array.
#pragma once

#include <cstdint>

namespace engine {

class RaidController;
class RaidChannel;
class PhysicalDisk;
class RaidArray;

// Visitors built straight on the interface (the array-name visitors, the
// device-tree XML visitor) live on the stack and are never deleted through
// it, so it has no virtual destructor; the protected one keeps anyone from
// trying.
class DeviceVisitorInterface {
public:
    virtual void VisitController(RaidController& controller) = 0;
    virtual void VisitChannel(RaidChannel& channel) = 0;
    virtual void VisitDisk(PhysicalDisk& disk) = 0;
    virtual void VisitArray(RaidArray& array) = 0;

protected:
    DeviceVisitorInterface() = default;
    DeviceVisitorInterface(const DeviceVisitorInterface&) = default;
    DeviceVisitorInterface& operator=(const DeviceVisitorInterface&) = default;
    ~DeviceVisitorInterface() = default;
};

// Base of the device filters: every visit does nothing, so a filter
// overrides only what it collects.
class DeviceVisitor : public DeviceVisitorInterface {
public:
    void VisitController(RaidController&) override {}
    void VisitChannel(RaidChannel&) override {}
    void VisitDisk(PhysicalDisk&) override {}
    void VisitArray(RaidArray&) override {}
    virtual ~DeviceVisitor() = default;
};

// Sets each array's member capacity (sectors one member contributes) after
// every model build. A division whose divisor would be 0 leaves the capacity
// unset (0) rather than dividing; a disabled array gets the disabled state,
// which the disk filters read as "no disk qualifies".
class MemberCapacityVisitor : public DeviceVisitor {
public:
    void VisitArray(RaidArray& array) override;
};

}  // namespace engine
