// DrvSvr.ini as the configuration library keeps it, on real files in a
// private program folder, over the simulated machine, read back by Python's
// configparser as an independent INI reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "SvcConfig/svc_config.h"
#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"
#include "platform/os/thread.h"
#include "tests/svcconfig/private_program.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// The folder comes from the running program's own path, so this names the case's private file only
// inside the private copy. In the original process it would name the file beside the shared test
// program, which is why the cases call RunInPrivateCopy before they touch it.
std::string IniPath() { return testing_support::ProgramFolder() + "DrvSvr.ini"; }

// Binary mode keeps the "\r\n" line ends exactly as the tests spell them, and truncation drops
// what an earlier case left. The temporary stream closes at the end of the statement, so the text
// is in the file before the library reads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The file as configparser sees it: sections, keys with their case.
Ini ReadWithConfigParser(const std::string& path) {
    // Strict mode makes a repeated section or key an error, so a duplicate written by the library
    // fails the test. The optionxform line stops configparser from lowering key names, and without
    // interpolation a '%' is plain text. The path stands between single quotes in the shell
    // command and must not contain one. A missing file is skipped by read() and comes back as an
    // empty result, not as a failure.
    std::string cmd =
        "/usr/bin/python3 -c 'import configparser, json, sys\n"
        "c = configparser.ConfigParser(interpolation=None, strict=True)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "print(json.dumps({s: dict(c[s]) for s in c.sections()}))' '" +
        path + "'";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // An exception in the script shows up as a nonzero exit status. The empty result is then
    // returned before the parse, which would throw on output that is not JSON.
    int rc = p ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << "configparser refused " << path;
    Ini ini;
    if (rc != 0) return ini;
    auto j = nlohmann::json::parse(out);
    // Entries are made key by key, so a section without keys does not appear in the result.
    for (auto& [section, keys] : j.items())
        for (auto& [key, value] : keys.items()) ini[section][key] = value.get<std::string>();
    return ini;
}

// Builds the four keys of a complete controller section for whole-section comparison. A current of
// 0 means "same as the System Port": Ports(7402, 7403) expects 7402 twice, while Ports(8000, 8001,
// "0", 8100) expects 8100 as the current port.
std::map<std::string, std::string> Ports(int system, int event, const char* start = "1", int current = 0) {
    return {{"Start Server", start},
            {"System Port", std::to_string(system)},
            {"Current System Port", std::to_string(current ? current : system)},
            {"Event Port", std::to_string(event)}};
}

// A second controller of the family on its own port and driver.
hardware::Port SecondPort(const hardware::Port& first, int number, const std::string& driver) {
    // Starts from a full copy, so the new port keeps the rest of the first port's settings; that
    // port must have at least one controller. The changed serial and bus matter: a copy that keeps
    // them counts as the same controller seen twice, as the discovery test shows.
    hardware::Port p = first;
    p.number = number;
    p.driver = driver;
    p.controllers.front().product = "Stellarray 3540 SAS RAID";
    p.controllers.front().serial = "ZT35400900001";
    p.controllers.front().pciBus = 5;
    return p;
}

// The 2 is a position in the list, not a port number. It matches the default machine only while no
// earlier port has been erased.
hardware::Port& OurFirstPort(hardware::Machine& m) { return m.ports.at(2); }

void SaveMachine(const hardware::Machine& m) {
    WriteText(hardware::DefaultStatePath(), hardware::MachineToJson(m));
}

// The default machine (other drivers on ports 0 and 1, "zemraid" on 2) with
// a second controller "zemraid2" on port 3.
void TwoControllers() {
    hardware::Machine m = hardware::Machine::Default();
    m.ports.push_back(SecondPort(OurFirstPort(m), 3, "zemraid2"));
    SaveMachine(m);
}

