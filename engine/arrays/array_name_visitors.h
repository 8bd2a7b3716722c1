// The two visitors over the top-level arrays that the name rules use: one
// looks for an array of a given name, one collects the numbers the default
// names of a RAID type already carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/device_visitor.h"

namespace engine {

// Found when an array's name equals the searched one byte for byte (case
// counts); the array of ignoredId (0: none) is passed over.
class ArrayNameMatchVisitor final : public DeviceVisitorInterface {
public:
    explicit ArrayNameMatchVisitor(std::string name, uint32_t ignoredId = 0)
        : name_(std::move(name)), ignoredId_(ignoredId) {}
    void VisitController(RaidController&) override {}
    void VisitChannel(RaidChannel&) override {}
    void VisitDisk(PhysicalDisk&) override {}
    void VisitArray(RaidArray& array) override;

    bool found = false;

private:
    std::string name_;
    uint32_t ignoredId_;
};

// The numbers of the arrays (and their expansion destinations) whose names
// are default names of the type, at most one per array.
class ArrayNameNumberCollector final : public DeviceVisitorInterface {
public:
    // shortNames: the driver allows 8 characters, and one letter A to Z
    // stands for the numbers 10 to 35.
    ArrayNameNumberCollector(uint8_t raidType, bool shortNames) : raidType_(raidType), shortNames_(shortNames) {}
    void VisitController(RaidController&) override {}
    void VisitChannel(RaidChannel&) override {}
    void VisitDisk(PhysicalDisk&) override {}
    void VisitArray(RaidArray& array) override;

    std::vector<uint32_t> numbers;

private:
    uint8_t raidType_;
    bool shortNames_;
};

// The number in a default name of the type: the prefix, any underscores,
// then decimal digits (a non-zero value, or exactly "0"), or under short
// names one letter A to Z. False when the name carries no number.
bool ParseDefaultNameNumber(uint8_t raidType, const std::string& name, bool shortNames, uint32_t& number);

}  // namespace engine
