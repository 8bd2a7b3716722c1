#include "platform/hardware/file_watch.h"

#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace hardware {

namespace {

// A forked child shares its parent's queue: were it to drain it, the
// parent would miss the notes it took. Each side counts forks and makes a
// queue of its own once the count moved.
std::atomic<int> gForks{0};
void CountFork() { gForks.fetch_add(1, std::memory_order_relaxed); }

// File systems where another machine, or a process outside the kernel's
// view, can change a file without a note: NFS, SMB/CIFS, FUSE, 9p, Ceph,
// AFS, Coda.
bool NotesEveryChange(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9p
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
      return false;
    default:
      return true;
  }
}

// An entry of a folder made, removed or renamed.
constexpr uint32_t kEntryNotes = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
// The file's content or attributes changed in place. Watched on the file
// itself: the other files of its folder (a console log beside it) are
// written all the time and are no concern.
constexpr uint32_t kContentNotes = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DONT_FOLLOW;
// Notes after which a folder is no longer watched as it was.
constexpr uint32_t kSelfNotes = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kLostNotes = kSelfNotes | IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT;

}  // namespace

FileWatch::~FileWatch() { Close(); }

void FileWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  fileWd_ = -1;
  entries_.clear();
}

void FileWatch::Stop() {
  Close();
  path_.clear();
}

void FileWatch::Watch(const std::string& path) {
  static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  Close();
  path_ = path;
  // A relative path follows the working folder, which no note tells of.
  if (!registered || path.size() < 2 || path[0] != '/' || path.back() == '/') return;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  fd_ = fd;
  forks_ = gForks.load(std::memory_order_relaxed);
  // From the top down: a folder replaced while the watches below it are
  // made is noted by the watch above it.
  std::string folder = "/";
  for (size_t at = 1; at < path.size();) {
    size_t slash = path.find('/', at);
    const bool last = slash == std::string::npos;
    std::string name = path.substr(at, last ? std::string::npos : slash - at);
    if (name.empty() || name == "." || name == "..") return Close();
    int wd = inotify_add_watch(fd_, folder.c_str(), kEntryNotes | IN_ONLYDIR | kSelfNotes);
    if (wd < 0) return Close();
    entries_.push_back({wd, name, last});
    std::string below = folder + (folder.size() > 1 ? "/" : "") + name;
    // A link's target changes without a note where the link is.
    struct stat st;
    if (lstat(below.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Close();
    if (last) break;
    folder = below;
    at = slash + 1;
  }
  if (!NotesEveryChange(folder)) return Close();
  WatchFile();
}

// After the folder's watch: a file put in its place later is noted there,
// and watched in turn.
void FileWatch::WatchFile() {
  // None while there is no file: its creation is noted in the folder.
  fileWd_ = inotify_add_watch(fd_, path_.c_str(), kContentNotes);
  // A link put in its place: its target changes without a note here. Looked
  // at after the watch is made, so a link put there later is noted anyway.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) Close();
}

bool FileWatch::TakeWritten() {
  bool written = written_;
  written_ = false;
  return written;
}

bool FileWatch::Quiet() {
  if (fd_ < 0) return false;
  if (forks_ != gForks.load(std::memory_order_relaxed)) {
    Watch(path_);
    return false;
  }
  bool quiet = true;
  bool lost = false;
  bool replaced = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || errno != EAGAIN) lost = true;
      break;
    }
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
      const auto* note = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event)) + ssize_t(note->len);
      if (note->mask & IN_Q_OVERFLOW) {
        lost = true;
        continue;
      }
      const Entry* entry = nullptr;
      for (const Entry& e : entries_)
        if (e.wd == note->wd) entry = &e;
      if (!entry) {
        // The file itself, or one it replaced (its watch ends with it).
        quiet = false;
        if (note->wd == fileWd_ && (note->mask & (IN_MODIFY | IN_CLOSE_WRITE))) written_ = true;
        continue;
      }
      if (note->mask & kLostNotes) {
        lost = true;
        continue;
      }
      if (note->len == 0 || std::strcmp(note->name, entry->name.c_str()) != 0) continue;
      quiet = false;
      // A folder on the way replaced: the watches below it watch the old one.
      if (!entry->file) lost = true;
      else replaced = true;
    }
  }
  if (lost) {
    Watch(path_);
    return false;
  }
  // Before the caller reads the new file: a write to it from now on is noted.
  if (replaced) WatchFile();
  return quiet;
}

}  // namespace hardware
