// The seven machine-wide named mutexes that guard the data files shared by
// every ctlagent instance. A thread holds at most one of them at a time;
// they are taken after the web front end's locks, never before.
#pragma once

namespace engine {

enum FileMutexKind {
    kUserFileMutex = 1,     // "zem_user_file_mutex": every read and change of the users file
    kMailSetFileMutex = 2,  // "zem_mailset_file_mutex": writes of the mail settings file
    kEventFileMutex = 3,    // "zem_event_file_mutex": appends, trims, counts, mailed marks
    kSendMailMutex = 4,     // "zem_send_mail_mutex": one whole SMTP session
    kDrvSvrFileMutex = 5,   // "zem_drvsvr_file_mutex": ctlagent's own writes of DrvSvr.ini
    kTaskFileMutex = 6,     // "zem_task_file_mutex": every read and change of the tasks file
    kRecordFileMutex = 7,   // "zem_record_file_mutex": writes of the record file
};
constexpr int kFileMutexCount = 7;

// Creates or opens the seven mutexes and keeps them for the life of the
// process. Failures are not reported: a mutex that could not be opened makes
// its later waits return at once. Calling it again does nothing.
void CreateFileMutexes();

// Waits without a time limit. Recursive for the owning thread. A kind
// outside 1 to 7 does nothing; before CreateFileMutexes they do nothing too.
void LockFileMutex(int kind);
void UnlockFileMutex(int kind);

// Holds one file mutex for a scope.
class FileMutexLock {
public:
    explicit FileMutexLock(int kind) : kind_(kind) { LockFileMutex(kind_); }
    ~FileMutexLock() { UnlockFileMutex(kind_); }
    FileMutexLock(const FileMutexLock&) = delete;
    FileMutexLock& operator=(const FileMutexLock&) = delete;

private:
    int kind_;
};

}  // namespace engine
