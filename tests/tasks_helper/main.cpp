// zem_tasks_helper <windows folder> <tag> <ack file>
//   adds the disk-health tasks "<tag>-<i>." one after another and, after
//   every third add, deletes the one added before it, until it is killed.
//   Each change that returned 0 is written to the ack file as "add <name>"
//   or "del <name>"; it exits 1 when a change fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/device/device_records.h"
#include "engine/tasks/task_file.h"
#include "engine/users/management_api.h"

namespace {

engine::TaskRecord HealthTask(const std::string& name) {
    engine::TaskRecord t;
    std::memset(&t, 0, sizeof t);
    engine::SetFixedText(t.name, name.c_str());
    t.flags = engine::kTaskDiskHealth | engine::kTaskDaily | engine::kTaskEnabled;
    t.end = engine::kPackedTimeNever;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    ::setenv("ZEM_WINDOWS_DIR", argv[1], 1);
    engine::SetDrvSvrIniFile(std::string(argv[1]) + "/DrvSvr.ini");
    engine::CreateFileMutexes();
    engine::InitDataFilePaths("zemraid");
    FILE* ack = std::fopen(argv[3], "ab");
    if (!ack) return 2;
    std::setvbuf(ack, nullptr, _IONBF, 0);
    std::vector<engine::TaskRecord> added;
    for (int i = 0; i < 100000; ++i) {
        // The closing dot keeps one name from beginning another ("a-1." and
        // "a-12."), which the file would refuse as a duplicate.
        engine::TaskRecord t = HealthTask(std::string(argv[2]) + "-" + std::to_string(i) + ".");
        if (engine::ApiManageTask(0, &t, engine::kTaskAdd) != 0) return 1;
        std::fprintf(ack, "add %s\n", t.name);
        added.push_back(t);
        if (i % 3 == 2) {
            engine::TaskRecord gone = added[static_cast<size_t>(i - 1)];
            if (engine::ApiManageTask(0, &gone, engine::kTaskDelete) != 0) return 1;
            std::fprintf(ack, "del %s\n", gone.name);
        }
    }
    return 0;
}
