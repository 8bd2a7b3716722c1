// The users file on real files written by hand: both line ends, comments,
// marked, malformed and Windows-account lines; in-place marks, appends, the
// login check and the start-up compaction, including a process killed in
// the middle of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/events/event_log.h"
#include "engine/users/password_codec.h"
#include "engine/users/users_file.h"
#include "platform/os/folders.h"
#include "tests/engine/temp_folder.h"

namespace {

using engine::UserEntry;
using testing_support::TempWindowsFolder;
namespace fs = std::filesystem;

// Gives the form a password has in the users file. ScramblePassword works in place, so the text is
// copied into a writable buffer first; that buffer cuts a password at 63 characters.
std::string Scrambled(const char* password) {
    char buffer[64] = {};
    std::snprintf(buffer, sizeof buffer, "%s", password);
    engine::ScramblePassword(buffer);
    return buffer;
}

// Builds an entry for both the file tests and the login tests. rights2 takes the value of rights,
// which is why a line written from such an entry shows the number twice, as in "7f:7f". Flags 2
// asks for a Windows account, 0 for a plain user.
UserEntry Entry(const char* name, const char* password, uint32_t rights, uint32_t flags, const char* description) {
    UserEntry e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.password, sizeof e.password, "%s", password);
    e.rights = rights;
    e.rights2 = rights;
    e.flags = flags;
    std::snprintf(e.description, sizeof e.description, "%s", description);
    return e;
}

// Turns "\n" into the given line end.
std::string WithEnds(const std::string& text, const std::string& end) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += end;
        else out += c;
    }
    return out;
}

// gtest builds a new fixture for each test, so a test starts with its own tmp_ and works out
// users_ afresh. Most tests write the raw file, call the engine and then compare the raw bytes
// again.
class UsersFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("ZEM_INITIAL_PASSWORD");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        // Asked for only after InitDataFilePaths, since the path belongs to the instance named
        // there. The tests append "_1" to it to find the compaction's temporary file.
        users_ = engine::UsersFile();
    }
    void TearDown() override { ::unsetenv("ZEM_INITIAL_PASSWORD"); }

    void WriteUsers(const std::string& text) { TempWindowsFolder::Write(users_, text); }
    std::string Users() const { return TempWindowsFolder::Read(users_); }

    // Lists the entries in use, in file order, by counting the index up until a call gives a
    // nonzero result. That result must be kUserNoEntry, so a read that fails halfway shows up as
    // an error and not as a shorter list.
    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        UserEntry e;
        int rc;
        for (int i = 0; (rc = engine::GetUserByIndex(&e, i)) == 0; ++i) names.push_back(e.name);
        EXPECT_EQ(rc, engine::kUserNoEntry);
        return names;
    }

    // Being a member, the folder exists before SetUp works out paths and is still there in
    // TearDown.
    TempWindowsFolder tmp_;
    std::string users_;
};