// The call returns the number of records it was given, not the number of controllers found: with 8
// records and two controllers it returns 8. Callers therefore look at the flags or at the expected
// positions to see which records are filled.
std::vector<DriverRecord> Drivers(int count = 8) {
    std::vector<DriverRecord> records(static_cast<size_t>(count));
    EXPECT_EQ(GetDriversToServer(records.data(), count), count);
    return records;
}

TEST(DrvSvrStore, EmptyFolderGetsConsecutivePortsFromTheFirst) {
    // In the original process this runs the case in the copy, reports a failure there and returns
    // false, so the body below runs once, in the copy.
    if (!testing_support::RunInPrivateCopy()) return;
    TwoControllers();
    std::vector<DriverRecord> records = Drivers();
    // The file does not exist until Drivers() has run: discovery itself writes the sections. Ports
    // are handed out in pairs from 7402, so the second controller gets 7404 and 7405.
    Ini ini = ReadWithConfigParser(IniPath());
    EXPECT_EQ(ini.size(), 2u);
    EXPECT_EQ(ini["zemraid"], Ports(7402, 7403));
    EXPECT_EQ(ini["zemraid2"], Ports(7404, 7405));

    EXPECT_EQ(records[0].flags, kDriverPresent);
    EXPECT_EQ(records[0].scsiPort, 2);
    EXPECT_STREQ(records[0].name, "zemraid");
    EXPECT_EQ(records[0].systemPort, 7402u);
    EXPECT_EQ(records[0].currentSystemPort, 7402u);
    EXPECT_EQ(records[0].eventPort, 7403u);
    EXPECT_STREQ(records[0].info.name, "Stellarray 3520 SATA/SAS RAID");
    EXPECT_EQ(records[0].info.head[1], 0) << "byte 1 of the block is cleared";
    EXPECT_EQ(records[1].scsiPort, 3);
    EXPECT_STREQ(records[1].name, "zemraid2");
    // Records past the last controller must be zero in every byte, which also covers fields this
    // test does not name.
    for (size_t i = 2; i < records.size(); ++i) {
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&records[i]);
        EXPECT_TRUE(std::all_of(raw, raw + sizeof(DriverRecord), [](uint8_t b) { return b == 0; }));
    }
}

TEST(DrvSvrStore, StoredSectionsKeepTheirValues) {
    struct Case {
        const char* what;
        const char* file;
        Ini expected;  // sections compared whole
        uint32_t flags0;
    };
    // The numbers show what counts for new ports. A stored Event Port of 7410 sends the next
    // controller to 7411, although 7404 is free. A Current System Port of 8100 does not count: the
    // next pair is 8002 and 8003. With only System Port 9000 stored for zemraid2, zemraid comes
    // first in port order and takes 9001 and 9002, which leaves 9003 as zemraid2's Event Port.
    const Case cases[] = {
        {"new controller numbered after the highest Event Port",
         "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nEvent Port=7410\r\n",
         {{"zemraid", Ports(7402, 7410)}, {"zemraid2", Ports(7411, 7412)}},
         kDriverPresent},
        {"a start flag beginning with 0 is off and stored as 0",
         "[zemraid]\r\nStart Server=0x\r\nSystem Port=8000\r\nCurrent System Port=8100\r\nEvent Port=8001\r\n",
         {{"zemraid", Ports(8000, 8001, "0", 8100)}, {"zemraid2", Ports(8002, 8003)}},
         kDriverPresent | kDriverOff},
        {"missing event port taken after the highest port",
         "[zemraid2]\r\nSystem Port=9000\r\n",
         {{"zemraid", Ports(9001, 9002)}, {"zemraid2", Ports(9000, 9003)}},
         kDriverPresent},
        {"ctlagent's own sections are left alone",
         "[Audible Alarm]\r\nValue=0\r\n[zemraid]\r\nSystem Port=7402\r\nEvent Port=7403\r\n",
         {{"Audible Alarm", {{"Value", "0"}}}, {"zemraid", Ports(7402, 7403)}, {"zemraid2", Ports(7404, 7405)}},
         kDriverPresent},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    TwoControllers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(IniPath(), c.file);
        std::vector<DriverRecord> records = Drivers();
        EXPECT_EQ(records[0].flags, c.flags0);
        EXPECT_EQ(ReadWithConfigParser(IniPath()), c.expected);
        // A second pass changes nothing.
        Drivers();
        EXPECT_EQ(ReadWithConfigParser(IniPath()), c.expected);
    }
    // More sections than a fixed name list would hold: stored ports stay.
    std::string many;
    // The section that matters comes after 60 others. If the reader stopped early, zemraid2 would
    // lose 7600 and 7601, and zemraid would not be numbered 7602 after them.
    for (int i = 0; i < 60; ++i) many += "[stale controller section " + std::to_string(i) + "]\r\nValue=1\r\n";
    WriteText(IniPath(), many + "[zemraid2]\r\nSystem Port=7600\r\nEvent Port=7601\r\n");
    std::vector<DriverRecord> records = Drivers();
    // Records follow the SCSI port order, not the file's order: record 0 is zemraid on port 2 and
    // record 1 is zemraid2 on port 3.
    EXPECT_EQ(records[1].systemPort, 7600u);
    EXPECT_EQ(records[0].systemPort, 7602u);
}

