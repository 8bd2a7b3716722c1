/*
 * Opens owner-only files and replaces data files by way of a temporary one. A DurableFileWrite
 * opens the temporary file on construction, gathers bytes through Write and ends in Commit or
 * CommitIf; a failed write is remembered and makes the commit fail. WriteFileDurably runs that
 * sequence in one call. file_ is non-null only while the temporary file is open and still to be
 * committed or discarded.
 */
#include "platform/os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace os {

FILE* OpenPrivateFile(const std::string& path, const char* mode) {
    if (path.empty() || mode == nullptr) return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
        case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
        case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return nullptr;
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        // A file left by an older version may be readable by others.
        struct stat st;
        // Only a file of the effective user is changed; the mask drops the group and other bits,
        // so 0644 becomes 0600.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(fd, st.st_mode & 0700);
    }
    FILE* f = ::fdopen(fd, mode);
    // Without a stream nothing else would close the descriptor.
    if (f == nullptr) ::close(fd);
    return f;
}

bool FlushFileToDisk(FILE* file) {
    if (file == nullptr) return false;
    if (std::fflush(file) != 0) return false;
    return ::fsync(::fileno(file)) == 0;
}

bool ReplaceFileDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    std::string folder = ".";
    size_t slash = to.rfind('/');
    // For a file directly under the root the part before the slash is empty, so "/" is named
    // outright.
    if (slash != std::string::npos) folder = slash == 0 ? "/" : to.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

DurableFileWrite::DurableFileWrite(std::string path, std::string temp, FileAccess access)
    : path_(std::move(path)), temp_(std::move(temp)) {
    file_ = access == FileAccess::kOwnerOnly ? OpenPrivateFile(temp_, "wb") : std::fopen(temp_.c_str(), "wb");
}

DurableFileWrite::~DurableFileWrite() { Discard(); }

bool DurableFileWrite::Write(const void* data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    // A zero-byte write writes nothing and fails nothing.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool DurableFileWrite::Commit(void (*beforeRename)()) {
    return CommitIf([beforeRename] {
        if (beforeRename) beforeRename();
        return true;
    });
}

bool DurableFileWrite::CommitIf(const std::function<bool()>& ready) {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && FlushFileToDisk(file_);
    // Clearing file_ here leaves the destructor's Discard nothing to do, whichever way the commit
    // ends.
    FILE* f = std::exchange(file_, nullptr);
    // fclose stands first so the stream is closed even after a failed flush.
    ok = std::fclose(f) == 0 && ok;
    // ready runs only after flush and close succeeded; its false, like a failed rename, removes
    // the temporary file.
    if (ok) ok = ready();
    if (!ok || !ReplaceFileDurably(temp_, path_)) {
        std::remove(temp_.c_str());
        return false;
    }
    return true;
}

void DurableFileWrite::Discard() {
    if (file_ != nullptr) {
        std::fclose(std::exchange(file_, nullptr));
        std::remove(temp_.c_str());
    }
}

bool WriteFileDurably(const std::string& path, const std::string& temp, const void* data, size_t size,
                      FileAccess access) {
    DurableFileWrite write(path, temp, access);
    // When Write fails, Commit is skipped and the destructor discards the temporary file if it was
    // opened.
    return write.Write(data, size) && write.Commit();
}

bool IsPrivateFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace os
