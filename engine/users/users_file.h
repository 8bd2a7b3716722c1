// engine/users: the users file, password scrambling and the file-backed
// management calls; above base.
//
// The console's users, one text line each in UsersFile ("zemuser.dat"),
// shared by every instance of the machine:
//   name:scrambled password:rights:rights2:flags:description CR LF
// (numbers in lower-case hexadecimal; a Windows account's name carries the
// prefix "sys\"). A change keeps the old line with '0' in its flags field
// and appends the new form, the two in one rename of the whole file; a
// deletion marks the line in place; the start-up compaction drops the
// marked lines. Every operation runs under "zem_user_file_mutex".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The privilege word of a user, as the command routers test it.
using PrivilegeMask = uint32_t;
constexpr PrivilegeMask kPrivilegeArrays = 0x0000007F;       // any: array and recover-list commands
constexpr PrivilegeMask kPrivilegeSpares = 0x00030000;       // any: switching spare disks
constexpr PrivilegeMask kPrivilegeUsers = 0x00100000;        // user administration
constexpr PrivilegeMask kPrivilegeMail = 0x00200000;         // mail server and recipients
constexpr PrivilegeMask kPrivilegeClearLog = 0x00800000;     // clearing the event log
constexpr PrivilegeMask kPrivilegeDevices = 0x0F000000;      // any: device, disk-health, enclosure changes
constexpr PrivilegeMask kPrivilegeTasks = 0x10000000;        // tasks, system settings, enclosure file

constexpr uint32_t kUserInUse = 0x1;
constexpr uint32_t kUserWindowsAccount = 0x2;

#pragma pack(push, 1)
struct UserEntry {
    char name[64];       // at most 63 characters; a Windows account without "sys\"
    char password[64];   // the 32-character scrambled form (the typed one before a check)
    PrivilegeMask rights;
    uint32_t rights2;
    uint32_t reserved;   // not stored; 0 after parsing
    uint32_t flags;      // kUserInUse, kUserWindowsAccount
    char description[128];
};
#pragma pack(pop)
static_assert(sizeof(UserEntry) == 272);
static_assert(offsetof(UserEntry, password) == 64);
static_assert(offsetof(UserEntry, rights) == 128);
static_assert(offsetof(UserEntry, rights2) == 132);
static_assert(offsetof(UserEntry, reserved) == 136);
static_assert(offsetof(UserEntry, flags) == 140);
static_assert(offsetof(UserEntry, description) == 144);

// Operations of ManageUser.
constexpr int kUserAdd = 0;
constexpr int kUserSetPassword = 1;
constexpr int kUserSetRights = 2;
constexpr int kUserDelete = 3;

constexpr int32_t kUserNotFound = static_cast<int32_t>(0xC0000002u);
constexpr int32_t kUserExists = static_cast<int32_t>(0xC0000004u);
constexpr int32_t kUserNoEntry = static_cast<int32_t>(0xC0000005u);

// One line (with or without its CR LF or LF end) into the entry. True for an
// entry line; false for a comment (comment set) or a malformed line (comment
// clear). The description keeps the line's end as a single "\n".
bool ParseUserLine(const char* line, UserEntry* entry, bool* comment);

// The n-th in-use entry in file order: 0, kUserNoEntry when there are
// fewer, -1 when the file cannot be opened.
int GetUserByIndex(UserEntry* entry, int n);

// The first in-use entry of that name (exact) and kind.
bool FindUser(const char* name, UserEntry* entry, bool windows);

// True when an in-use entry of that kind has this name and scrambled password.
bool CheckUserPassword(const char* name, const char* scrambled, bool windows);

// True when the local machine knows a user account of that name.
bool IsWindowsAccount(const char* name);

// Rewrites, in place, the first character of the flags field of the first
// in-use line of that name and kind: '1' when flag, else '0'.
bool SetUserLineFlag(const UserEntry* entry, bool flag, bool windows);

// Appends the entry's line (creating the file, owner-only). Refuses (false)
// an empty name, a name starting with '#' or holding ':', CR or LF, a
// password holding ':', CR or LF, and a description holding CR or LF
// anywhere but at its very end, since any of them would split the line or
// forge another.
bool AppendUserLine(const UserEntry* entry);

// kUserAdd, kUserSetPassword (the caller scrambles first), kUserSetRights,
// kUserDelete: 0, kUserNotFound, kUserExists or -1.
int ManageUser(const UserEntry* entry, int operation);

// entry: name and typed password in; stored rights, rights2 and flags out,
// and the password field scrambled. 0 when valid, else kUserNotFound.
// Windows-account entries never pass.
int CheckUserLogin(UserEntry* entry);

// Start-up: compacts the users file (comments and in-use entries stay) and,
// when no in-use entry is left, adds the default management user "RAID"
// with the installation's initial management password. Without that
// setting no user is created and an error line goes to the event log. Once
// the file holds a user, the file "initial_password" beside DrvSvr.ini is
// removed.
// 0, or -1 when the compaction could not run.
int EnsureDefaultUser();

// The installation's initial management password: ZEM_INITIAL_PASSWORD, else
// the first line of the file "initial_password" beside DrvSvr.ini, which
// must be readable by its owner only. False when neither gives one, or the
// one given holds a character below 0x20, '<' or '>', or more than 63
// characters (no browser login could use it); reason then tells why,
// without the secret.
bool ReadInitialPassword(std::string* password, std::string* reason);

// A password the login page can send and the user entry can hold whole: at
// most 63 characters, none below 0x20, no '<' or '>'.
bool IsUsablePassword(const std::string& password);

// For tests only: called by the compaction once the compacted lines are on
// the disk and before they replace the users file. Null removes it.
void SetUsersCompactionHook(void (*hook)());

}  // namespace engine
