// The device filters: visitors that the model's walkers pass over the disks
// (or arrays) and that collect, in the order visited, the devices a page may
// offer for one purpose: free disks for a new array, disks that may join an
// expansion or replace a lost member, spare-pool candidates, devices to
// initialise. The page then makes the collected devices accept the
// device-tree XML visitor.
//
// The collected pointers belong to the model: they become invalid at the
// next RaidSystem::Reload, so a list is used in the request that made it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/model/device_visitor.h"

namespace engine {
class RaidDevice;
class RaidArray;
class PhysicalDisk;
}  // namespace engine

namespace pages {

// Controller index of a device: a disk's own, for an array the first of its
// members (in member order) that has one; -1 for an invalid device or when
// none has.
int GetDeviceControllerIndex(const engine::RaidDevice* device);

class DeviceFilter : public engine::DeviceVisitor {
public:
    ~DeviceFilter() override;

    const std::vector<engine::RaidDevice*>& GetDevices() const { return devices_; }
    int GetCount() const { return static_cast<int>(devices_.size()); }

protected:
    void Add(engine::RaidDevice* device) { devices_.push_back(device); }
    bool Contains(const engine::RaidDevice* device) const;

private:
    std::vector<engine::RaidDevice*> devices_;
};

// Base of the four disk filters that can keep to one controller: the page
// sets the controller index and switches the restriction on before the walk.
class ControllerDiskFilter : public DeviceFilter {
public:
    void SetControllerIndex(int index) { controllerIndex_ = index; }
    void SetSingleController(bool single) { singleController_ = single; }
    int GetControllerIndex() const { return controllerIndex_; }
    bool IsSingleController() const { return singleController_; }

protected:
    // The steps every such filter takes first: skip a disk of another
    // controller (when restricted) or a disabled one; add an uninitialised
    // or legacy disk at once. True when the disk is decided.
    bool Prescreen(engine::PhysicalDisk& disk);

    int controllerIndex_ = 0;
    bool singleController_ = false;
};

// Disks that may go into a new array or join the target array's expansion
// (destination type code as the create form gives it; 7 is JBOD).
class AddableDiskFilter : public ControllerDiskFilter {
public:
    AddableDiskFilter(engine::RaidArray* target, int destinationType);
    void VisitDisk(engine::PhysicalDisk& disk) override;

private:
    engine::RaidArray* target_;
    int destinationType_;
};

// Disks that are neither spares nor members of an array.
class FreeDiskFilter : public ControllerDiskFilter {
public:
    FreeDiskFilter() = default;
    void VisitDisk(engine::PhysicalDisk& disk) override;
};

// Disks with room for one member of the target's top-level array.
class ReplacementDiskFilter : public ControllerDiskFilter {
public:
    explicit ReplacementDiskFilter(engine::RaidArray* target);
    void VisitDisk(engine::PhysicalDisk& disk) override;

private:
    engine::RaidArray* target_;
};

// Free disks at least as large as one member of the target.
class MinCapacityDiskFilter : public ControllerDiskFilter {
public:
    explicit MinCapacityDiskFilter(engine::RaidArray* target);
    void VisitDisk(engine::PhysicalDisk& disk) override;

private:
    engine::RaidArray* target_;
};

// A mask of 0 matches everything: include wants a shared bit, exclude none.
bool PassesMasks(uint32_t flags, uint32_t include, uint32_t exclude);

// Spare-pool candidates: disks whose flags pass the masks, with room enough
// and free array slots; uninitialised and legacy disks in any case.
class MaskedDiskFilter : public DeviceFilter {
public:
    MaskedDiskFilter(uint32_t include, uint32_t exclude);
    void VisitDisk(engine::PhysicalDisk& disk) override;

private:
    uint32_t include_;
    uint32_t exclude_;
};

// Disks by their device flags and arrays by their status word.
class MaskedDeviceFilter : public DeviceFilter {
public:
    MaskedDeviceFilter(uint32_t include, uint32_t exclude);
    void VisitDisk(engine::PhysicalDisk& disk) override;
    void VisitArray(engine::RaidArray& array) override;

private:
    uint32_t include_;
    uint32_t exclude_;
};

// Disks that pass the masks, belong to no array and may join the spare pool.
class MaskedFreeDiskFilter : public DeviceFilter {
public:
    MaskedFreeDiskFilter(uint32_t include, uint32_t exclude);
    void VisitDisk(engine::PhysicalDisk& disk) override;

private:
    uint32_t include_;
    uint32_t exclude_;
};

// Arrays a task may verify or rebuild now. A RAID 1/0 or 5/0 array is no
// target itself: its member arrays are, each on its own merits.
class TaskArrayFilter : public DeviceFilter {
public:
    void VisitArray(engine::RaidArray& array) override;

protected:
    virtual bool Takes(const engine::RaidArray& array) const = 0;
};

// Arrays that may be verified, a running task counting as no obstacle (the
// task starts later).
class VerifiableArrayFilter : public TaskArrayFilter {
protected:
    bool Takes(const engine::RaidArray& array) const override;
};

class RebuildableArrayFilter : public TaskArrayFilter {
protected:
    bool Takes(const engine::RaidArray& array) const override;
};

}  // namespace pages