TEST(UserLine, ParsesEveryKindOfLine) {
    struct Case {
        const char* line;
        bool entry;
        bool comment;
        const char* name;
        const char* password;
        uint32_t rights, rights2, flags;
        const char* description;
    };
    // 70 characters against the 63 that the parser is expected to keep. An over-long name is cut,
    // while the fields after it are still read from their right places.
    const std::string longName(70, 'n');
    // The table keeps only pointers into these strings, so they must be named variables that
    // outlive it.
    const std::string longLine = longName + ":pw:1:2:1:d";
    const std::string cutName = longName.substr(0, 63);
    // What the rows pin down: CR LF at the end becomes a single "\n" in the description; the
    // "sys\" prefix, in either case, is dropped only when flags has the Windows bit, so flags 3
    // gives "Root" but flags 1 keeps "sys\plain"; numbers are hexadecimal and stop at the first
    // other character, so "12zz" is 0x12; colons after the fifth belong to the description; a line
    // with fewer than five colons is no entry.
    const Case cases[] = {
        {"alice:PW:7f:0:1:Operator\r\n", true, false, "alice", "PW", 0x7f, 0, 1, "Operator\n"},
        {"bob:PW:FFFFFFFF:ffffffff:1:Admin", true, false, "bob", "PW", 0xffffffff, 0xffffffff, 1, "Admin"},
        {"sys\\Root:PW:1:0:3:Win\n", true, false, "Root", "PW", 1, 0, 3, "Win\n"},
        {"SYS\\admin:PW:1:0:3:", true, false, "admin", "PW", 1, 0, 3, ""},
        {"sys\\plain:PW:1:0:1:not an account", true, false, "sys\\plain", "PW", 1, 0, 1, "not an account"},
        {"  carol:PW:1:0:1:d\n", true, false, "  carol", "PW", 1, 0, 1, "d\n"},
        {"dan:PW:1:0:0:old", true, false, "dan", "PW", 1, 0, 0, "old"},
        {"eve:PW:12zz:0:1:x:y:z", true, false, "eve", "PW", 0x12, 0, 1, "x:y:z"},
        {"a:b::::", true, false, "a", "b", 0, 0, 0, ""},
        {longLine.c_str(), true, false, cutName.c_str(), "pw", 1, 2, 1, "d"},
        {"   # a comment: with:colons:::", false, true, "", "", 0, 0, 0, ""},
        {"#", false, true, "", "", 0, 0, 0, ""},
        {"frank:PW:1:0:1", false, false, "", "", 0, 0, 0, ""},
        {"no colon at all\r\n", false, false, "", "", 0, 0, 0, ""},
        {"", false, false, "", "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UserEntry e;
        // Filled with junk so that a field the parser leaves untouched fails the comparison.
        // Comments and malformed lines must come back with empty strings and zero numbers too.
        std::memset(&e, 0x5a, sizeof e);
        // Starts as the opposite of the expected value, so the parser has to set it on every kind
        // of line.
        bool comment = !c.comment;
        EXPECT_EQ(engine::ParseUserLine(c.line, &e, &comment), c.entry);
        EXPECT_EQ(comment, c.comment);
        EXPECT_STREQ(e.name, c.name);
        EXPECT_STREQ(e.password, c.password);
        EXPECT_EQ(e.rights, c.rights);
        EXPECT_EQ(e.rights2, c.rights2);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_STREQ(e.description, c.description);
    }
}

// The same file with both line ends: readers list, find and check alike.
TEST_F(UsersFileTest, ReadsFilesWithEitherLineEnd) {
    const std::string pw = Scrambled("secret");
    // bob appears twice, first marked with flags 0 and then in use, so a search that stopped at
    // the first matching name would return the wrong line. The last line has no end, which must
    // not hide carol.
    const std::string text = "# users of this machine\n"
                             "alice:" + pw + ":7f:0:1:Operator\n"
                             "bob:old:1:0:0:superseded\n"
                             "broken line without fields\n"
                             "  spaced:" + pw + ":1:0:1:blank in front\n"
                             "   # indented comment\n"
                             "sys\\root:" + pw + ":10000000:0:3:Windows account\n"
                             "bob:" + pw + ":ff:1:1:current\n"
                             "carol:" + pw + ":1:0:1:";  // no line end at all
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        WriteUsers(WithEnds(text, end));
        // The marked bob, the broken line and both comments take no index. The Windows account is
        // listed as "root", without its prefix.
        EXPECT_EQ(ListedNames(), (std::vector<std::string>{"alice", "  spaced", "root", "bob", "carol"}));

        UserEntry e;
        ASSERT_TRUE(engine::FindUser("bob", &e, false));
        // 0xff comes from the second bob line; the superseded one holds 1.
        EXPECT_EQ(e.rights, 0xffu);
        EXPECT_EQ(e.rights2, 1u);
        EXPECT_STREQ(e.description, "current\n");
        // Blanks in front of a name are part of it, although blanks in front of "#" still make a
        // comment.
        EXPECT_FALSE(engine::FindUser("spaced", &e, false));
        EXPECT_TRUE(engine::FindUser("  spaced", &e, false));
        EXPECT_FALSE(engine::FindUser("Alice", &e, false));
        // The last argument chooses the kind of account: with false the search passes over
        // "sys\root", with true it finds nothing else.
        EXPECT_FALSE(engine::FindUser("root", &e, false));
        ASSERT_TRUE(engine::FindUser("root", &e, true));
        EXPECT_EQ(e.flags, 3u);
        EXPECT_TRUE(engine::FindUser("carol", &e, false));

        // CheckUserPassword compares with the stored form, so it is given the scrambled password;
        // CheckUserLogin takes the clear one.
        EXPECT_TRUE(engine::CheckUserPassword("alice", pw.c_str(), false));
        // "old" is exactly what the superseded bob line stores, so this holds only while marked
        // lines are left out of the check.
        EXPECT_FALSE(engine::CheckUserPassword("bob", "old", false));
        EXPECT_FALSE(engine::CheckUserPassword("alice", pw.c_str(), true));
        EXPECT_TRUE(engine::CheckUserPassword("root", pw.c_str(), true));
    }
}

