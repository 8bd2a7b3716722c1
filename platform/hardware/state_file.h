// The machine's state file: JSON, written atomically (temporary file, then
// rename) under an exclusive lock on a lock file beside it, so that zemsim,
// the device library and the enclosure library of several processes change
// one machine without losing each other's changes. A reader notices a
// changed file by its identity (inode, size, modification time) and reloads.
//
// A change that comes in bursts (the slot lights, one call per slot) can be
// deferred: it is made in memory at once and written with the next save,
// and made again on top of the file whenever another writer's change is
// reloaded, so neither side loses anything while it waits.
//
// The file's folder is watched (FileWatch): while no note came since the
// file last matched what was read, the file is not looked up at all.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/hardware/file_watch.h"
#include "platform/hardware/machine.h"

namespace hardware {

std::string MachineToJson(const Machine& m);
// False when the text is not a machine; m is left unchanged then.
bool MachineFromJson(const std::string& text, Machine* m);

// The state file that ZEM_HARDWARE names, else "zemhw.json" in the Windows folder.
std::string DefaultStatePath();

class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Opens the file, creating it from the default machine when it does not
  // exist yet. False when it exists but cannot be read as a machine.
  bool Open(const std::string& path);
  const std::string& path() const { return path_; }
  bool IsOpen() const { return open_; }
  Machine& machine() { return machine_; }

  // Reloads when another writer changed the file, deferred changes made
  // again on top; true when it did.
  bool Refresh();
  // True only when provably no process changed the file since it was last
  // read or written here: the machine in memory is the file's, and a call
  // that only reads it needs neither the lock nor Refresh.
  bool Unchanged();
  // Exclusive machine-wide lock around a change (recursive per object).
  void Lock();
  void Unlock();
  // Writes the machine (generation + 1), deferred changes included. Call
  // with the lock held.
  bool Save();

  // Makes the change in memory now and keeps it for the next save. A later
  // change under the same key replaces it; changes under different keys
  // must not depend on each other's order. Call with the lock held.
  using Edit = std::function<void(Machine&)>;
  void Defer(const std::string& key, Edit edit);
  // Writes the deferred changes, if any, under the lock; true when none is
  // left unwritten.
  bool Flush();

 private:
  bool Load();
  std::string Signature() const;

  std::string path_;
  bool open_ = false;
  Machine machine_;
  std::string seen_;
  FileWatch watch_;
  bool current_ = false;  // the file matched seen_ after the watch's last note
  int lockFd_ = -1;
  int lockDepth_ = 0;
  std::map<std::string, Edit> deferred_;
};

// Holds the state file's lock for a scope, refreshed on entry; Save() on
// the way out when marked dirty.
class StateChange {
 public:
  explicit StateChange(StateFile& f) : f_(f) {
    f_.Lock();
    f_.Refresh();
  }
  ~StateChange() {
    if (dirty_) f_.Save();
    f_.Unlock();
  }
  void MarkDirty() { dirty_ = true; }

 private:
  StateFile& f_;
  bool dirty_ = false;
};

}  // namespace hardware