TEST(DrvSvrStore, DiscoveryListsEachControllerOnce) {
    struct Case {
        const char* what;
        std::vector<int> removePorts;       // ports of the default machine to drop
        std::vector<std::pair<int, bool>> added;  // port number, same controller as port 2
        int count;
        std::vector<std::pair<int, std::string>> expected;
    };
    // The default machine has ports 0 to 2. Adding port 4 leaves a gap at 3, so the controller on
    // 4 is not found; dropping port 0 puts the gap at the very start and nothing is found. With
    // room for one record, the second controller is left out.
    const Case cases[] = {
        {"other drivers are skipped", {}, {}, 8, {{2, "zemraid"}}},
        {"two controllers", {}, {{3, false}}, 8, {{2, "zemraid"}, {3, "zemraid2"}}},
        {"one controller seen on two ports", {}, {{3, true}}, 8, {{2, "zemraid"}}},
        {"the scan stops at the first missing port", {}, {{4, false}}, 8, {{2, "zemraid"}}},
        {"no port 0: nothing is examined", {0}, {}, 8, {}},
        {"the scan stops when the records are full", {}, {{3, false}}, 1, {{2, "zemraid"}}},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hardware::Machine m = hardware::Machine::Default();
        // With same set, the added port is an exact copy of port 2 under another number, so the
        // controller must be listed once, under the lower port. The additions come before the
        // removals because OurFirstPort goes by position, and erasing port 0 would shift it.
        for (const auto& [number, same] : c.added) {
            hardware::Port p = same ? OurFirstPort(m) : SecondPort(OurFirstPort(m), number, "zemraid2");
            p.number = number;
            m.ports.push_back(p);
        }
        for (int number : c.removePorts)
            m.ports.erase(std::remove_if(m.ports.begin(), m.ports.end(),
                                         [&](const hardware::Port& p) { return p.number == number; }),
                          m.ports.end());
        SaveMachine(m);
        // Discovery stores sections for what it finds, so the file is dropped to start each case
        // without the previous machine's controllers.
        std::remove(IniPath().c_str());
        std::vector<DriverRecord> records = Drivers(c.count);
        std::vector<std::pair<int, std::string>> got;
        // Absent controllers leave zeroed records behind, so the present flag decides which ones
        // are compared.
        for (const auto& r : records)
            if (r.flags & kDriverPresent) got.emplace_back(r.scsiPort, r.name);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(DrvSvrStore, InitServiceConfigNumbersFromTheBasePort) {
    struct Case {
        const char* base;
        int first;
    };
    // The base is text. "8000" is used as it stands; "0", "x" and numbers above 65535 fall back to
    // 7402.
    const Case cases[] = {{"0", 7402}, {"8000", 8000}, {"65536", 7402}, {"99999", 7402}, {"x", 7402}};
    if (!testing_support::RunInPrivateCopy()) return;
    TwoControllers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::string path = testing_support::ProgramFolder() + "init.ini";
        // Stored ports win over the base, as the last part of this test shows. If the file stayed,
        // the round with "8000" would still find the 7402 of the round before.
        std::remove(path.c_str());
        EXPECT_EQ(InitServiceConfig(path.c_str(), c.base, 1, 0, 1, 0, 0), 1);
        Ini ini = ReadWithConfigParser(path);
        EXPECT_EQ(ini["zemraid"], Ports(c.first, c.first + 1));
        EXPECT_EQ(ini["zemraid2"], Ports(c.first + 2, c.first + 3));
        std::map<std::string, std::string> options = {{"Remote Access", "1"},
                                                      {"Http SSL", "1"},
                                                      {"Current Http SSL", "1"},
                                                      {"User Auth", "0"},
                                                      {"Connection Options Configured", "1"}};
        EXPECT_EQ(ini["Connection Options"], options);
    }
    // A stored current port stands for the System Port; the base is unused.
    std::string path = testing_support::ProgramFolder() + "init.ini";
    // The current port 7500 replaces the stored System Port 7402, so both keys end as 7500, and
    // the Event Port stays 7403. The new controller is numbered from 7404, after the Event Port
    // and not after 7500. The base "8000" has no effect because ports were already stored.
    WriteText(path, "[zemraid]\r\nSystem Port=7402\r\nCurrent System Port=7500\r\nEvent Port=7403\r\n");
    EXPECT_EQ(InitServiceConfig(path.c_str(), "8000", 0, 0, 0, 0, 0), 1);
    Ini ini = ReadWithConfigParser(path);
    EXPECT_EQ(ini["zemraid"], Ports(7500, 7403));
    EXPECT_EQ(ini["zemraid2"], Ports(7404, 7405));
    EXPECT_EQ(ini["Connection Options"]["Remote Access"], "0");
    EXPECT_EQ(InitServiceConfig(nullptr, "8000", 0, 0, 0, 0, 0), 0);
}

TEST(DrvSvrStore, ConnectionOptions) {
    struct Case {
        const char* what;
        const char* file;  // null: no file
        int result;
        ConnectionOptionBlock block;
        const char* configured;  // stored afterwards; null: absent
    };
    // A missing section gets the defaults written and returns 1. A section without the configured
    // key, or with it set to 0, returns 0, but the block is still filled: Remote Access=0 shows as
    // the fourth field, and options missing from the section read as 1. In the third case the
    // second field is 1 although the section has no Current Http SSL key.
    const Case cases[] = {
        {"no file: the defaults are written", nullptr, 1, {1, 1, 1, 1, 1}, "1"},
        {"no section: the defaults are written", "[zemraid]\r\nSystem Port=7402\r\n", 1, {1, 1, 1, 1, 1}, "1"},
        {"stored values", "[Connection Options]\r\nRemote Access=0\r\nHttp SSL=0\r\nUser Auth=0\r\n"
                          "Connection Options Configured=1\r\n",
         1, {0, 1, 0, 0, 1}, "1"},
        {"not configured yet", "[Connection Options]\r\nRemote Access=0\r\n", 0, {1, 1, 1, 0, 1}, nullptr},
        {"a longer name before it matches; keys still come from the section",
         "[Connection Options Old]\r\nRemote Access=1\r\n[Connection Options]\r\nRemote Access=0\r\n"
         "Connection Options Configured=0\r\n",
         0, {1, 1, 1, 0, 0}, "0"},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(IniPath().c_str());
        if (c.file) WriteText(IniPath(), c.file);
        ConnectionOptionBlock block;
        // The block is filled with a pattern first, so a field the call leaves unwritten cannot
        // pass as a correct 0 or 1 when the whole block is compared.
        std::memset(&block, 0x55, sizeof block);
        EXPECT_EQ(GetConnectionOption(&block), c.result);
        EXPECT_EQ(std::memcmp(&block, &c.block, sizeof block), 0);
        Ini ini = ReadWithConfigParser(IniPath());
        // Reading must not mark the options as configured: where the section lacked the key, it
        // has to be absent afterwards too.
        if (c.configured)
            EXPECT_EQ(ini["Connection Options"]["Connection Options Configured"], c.configured);
        else
            EXPECT_EQ(ini["Connection Options"].count("Connection Options Configured"), 0u);
    }
    EXPECT_EQ(GetConnectionOption(nullptr), 0);
    EXPECT_EQ(SetConnectionOption(nullptr), 0);
    // The 7 in the fourth field must be stored as "1": any nonzero value means on. The fields do
    // not follow the order of the keys in the file, so check against the expected map below before
    // changing either.
    ConnectionOptionBlock set{0, 1, 0, 7, 0};
    EXPECT_EQ(SetConnectionOption(&set), 1);
    Ini ini = ReadWithConfigParser(IniPath());
    std::map<std::string, std::string> expected = {{"Remote Access", "1"},
                                                   {"Http SSL", "0"},
                                                   {"Current Http SSL", "1"},
                                                   {"User Auth", "0"},
                                                   {"Connection Options Configured", "0"}};
    EXPECT_EQ(ini["Connection Options"], expected);
}

// Bits in request choose what the call reads or changes; options carries the switch states for it.
// Zeroing the whole struct first gives the fields without a parameter, such as currentSystemPort,
// a known value, and snprintf cuts a name that is too long and still ends it with a zero.
DriverServerRequest Request(const char* name, uint32_t bits, uint32_t options = 0, uint32_t system = 0,
                            uint32_t event = 0) {
    DriverServerRequest r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.request = bits;
    r.options = options;
    r.systemPort = system;
    r.eventPort = event;
    return r;
}

TEST(DrvSvrStore, QueryAndSwitches) {
    if (!testing_support::RunInPrivateCopy()) return;
    TwoControllers();
    // Neither controller of the machine has a section yet, and "gone" has ports but no controller.
    // Its 7601 must not push the new numbers up to 7602.
    WriteText(IniPath(),
              "[Connection Options]\r\nRemote Access=0\r\n[gone]\r\nSystem Port=7600\r\nEvent Port=7601\r\n");
    // The options start with unrelated bits. The later comparison with exactly kOptionRemoteOff
    // shows that the query replaces them instead of adding to them.
    DriverServerRequest q = Request("zemraid2", kRequestQuery, 0x1234);
    EXPECT_EQ(GetDriversToServer(nullptr, 0), 0);
    EXPECT_EQ(SetDriversToServer(&q), 1) << "the length of the Remote Access value";
    // Only present controllers' sections count for the numbering.
    EXPECT_EQ(q.systemPort, 7404u);
    EXPECT_EQ(q.currentSystemPort, 7404u);
    EXPECT_EQ(q.eventPort, 7405u);
    EXPECT_EQ(q.options, kOptionRemoteOff);

    // An absent controller without a current port: the query fails, keeping
    // what it read so far.
    q = Request("gone", kRequestQuery);
    EXPECT_EQ(SetDriversToServer(&q), 0);
    EXPECT_EQ(q.systemPort, 7600u);

    // The option bits mean "off", so a missing bit switches on. This one request stops serving for
    // zemraid and, because kOptionRemoteOff is not set, also turns Remote Access from 0 to 1. The
    // next request carries the opposite bit and reverses both.
    DriverServerRequest off = Request("zemraid", kRequestStart | kRequestRemote, kOptionServingOff);
    EXPECT_EQ(SetDriversToServer(&off), 1);
    Ini ini = ReadWithConfigParser(IniPath());
    EXPECT_EQ(ini["zemraid"]["Start Server"], "0");
    EXPECT_EQ(ini["Connection Options"]["Remote Access"], "1");
    // A controller that is switched off is still listed as present; the off flag is added to its
    // record.
    std::vector<DriverRecord> records = Drivers();
    EXPECT_EQ(records[0].flags, kDriverPresent | kDriverOff);

    DriverServerRequest on = Request("zemraid", kRequestStart | kRequestRemote, kOptionRemoteOff);
    EXPECT_EQ(SetDriversToServer(&on), 1);
    ini = ReadWithConfigParser(IniPath());
    EXPECT_EQ(ini["zemraid"]["Start Server"], "1");
    EXPECT_EQ(ini["Connection Options"]["Remote Access"], "0");
    EXPECT_EQ(SetDriversToServer(nullptr), 0);
}

TEST(DrvSvrStore, PortChanges) {
    // The port tests join these blocks in different orders, since the place of a section relative
    // to zemraid's own decides what happens to a stale one.
    const std::string own = "[zemraid]\r\nStart Server=1\r\nSystem Port=7402\r\nCurrent System Port=7402\r\n"
                            "Event Port=7403\r\n";
    const std::string other = "[zemraid2]\r\nStart Server=1\r\nSystem Port=7404\r\nCurrent System Port=7404\r\n"
                              "Event Port=7405\r\n";
    const std::string stale = "[oldraid]\r\nSystem Port=7406\r\nEvent Port=7407\r\n";
    const std::string own4 = "[EventLogPath]\r\nValue=/var/zem\r\n[Audible Alarm]\r\nValue=0\r\n"
                             "[Hddtempthreshold]\r\nValue=130\r\n[Connection Options]\r\nRemote Access=1\r\n";
    struct Case {
        const char* what;
        std::string file;
        const char* name;
        uint32_t system, event;
        int result;
        std::vector<std::string> sections;  // expected afterwards, in any order
        int ownSystem, ownEvent;            // zemraid's ports afterwards
    };
    // The result is 1 for a stored change, -1 when the ports clash or both are new at once, and 0
    // for a port out of range. Refused requests must leave sections and ports as they were. The
    // request for port 0 runs with four sections in front that have no port keys, so a missing
    // port must not be taken for a match. 7402 + 65536 is 72938, whose low 16 bits are zemraid's
    // own 7402: cutting it to 16 bits would make it look unchanged.
    const Case cases[] = {
        {"new System Port, own Event Port", own + other, "zemraid", 7410, 7403, 1, {"zemraid", "zemraid2"}, 7410,
         7403},
        {"new Event Port, own System Port", own + other, "zemraid", 7402, 7411, 1, {"zemraid", "zemraid2"}, 7402,
         7411},
        {"both ports new", own + other, "zemraid", 7420, 7421, -1, {"zemraid", "zemraid2"}, 7402, 7403},
        {"port of a present controller listed after", own + other, "zemraid", 7404, 7403, -1,
         {"zemraid", "zemraid2"}, 7402, 7403},
        {"port of a present controller listed before", other + own, "zemraid", 7405, 7403, -1,
         {"zemraid", "zemraid2"}, 7402, 7403},
        {"stale section listed before gives its port up", stale + own + other, "zemraid", 7406, 7403, 1,
         {"zemraid", "zemraid2"}, 7406, 7403},
        {"stale section listed after is no conflict and stays", own + stale + other, "zemraid", 7406, 7403, 1,
         {"zemraid", "oldraid", "zemraid2"}, 7406, 7403},
        {"port 0 is refused and deletes nothing", own4 + own + other, "zemraid", 0, 7403, 0,
         {"EventLogPath", "Audible Alarm", "Hddtempthreshold", "Connection Options", "zemraid", "zemraid2"}, 7402,
         7403},
        {"a port beyond 16 bits is refused", own + other, "zemraid", 7402 + 65536, 7403, 0,
         {"zemraid", "zemraid2"}, 7402, 7403},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    TwoControllers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(IniPath(), c.file);
        DriverServerRequest r = Request(c.name, kRequestPorts, 0, c.system, c.event);
        EXPECT_EQ(SetDriversToServer(&r), c.result);
        Ini ini = ReadWithConfigParser(IniPath());
        std::vector<std::string> sections;
        // The map gives the section names in sorted order, so sorting the expected names is enough
        // to ignore their order in the file.
        for (const auto& [name, keys] : ini) sections.push_back(name);
        std::vector<std::string> expected = c.sections;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sections, expected);
        EXPECT_EQ(ini["zemraid"]["System Port"], std::to_string(c.ownSystem));
        // The current port follows the System Port: asking for 7410 must store 7410 under both
        // keys.
        EXPECT_EQ(ini["zemraid"]["Current System Port"], std::to_string(c.ownSystem));
        EXPECT_EQ(ini["zemraid"]["Event Port"], std::to_string(c.ownEvent));
        // The other controller's section must stay the same in each case, whether the request was
        // accepted or refused.
        EXPECT_EQ(ini["zemraid2"], Ports(7404, 7405));
    }
}

}  // namespace

