/*
 * Keeps the ports of each controller's server and the connection options in DrvSvr.ini and hands
 * them to callers. The exports at the end take one process-wide lock and pass on to the functions
 * in the namespace. For the controllers the path is fixed: discovery fills the records, stored
 * keys are merged in, missing ports are numbered, and the sections of present controllers are
 * written back. SetDriversToServer runs that path before it looks at the request, so even a query
 * can change the file. InitServiceConfig works on a path given by its caller, the other exports on
 * the file in the program folder.
 */
#include "SvcConfig/svc_config.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "SvcConfig/controller_discovery.h"
#include "platform/os/folders.h"
#include "platform/os/profile.h"

namespace svcconfig {
namespace {

constexpr const char* kConnectionOptions = "Connection Options";
// Discovery stops when the array is full, so calls that use a private array work with at most
// eight controllers.
constexpr int kPrivateRecords = 8;
constexpr uint32_t kFirstPort = 7402;

// The stored path and the open port of the discovery are process-wide, so
// one call runs at a time; the exports call each other, hence recursive.
std::recursive_mutex& LibraryLock() {
    // Allocated once and not freed, so the mutex still exists for a call made while static objects
    // are being destroyed.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Folds only ASCII letters, so the result does not depend on the locale. It stops at a common
// terminating zero or after n characters, which makes it a prefix test when the texts are longer
// than n.
bool SameText(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
    return true;
}

// The size test turns the prefix comparison into one of whole names: "disk" does not match
// "Disk2".
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && SameText(a.c_str(), b.c_str(), a.size());
}

// A key counts as present when the profile read gives at least one
// character; values are read into 36-character buffers.
bool ReadKey(const std::string& path, const char* section, const char* key, std::string* value) {
    char buf[36];
    uint32_t n = os::GetPrivateProfileString(section, key, "", buf, sizeof buf, path.c_str());
    if (n == 0) return false;
    if (value) value->assign(buf, n);
    return true;
}

// Leading decimal digits, 0 for none; saturates instead of wrapping.
uint32_t Number(const std::string& text) {
    // The value is capped at 32 bits after each digit, so the next multiplication by ten cannot
    // overflow 64 bits. "7402x" gives 7402.
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    return static_cast<uint32_t>(v);
}

bool WriteKey(const std::string& path, const char* section, const char* key, const char* value) {
    return os::WritePrivateProfileString(section, key, value, path.c_str());
}

bool WriteNumber(const std::string& path, const char* section, const char* key, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return WriteKey(path, section, key, text);
}

// Opening is the test: a file that exists but cannot be opened for reading is treated like a
// missing one.
bool CanRead(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Creates the file empty: create-new keeps a file that appeared meanwhile,
// create-always empties it.
void CreateFile(const std::string& path, bool always) {
    std::FILE* f = std::fopen(path.c_str(), always ? "wb" : "wbx");
    if (f) std::fclose(f);
}

// Merges stored keys into a record whose name is already resolved, as the name selects the
// section. A missing port key leaves the field at zero, which AssignPorts takes as a request for a
// new port. The highest value is carried from record to record by the caller.
void ReadSectionKeys(const std::string& path, DriverRecord* record, uint32_t* highest, bool currentIsSystem) {
    std::string value;
    const char* section = record->name;
    // Only the first character is looked at; a missing key leaves the server switched on.
    if (ReadKey(path, section, "Start Server", &value) && value[0] == '0') record->flags |= kDriverOff;
    if (ReadKey(path, section, "System Port", &value)) {
        record->systemPort = Number(value);
        if (record->systemPort > *highest) *highest = record->systemPort;
    }
    // Has to follow the read of "System Port", because with currentIsSystem it replaces that
    // value: 7402 stored there and 7410 here leave systemPort at 7410.
    if (ReadKey(path, section, "Current System Port", &value)) {
        if (currentIsSystem)
            record->systemPort = Number(value);
        else
            record->currentSystemPort = Number(value);
    }
    if (ReadKey(path, section, "Event Port", &value)) {
        record->eventPort = Number(value);
        if (record->eventPort > *highest) *highest = record->eventPort;
    }
}

// One counter runs through all records, system port before event port. Two present controllers
// without ports and a start of 7402 get 7402 and 7403, then 7404 and 7405. Ports that are already
// set are kept and use up no number.
void AssignPorts(DriverRecord* records, int count, uint32_t next) {
    for (int i = 0; i < count; ++i) {
        DriverRecord& r = records[i];
        if (!(r.flags & kDriverPresent)) continue;
        if (r.systemPort == 0) r.systemPort = next++;
        if (r.eventPort == 0) r.eventPort = next++;
    }
}

// All four keys of every present controller, on every call.
void WriteControllerSections(const std::string& path, DriverRecord* records, int count, bool currentIsSystem) {
    for (int i = 0; i < count; ++i) {
        DriverRecord& r = records[i];
        if (!(r.flags & kDriverPresent)) continue;
        WriteKey(path, r.name, "Start Server", (r.flags & kDriverOff) ? "0" : "1");
        WriteNumber(path, r.name, "System Port", r.systemPort);
        // DriversToServer keeps a stored current port that differs from the system port and fills
        // in only a missing one; InitConfig makes the two equal.
        if (currentIsSystem || r.currentSystemPort == 0) r.currentSystemPort = r.systemPort;
        WriteNumber(path, r.name, "Current System Port", r.currentSystemPort);
        WriteNumber(path, r.name, "Event Port", r.eventPort);
    }
}

}  // namespace

// Built on the first call and kept for the life of the process. The file name is appended
// directly, so the folder has to end with its separator.
const std::string& GetConfigFilePath() {
    static const std::string* path = new std::string(os::GetProgramFolder() + "DrvSvr.ini");
    return *path;
}

int WriteConnectionOptions(const std::string& path, const ConnectionOptionBlock& block) {
    auto flag = [](uint8_t b) { return b ? "1" : "0"; };
    bool ok = WriteKey(path, kConnectionOptions, "Remote Access", flag(block.remoteAccess));
    // The write stands before && ok so that it still happens after an earlier one failed; the
    // result is 1 only if all five succeed.
    ok = WriteKey(path, kConnectionOptions, "Http SSL", flag(block.httpSsl)) && ok;
    ok = WriteKey(path, kConnectionOptions, "Current Http SSL", flag(block.currentHttpSsl)) && ok;
    ok = WriteKey(path, kConnectionOptions, "User Auth", flag(block.userAuth)) && ok;
    ok = WriteKey(path, kConnectionOptions, "Connection Options Configured", flag(block.optionsConfigured)) && ok;
    return ok ? 1 : 0;
}

// Clears the caller's records itself, so they may come in uninitialised. A negative count is
// treated as 0; the file is then still created if it is missing, but no section is written.
int DriversToServer(DriverRecord* records, int count) {
    if (count < 0) count = 0;
    if (count > 0 && !records) return 0;
    if (count > 0) std::memset(records, 0, sizeof(DriverRecord) * static_cast<size_t>(count));
    EnumerateDrivers(records, count);
    const std::string& path = GetConfigFilePath();
    bool fresh = false;
    if (!CanRead(path)) {
        CreateFile(path, false);
        fresh = true;
    }
    uint32_t highest = 0;
    if (!fresh) {
        // The whole section list is consulted (the profile layer reads it
        // all), so no stored section is ever missed and handed new ports.
        for (int i = 0; i < count; ++i)
            if (records[i].flags & kDriverPresent) ReadSectionKeys(path, &records[i], &highest, false);
    }
    // Numbering continues after the highest port read for a present controller: with 7402 and 7403
    // stored, the next new one is 7404. A new file, or one without such ports, starts at
    // kFirstPort.
    AssignPorts(records, count, highest ? highest + 1 : kFirstPort);
    WriteControllerSections(path, records, count, false);
    return count;
}

namespace {

// Fills the request key by key and returns 0 at the first missing one, with the fields before it
// already overwritten. On success the options field is replaced as a whole, and the result is the
// length of the "Remote Access" text, so 1 for "1".
int QueryServer(const std::string& path, DriverServerRequest* request) {
    std::string value;
    const char* section = request->name;
    if (!ReadKey(path, section, "System Port", &value)) return 0;
    request->systemPort = Number(value);
    if (!ReadKey(path, section, "Current System Port", &value)) return 0;
    request->currentSystemPort = Number(value);
    if (!ReadKey(path, section, "Event Port", &value)) return 0;
    request->eventPort = Number(value);
    if (!ReadKey(path, kConnectionOptions, "Remote Access", &value)) return 0;
    request->options = Number(value) != 0 ? 0 : kOptionRemoteOff;
    return static_cast<int>(value.size());
}

bool HoldsPort(const std::string& path, const std::string& section, const char* key, uint16_t a, uint16_t b) {
    std::string value;
    // A section without the key holds no port: it never matches.
    if (!ReadKey(path, section.c_str(), key, &value)) return false;
    uint16_t port = static_cast<uint16_t>(Number(value));
    return port == a || port == b;
}

// Runs a complete discovery on each call, which is why ChangePorts asks only about sections that
// hold one of the wanted ports.
bool IsPresentController(const std::string& name) {
    DriverRecord records[kPrivateRecords];
    std::memset(records, 0, sizeof records);
    EnumerateDrivers(records, kPrivateRecords);
    for (const auto& r : records)
        if ((r.flags & kDriverPresent) && SameName(r.name, name)) return true;
    return false;
}

// Returns 0 for a port out of range, -1 when the change is refused, and otherwise the outcome of
// the last write.
int ChangePorts(const std::string& path, const DriverServerRequest& request) {
    // Port 0 is no port: it would match every section without ports and
    // delete it. Ports beyond 16 bits cannot be served.
    if (request.systemPort == 0 || request.systemPort > 0xFFFF || request.eventPort == 0 ||
        request.eventPort > 0xFFFF)
        return 0;
    const uint16_t systemPort = static_cast<uint16_t>(request.systemPort);
    const uint16_t eventPort = static_cast<uint16_t>(request.eventPort);
    const std::string own(request.name);
    bool ownSeen = false;
    for (const std::string& name : os::ReadProfileSectionNames(path)) {
        // Both keys are tested against both wanted ports, since system and event ports share one
        // number space: a request for 7404 and 7405 also hits a section whose event port is 7404.
        if (!HoldsPort(path, name, "System Port", systemPort, eventPort) &&
            !HoldsPort(path, name, "Event Port", systemPort, eventPort))
            continue;
        if (SameName(name, own)) {
            ownSeen = true;
            continue;
        }
        // A present controller holding the port is a clash wherever its
        // section stands.
        if (IsPresentController(name)) return -1;
        // A stale section of a controller that is gone gives its ports up
        // when it stands before the instance's own; one after it is left
        // as it is.
        if (!ownSeen) os::WritePrivateProfileString(name.c_str(), nullptr, nullptr, path.c_str());
    }
    if (!ownSeen) return -1;
    WriteNumber(path, own.c_str(), "System Port", systemPort);
    // Without this, the next DriversToServer would read the old current port and write it back.
    WriteNumber(path, own.c_str(), "Current System Port", systemPort);
    return WriteNumber(path, own.c_str(), "Event Port", eventPort) ? 1 : 0;
}

}  // namespace

int DriversServerRequest(DriverServerRequest* request) {
    if (!request) return 0;
    // The name is a fixed field from the caller; it is terminated here because it is used as a C
    // string from now on.
    request->name[sizeof request->name - 1] = 0;
    int result = 1;
    DriverRecord records[kPrivateRecords];
    // Brings the file up to date first, so that a present controller has a section with ports even
    // on the very first request. The records themselves are not used afterwards.
    DriversToServer(records, kPrivateRecords);
    const std::string& path = GetConfigFilePath();
    // A query excludes the other request bits. Start, remote and ports can be combined: each is
    // carried out, but only the last result is returned, so request 3 writes "Start Server" and
    // reports the outcome of ChangePorts. Without any known bit the result is 1.
    if (request->request & kRequestQuery) return QueryServer(path, request);
    if (request->request & kRequestStart)
        result = WriteKey(path, request->name, "Start Server", (request->options & kOptionServingOff) ? "0" : "1");
    if (request->request & kRequestRemote)
        result = WriteKey(path, kConnectionOptions, "Remote Access",
                          (request->options & kOptionRemoteOff) ? "0" : "1");
    if (!(request->request & kRequestPorts)) return result;
    return ChangePorts(path, *request);
}

int InitConfig(const char* iniPath, const char* basePort, int remoteAccess, int userAuth, int httpSsl) {
    if (!iniPath || !*iniPath) return 0;
    const std::string path(iniPath);
    uint32_t base = basePort ? Number(basePort) : 0;
    // A missing, non-numeric or too large base port falls back to 7402. The base matters only
    // while no port is stored for a present controller.
    if (base == 0 || base > 65535) base = kFirstPort;
    ConnectionOptionBlock options{};
    options.remoteAccess = static_cast<uint8_t>(remoteAccess);
    options.httpSsl = static_cast<uint8_t>(httpSsl);
    options.currentHttpSsl = static_cast<uint8_t>(httpSsl);
    options.userAuth = static_cast<uint8_t>(userAuth);
    DriverRecord records[kPrivateRecords];
    std::memset(records, 0, sizeof records);
    EnumerateDrivers(records, kPrivateRecords);
    uint32_t highest = 0;
    if (!CanRead(path)) {
        CreateFile(path, true);
    } else {
        for (auto& r : records)
            if (r.flags & kDriverPresent) ReadSectionKeys(path, &r, &highest, true);
    }
    AssignPorts(records, kPrivateRecords, highest ? highest + 1 : base);
    WriteControllerSections(path, records, kPrivateRecords, true);
    // ConnectionOption returns the number stored under this key, and there 0 also stands for a
    // missing key.
    options.optionsConfigured = 1;
    return WriteConnectionOptions(path, options);
}

int ConnectionOption(ConnectionOptionBlock* block) {
    if (!block) return 0;
    // Every option starts as 1, so a key missing from the section keeps that value in the block.
    std::memset(block, 1, sizeof *block);
    const std::string& path = GetConfigFilePath();
    if (CanRead(path)) {
        const size_t n = std::strlen(kConnectionOptions);
        // The section list is searched first because a file without this section must lead to the
        // defaults being written, not to a read of absent keys.
        for (const std::string& name : os::ReadProfileSectionNames(path)) {
            if (name.size() < n || !SameText(name.c_str(), kConnectionOptions, n)) continue;
            std::string value;
            if (ReadKey(path, kConnectionOptions, "Remote Access", &value))
                block->remoteAccess = static_cast<uint8_t>(Number(value));
            if (ReadKey(path, kConnectionOptions, "Http SSL", &value))
                block->httpSsl = static_cast<uint8_t>(Number(value));
            if (ReadKey(path, kConnectionOptions, "Current Http SSL", &value))
                block->currentHttpSsl = static_cast<uint8_t>(Number(value));
            if (ReadKey(path, kConnectionOptions, "User Auth", &value))
                block->userAuth = static_cast<uint8_t>(Number(value));
            if (!ReadKey(path, kConnectionOptions, "Connection Options Configured", &value)) return 0;
            uint32_t configured = Number(value);
            block->optionsConfigured = static_cast<uint8_t>(configured);
            return static_cast<int>(configured);
        }
    }
    // Reached when the file cannot be read or has no such section: the defaults, all 1, are stored
    // and also stay in the caller's block.
    return WriteConnectionOptions(path, *block);
}

}  // namespace svcconfig

extern "C" {

int GetConnectionOption(ConnectionOptionBlock* block) {
    std::lock_guard<std::recursive_mutex> hold(svcconfig::LibraryLock());
    return svcconfig::ConnectionOption(block);
}

int GetDriversToServer(DriverRecord* records, int count) {
    std::lock_guard<std::recursive_mutex> hold(svcconfig::LibraryLock());
    return svcconfig::DriversToServer(records, count);
}

// The last two arguments are accepted but have no effect.
int InitServiceConfig(const char* iniPath, const char* basePort, int remoteAccess, int userAuth, int httpSsl,
                      int, int) {
    std::lock_guard<std::recursive_mutex> hold(svcconfig::LibraryLock());
    return svcconfig::InitConfig(iniPath, basePort, remoteAccess, userAuth, httpSsl);
}

int SetConnectionOption(const ConnectionOptionBlock* block) {
    std::lock_guard<std::recursive_mutex> hold(svcconfig::LibraryLock());
    if (!block) return 0;
    return svcconfig::WriteConnectionOptions(svcconfig::GetConfigFilePath(), *block);
}

// The request is both input and output: a query fills in the ports and options.
int SetDriversToServer(DriverServerRequest* request) {
    std::lock_guard<std::recursive_mutex> hold(svcconfig::LibraryLock());
    return svcconfig::DriversServerRequest(request);
}

}
