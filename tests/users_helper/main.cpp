// zem_users_helper <windows folder> <marker file>
//   runs the start-up compaction of the users file in that Windows folder;
//   once the compacted lines are on the disk, and before they replace the
//   file, it creates the marker file and waits to be killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/data_paths.h"
#include "engine/file_mutex.h"
#include "engine/users_file.h"
#include "platform/os/thread.h"

namespace {

std::string gMarker;

void StopHere() {
    if (FILE* f = std::fopen(gMarker.c_str(), "wb")) std::fclose(f);
    for (;;) os::Sleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ::setenv("ZEM_WINDOWS_DIR", argv[1], 1);
    engine::SetDrvSvrIniFile(std::string(argv[1]) + "/DrvSvr.ini");
    gMarker = argv[2];
    engine::CreateFileMutexes();
    engine::InitDataFilePaths("zemraid");
    engine::SetUsersCompactionHook(&StopHere);
    engine::EnsureDefaultUser();
    return 3;  // the hook never returns
}