TEST_F(UsersFileTest, MissingFile) {
    UserEntry e;
    EXPECT_EQ(engine::GetUserByIndex(&e, 0), -1);
    EXPECT_FALSE(engine::FindUser("RAID", &e, false));
    EXPECT_FALSE(engine::CheckUserPassword("RAID", "x", false));
    UserEntry login = Entry("RAID", "x", 0, 0, "");
    EXPECT_EQ(engine::CheckUserLogin(&login), engine::kUserNotFound);
    // Looking up users or trying to log in must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(users_));
}

// A password change marks exactly one character of the right line, in place,
// and appends one CR LF line; whatever the file's line ends were.
TEST_F(UsersFileTest, PasswordChangeRewritesOnlyTheFlagsCharacter) {
    const std::string oldPw = Scrambled("old-one");
    const std::string newPw = Scrambled("new-one");
    const std::string text = "# keep me\n"
                             "bob:stale:1:0:0:long gone\n"
                             "alice:" + oldPw + ":7f:0:1:Operator\n"
                             "sys\\bob:" + oldPw + ":1:0:3:the Windows one\n"
                             "bob:" + oldPw + ":ff:2:1:Backup operator\n"
                             "dave:" + oldPw + ":1:0:1:last\n";
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        const std::string before = WithEnds(text, end);
        WriteUsers(before);

        // Only the name and the new password are filled in. Rights, flags and description of the
        // new line must come from the stored one, and flags 0 picks the plain bob over "sys\bob".
        UserEntry change = Entry("bob", newPw.c_str(), 0, 0, "");
        ASSERT_EQ(engine::ManageUser(&change, engine::kUserSetPassword), 0);

        std::string expected = before;
        // The text up to the flags field. The rights "ff:2:" keep it from matching the Windows
        // bob, whose line holds the same name and password; the character right after the match is
        // the "1" that has to become "0".
        const std::string target = "bob:" + oldPw + ":ff:2:";
        size_t at = expected.find(target);
        ASSERT_NE(at, std::string::npos);
        expected[at + target.size()] = '0';
        // The appended line ends in CR LF even in the LF round, where the lines before it keep
        // their bare LF.
        expected += "bob:" + newPw + ":ff:2:1:Backup operator\r\n";
        EXPECT_EQ(Users(), expected);

        // The first bob is the Windows account, still at its old place. The plain bob has moved
        // behind dave because its current line is now the last one.
        EXPECT_EQ(ListedNames(), (std::vector<std::string>{"alice", "bob", "dave", "bob"}));
        UserEntry login = Entry("bob", "new-one", 0, 0, "");
        EXPECT_EQ(engine::CheckUserLogin(&login), 0);
        login = Entry("bob", "old-one", 0, 0, "");
        EXPECT_EQ(engine::CheckUserLogin(&login), engine::kUserNotFound);
        // The Windows bob shares the name and had the same password, so this shows that the change
        // did not reach it.
        UserEntry windows;
        ASSERT_TRUE(engine::FindUser("bob", &windows, true));
        EXPECT_STREQ(windows.password, oldPw.c_str());
    }
}

