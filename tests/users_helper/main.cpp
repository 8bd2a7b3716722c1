// zem_users_helper <windows folder> <marker file>
//   runs the start-up compaction of the users file in that Windows folder;
//   once the compacted lines are on the disk, and before they replace the
//   file, it creates the marker file and waits to be killed.
// zem_users_helper <windows folder> churn <tag> <count>
//   adds the users "<tag>-<i>" and changes each one's rights once; exits 1
//   when any change failed.
// zem_users_helper <windows folder> changes <users> <ack file>
//   adds the users "u-<i>", then changes their passwords and rights in turn
//   until it is killed; the name of every added user goes to the ack file
//   once the add returned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/users/users_file.h"
#include "platform/os/thread.h"

namespace {

std::string gMarker;

void StopHere() {
    if (FILE* f = std::fopen(gMarker.c_str(), "wb")) std::fclose(f);
    for (;;) os::Sleep(1000);
}

}  // namespace

int Churn(const char* tag, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        engine::UserEntry e;
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.name, sizeof e.name, "%s-%d", tag, i);
        std::snprintf(e.password, sizeof e.password, "pw");
        e.rights = 1;
        if (engine::ManageUser(&e, engine::kUserAdd) != 0) ++failures;
        e.rights = 0x7f;
        if (engine::ManageUser(&e, engine::kUserSetRights) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

int Changes(int users, const char* ackPath) {
    FILE* ack = std::fopen(ackPath, "ab");
    if (!ack) return 2;
    std::setvbuf(ack, nullptr, _IONBF, 0);
    engine::UserEntry e;
    for (int i = 0; i < users; ++i) {
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.name, sizeof e.name, "u-%d", i);
        std::snprintf(e.password, sizeof e.password, "pw");
        e.rights = 1;
        if (engine::ManageUser(&e, engine::kUserAdd) != 0) return 1;
        std::fprintf(ack, "%s\n", e.name);
    }
    for (unsigned n = 0;; ++n) {
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.name, sizeof e.name, "u-%u", n % static_cast<unsigned>(users));
        std::snprintf(e.password, sizeof e.password, "pw%u", n);
        e.rights = n;
        if (engine::ManageUser(&e, n % 2 ? engine::kUserSetRights : engine::kUserSetPassword) != 0) return 1;
    }
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ::setenv("ZEM_WINDOWS_DIR", argv[1], 1);
    engine::SetDrvSvrIniFile(std::string(argv[1]) + "/DrvSvr.ini");
    engine::CreateFileMutexes();
    engine::InitDataFilePaths("zemraid");
    if (std::strcmp(argv[2], "churn") == 0 && argc == 5) return Churn(argv[3], std::atoi(argv[4]));
    if (std::strcmp(argv[2], "changes") == 0 && argc == 5) return Changes(std::atoi(argv[3]), argv[4]);
    if (argc != 3) return 2;
    gMarker = argv[2];
    engine::SetUsersCompactionHook(&StopHere);
    engine::EnsureDefaultUser();
    return 3;  // the hook never returns
}
