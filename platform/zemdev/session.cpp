/*
 * Holds the state that the library's calls share within a process: the session with its state
 * file, the journal, the failure table and the timer for deferred saves. A change reported to
 * FlushSoon wakes a detached thread, which waits for a pause and then saves under the session's
 * mutex; an exit handler tries to save what is left. Journal lines and failures sit behind a
 * separate mutex, and the environment can switch on or feed both. The shared objects are allocated
 * once and never freed, so late callers still find them.
 */
#include "platform/zemdev/session.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/zemdev/journal.h"

namespace zemdev {

namespace {

struct Failure {
  std::string call;
  uint32_t deviceId = 0;
  int result = -1;
  // Negative matches without limit, a positive number is counted down on each hit, and 0 marks a
  // spent entry, which stays in the table but is passed over.
  int times = -1;
  // Matching calls that pass before the failure takes effect.
  int skip = 0;
  bool fromEnv = false;
};

struct Journaling {
  std::mutex mutex;
  // Lines are kept in memory only for a test that asks (ZEM_JOURNAL_KEEP,
  // KeepJournal or ClearJournal); a running ctlagent keeps none.
  bool keep = false;
  // Set once the environment has been consulted or KeepJournal has decided, after which
  // ZEM_JOURNAL_KEEP is not read again.
  bool keepRead = false;
  std::vector<std::string> lines;
  std::vector<Failure> failures;
  bool envLoaded = false;
};

Journaling& J() {
  static Journaling* j = new Journaling;  // outlives every static caller
  return *j;
}

using Clock = std::chrono::steady_clock;

struct Flusher {
  std::mutex mutex;
  std::condition_variable wake;
  Session* session = nullptr;  // set once the thread runs
  bool due = false;
  // Times of the oldest and the newest change in the pending burst.
  Clock::time_point first, last;
};

Flusher& F() {
  static Flusher* f = new Flusher;  // the detached thread outlives statics
  return *f;
}

// A child process has no flusher thread (and maybe a mutex some other
// thread held): it starts afresh when it defers a change itself.
void FlusherAfterFork() { new (&F()) Flusher; }

// The deadline is recomputed after every wake, since new changes move f.last. Changes at 0, 15 and
// 30 ms are saved at about 50 ms (30 + 20); changes arriving every 10 ms without a pause are saved
// at about 200 ms, counted from the first.
void FlushLater() {
  auto& f = F();
  std::unique_lock<std::mutex> lk(f.mutex);
  for (;;) {
    f.wake.wait(lk, [&] { return f.due; });
    for (;;) {
      Clock::time_point at = std::min(f.last + std::chrono::milliseconds(kFlushIdleMs),
                                      f.first + std::chrono::milliseconds(kFlushLatestMs));
      if (Clock::now() >= at) break;
      f.wake.wait_until(lk, at);
    }
    // Cleared before the save, so a change reported during it starts a new burst. The flusher's
    // mutex is released first because a FlushSoon caller may hold the session's mutex, and each
    // would then wait for the other.
    f.due = false;
    Session* s = f.session;
    lk.unlock();
    FlushDeferred(*s);
    lk.lock();
  }
}

void FlushAtExit() {
  auto& f = F();
  // Null when no flusher thread was started, and also in a forked child that has deferred nothing
  // itself, which therefore does not save its parent's changes.
  if (!f.session) return;
  // A thread still inside a call may hold the session: wait for it a
  // little, never for ever.
  for (int i = 0; i < 50; ++i) {
    // Fifty tries 2 ms apart give up after roughly 100 ms, leaving the deferred changes unwritten.
    if (f.session->mutex.try_lock()) {
      f.session->file.Flush();
      f.session->mutex.unlock();
      return;
    }
    usleep(2000);
  }
}

}  // namespace

void FlushSoon(Session& s) {
  auto& f = F();
  std::lock_guard<std::mutex> g(f.mutex);
  Clock::time_point now = Clock::now();
  if (!f.due) f.first = now;
  f.last = now;
  f.due = true;
  if (f.session) {
    f.wake.notify_one();
    return;
  }
  try {
    // The new thread blocks on f.mutex, held here until return, so it cannot read f.session before
    // it is set below.
    std::thread(FlushLater).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: write at once.
    f.due = false;
    FlushDeferred(s);
    return;
  }
  f.session = &s;
  // A forked child inherits both the handlers and this flag, so starting its own thread does not
  // register them twice.
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, FlusherAfterFork);
    return std::atexit(FlushAtExit) == 0;
  }();
  (void)registered;
}

void FlushDeferred(Session& s) {
  std::lock_guard<std::recursive_mutex> g(s.mutex);
  s.file.Flush();
}

Session& GetSession() {
  static Session* s = new Session;
  return *s;
}