TEST_F(UsersFileTest, ManageUserResults) {
    const std::string pw = Scrambled("pw");
    WriteUsers("alice:" + pw + ":7f:0:1:Operator\r\nsys\\root:" + pw + ":1:0:3:admin\r\n");
    struct Case {
        const char* what;
        UserEntry entry;
        int operation;
        int result;
    };
    // Calls that must be refused. Texts with a colon or a line break would add fields or whole
    // lines of their own, such as a "mallory" user with full rights, and a name starting with "#"
    // after blanks would be read back as a comment.
    const Case cases[] = {
        {"add an existing name", Entry("alice", pw.c_str(), 1, 0, ""), engine::kUserAdd, engine::kUserExists},
        {"add an existing Windows account", Entry("root", pw.c_str(), 1, 2, ""), engine::kUserAdd, engine::kUserExists},
        {"add an unknown Windows account", Entry("zem-no-such-account", pw.c_str(), 1, 2, ""), engine::kUserAdd,
         engine::kUserNotFound},
        {"rights of a missing user", Entry("nobody", "", 1, 0, ""), engine::kUserSetRights, engine::kUserNotFound},
        {"password of a missing user", Entry("nobody", pw.c_str(), 0, 0, ""), engine::kUserSetPassword,
         engine::kUserNotFound},
        {"delete a missing user", Entry("nobody", "", 0, 0, ""), engine::kUserDelete, -1},
        {"unknown operation", Entry("alice", pw.c_str(), 0, 0, ""), 4, -1},
        {"name with a colon", Entry("eve:1", pw.c_str(), 1, 0, ""), engine::kUserAdd, -1},
        {"name with a line break", Entry("eve\r\nmallory", pw.c_str(), 1, 0, ""), engine::kUserAdd, -1},
        {"name read as a comment", Entry("  #eve", pw.c_str(), 1, 0, ""), engine::kUserAdd, -1},
        {"empty name", Entry("", pw.c_str(), 1, 0, ""), engine::kUserAdd, -1},
        {"password with fields", Entry("eve", "x:ffffffff:ffffffff:1:", 1, 0, ""), engine::kUserAdd, -1},
        {"description with a line break", Entry("eve", pw.c_str(), 1, 0, "one\nmallory:x:ffffffff:0:1:"),
         engine::kUserAdd, -1},
        {"password change that cannot be written", Entry("alice", "a:b", 0, 0, ""), engine::kUserSetPassword, -1},
    };
    const std::string before = Users();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::ManageUser(&c.entry, c.operation), c.result);
        // A refused call must leave every byte alone. This matters most for the last row: alice
        // exists, so marking her old line before finding out that "a:b" cannot be written would
        // leave her with no line in use.
        EXPECT_EQ(Users(), before);
    }

    // The same name as a plain user and as a Windows account may both exist.
    UserEntry plainRoot = Entry("root", pw.c_str(), 0x7f, 0, "local");
    EXPECT_EQ(engine::ManageUser(&plainRoot, engine::kUserAdd), 0);
    UserEntry windowsRoot = Entry("root", pw.c_str(), 1, 2, "");
    // Must mark "sys\root" and not the plain root added just before; the flags of the entry decide
    // between them.
    EXPECT_EQ(engine::ManageUser(&windowsRoot, engine::kUserDelete), 0);
    UserEntry windowsAgain = Entry("root", pw.c_str(), 5, 2, "again");
    // The name is free again because only lines in use count as existing. The entry asks with
    // flags 2 and the line is written with 3, the in-use bit added.
    EXPECT_EQ(engine::ManageUser(&windowsAgain, engine::kUserAdd), 0);
    UserEntry rights = Entry("alice", "", 0x10000000, 0, "");
    // The empty password in the entry is not written: the new line carries over the stored
    // password and description and takes only the rights.
    EXPECT_EQ(engine::ManageUser(&rights, engine::kUserSetRights), 0);
    UserEntry bye = Entry("alice", "", 0, 0, "");
    EXPECT_EQ(engine::ManageUser(&bye, engine::kUserDelete), 0);
    // Both alice lines are marked by now, so there is nothing left to delete.
    EXPECT_EQ(engine::ManageUser(&bye, engine::kUserDelete), -1);

    // Nothing is removed, only marked: alice's first line went out of use with the rights change
    // and her second with the delete. Marking writes 0, so the Windows line goes from 3 to 0 and
    // loses its Windows bit as well.
    EXPECT_EQ(Users(), "alice:" + pw + ":7f:0:0:Operator\r\n"
                       "sys\\root:" + pw + ":1:0:0:admin\r\n"
                       "root:" + pw + ":7f:7f:1:local\r\n"
                       "sys\\root:" + pw + ":5:5:3:again\r\n"
                       "alice:" + pw + ":10000000:10000000:0:Operator\r\n");
}

