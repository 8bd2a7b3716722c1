// A simulated machine written by the test: a fresh Windows folder and state
// file (ZEM_WINDOWS_DIR, ZEM_HARDWARE), one port served by our driver, and
// helpers to describe disks and arrays. The device library reads the file
// on its next call, so a test changes the machine by writing it again.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/model/progress_history.h"
#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"
#include "platform/os/thread.h"
#include "platform/zemdev/journal.h"
#include "platform/zemdev/zemdev.h"

namespace testing_support {

class SimulatedMachine {
public:
    static constexpr int kPort = 2;

    SimulatedMachine() {
        std::random_device rd;
        std::ostringstream name;
        name << "zem-model-" << os::GetCurrentProcessId() << "-" << rd();
        dir_ = (std::filesystem::temp_directory_path() / name.str()).string();
        std::filesystem::create_directories(dir_);
        ::setenv("ZEM_WINDOWS_DIR", dir_.c_str(), 1);
        statePath_ = dir_ + "/machine.json";
        ::setenv("ZEM_HARDWARE", statePath_.c_str(), 1);

        hardware::Port port;
        port.number = kPort;
        port.driver = "zemraid";
        port.version = 0x2000001;
        port.caps.maxControllers = 1;
        port.caps.types = {{1, 16, 0x7}, {2, 2, 0x7}, {3, 16, 0x6}, {7, 16, 0x7}};
        hardware::Controller controller;
        controller.product = "Stellarray 3520";
        controller.vendor = "Zemtech";
        controller.channels = {{true}, {true}, {true}, {true}};
        controller.enclosureSupport = false;
        port.controllers.push_back(controller);
        machine.ports.push_back(port);
        machine.rate = 0;  // progress moves only when a test says so

        zemdev::ClearFailures();
        zemdev::ClearJournal();
        engine::ProgressHistory::Instance().Clear();
    }
    ~SimulatedMachine() {
        zemdev::ClearFailures();
        engine::ProgressHistory::Instance().Clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SimulatedMachine(const SimulatedMachine&) = delete;
    SimulatedMachine& operator=(const SimulatedMachine&) = delete;

    hardware::Port& port() { return machine.ports[0]; }
    hardware::Controller& controller(int index = 0) { return port().controllers[static_cast<size_t>(index)]; }

    hardware::Disk& AddDisk(uint32_t id, int channel, int device, uint64_t sectors = 976773168ull) {
        hardware::Disk d;
        d.id = id;
        d.channel = channel;
        d.device = device;
        d.model = "ZD500";
        d.serial = "S" + std::to_string(id);
        d.firmware = "1.0";
        d.sectors = sectors;
        d.transferMode = 15;
        port().disks.push_back(d);
        return port().disks.back();
    }
    hardware::Array& AddArray(uint32_t id, const std::string& name, int type, std::vector<uint32_t> members,
                              uint64_t sectors = 1000000000ull) {
        hardware::Array a;
        a.id = id;
        a.name = name;
        a.type = type;
        a.members = std::move(members);
        a.sectors = sectors;
        port().arrays.push_back(a);
        return port().arrays.back();
    }
    // Fresh disks for an array whose members do not matter to the test (a
    // mirror without members reads as disabled).
    std::vector<uint32_t> NewDisks(int count) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) {
            uint32_t id = nextSpareId_++;
            AddDisk(id, static_cast<int>(id % 4), 0, 1000000);
            ids.push_back(id);
        }
        return ids;
    }
    hardware::Disk* disk(uint32_t id) {
        for (auto& d : port().disks)
            if (d.id == id) return &d;
        return nullptr;
    }
    hardware::Array* array(uint32_t id) {
        for (auto& a : port().arrays)
            if (a.id == id) return &a;
        return nullptr;
    }

    // Writes the state file (a new file each time, so the library sees the
    // change) and opens the port as ctlagent does.
    void Write() {
        std::string tmp = statePath_ + ".new";
        std::ofstream(tmp, std::ios::binary | std::ios::trunc) << hardware::MachineToJson(machine);
        std::filesystem::rename(tmp, statePath_);
        zem_dev_init("\\\\.\\scsi2:", 0);
        zemdev::ClearJournal();
    }

    int JournalCount(const std::string& call) const {
        int n = 0;
        for (const std::string& line : zemdev::JournalLines())
            if (line == call || line.rfind(call + " ", 0) == 0) ++n;
        return n;
    }

    hardware::Machine machine;

private:
    std::string dir_;
    std::string statePath_;
    uint32_t nextSpareId_ = 0x20001;
};

}  // namespace testing_support
