// What a file is, as far as a cache of its contents can tell without
// reading it: which file (device and inode), its size, and the times of its
// last change of contents and of state. Two looks that give the same stamp
// saw the same file, unless it was changed again within one tick of the file
// system's clock (see FileStampSettled).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace os {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    int64_t ctimeSeconds = 0;
    int64_t ctimeNanoseconds = 0;
    bool regular = false;  // a plain file (not a folder, device or pipe)
    bool operator==(const FileStamp&) const = default;
};

FileStamp FileStampOf(const struct stat& info);

// The stamp of the file at path (through links); all fields 0 when it
// cannot be looked at.
FileStamp ReadFileStamp(const std::string& path);

// True when both times lie more than two seconds back: a file changed more
// recently may change again within the same tick and keep its stamp, so
// only a settled file is known by it alone.
bool FileStampSettled(const FileStamp& stamp);

}  // namespace os