// Without the added line end, dave's fields would run on into carol's description and he would not
// exist as a user.
TEST_F(UsersFileTest, AppendStartsANewLineAfterAnUnendedLastLine) {
    WriteUsers("carol:pw:1:0:1:hand edited");
    UserEntry e = Entry("dave", "pw2", 3, 1, "trailing end is dropped\n");
    ASSERT_TRUE(engine::AppendUserLine(&e));
    EXPECT_EQ(Users(), "carol:pw:1:0:1:hand edited\r\ndave:pw2:3:3:1:trailing end is dropped\r\n");
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"carol", "dave"}));
}

// A bare CR inside a line does not end it for the reader, so it can sit in a stored description.
// An add with a line break in the description is refused, but a description carried over is cut
// there, "first\rsecond" becoming "first", so that the rights change still goes through.
TEST_F(UsersFileTest, RightsChangeCutsAStoredDescriptionAtItsLineBreak) {
    WriteUsers("erin:pw:1:0:1:first\rsecond\r\n");
    UserEntry rights = Entry("erin", "", 5, 0, "");
    ASSERT_EQ(engine::ManageUser(&rights, engine::kUserSetRights), 0);
    EXPECT_EQ(Users(), "erin:pw:1:0:0:first\rsecond\r\nerin:pw:5:5:1:first\r\n");
}