// The path is looked up on every call, so a changed one takes effect at the next call. On failure
// portValid keeps its previous value.
bool EnsureOpen(Session& s) {
  std::string path = hardware::DefaultStatePath();
  if (s.file.IsOpen() && s.file.path() == path) return true;
  if (!s.file.Open(path)) return false;
  // Another machine: the port zem_dev_init opened may not be ours there.
  s.portValid = s.port >= 0 && s.file.machine().OurPort(s.port) != nullptr;
  return true;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string Dec(long long v) { return std::to_string(v); }

namespace {

// With j.mutex held.
bool KeepsLines(Journaling& j) {
  if (!j.keepRead) {
    const char* keep = std::getenv("ZEM_JOURNAL_KEEP");
    // The OR preserves a request ClearJournal made before the environment was first read.
    j.keep = j.keep || (keep && *keep && std::strcmp(keep, "0") != 0);
    j.keepRead = true;
  }
  return j.keep;
}

const char* JournalPath() {
  const char* path = std::getenv("ZEM_JOURNAL");
  return path && *path ? path : nullptr;
}

}  // namespace

bool JournalWanted() {
  auto& j = J();
  {
    std::lock_guard<std::mutex> g(j.mutex);
    if (KeepsLines(j)) return true;
  }
  return JournalPath() != nullptr;
}

void Journal(const char* call, std::initializer_list<std::string> args) {
  std::string line = call;
  for (auto& a : args) {
    line += ' ';
    line += a;
  }
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  if (KeepsLines(j)) {
    j.lines.push_back(line);
    if (j.lines.size() > 100000) j.lines.erase(j.lines.begin(), j.lines.begin() + 50000);
  }
  if (const char* path = JournalPath()) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Added after the line was stored, so lines in memory carry no newline, and written together
      // with the text in a single write.
      line += '\n';
      ssize_t w = ::write(fd, line.data(), line.size());
      (void)w;
      ::close(fd);
    }
  }
}

// The first entry that matches and has nothing left to skip decides, and later entries are not
// counted down. An entry still skipping uses up one pass and lets the search go on, so an older
// entry may still fail the same call.
bool Injected(const char* call, uint32_t deviceId, int* result) {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  for (auto& f : j.failures) {
    if (f.times == 0 || f.call != call) continue;
    if (f.deviceId != 0 && f.deviceId != deviceId) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times > 0) --f.times;
    if (result) *result = f.result;
    return true;
  }
  return false;
}

void LoadEnvFailures() {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  j.envLoaded = true;
  std::vector<Failure> kept;
  // Entries injected from code survive a reload; those from the environment are dropped even if
  // ZEM_FAIL is now unset.
  for (auto& f : j.failures)
    if (!f.fromEnv) kept.push_back(f);
  j.failures = kept;
  const char* env = std::getenv("ZEM_FAIL");
  if (!env) return;
  std::string all = env;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = item.rfind('=');
    // An item without "=" or with nothing before it is ignored, as is one whose n is below 1.
    if (eq == std::string::npos || eq == 0) continue;
    Failure f;
    f.fromEnv = true;
    std::string left = item.substr(0, eq);
    // Base 0 accepts decimal and 0x forms alike.
    f.result = int(std::strtol(item.c_str() + eq + 1, nullptr, 0));
    // "call:n" fails the n-th matching call only.
    size_t colon = left.find(':');
    // The count is cut off before the device because it comes last: "zem_i2c_transaction:3=-1"
    // becomes skip 2 and times 1.
    if (colon != std::string::npos) {
      long n = std::strtol(left.c_str() + colon + 1, nullptr, 10);
      if (n < 1) continue;
      f.skip = int(n - 1);
      f.times = 1;
      left = left.substr(0, colon);
    }
    size_t at = left.find('@');
    if (at != std::string::npos) {
      f.deviceId = uint32_t(std::strtoul(left.c_str() + at + 1, nullptr, 16));
      left = left.substr(0, at);
    }
    f.call = left;
    // Appended at the end, so failures injected from code are tried first.
    j.failures.push_back(f);
  }
}

bool EnvFailuresLoaded() {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  return j.envLoaded;
}

std::vector<std::string> JournalLines() {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  return j.lines;
}

void ClearJournal() {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  j.lines.clear();
  j.keep = true;
}

void KeepJournal(bool keep) {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  j.keep = keep;
  // Makes this choice final over ZEM_JOURNAL_KEEP, though a later ClearJournal turns keeping on
  // again.
  j.keepRead = true;
  if (!keep) j.lines.clear();
}

namespace {

void AddFailure(const std::string& call, int result, uint32_t deviceId, int times, int skip) {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  Failure f;
  f.call = call;
  f.result = result;
  f.deviceId = deviceId;
  f.times = times;
  f.skip = skip;
  // The newest injection wins over older ones for the same call.
  j.failures.insert(j.failures.begin(), f);
}

}  // namespace

void InjectFailure(const std::string& call, int result, uint32_t deviceId, int times) {
  AddFailure(call, result, deviceId, times, 0);
}

void InjectFailureAt(const std::string& call, int result, int n, uint32_t deviceId) {
  // With n = 3 two matching calls pass and the third fails; an n below 1 adds nothing.
  if (n >= 1) AddFailure(call, result, deviceId, 1, n - 1);
}

void ClearFailures() {
  auto& j = J();
  std::lock_guard<std::mutex> g(j.mutex);
  // Removes the environment's entries too, and envLoaded stays true, so they return only through
  // another LoadEnvFailures.
  j.failures.clear();
}

}  // namespace zemdev
