/*
 * Keeps the logged-in sessions in a map from session id to session, and passes credential checks
 * and user changes to a user store. Login checks the credentials, makes room, lets the session
 * create its id and then files it under that id; Check later finds it by id, renews its idle time
 * and copies the user out. Expired sessions stay in the map until CountLive removes them, which
 * Login triggers. The manager's methods hold one lock and call each other while holding it, so
 * that lock must be re-entrant.
 */
#include "web/console/session_manager.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

#include "engine/users/management_api.h"
#include "engine/users/password_codec.h"

namespace web {

namespace {

// Whole seconds are cut off, not rounded, so an idle time can be measured up to a second short:
// from 10.0 to 310.9 counts as 300.
int64_t MonotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// RAND_bytes reports success with 1 only; its other results are failures.
bool SecureRandom(unsigned char* bytes, size_t count) {
    return RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

// Atomic because these are set and read without the manager's lock; null selects the built-in
// source.
std::atomic<SessionClock> gClock{nullptr};
std::atomic<SessionRandomSource> gRandom{nullptr};

// Characters a URL carries unchanged (RFC 3986 "unreserved").
bool IsUrlSafe(char c) {
    // "~" is left out although it is unreserved too: MakeId uses it as the escape mark, so a "~"
    // in a name must itself become "~7e".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

// Sessions keep their lastAccess from the former clock, and readings of two clocks cannot be
// compared, so change the clock before any login.
void SetSessionClock(SessionClock clock) { gClock.store(clock); }

int64_t SessionNow() {
    SessionClock clock = gClock.load();
    return clock ? clock() : MonotonicSeconds();
}

void SetSessionRandomSource(SessionRandomSource source) { gRandom.store(source); }

// --- the users file ---------------------------------------------------------

int UsersFileStore::ModifyUser(engine::UserEntry& entry, int mode) {
    // Only these two modes bring a new password, which is scrambled in the caller's own entry;
    // other modes pass the field on as it is. The forced NUL ends the text inside the field.
    if (mode == engine::kUserAdd || mode == engine::kUserSetPassword) {
        entry.password[sizeof entry.password - 1] = '\0';
        engine::ScramblePassword(entry.password);
    }
    int result = engine::ApiManageUser(0, &entry, mode);
    switch (result) {
        case 0:
            return kModifyOk;
        case engine::kUserExists:
            return kModifyExists;
        case engine::kUserNotFound:
            return kModifyNoUser;
        case engine::kUserNoEntry:
            return kModifyNoEntry;
        default:
            return kModifyFailed;
    }
}

// Reads entries 0, 1, 2 and so on until a call answers non-zero, and returns that code, so the
// result is never 0. Entries read before it are kept, appended to what users already held.
int UsersFileStore::ListUsers(std::vector<engine::UserEntry>& users) {
    for (int n = 0;; ++n) {
        engine::UserEntry entry{};
        int result = engine::ApiGetUser(0, &entry, n);
        if (result != 0) return result;
        users.push_back(entry);
    }
}

bool UsersFileStore::CheckCredentials(engine::UserEntry& entry) { return engine::CheckUserLogin(&entry) == 0; }

// --- contexts and sessions ----------------------------------------------------

UserContext::UserContext() { std::memset(&entry, 0, sizeof entry); }

UserContext::UserContext(const std::string& sessionId) : UserContext() { id = sessionId; }

void UserContext::AssignFrom(const UserContext& other) {
    id = other.id;
    entry = other.entry;
}

// The name "a b" gives "a~20b_" and the 32 digits. The name part may itself contain "_", so only
// the last one is the separator.
std::string Session::MakeId() {
    unsigned char random[16];
    SessionRandomSource source = gRandom.load();
    // Without the secure source no guessable id is made: the login fails.
    if (!(source ? source : SecureRandom)(random, sizeof random)) throw std::runtime_error("no secure random source");
    char hex[33];
    // Each call writes two digits and a NUL that the next pair overwrites; the last NUL lands in
    // hex[32].
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    std::string id;
    // The size test ends the loop for a name that fills the field without a NUL.
    for (size_t i = 0; i < sizeof context.entry.name && context.entry.name[i]; ++i) {
        char c = context.entry.name[i];
        if (IsUrlSafe(c)) {
            id += c;
        } else {
            char escaped[4];
            // Without the cast a negative char would be widened and print as "ffffffe9" instead of
            // "e9".
            std::snprintf(escaped, sizeof escaped, "~%02x", static_cast<unsigned char>(c));
            id += escaped;
        }
    }
    return id + "_" + hex;
}

bool Session::MatchesUser(const std::string& name) {
    return name == std::string(context.entry.name, strnlen(context.entry.name, sizeof context.entry.name));
}

// The entry goes in first because MakeId reads the name from it. If MakeId throws, the id stays as
// it was.
void Session::SetUser(const engine::UserEntry& entry) {
    context.entry = entry;
    context.id = MakeId();
}

// Only looks, without renewing. The limit itself still counts as alive: with 300, an idle time of
// 300 passes and 301 does not.
bool WebSession::IsAlive() { return static_cast<double>(SessionNow() - lastAccess) <= idleLimit; }

bool WebSession::Touch() {
    int64_t now = SessionNow();
    // An expired session is not renewed, so it stays expired until it is removed.
    if (static_cast<double>(now - lastAccess) > idleLimit) return false;
    lastAccess = now;
    return true;
}

void WebSession::SetUser(const engine::UserEntry& entry) {
    // Starts the idle time at login; the initial 0 could already look expired.
    lastAccess = SessionNow();
    Session::SetUser(entry);
}

// --- the manager ------------------------------------------------------------

SessionManager::SessionManager(UserStore* store, int limit, bool oneSessionPerUser)
    : limit_(limit), oneSessionPerUser_(oneSessionPerUser), store_(store) {}

SessionManager::~SessionManager() {
    for (auto& [id, session] : sessions_) delete session;
    sessions_.clear();
    delete store_;
}

int SessionManager::Login(const std::string& name, const std::string& password, Session* session) {
    if (!session) return kLoginFailed;
    engine::ScopedLock lock(&lock_);
    // The limit bounds the two memcpy calls below, so it must stay smaller than both fields; the
    // zeroed entry then supplies the closing NUL.
    if (name.size() > kMaxCredentialLength) return kLoginNameTooLong;
    if (password.size() > kMaxCredentialLength) return kLoginPasswordTooLong;
    // A NUL would end the text early in the fixed fields, and the check
    // would then match another name or password than the one given.
    if (name.find('\0') != std::string::npos || password.find('\0') != std::string::npos) return kLoginFailed;
    engine::UserEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.name, name.data(), name.size());
    std::memcpy(entry.password, password.data(), password.size());
    bool valid = CheckCredentials(entry);
    // The typed password goes no further than the check.
    if (!valid) {
        std::memset(&entry, 0, sizeof entry);
        return kLoginFailed;
    }
    if (oneSessionPerUser_) {
        for (auto& [id, other] : sessions_) {
            if (other->MatchesUser(name)) {
                // Logout erases the element this loop stands on, so the id is copied and the loop
                // left at once. This comes before the limit test, so the user's old session does
                // not take up a place.
                Logout(std::string(id));
                break;
            }
        }
    }
    // The new session is not in the map yet: with a limit of 16, 15 live ones let it in and 16
    // refuse it.
    if (CountLive() >= limit_) return kLoginTooMany;
    try {
        session->SetUser(entry);
    } catch (const std::exception&) {
        // No session id can be made (the random source failed).
        return kLoginFailed;
    }
    sessions_[session->context.id] = session;
    return kLoginOk;
}

int SessionManager::Check(UserContext& context) {
    engine::ScopedLock lock(&lock_);
    auto it = sessions_.find(context.id);
    if (it == sessions_.end()) return kSessionUnknown;
    if (!it->second->Touch()) return kSessionExpired;
    // A copy, so the caller's context stays usable after the session is deleted. On the other
    // results context is left unchanged.
    context.AssignFrom(it->second->context);
    return kSessionValid;
}

void SessionManager::Logout(const std::string& id) {
    engine::ScopedLock lock(&lock_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session* session = it->second;
    sessions_.erase(it);
    delete session;
}

bool SessionManager::CheckCredentials(engine::UserEntry& entry) {
    engine::ScopedLock lock(&lock_);
    return store_ && store_->CheckCredentials(entry);
}

int SessionManager::UpdateUser(engine::UserEntry& entry, int mode) {
    engine::ScopedLock lock(&lock_);
    return store_ ? store_->ModifyUser(entry, mode) : kModifyFailed;
}

int SessionManager::CountLive() {
    engine::ScopedLock lock(&lock_);
    for (;;) {
        int count = 0;
        bool purged = false;
        for (auto& [id, session] : sessions_) {
            if (!session->IsAlive()) {
                // The erase invalidates the iterator, so the count starts afresh after each
                // removal. With the second of three sessions expired, the first pass stops at 1
                // and the next returns 2.
                Logout(std::string(id));
                purged = true;
                break;
            }
            ++count;
        }
        if (!purged) return count;
    }
}

// Includes expired sessions not yet removed, unlike CountLive.
size_t SessionManager::SessionCount() {
    engine::ScopedLock lock(&lock_);
    return sessions_.size();
}

}  // namespace web
