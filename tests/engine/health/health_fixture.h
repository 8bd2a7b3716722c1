// The default simulated machine in a fresh Windows folder, opened as
// ctlagent opens it, with the event log of instance "zemraid" and the
// process-wide model built over it. Tests change the machine through its
// state file, as zemsim does, and reload the model when the disks' records
// changed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/base/process_state.h"
#include "engine/health/scsi_health.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"
#include "platform/zemdev/journal.h"
#include "platform/zemdev/zemdev.h"
#include "tests/engine/temp_folder.h"

namespace testing_support {

// Disks of the default machine.
constexpr uint32_t kAtaMaster = 0x10001, kAtaSlave = 0x10002, kAtaMirror = 0x10003, kSata = 0x10004,
                   kSataSpare = 0x10005, kScsi1 = 0x10006, kScsi2 = 0x10007, kScsi3 = 0x10008;

// Injected failures, the journal, the engine's globals and the model are process-wide and outlive
// a test, so SetUp resets them instead of relying on a new fixture object.
class HealthTest : public ::testing::Test {
protected:
    // The order matters: the environment variable must name the state file before the device is
    // opened, and the journal is cleared last so that tests don't see the calls of the model's
    // rebuild.
    void SetUp() override {
        state_ = tmp_.path() + "/machine.json";
        ::setenv("ZEM_HARDWARE", state_.c_str(), 1);
        zemdev::ClearFailures();
        ASSERT_EQ(zem_dev_init("\\\\.\\scsi2:", 1), 0);
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        // Zero in these two means nothing has been learned from a disk yet, as in a new process.
        engine::gScsiLogPages = 0;
        engine::gModeCommandSize = 0;
        engine::gTempThreshold = 140;
        engine::ClearServiceFlags(~0u);
        Model()->Reload();
        zemdev::ClearJournal();
    }
    void TearDown() override { zemdev::ClearFailures(); }

    static engine::RaidSystem* Model() { return engine::RaidSystem::Instance(); }
    // Looks the disk up on each call, so a test that has reloaded the model gets the current
    // object.
    static engine::PhysicalDisk* Disk(uint32_t id) { return Model()->FindDisk(id); }

    // Changes the machine as another process would.
    void Change(const std::function<void(hardware::Disk&)>& change, uint32_t id) {
        hardware::StateFile file;
        // A failed ASSERT leaves only this function, so callers that must stop wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(file.Open(state_));
        hardware::StateChange c(file);
        // Port 2 is the one SetUp opens as scsi2.
        hardware::Port* port = file.machine().OurPort(2);
        ASSERT_NE(port, nullptr);
        hardware::Disk* disk = file.machine().FindDisk(*port, id);
        ASSERT_NE(disk, nullptr);
        change(*disk);
        c.MarkDirty();
    }
    // A negative current or threshold keeps the present value; raw has no such escape and is
    // overwritten each time.
    void SetSmart(uint32_t id, int attribute, int current, int threshold, uint64_t raw) {
        Change(
            [&](hardware::Disk& d) {
                hardware::SmartAttribute* a = d.FindSmart(attribute);
                ASSERT_NE(a, nullptr);
                if (current >= 0) a->current = current;
                if (threshold >= 0) a->threshold = threshold;
                a->raw = raw;
            },
            id);
    }
    // A key is the operation code in hex, with a page or list format after a dot where one is
    // meant: "03", "4d.0d", "37.4".
    void SetRawReply(uint32_t id, const std::string& key, const std::vector<uint8_t>& bytes) {
        Change([&](hardware::Disk& d) { d.rawReplies[key] = bytes; }, id);
    }
    void Refuse(uint32_t id, const std::string& key) {
        Change([&](hardware::Disk& d) { d.refused.push_back(key); }, id);
    }

    // The event-log lines without their date and time.
    std::vector<std::string> LogLines() const {
        // Cuts each line at its first four tabs and keeps fields 0 and 2 and the rest: "A, 0, E,
        // time, text" becomes "A, E, text". Lines with fewer tabs are skipped.
        std::vector<std::string> lines;
        std::istringstream in(TempWindowsFolder::Read(engine::EventLogFile()));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // controller, 0, level, date time, text
            std::vector<std::string> fields;
            size_t pos = 0;
            for (int i = 0; i < 4; ++i) {
                size_t tab = line.find('\t', pos);
                if (tab == std::string::npos) break;
                fields.push_back(line.substr(pos, tab - pos));
                pos = tab + 1;
            }
            if (fields.size() < 4) continue;
            lines.push_back(fields[0] + "\t" + fields[2] + "\t" + line.substr(pos));
        }
        return lines;
    }
    // Matches whole words at the line's start, so the call may include a disk id to select one
    // disk.
    static std::vector<std::string> Journal(const std::string& call) {
        std::vector<std::string> lines;
        for (const std::string& line : zemdev::JournalLines())
            if (line.rfind(call + " ", 0) == 0) lines.push_back(line);
        return lines;
    }

    TempWindowsFolder tmp_;
    std::string state_;
};

}  // namespace testing_support
