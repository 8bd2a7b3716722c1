// Stands in for CreateFile with an owner-only security descriptor,
// FlushFileBuffers and MoveFileEx with write-through: files that hold
// secrets or password forms, and the "write, flush, rename" replacement
// that leaves either the old or the new file after a crash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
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

// Who may read the temporary file of a DurableFileWrite (and so the file
// it becomes).
enum class FileAccess {
    kOwnerOnly,  // as OpenPrivateFile creates it
    kUmask,      // as fopen creates it: the process's umask decides
};

// Replaces a data file whole: the new bytes go to a temporary file beside
// it, which is flushed to the disk and renamed over the file, so a reader,
// or a start after a crash, finds the old file or the new one, never a mix.
// The caller holds the file's named mutex from the constructor to Commit.
class DurableFileWrite {
public:
    // Opens (creates or truncates) temp for writing.
    DurableFileWrite(std::string path, std::string temp, FileAccess access);
    // Without a successful Commit the temporary file is closed and removed.
    ~DurableFileWrite();
    DurableFileWrite(const DurableFileWrite&) = delete;
    DurableFileWrite& operator=(const DurableFileWrite&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Appends to the temporary file. False when it failed (or nothing is
    // open); Commit then fails too.
    bool Write(const void* data, size_t size);
    // Flushes the temporary file to the disk and closes it, runs
    // beforeRename (when given) once it is whole, and renames it over the
    // file durably. False, with the file unchanged and the temporary file
    // removed, when any step failed.
    bool Commit(void (*beforeRename)() = nullptr);
    // As Commit, but the rename happens only when ready, run once the
    // temporary file is whole, answers true: the file then changes together
    // with what ready did, never without it.
    bool CommitIf(const std::function<bool()>& ready);

private:
    void Discard();

    std::string path_;
    std::string temp_;
    FILE* file_ = nullptr;
    bool failed_ = false;
};

// The one-call form: size bytes of data become the whole of path.
bool WriteFileDurably(const std::string& path, const std::string& temp, const void* data, size_t size,
                      FileAccess access);

// True when path is a regular file owned by this user that neither the group
// nor others may read or write.
bool IsPrivateFile(const std::string& path);

}  // namespace os
