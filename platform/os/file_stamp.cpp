/*
 * Turns stat results into comparable stamps and judges whether one is old enough to rely on.
 */
#include "platform/os/file_stamp.h"

#include <time.h>

namespace os {

FileStamp FileStampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.mtimeSeconds = info.st_mtim.tv_sec;
    stamp.mtimeNanoseconds = info.st_mtim.tv_nsec;
    stamp.ctimeSeconds = info.st_ctim.tv_sec;
    stamp.ctimeNanoseconds = info.st_ctim.tv_nsec;
    stamp.regular = S_ISREG(info.st_mode);
    return stamp;
}

FileStamp ReadFileStamp(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return FileStamp();
    return FileStampOf(info);
}

bool FileStampSettled(const FileStamp& stamp) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds are compared, so a change at second 10 counts as settled from second 13; a
    // time in the future stays unsettled.
    return now.tv_sec - stamp.mtimeSeconds > 2 && now.tv_sec - stamp.ctimeSeconds > 2;
}

}  // namespace os
