// Tells whether a file may have changed since the last look, without a
// path lookup: the kernel queues a note for every create, rename and
// removal of it (watched on its folder) and every write to it (watched on
// the file) before the call that made it returns, so an empty queue proves that no process changed the file since
// the queue was last drained. The folders above it are watched for their
// entry on the way down, since a folder renamed or removed and made again
// leaves the old folder's watch silent while the path names a new file.
// Where nothing can be proven (no inotify, a relative path, a symbolic
// link on the way, a network or user-space file system, an overflowed
// queue, a process forked since the watch was made) the file counts as
// possibly changed on every look, and its reader compares it as before.
#pragma once

#include <string>
#include <vector>

namespace hardware {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches path's folder for notes about path. Call before reading the
  // file the first time, so that no change between that read and the
  // watch is missed.
  void Watch(const std::string& path);
  void Stop();

  // Drains the queue; false when anything may have happened to the file
  // since the last call (or since Watch), true only when nothing did.
  bool Quiet();

 private:
  void Close();
  void WatchFile();

  // The entry each folder's watch is about: the next folder on the way
  // down, and at the end the file. Notes of any other watch are about the
  // file's content.
  struct Entry {
    int wd;
    std::string name;
    bool file;
  };

  std::string path_;
  std::vector<Entry> entries_;
  int fd_ = -1;
  int forks_ = 0;  // the process's fork count when fd_ was made
};

}  // namespace hardware
