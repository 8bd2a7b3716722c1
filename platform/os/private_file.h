// Stands in for CreateFile with an owner-only security descriptor,
// FlushFileBuffers and MoveFileEx with write-through: files that hold
// secrets or password forms, and the "write, flush, rename" replacement
// that leaves either the old or the new file after a crash.
#pragma once

#include <cstdio>
#include <string>

namespace os {

// fopen with the same modes ("rb", "r+b", "wb", "w+b", "ab", "a+b"), except
// that a file it creates is readable and writable by its owner only, and a
// file it opens for writing is made so. Null on failure.
FILE* OpenPrivateFile(const std::string& path, const char* mode);

// Flushes the stream and the file's data to the disk. False on failure.
bool FlushFileToDisk(FILE* file);

// Renames from over to and makes the rename itself durable (the folder is
// flushed too). False when the rename failed; to is then unchanged.
bool ReplaceFileDurably(const std::string& from, const std::string& to);

// True when path is a regular file owned by this user that neither the group
// nor others may read or write.
bool IsPrivateFile(const std::string& path);

}  // namespace os
