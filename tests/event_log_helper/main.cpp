// zem_event_log_helper <windows folder> <instance> append <tag> <count>
//   appends <count> lines "<tag> <i> <padding>" to the instance's event log.
// zem_event_log_helper <windows folder> <instance> churn
//   appends long lines for ever, so that the log is trimmed again and again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/events/event_log.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    ::setenv("ZEM_WINDOWS_DIR", argv[1], 1);
    engine::SetDrvSvrIniFile(std::string(argv[1]) + "/DrvSvr.ini");
    engine::CreateFileMutexes();
    engine::InitDataFilePaths(argv[2]);
    std::string mode = argv[3];
    if (mode == "append" && argc == 6) {
        int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            char text[200];
            std::snprintf(text, sizeof text, "%s %d %s", argv[4], i, std::string(40 + i % 50, 'x').c_str());
            engine::LogTextEvent('I', text);
        }
        return 0;
    }
    if (mode == "churn") {
        for (long i = 0;; ++i) {
            char text[512];
            std::snprintf(text, sizeof text, "churn %ld %s", i, std::string(400, 'y').c_str());
            engine::LogTextEvent('W', text);
        }
    }
    return 2;
}
