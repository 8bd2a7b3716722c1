// The live login sessions of one ctlagent process. A user logs in once with
// name and password and then carries the session id in the "userid"
// parameter of every request; a session ends at logout or after 300 seconds
// without a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/base/locks.h"
#include "engine/base/log.h"
#include "engine/users/users_file.h"

namespace web {

// Login results.
constexpr int kLoginOk = 0;
constexpr int kLoginFailed = 1;
constexpr int kLoginTooMany = 3;
constexpr int kLoginNameTooLong = 5;
constexpr int kLoginPasswordTooLong = 6;
// Check results.
constexpr int kSessionValid = 0;
constexpr int kSessionUnknown = 1;
constexpr int kSessionExpired = 4;
// ModifyUser results.
constexpr int kModifyOk = 0;
constexpr int kModifyFailed = 1;
constexpr int kModifyExists = 2;
constexpr int kModifyNoUser = 3;
constexpr int kModifyNoEntry = 4;

constexpr int kSessionLimit = 16;
constexpr int kSessionIdleSeconds = 300;
constexpr size_t kMaxCredentialLength = 63;

// The clock of the sessions: a monotonic clock in whole seconds, so that a
// step of the wall clock neither ends every session nor keeps them alive,
// unless a test puts its own in place (null restores it).
using SessionClock = int64_t (*)();
void SetSessionClock(SessionClock clock);
int64_t SessionNow();

// The secure random source of the session ids (true when the bytes were
// filled); a test may put a failing one in place (null restores it).
using SessionRandomSource = bool (*)(unsigned char* bytes, size_t count);
void SetSessionRandomSource(SessionRandomSource source);

class UserStore {
public:
    virtual int ModifyUser(engine::UserEntry& entry, int mode) = 0;
    virtual int ListUsers(std::vector<engine::UserEntry>& users) = 0;
    virtual bool CheckCredentials(engine::UserEntry& entry) = 0;
    virtual ~UserStore() = default;
};

// The users file, through the management calls.
class UsersFileStore : public UserStore {
public:
    int ModifyUser(engine::UserEntry& entry, int mode) override;
    int ListUsers(std::vector<engine::UserEntry>& users) override;
    bool CheckCredentials(engine::UserEntry& entry) override;
};

class UserContext {
public:
    UserContext();
    explicit UserContext(const std::string& sessionId);
    virtual void AssignFrom(const UserContext& other);
    virtual ~UserContext() = default;

    std::string id;
    engine::UserEntry entry;
};

class Session {
public:
    // A new id for the context's user: the name, "_" and 128 random bits in
    // 32 lower-case hexadecimal digits from the system's secure source.
    // Links carry the id as it is, so every character of the name that a
    // URL would not carry unchanged is written as "~" and two hexadecimal
    // digits. Throws std::runtime_error when the random source fails.
    virtual std::string MakeId();
    virtual bool Touch() = 0;
    virtual bool IsAlive() = 0;
    virtual bool MatchesUser(const std::string& name);
    virtual ~Session() = default;
    virtual void SetUser(const engine::UserEntry& entry);

    UserContext context;
};

class WebSession : public Session {
public:
    explicit WebSession(int idleLimit = kSessionIdleSeconds) : idleLimit(idleLimit) {}
    bool Touch() override;
    bool IsAlive() override;
    void SetUser(const engine::UserEntry& entry) override;

    int64_t lastAccess = 0;
    int idleLimit;
};

class SessionManager : public engine::Loggable {
public:
    // Owns store.
    SessionManager(UserStore* store, int limit = kSessionLimit, bool oneSessionPerUser = false);
    virtual ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // On kLoginOk the manager owns session; otherwise the caller keeps it.
    int Login(const std::string& name, const std::string& password, Session* session);
    int Check(UserContext& context);
    void Logout(const std::string& id);
    bool CheckCredentials(engine::UserEntry& entry);
    int UpdateUser(engine::UserEntry& entry, int mode);
    int CountLive();
    size_t SessionCount();

private:
    int limit_;
    bool oneSessionPerUser_;
    std::map<std::string, Session*> sessions_;
    UserStore* store_;
    engine::CriticalSectionHolder lock_;
};

}  // namespace web
