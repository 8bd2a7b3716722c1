/*
 * Drives the session manager through login, check, expiry, logout and its session limits, with
 * users held in memory and a clock moved by hand. The fixture's Login gives back a session id, and
 * Check presents that id again as a later request would. Time stands still unless a test adds
 * seconds to gNow, so idle times are exact. The clock is set through a free function rather than
 * per manager, so SetUp installs it and TearDown takes it out again. The last test swaps both
 * substitutes for the users file and the default clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/users/management_api.h"
#include "tests/engine/temp_folder.h"
#include "web/console/session_manager.h"

namespace {

// The time in seconds that the manager sees. It is a global because the clock is handed over as a
// plain function, which has no object to keep it in.
int64_t gNow = 1000000;
int64_t TestClock() { return gNow; }

// A store of known users: the manager's own logic is what is tested here;
// the users file is exercised by UsersFileStoreTest and the whole-process
// login tests.
class KnownUsers : public web::UserStore {
public:
    // The fixture's tests change users directly in the map, so these two have nothing to do.
    int ModifyUser(engine::UserEntry&, int) override { return 0; }
    int ListUsers(std::vector<engine::UserEntry>&) override { return 0; }
    // An unknown name and a wrong password fail alike. On success the rights are written into the
    // caller's entry, and CheckFillsTheContext looks for that 0x7F in the context of a later
    // check.
    bool CheckCredentials(engine::UserEntry& entry) override {
        // Counted before anything is compared, so a test can tell a refusal by the store from one
        // where the store was not asked.
        ++checks;
        auto it = users.find(entry.name);
        if (it == users.end() || it->second != entry.password) return false;
        entry.rights = 0x7F;
        return true;
    }
    std::map<std::string, std::string> users{{"RAID", "secret"}, {"ops", "pw"}};
    int checks = 0;
};

class SessionsTest : public testing::Test {
protected:
    void SetUp() override {
        // The global outlives a test, so each one starts again from the same second.
        gNow = 1000000;
        web::SetSessionClock(TestClock);
        // The plain pointer stays here so that tests can read the call count and add users while
        // the manager uses the same object. The fixture does not delete it.
        store = new KnownUsers;
        manager = std::make_unique<web::SessionManager>(store);
    }
    void TearDown() override { web::SetSessionClock(nullptr); }

    // Logs in and returns the new id ("" on failure; the result in result).
    std::string Login(const std::string& user, const std::string& pwd, int* result = nullptr) {
        // On the heap because a successful login hands the session to the manager. After a failed
        // one it still belongs to the caller, hence the delete below.
        auto* session = new web::WebSession;
        int r = manager->Login(user, pwd, session);
        if (result) *result = r;
        if (r != web::kLoginOk) {
            delete session;
            return "";
        }
        return session->context.id;
    }
    // Builds a new context from the id alone, so nothing carries over from an earlier check. A
    // valid check renews the session, so calling this in a test also restarts that session's idle
    // time.
    int Check(const std::string& id) {
        web::UserContext context(id);
        return manager->Check(context);
    }

    KnownUsers* store;
    std::unique_ptr<web::SessionManager> manager;
};

TEST_F(SessionsTest, LoginResults) {
    struct Case {
        std::string user, pwd;
        int result;
    } cases[] = {
        {"RAID", "secret", web::kLoginOk},
        {"RAID", "wrong", web::kLoginFailed},
        {"nobody", "secret", web::kLoginFailed},
        {std::string(64, 'u'), "secret", web::kLoginNameTooLong},
        {"RAID", std::string(64, 'p'), web::kLoginPasswordTooLong},
    };
    for (const Case& c : cases) {
        int checksBefore = store->checks;
        int result = -1;
        Login(c.user, c.pwd, &result);
        EXPECT_EQ(result, c.result) << c.user;
        // Relies on the two length results being numbered above kLoginOk and kLoginFailed. For
        // those the store's call count must not move.
        if (c.result >= web::kLoginNameTooLong) {
            EXPECT_EQ(store->checks, checksBefore) << "refused before the store";
        }
    }
    // 63 characters is the longest name and password accepted, one less than the 64 refused above.
    store->users[std::string(63, 'u')] = std::string(63, 'p');
    int result = -1;
    Login(std::string(63, 'u'), std::string(63, 'p'), &result);
    EXPECT_EQ(result, web::kLoginOk);
    // The credentials are right, but without a session object there is nothing to log in to, and
    // the result is a plain failure.
    EXPECT_EQ(manager->Login("RAID", "secret", nullptr), web::kLoginFailed);
}

TEST_F(SessionsTest, IdsAreNameAndRandomHexDrawnAnew) {
    std::set<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        std::string id = Login("RAID", "secret");
        // Five characters for "RAID_" and 32 hex digits, 37 in all.
        ASSERT_EQ(id.size(), 5u + 32u);
        EXPECT_EQ(id.substr(0, 5), "RAID_");
        // The search begins after the prefix. Capital hex digits would fail as well.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so ten entries mean ten different ids.
    EXPECT_EQ(ids.size(), 10u);
    // By default, several sessions of one user live side by side.
    for (const std::string& id : ids) EXPECT_EQ(Check(id), web::kSessionValid);
}

TEST_F(SessionsTest, CheckFillsTheContext) {
    std::string id = Login("ops", "pw");
    web::UserContext context(id);
    ASSERT_EQ(manager->Check(context), web::kSessionValid);
    EXPECT_STREQ(context.entry.name, "ops");
    EXPECT_EQ(context.entry.rights, 0x7Fu);
    // The form is right and the user is logged in, but this id was never handed out.
    EXPECT_EQ(Check("ops_00000000000000000000000000000000"), web::kSessionUnknown);
}

TEST_F(SessionsTest, IdleLimitIsThreeHundredSecondsAndRenewed) {
    std::string id = Login("RAID", "secret");
    // The second check comes 600 s after the login and is still valid, because the first one
    // restarted the count. One second more than the limit then ends the session.
    gNow += 300;
    EXPECT_EQ(Check(id), web::kSessionValid) << "exactly 300 s is still valid, and renews";
    gNow += 300;
    EXPECT_EQ(Check(id), web::kSessionValid);
    gNow += 301;
    EXPECT_EQ(Check(id), web::kSessionExpired);
    EXPECT_EQ(Check(id), web::kSessionExpired) << "an expired session stays until purged";
    manager->Logout(id);
    EXPECT_EQ(Check(id), web::kSessionUnknown);
    // Logging out an id that is already gone changes nothing.
    manager->Logout(id);
    EXPECT_EQ(manager->SessionCount(), 0u);
}

TEST_F(SessionsTest, SixteenLiveSessionsAtMostAndExpiredOnesArePurged) {
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(Login("RAID", "secret"));
        ASSERT_FALSE(ids.back().empty()) << i;
        // After the loop the first session is 160 s old and the last 10 s, so they expire one at a
        // time.
        gNow += 10;
    }
    // None has expired yet, so the seventeenth login finds nothing to purge and is refused.
    int result = -1;
    Login("RAID", "secret", &result);
    EXPECT_EQ(result, web::kLoginTooMany);
    // The first session is now 301 s idle; the others are younger.
    gNow += 301 - 160;
    // The second session is 291 s idle and within the limit, so exactly one place can be freed.
    ASSERT_EQ(Check(ids[0]), web::kSessionExpired);
    EXPECT_FALSE(Login("ops", "pw").empty());
    EXPECT_EQ(Check(ids[0]), web::kSessionUnknown) << "purged by the login";
    // Fifteen of the old sessions and the new one.
    EXPECT_EQ(manager->CountLive(), 16);
}

TEST_F(SessionsTest, CountLiveRemovesOnlyExpired) {
    std::string a = Login("RAID", "secret");
    gNow += 200;
    std::string b = Login("RAID", "secret");
    std::string c = Login("ops", "pw");
    gNow += 150;  // a is 350 s idle, b and c 150 s
    EXPECT_EQ(manager->CountLive(), 2);
    // Counting has removed the expired session from the store of sessions, not merely left it out
    // of the number.
    EXPECT_EQ(manager->SessionCount(), 2u);
    EXPECT_EQ(Check(a), web::kSessionUnknown);
    EXPECT_EQ(Check(b), web::kSessionValid);
}

TEST_F(SessionsTest, OneSessionPerUserReplacesTheOld) {
    // The third argument turns on one session per user. The store pointer is reassigned in the
    // same step, so it follows the manager now in use.
    manager = std::make_unique<web::SessionManager>(store = new KnownUsers, web::kSessionLimit, true);
    std::string first = Login("RAID", "secret");
    std::string other = Login("ops", "pw");
    std::string second = Login("RAID", "secret");
    EXPECT_EQ(Check(first), web::kSessionUnknown);
    EXPECT_EQ(Check(second), web::kSessionValid);
    // Replacement goes by user, so another user's session survives it.
    EXPECT_EQ(Check(other), web::kSessionValid);
}

// The real users file in a private Windows folder.
TEST(UsersFileStoreTest, AddScramblesAndTheLoginChecksAgainstIt) {
    // Declared first and therefore destroyed last, after the manager that works in the folder.
    testing_support::TempWindowsFolder folder;
    engine::CreateFileMutexes();
    engine::InitDataFilePaths("zemraid");
    web::SetSessionClock(nullptr);
    web::SessionManager manager(new web::UsersFileStore);
    engine::UserEntry entry{};
    std::strcpy(entry.name, "alice");
    std::strcpy(entry.password, "s3cret");
    entry.rights = 0x10000000;
    entry.flags = engine::kUserInUse;
    ASSERT_EQ(manager.UpdateUser(entry, engine::kUserAdd), web::kModifyOk);
    // The update changes the caller's entry in place: afterwards the password field holds the
    // stored form, not what was typed.
    EXPECT_STRNE(entry.password, "s3cret") << "stored scrambled";
    engine::UserEntry again{};
    std::strcpy(again.name, "alice");
    std::strcpy(again.password, "x");
    EXPECT_EQ(manager.UpdateUser(again, engine::kUserAdd), web::kModifyExists);

    web::WebSession* session = new web::WebSession;
    ASSERT_EQ(manager.Login("alice", "s3cret", session), web::kLoginOk);
    EXPECT_EQ(session->context.entry.rights, 0x10000000u);
    // This session can live on the stack because a failed login does not take it over. The
    // password differs from the right one in the case of one letter.
    web::WebSession wrong;
    EXPECT_EQ(manager.Login("alice", "S3cret", &wrong), web::kLoginFailed);

    // Changing rights passes the password field as it is.
    engine::UserEntry rights{};
    std::strcpy(rights.name, "alice");
    // The context holds the stored form of the password, which goes back unchanged. The login with
    // the typed password further down shows that it survived the change of rights.
    std::strcpy(rights.password, session->context.entry.password);
    rights.rights = 0x7F;
    EXPECT_EQ(manager.UpdateUser(rights, engine::kUserSetRights), web::kModifyOk);
    web::WebSession* next = new web::WebSession;
    ASSERT_EQ(manager.Login("alice", "s3cret", next), web::kLoginOk);
    EXPECT_EQ(next->context.entry.rights, 0x7Fu);

    std::vector<engine::UserEntry> users;
    // Here kUserNoEntry marks the end of the list and not a failure: the users read up to then are
    // in the vector.
    EXPECT_EQ(web::UsersFileStore().ListUsers(users), engine::kUserNoEntry);
    ASSERT_FALSE(users.empty());
    EXPECT_STREQ(users.back().name, "alice");

    engine::UserEntry ghost{};
    std::strcpy(ghost.name, "ghost");
    EXPECT_EQ(manager.UpdateUser(ghost, engine::kUserSetRights), web::kModifyNoUser);
}

}  // namespace