TEST_F(UsersFileTest, LoginMatrix) {
    const std::string pw = Scrambled("secret");
    // The two rights values differ in their last digit, so a login that filled both from one
    // field, or swapped them, would be noticed.
    WriteUsers("RAID:" + pw + ":ffffffff:fffffffe:1:Automatically created user for management\r\n"
               "sys\\root:" + pw + ":7f:0:3:Windows account\r\n"
               "gone:" + pw + ":7f:0:0:deleted\r\n");
    struct Case {
        const char* name;
        const char* password;
        int result;
    };
    // A wrong password and an unknown name give the same result, so the caller cannot tell from it
    // which of the two was wrong.
    const Case cases[] = {
        {"RAID", "secret", 0},
        {"RAID", "Secret", engine::kUserNotFound},
        {"RAID", "", engine::kUserNotFound},
        {"raid", "secret", engine::kUserNotFound},
        {"nobody", "secret", engine::kUserNotFound},
        {"root", "secret", engine::kUserNotFound},  // only a Windows account
        {"gone", "secret", engine::kUserNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        UserEntry login = Entry(c.name, c.password, 0, 0, "");
        EXPECT_EQ(engine::CheckUserLogin(&login), c.result);
        if (std::strcmp(c.name, "RAID") == 0) {
            // The login replaces the clear password in the caller's entry with its scrambled form,
            // whether or not the password was right.
            EXPECT_STREQ(login.password, Scrambled(c.password).c_str());
        }
        if (c.result == 0) {
            // The entry went in with zero rights and flags, so these values can only come from the
            // stored line.
            EXPECT_EQ(login.rights, 0xffffffffu);
            EXPECT_EQ(login.rights2, 0xfffffffeu);
            EXPECT_EQ(login.flags, 1u);
        }
    }
}

TEST_F(UsersFileTest, CompactionKeepsCommentsAndInUseEntries) {
    const std::string pw = Scrambled("pw");
    const std::string raidLine = "RAID:" + Scrambled("first-pass") +
                                 ":ffffffff:ffffffff:1:Automatically created user for management\r\n";
    struct Case {
        const char* what;
        std::string before;  // null file when empty
        std::string after;
    };
    // Comments and lines in use are kept with their leading blanks, marked and malformed lines go,
    // and each kept line ends in CR LF, including a last line that had no end. The RAID user is
    // added only when no entry in use is left, so the first case gains none although the password
    // is set.
    const Case cases[] = {
        {"entries in use stay, nothing is added",
         "# header\nbob:old:1:0:0:superseded\r\nmalformed\r\n  alice:" + pw + ":7f:0:1:Op\nsys\\root:" + pw +
             ":1:0:3:win\r\n  # tail comment",
         "# header\r\n  alice:" + pw + ":7f:0:1:Op\r\nsys\\root:" + pw + ":1:0:3:win\r\n  # tail comment\r\n"},
        {"only comments and marked lines", "# one\r\nbob:x:1:0:0:old\r\n# two\nbroken\n",
         "# one\r\n# two\r\n" + raidLine},
        {"empty file", "", raidLine},
    };
    ::setenv("ZEM_INITIAL_PASSWORD", "first-pass", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteUsers(c.before);
        EXPECT_EQ(engine::EnsureDefaultUser(), 0);
        EXPECT_EQ(Users(), c.after);
        // The compacted lines are written to this second file, which then takes the place of the
        // users file, so nothing may be left of it.
        EXPECT_FALSE(fs::exists(users_ + "_1"));
        // The file holds passwords, so after compaction only its owner may read or write it.
        EXPECT_EQ(fs::status(users_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // The last case left a file with nothing but the new RAID line, and the clear password from
    // the environment must open it.
    UserEntry login = Entry("RAID", "first-pass", 0, 0, "");
    EXPECT_EQ(engine::CheckUserLogin(&login), 0);
}

// Where the initial management password comes from, and what happens
// without one: no user, one error line in the event log.
TEST_F(UsersFileTest, DefaultUserNeedsTheInitialPasswordSetting) {
    const std::string passwordFile = tmp_.path() + "/initial_password";
    struct Case {
        const char* what;
        const char* env;
        const char* file;
        fs::perms filePerms;
        bool created;
        const char* password;
    };
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    // 63 characters is the longest password accepted and one more is refused, not cut. The
    // separate string with "\n" stays alive for the pointer in the table.
    const std::string longest(63, 'p'), tooLong(64, 'p'), tooLongLine = tooLong + "\n";
    // The environment goes before the file, and a value there that is refused does not fall back
    // to the file, as the last row shows. From the file only the first line counts, without its CR
    // LF, and a file that the group or others can read is not used.
    const Case cases[] = {
        {"environment", "from-env", nullptr, owner, true, "from-env"},
        {"environment before the file", "from-env", "from-file\n", owner, true, "from-env"},
        {"owner-only file", nullptr, "from-file\r\nsecond line\n", owner, true, "from-file"},
        {"file readable by others", nullptr, "from-file\n", owner | fs::perms::others_read, false, nullptr},
        {"file readable by the group", nullptr, "from-file\n", owner | fs::perms::group_read, false, nullptr},
        {"empty file", nullptr, "\n", owner, false, nullptr},
        {"no setting at all", nullptr, nullptr, owner, false, nullptr},
        // Passwords no browser login could ever use are refused like an empty one.
        {"63 characters", longest.c_str(), nullptr, owner, true, longest.c_str()},
        {"64 characters", tooLong.c_str(), nullptr, owner, false, nullptr},
        {"a '<'", "pass<word", nullptr, owner, false, nullptr},
        {"a '>'", "pass>word", nullptr, owner, false, nullptr},
        {"a tab", "pass\tword", nullptr, owner, false, nullptr},
        {"an escape", "pass\x1bword", nullptr, owner, false, nullptr},
        {"a '<' in the file", nullptr, "from<file\n", owner, false, nullptr},
        {"64 characters in the file", nullptr, tooLongLine.c_str(), owner, false, nullptr},
        {"a bad one in the environment before a good file", "a>b", "from-file\n", owner, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no users file, no password file and an empty event log, since the
        // checks below count events and look for both files.
        std::error_code ec;
        fs::remove(users_, ec);
        fs::remove(passwordFile, ec);
        engine::ClearEventLog();
        if (c.env) ::setenv("ZEM_INITIAL_PASSWORD", c.env, 1);
        else ::unsetenv("ZEM_INITIAL_PASSWORD");
        if (c.file) {
            TempWindowsFolder::Write(passwordFile, c.file);
            // Sets the exact mode, replacing whatever the process's umask gave the new file.
            fs::permissions(passwordFile, c.filePerms, fs::perm_options::replace);
        }
        // A start without a usable password still returns 0; the missing user shows only in the
        // event log.
        EXPECT_EQ(engine::EnsureDefaultUser(), 0);
        engine::EventRecord r;
        if (c.created) {
            UserEntry login = Entry("RAID", c.password, 0, 0, "");
            EXPECT_EQ(engine::CheckUserLogin(&login), 0);
            EXPECT_EQ(engine::ReadEvent(&r, 0), -1);
            // Its turn is over: the password does not stay in the clear.
            EXPECT_FALSE(fs::exists(passwordFile));
            // Nor does a later start find it again, wherever it came from.
            if (c.file) {
                // Puts the file back as if for another start. RAID exists by now and needs no
                // password, yet the file has to be removed again.
                TempWindowsFolder::Write(passwordFile, c.file);
                fs::permissions(passwordFile, c.filePerms, fs::perm_options::replace);
                EXPECT_EQ(engine::EnsureDefaultUser(), 0);
                EXPECT_FALSE(fs::exists(passwordFile));
            }
        } else {
            // A password file that was not used stays where it is, so that it can be corrected.
            EXPECT_EQ(fs::exists(passwordFile), c.file != nullptr);
            EXPECT_FALSE(fs::exists(users_));
            ASSERT_EQ(engine::ReadEvent(&r, 0), 0);
            // Exactly one event: a second one would mean the start reported the same thing twice.
            EXPECT_EQ(engine::ReadEvent(&r, 1), -1);
            EXPECT_EQ(r.level, 'E');
            EXPECT_NE(std::strstr(r.text, "No initial management password is configured"), nullptr) << r.text;
            // The log line must not quote the password it refused.
            EXPECT_EQ(std::strstr(r.text, "from-file"), nullptr);
        }
    }
}

// A process killed after the compacted lines are written and before they
// replace the file leaves the users file as it was; the next start finishes
// the job.
TEST_F(UsersFileTest, KilledDuringCompactionLeavesTheUsersIntact) {
    const std::string pw = Scrambled("pw");
    // Holds one superseded and one malformed line, so a finished compaction can be told from one
    // that never replaced the file.
    const std::string before = "# header\r\nbob:old:1:0:0:superseded\r\nalice:" + pw + ":7f:0:1:Op\r\nbad\r\n";
    WriteUsers(before);
    ::setenv("ZEM_INITIAL_PASSWORD", "must-not-be-used", 1);
    const std::string marker = tmp_.path() + "/inside-compaction";
    const std::string helper = os::GetProgramFolder() + "zem_users_helper";
    // Starts the helper in the background and waits for the marker file, at most 3000 times 0.01
    // s, about 30 seconds. Then it kills the helper and reaps it, so the process is gone before
    // the checks begin. The closing test makes the exit status 0 only if the marker appeared.
    std::string cmd = "'" + helper + "' '" + tmp_.path() + "' '" + marker + "' & pid=$!; i=0; " +
                      "while [ ! -e '" + marker + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; " +
                      "kill -9 $pid; wait $pid 2>/dev/null; [ -e '" + marker + "' ]";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the helper never reached the hook";

    EXPECT_EQ(Users(), before);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"alice"});
    // The compacted lines were already on disk when the kill came, and even this leftover must be
    // closed to other users.
    ASSERT_TRUE(fs::exists(users_ + "_1"));
    EXPECT_EQ(fs::status(users_ + "_1").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The dead helper's hold on the users-file mutex went with it.
    EXPECT_EQ(engine::EnsureDefaultUser(), 0);
    // The leftover file did not get in the way of the second run. alice is in use, so no RAID line
    // is added in spite of the password in the environment.
    EXPECT_EQ(Users(), "# header\r\nalice:" + pw + ":7f:0:1:Op\r\n");
    EXPECT_FALSE(fs::exists(users_ + "_1"));
}

// Two processes adding and changing users at once: every change is a read
// followed by a mark and an append, all under the users-file mutex.
TEST_F(UsersFileTest, TwoProcessesChangeUsersWithoutLosingAny) {
    const int kCount = 200;
    const std::string helper = "'" + os::GetProgramFolder() + "zem_users_helper' '" + tmp_.path() + "' churn ";
    // Both helpers run at the same time, and waiting for each by its process id passes on its exit
    // status, so the command gives 0 only if both succeeded.
    std::string cmd = helper + "P " + std::to_string(kCount) + " & p=$!; " + helper + "Q " + std::to_string(kCount) +
                      " & q=$!; wait $p && wait $q";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> names = ListedNames();
    // Names carry the tag of their process, "P-0" to "P-199" and "Q-0" to "Q-199", so they cannot
    // collide and 400 must be listed.
    ASSERT_EQ(names.size(), static_cast<size_t>(2 * kCount));
    for (const char* tag : {"P", "Q"}) {
        for (int i = 0; i < kCount; ++i) {
            UserEntry e;
            std::string name = std::string(tag) + "-" + std::to_string(i);
            ASSERT_TRUE(engine::FindUser(name.c_str(), &e, false)) << name;
            EXPECT_EQ(e.rights, 0x7fu) << name;
        }
    }
    // Every line is whole: one superseded and one current line per user.
    const std::string text = Users();
    size_t lines = 0;
    for (size_t pos = 0; pos < text.size(); ++lines) {
        size_t end = text.find("\r\n", pos);
        // A line torn by the other process would lack its CR LF here or fail to parse below.
        ASSERT_NE(end, std::string::npos);
        UserEntry e;
        bool comment;
        ASSERT_TRUE(engine::ParseUserLine(text.substr(pos, end - pos).c_str(), &e, &comment));
        pos = end + 2;
    }
    // Each of the 400 users has the line it was added with, now marked, and the line its change
    // appended, which makes 800. A lost mark or append would change this count or the list above.
    EXPECT_EQ(lines, static_cast<size_t>(4 * kCount));
}

// Processes killed at random while they change passwords and rights: a
// change is one rename of the whole file, so every user whose add returned
// keeps exactly one in-use line, whatever moment the kill came at.
TEST_F(UsersFileTest, KilledDuringChangesKeepsEveryUserOnce) {
    const int kRounds = 300;
    const std::string helper = "'" + os::GetProgramFolder() + "zem_users_helper'";
    // Each round waits (boundedly) until the helper's four users are added,
    // so the kill comes while it changes them.
    const std::string cmd = "cd '" + tmp_.path() + "' && for i in $(seq " + std::to_string(kRounds) +
                            "); do mkdir r$i; : > r$i/acked; " + helper +
                            " \"$PWD/r$i\" changes 4 \"$PWD/r$i/acked\" & p=$!; n=0; " +
                            "while [ $(wc -l < r$i/acked) -lt 4 ] && [ $n -lt 1000 ]; do sleep 0.005; n=$((n+1)); done; " +
                            "sleep 0.0$((RANDOM % 3))$((RANDOM % 10)); kill -9 $p; wait $p 2>/dev/null; done; true";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int acked = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string folder = tmp_.path() + "/r" + std::to_string(round);
        // A missing file is read as empty, so a users file that vanished fails below as a user
        // with no line in use.
        std::string acks = fs::exists(folder + "/acked") ? TempWindowsFolder::Read(folder + "/acked") : "";
        const std::string users = fs::exists(folder + "/zemuser.dat") ? TempWindowsFolder::Read(folder + "/zemuser.dat") : "";
        for (size_t pos = 0; pos < acks.size();) {
            size_t end = acks.find('\n', pos);
            if (end == std::string::npos) break;  // a line the kill cut short
            const std::string name = acks.substr(pos, end - pos);
            pos = end + 1;
            ++acked;
            // Looks through the whole file for each acknowledged name: 0 means the kill lost the
            // user, 2 that the new line came in without the old one being marked.
            int inUse = 0;
            for (size_t at = 0; at < users.size();) {
                size_t lineEnd = users.find('\n', at);
                std::string line = users.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
                at = lineEnd == std::string::npos ? users.size() : lineEnd + 1;
                UserEntry e;
                bool comment;
                if (engine::ParseUserLine(line.c_str(), &e, &comment) && (e.flags & engine::kUserInUse) &&
                    name == e.name)
                    ++inUse;
            }
            EXPECT_EQ(inUse, 1) << name << " in round " << round;
        }
    }
    // 4 names in each of 300 rounds make 1200. Without this count, rounds in which the helper
    // never got going would pass unnoticed, as they have no names to check.
    EXPECT_EQ(acked, 4 * kRounds);  // every kill came while users were being changed
}

// root is taken to exist on the machine running the tests, and ManageUserResults depends on that
// too when it adds the Windows account again. Empty and null names are answered with false.
TEST(WindowsAccount, AsksTheLocalAccountDatabase) {
    EXPECT_TRUE(engine::IsWindowsAccount("root"));
    EXPECT_FALSE(engine::IsWindowsAccount("zem-no-such-account"));
    EXPECT_FALSE(engine::IsWindowsAccount(""));
    EXPECT_FALSE(engine::IsWindowsAccount(nullptr));
}

}  // namespace