namespace {

// Ports that answer badly are passed over; a general device failure is
// tried four times, half a second apart, each failure printed.
TEST(DrvSvrStore, DiscoverySkipsPortsThatDoNotAnswer) {
    // A badly answering port sits between two good ones. The expected list holds ports 0 and 2, so
    // such a port is passed over and does not end the scan the way a missing port number does.
    struct Case {
        const char* what;
        uint32_t presence, fault;
        const char* printed;
        uint64_t minMs, maxMs;
    };
    // Four attempts have three pauses of half a second between them, 1500 ms in all; the lower
    // limit of 1400 leaves a little room for the clock's steps.
    const Case cases[] = {
        // The printed lines count the attempts; the times only show the
        // pauses between them, with room for a loaded machine.
        {"presence -1", 0xFFFFFFFFu, 0, "", 0, 15000},
        {"device failure retried", 0, 31, "errnum: 31\nerrnum: 31\nerrnum: 31\nerrnum: 31\n", 1400, 20000},
        {"other failure not retried", 0, 5, "errnum: 5\n", 0, 15000},
    };
    if (!testing_support::RunInPrivateCopy()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hardware::Machine m = hardware::Machine::Default();
        // Only our ports, so that no other failure is printed.
        m.ports.erase(m.ports.begin(), m.ports.begin() + 2);
        // The scan starts at port 0 and stops at the first gap, so the remaining port must be
        // renumbered from 2 to 0.
        m.ports[0].number = 0;
        hardware::Port bad = SecondPort(m.ports[0], 1, "zemraid2");
        bad.miniportPresence = c.presence;
        bad.miniportFault = c.fault;
        m.ports.push_back(bad);
        m.ports.push_back(SecondPort(m.ports[0], 2, "zemraid3"));
        // SecondPort gives each port it makes the same serial. Port 2 needs its own, so that it is
        // not the same controller as the one on the bad port.
        m.ports.back().controllers.front().serial = "ZT35400900003";
        SaveMachine(m);
        std::remove(IniPath().c_str());
        std::vector<DriverRecord> records(8);
        ::testing::internal::CaptureStdout();
        uint64_t start = os::GetTickCount64();
        EXPECT_EQ(GetDriversToServer(records.data(), 8), 8);
        uint64_t ms = os::GetTickCount64() - start;
        // Text still in the stdio buffer has to reach the captured output before the capture is
        // read.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        std::vector<std::pair<int, std::string>> got;
        for (const auto& r : records)
            if (r.flags & kDriverPresent) got.emplace_back(r.scsiPort, r.name);
        std::vector<std::pair<int, std::string>> expected = {{0, "zemraid"}, {2, "zemraid3"}};
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
