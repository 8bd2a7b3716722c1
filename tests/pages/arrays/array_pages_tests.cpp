// The array list, the create-array page and the CreateArray command in a
// real server over the simulated controller, spoken to with curl and read
// back with xmllint.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/data_paths.h"
#include "engine/base/file_mutex.h"
#include "engine/model/raid_system.h"
#include "pages/page_router.h"
#include "tests/engine/raid_fixture.h"
#include "tests/web/net/loopback_server.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/net/comm_agent.h"
#include "web/net/threaded_server.h"

namespace fs = std::filesystem;

namespace {

using sockettest::Shell;

// The process's model as a fresh one would see the machine now: the pages
// use the process's model, whose capabilities are read once.
void SyncModel() {
    // Reads the machine as it was last written, so sim_.Write() has to come before. The values are
    // copied field by field into the shared instance that the pages use; a capability field added
    // to the model belongs in this list too, or it keeps the value of an earlier test's machine.
    engine::RaidSystem fresh;
    engine::RaidSystem& model = *engine::RaidSystem::Instance();
    model.capabilities = fresh.capabilities;
    model.enclosureSupport = fresh.enclosureSupport;
    model.apiLevel = fresh.apiLevel;
    model.capabilitiesValid = fresh.capabilitiesValid;
    model.crossControllerArrays = fresh.crossControllerArrays;
    model.safeRemoval = fresh.safeRemoval;
    model.cachePolicyMasksValid = fresh.cachePolicyMasksValid;
    model.cachePolicyMasksMissing = fresh.cachePolicyMasksMissing;
    model.maxControllers = fresh.maxControllers;
    model.listCapacity = fresh.listCapacity;
    std::memcpy(model.cachePolicyMasks, fresh.cachePolicyMasks, sizeof model.cachePolicyMasks);
    model.maxNameLength = fresh.maxNameLength;
    std::memcpy(model.maxMembers, fresh.maxMembers, sizeof model.maxMembers);
    model.capabilityByte6 = fresh.capabilityByte6;
    model.capabilityByte7 = fresh.capabilityByte7;
    // Comes last, so that the devices are read again with the new capabilities already in place.
    model.Reload();
}

// The constructor describes a default machine in memory, a test changes it through sim_, and Start
// then writes it, refreshes the model and brings up the server. After that each Send leaves its
// answer in one file, which XPath, Messages, Stylesheet and WellFormed read, so the checks always
// concern the latest request, a login included.
class ArrayPages : public testing::Test {
protected:
    ArrayPages() {
        sim_.port().version = 0x2000001;
        // Each entry is an array type, its largest member count and its cache policy bits. The
        // create page test shows the reading: {3, 12, 0x6} gives RAID 5 with at most 12 members
        // and no "none" policy. A test that wants other types replaces the list before Start.
        sim_.port().caps.types = {{1, 16, 0x7}, {2, 2, 0x7}, {3, 16, 0x6}, {7, 16, 0x7}, {0x12, 16, 0x7}};
        sim_.port().caps.safeRemoval = false;
        sim_.AddDisk(0x10001, 0, 0);
        sim_.AddDisk(0x10002, 1, 0);
        sim_.AddDisk(0x10003, 2, 0);
    }
    // After the test has shaped the machine.
    void Start() {
        // The order matters: SyncModel builds its model from what Write has put out.
        sim_.Write();
        SyncModel();
        folder_ = std::getenv("ZEM_WINDOWS_DIR");
        engine::SetDrvSvrIniFile(folder_ + "/DrvSvr.ini");
        engine::CreateFileMutexes();
        engine::InitDataFilePaths("zemraid");
        pages::InstallPageRouter();
        fs::create_directories(folder_ + "/webguiroot/");
        // The default version 0x2000001 lies above the limit and gives 3; a test that sets
        // 0x1010001 gets 2 and with it the old forms. The version therefore has to be chosen
        // before Start.
        handler_ = new web::WebGuiHandler(folder_ + "/webguiroot/", sim_.port().version > 0x2000000 ? 3 : 2);
        AddUser("RAID", 0xFFFFFFFF);
        // This account can log in and see the list, but its one right does not admit array
        // commands.
        AddUser("viewer", 0x00800000);
        server_.Start(handler_);
        port_ = server_.port();
        sid_ = Login("RAID");
        ASSERT_EQ(sid_.rfind("RAID_", 0), 0u) << sid_;
        // Starting up and logging in may already have left entries; from here the journal holds
        // only what the test's own requests cause.
        zemdev::ClearJournal();
    }
    void TearDown() override {
        // The server stops before the ini path is reset, so no request runs while the path
        // changes.
        server_.Stop();
        engine::SetDrvSvrIniFile("");
    }
    // The name has to fit the fixed field of the record. Both accounts share the password that
    // Login sends.
    void AddUser(const char* name, uint32_t rights) {
        engine::UserEntry user{};
        std::strcpy(user.name, name);
        std::strcpy(user.password, "pass-word");
        user.rights = rights;
        user.flags = engine::kUserInUse;
        ASSERT_EQ(handler_->sessionManager->UpdateUser(user, engine::kUserAdd), web::kModifyOk);
    }
    // Sends the request; the answer stays for XPath.
    void Send(const std::string& path, const std::string& data = "") {
        // Without data curl sends a GET, with data a POST. Path and data stand in single quotes,
        // which keeps the shell off '&' and '?', so neither may contain a single quote; blanks
        // have to come in already encoded as %20.
        Shell("curl -s --http1.0 --max-time 10 " + (data.empty() ? "" : "--data '" + data + "' ") + "-o '" + Answer() +
              "' 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
    }
    // The expression is wrapped in single quotes for the shell, so text inside it takes double
    // quotes. Error output is dropped: an expression that fails gives an empty string, just like
    // one that selects an empty value.
    std::string XPath(const std::string& xpath) {
        std::string out = Shell("xmllint --xpath '" + xpath + "' '" + Answer() + "' 2>/dev/null");
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The echoed exit status has to be the whole output, so a parser message in front of the "0"
    // fails the check as well.
    bool WellFormed() { return Shell("xmllint --noout '" + Answer() + "' 2>&1; echo $?") == "0\n"; }
    std::string Answer() const { return folder_ + "/answer.xml"; }
    // Returns the session id that later requests pass as userid, or an empty string if the answer
    // has none.
    std::string Login(const std::string& user) {
        Send("/0/login.cgi", "func=Auth&user=" + user + "&pwd=pass-word");
        return XPath("string(//session_id)");
    }
    std::string Stylesheet() {
        std::string text = XPath("string(/processing-instruction(\"xml-stylesheet\"))");
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // "type: text" of every message, in order, joined by " | ".
    std::string Messages() {
        std::string all;
        // An empty result becomes 0 here, and Messages then returns an empty string.
        int count = std::atoi(XPath("count(//messages/message)").c_str());
        for (int i = 1; i <= count; ++i) {
            // XPath positions start at 1 and count within one parent, so this relies on a page
            // having a single messages element.
            std::string at = "//messages/message[" + std::to_string(i) + "]";
            all += (i > 1 ? " | " : "") + XPath("concat(" + at + "/@type, \": \", " + at + ")");
        }
        return all;
    }
    // Adds up the three create calls of the driver, so a test can count creations without knowing
    // which one the driver level selects.
    int CreateCalls() {
        return sim_.JournalCount("zem_create_array") + sim_.JournalCount("zem_create_array_v2") +
               sim_.JournalCount("zem_create_array_v3");
    }

    // Declared first, so it exists before the other members and outlives the server.
    testing_support::SimulatedMachine sim_;
    std::string folder_;
    int port_ = 0;
    web::WebGuiHandler* handler_ = nullptr;  // owned by the server
    sockettest::LoopbackServer server_;
    std::string sid_;
};

TEST_F(ArrayPages, ArrayCommandsNeedAnArrayRight) {
    Start();
    std::string viewer = Login("viewer");
    ASSERT_EQ(viewer.rfind("viewer_", 0), 0u);
    // Ends in "userid=" so that one form serves both sessions: the viewer's in the table and the
    // RAID user's at the end.
    const std::string form = "func=CreateArray&arraytype=RAID%201&arrayname=Pair&check_0=disk_10001&check_1=disk_10002"
                             "&capacity=Maximum&userid=";
    struct Case {
        const char* what;
        std::string path;
        std::string data;
        const char* message;  // null: no message
    } cases[] = {
        {"create without the right", "/0/arrman.cgi", form + viewer, "error: Insufficient privilege!"},
        {"the create page without it", "/0/arrman.cgi?func=ShowCreate&userid=" + viewer, "",
         "error: Insufficient privilege!"},
        {"another page's command is still a command", "/0/arrman.cgi?func=SetSys&userid=" + viewer, "",
         "error: Insufficient privilege!"},
        {"the plain list", "/0/arrman.cgi?userid=" + viewer, "", nullptr},
        {"a word that is no command", "/0/arrman.cgi?func=Nothing&userid=" + viewer, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(c.path, c.data);
        ASSERT_TRUE(WellFormed());
        // A refused ShowCreate falls back to the list page too, so its title is not "Create
        // Array".
        EXPECT_EQ(XPath("string(/zem_morvane_page/@title)"), "Array Management");
        EXPECT_EQ(Messages(), c.message ? c.message : "");
        EXPECT_EQ(XPath("count(//logicals/array)"), "0");
    }
    // Counted over all five requests: the refusals happen before the driver is called.
    EXPECT_EQ(CreateCalls(), 0);
    // The same form with the right creates the mirror.
    Send("/0/arrman.cgi", form + sid_);
    EXPECT_EQ(XPath("string(//messages/message/@type)"), "info");
    EXPECT_EQ(XPath("count(//logicals/array)"), "1");
    EXPECT_EQ(XPath("string(//logicals/array/name)"), "Pair");
}

TEST_F(ArrayPages, TheArrayListShowsTheDisksThisControllersLogicalsAndTheTypeIndex) {
    // Two controllers with one RAID 1 each: three disks on the first, two on the second. The
    // number at the start of the request path selects the controller.
    sim_.port().caps.maxControllers = 2;
    sim_.port().controllers.push_back(sim_.controller(0));
    sim_.AddDisk(0x10004, 0, 0).controller = 1;
    sim_.AddDisk(0x10005, 1, 0).controller = 1;
    sim_.AddArray(0x1000001, "Zero", 2, {0x10001, 0x10002});
    sim_.AddArray(0x1000002, "One", 2, {0x10004, 0x10005});
    Start();
    struct Case {
        const char* path;
        const char* logical;
    } cases[] = {{"/0/arrman.cgi", "Zero"}, {"/1/arrman.cgi", "One"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Send(std::string(c.path) + "?userid=" + sid_);
        ASSERT_TRUE(WellFormed());
        EXPECT_EQ(Stylesheet(), "type=\"text/xsl\" href=\"arrman.xsl\"");
        // Both pages show all 3 + 2 = 5 disks, while the arrays are limited to the controller in
        // the path.
        EXPECT_EQ(XPath("count(/zem_morvane_page/zem_raid/disks/disk)"), "5");
        EXPECT_EQ(XPath("count(/zem_morvane_page/zem_raid/logicals/array)"), "1");
        EXPECT_EQ(XPath("string(//logicals/array/name)"), c.logical);
        // JBOD, RAID 0, RAID 1, RAID 5 and RAID 1/0 are offered; RAID 3,
        // RAID 5/0 and RAID 6 are not.
        EXPECT_EQ(XPath("concat(//raidindex/raidjb, \" \", //raidindex/raid0, \" \", //raidindex/raid1, \" \", "
                        "//raidindex/raid3, \" \", //raidindex/raid5, \" \", //raidindex/raid10, \" \", "
                        "//raidindex/raid50, \" \", //raidindex/raid6)"),
                  "0 1 2 -1 3 4 -1 -1");
        EXPECT_EQ(XPath("name(/zem_morvane_page/*[2])"), "raidindex");
        EXPECT_EQ(XPath("name(/zem_morvane_page/*[3])"), "adapters");
        EXPECT_EQ(XPath("name(/zem_morvane_page/*[4])"), "support");
    }
    // The two requests above account for one device list read each, hence at least 2.
    EXPECT_EQ(sim_.JournalCount("zem_get_logical_devices") >= 2, true) << "every list page reloads";
}

TEST_F(ArrayPages, TheCreatePageTellsWhatTheDriverOffers) {
    // Replaces the constructor's list, so JBOD and RAID 5 are the only types offered.
    sim_.port().caps.types = {{7, 16, 0x7}, {3, 12, 0x6}};
    Start();
    Send("/0/arrman.cgi?func=ShowCreate&userid=" + sid_);
    ASSERT_TRUE(WellFormed());
    EXPECT_EQ(Stylesheet(), "type=\"text/xsl\" href=\"createarray.xsl\"");
    EXPECT_EQ(XPath("string(/zem_morvane_page/@title)"), "Create Array");
    // "R/" stands for the parent element, which the lambda below fills in; one list of types then
    // reads both raidindex and raidmeb.
    std::string children = "concat(R/raidjb, \" \", R/raid0, \" \", R/raid1, \" \", R/raid3, \" \", R/raid5, \" \", "
                           "R/raid10, \" \", R/raid50, \" \", R/raid6)";
    auto of = [&](const std::string& element) {
        std::string x = children;
        // Ends because the replacement text holds no "R/" itself, its letters being lower case.
        for (size_t at; (at = x.find("R/")) != std::string::npos;) x.replace(at, 2, "//" + element + "/");
        return XPath(x);
    };
    // Offered types are numbered from 0 in the order of the list above and the others get -1: JBOD
    // is 0 and RAID 5, in fifth place, is 1.
    EXPECT_EQ(of("raidindex"), "0 -1 -1 -1 1 -1 -1 -1");
    EXPECT_EQ(of("raidmeb"), "16 0 0 0 12 0 0 0");
    // The three digits are none, through and back. JBOD's 0x7 allows all of them; RAID 5's 0x6
    // lacks the lowest bit, which is "none", and gives 011.
    EXPECT_EQ(XPath("concat(//cacheindex/raidjb/none, //cacheindex/raidjb/through, //cacheindex/raidjb/back, \" \", "
                    "//cacheindex/raid5/none, //cacheindex/raid5/through, //cacheindex/raid5/back)"),
              "111 011");
    // The cache element has its own order of types, with raid10 ahead of raid5, unlike the list
    // above.
    EXPECT_EQ(XPath("concat(name(//cacheindex/*[5]), \" \", name(//cacheindex/*[7]))"), "raid10 raid5");
    EXPECT_EQ(XPath("concat(//minblocksize, \" \", //maxblocksize, \" \", //driverCapV2)"), "3 10 1");
    EXPECT_EQ(XPath("count(//zem_raid/disks/disk)"), "3");
    EXPECT_EQ(XPath("count(//messages)"), "0");
}

TEST_F(ArrayPages, SectorSizeIsOfferedAbove2000GigabytesWhenTheDriverSaysSo) {
    // 1.50 TB and 600.00 GB: 2100; 1.40 TB and 600.00 GB: 2000.
    struct Case {
        // Sizes are in sectors of 512 bytes: 2929687500 * 512 is 1.5 * 10^12 bytes. The second
        // case adds up to exactly 2000 and gets no element, so the limit itself is excluded; the
        // third is large enough but lacks the driver bit.
        uint64_t first, second;
        bool driverBit;
        const char* present;
    } cases[] = {
        {2929687500ull, 1171875000ull, true, "1"},
        {2734375000ull, 1171875000ull, true, "0"},
        {2929687500ull, 1171875000ull, false, "0"},
    };
    // Start runs with no disks at all, because each case below adds its own pair to an emptied
    // list.
    sim_.port().disks.clear();
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        sim_.port().disks.clear();
        sim_.AddDisk(0x10001, 0, 0, c.first);
        sim_.AddDisk(0x10002, 1, 0, c.second);
        sim_.port().caps.sectorSize = c.driverBit;
        sim_.Write();
        SyncModel();  // the create page shows the model as the last list page left it
        Send("/0/arrman.cgi?func=ShowCreate&userid=" + sid_);
        EXPECT_EQ(XPath("count(/zem_morvane_page/isSupVarSecSize)"), c.present)
            << XPath("concat(//disks/disk[1]/capacity, \" \", //disks/disk[2]/capacity)");
        if (*c.present == '1') {
            EXPECT_EQ(XPath("string(/zem_morvane_page/isSupVarSecSize)"), "1");
            EXPECT_EQ(XPath("name(/zem_morvane_page/*[2])"), "isSupVarSecSize");
        }
    }
}

TEST_F(ArrayPages, NoCandidateGivesTheMessageBetweenCacheAndTypeIndex) {
    // The JBOD takes 976773168 sectors from each of the three disks, 2930319504 in total, which
    // leaves no disk to offer.
    sim_.AddArray(0x1000001, "All", 7, {0x10001, 0x10002, 0x10003}, 3 * 976773168ull);
    sim_.array(0x1000001)->memberSectors = 976773168ull;
    Start();
    Send("/0/arrman.cgi?func=ShowCreate&userid=" + sid_);
    ASSERT_TRUE(WellFormed());
    EXPECT_EQ(XPath("count(//zem_raid/disks/*)"), "0");
    EXPECT_EQ(Messages(), "error: No devices available to create array.");
    // preceding-sibling counts backwards, so [1] is the nearest element before the messages.
    EXPECT_EQ(XPath("name(//messages/preceding-sibling::*[1])"), "cacheindex");
    EXPECT_EQ(XPath("name(//messages/following-sibling::*[1])"), "raidindex");
}

TEST_F(ArrayPages, LevelOneUsesTheOldFormsAndOffersFreeDisksOnly) {
    // Has to be set before Start, which picks the handler's level from it.
    sim_.port().version = 0x1010001;
    sim_.disk(0x10003)->spare = true;
    sim_.AddDisk(0x10004, 3, 0);
    sim_.AddDisk(0x10005, 3, 1);
    // The member share of 1000000 sectors leaves most of the disk free, so the disk can be left
    // out only because it belongs to an array.
    sim_.AddArray(0x1000001, "Used", 7, {0x10004}, 1000000);
    sim_.array(0x1000001)->memberSectors = 1000000;
    Start();
    Send("/0/arrman.cgi?func=ShowCreate&userid=" + sid_);
    ASSERT_TRUE(WellFormed());
    EXPECT_EQ(Stylesheet(), "type=\"text/xsl\" href=\"old_createarray.xsl\"");
    // Not the spare, not the JBOD's member though it has room left.
    EXPECT_EQ(XPath("concat(count(//zem_raid/disks/disk), \" \", //disks/disk[1]/@id, \" \", //disks/disk[2]/@id, \" \", "
                    "//disks/disk[3]/@id)"),
              "3 disk_10001 disk_10002 disk_10005");
    Send("/0/arrman.cgi?userid=" + sid_);
    EXPECT_EQ(Stylesheet(), "type=\"text/xsl\" href=\"old_arrman.xsl\"");

    // The old form: the block size in "cache", the capacity in megabytes.
    Send("/0/arrman.cgi", "func=CreateArray&arraytype=RAID%200&arrayname=Old&cache=32K&check_0=disk_10001"
                          "&check_1=disk_10002&capacity=500&userid=" + sid_);
    EXPECT_EQ(XPath("string(//messages/message/@type)"), "info") << Messages();
    // Without this flag the loop would pass unnoticed when no matching journal line exists.
    bool seen = false;
    for (const std::string& line : zemdev::JournalLines()) {
        // The blank after the name keeps longer call names out.
        if (line.rfind("zem_create_array_v2 ", 0) != 0) continue;
        seen = true;
        // The text 32K from the "cache" field arrives as block code 6. The blanks on both sides
        // make the match exact, so 0x60 or a capacity of 5000 would not pass.
        EXPECT_NE(line.find(" block=0x6 "), std::string::npos) << line;
        EXPECT_NE(line.find(" capacity=500 "), std::string::npos) << line;
    }
    EXPECT_TRUE(seen);
}

TEST_F(ArrayPages, CreateArrayAnswersTheListWithTheOutcome) {
    // Only requests that name this disk can lead to initialising, which is what the journal count
    // in the loop watches.
    sim_.disk(0x10003)->uninitialized = true;
    sim_.AddDisk(0x10004, 3, 0);
    Start();
    const std::string base = "func=CreateArray&userid=" + sid_ + "&capacity=Maximum&arraytype=";
    // The rows run in order on one machine: the last one is refused because the row before it
    // created the array 'P'. A new row that creates an array changes what the later rows find.
    struct Case {
        const char* what;
        std::string form;
        std::string message;
        bool sent;
        // Defaults to false so that rows can leave it out.
        bool initFails = false;
    } cases[] = {
        {"a parse failure", base + "RAID%201&check_0=disk_10001&check_1=disk_10002", "error: Parameter error.", false},
        {"an unknown disk", base + "RAID%201&arrayname=P&check_0=disk_10001&check_1=disk_10099",
         "info: Disk does not exist.", false},
        {"a disk that needs initialising and a bad name",
         base + "RAID%201&arrayname=a%20b&check_0=disk_10001&check_1=disk_10003",
         "error: Array name can only contain ''-'',''_'',letters and numbers.", false},
        {"a disk that cannot be initialised", base + "RAID%201&arrayname=P&check_0=disk_10001&check_1=disk_10003",
         "info: Failed to initialize device 'Device_1_3' (1/3).", false, true},
        {"a mirror of three", base + "RAID%201&arrayname=P&check_0=disk_10001&check_1=disk_10002&check_2=disk_10004",
         "error: This type of array only support 2 disks at most.", false},
        {"a bad name", base + "RAID%201&arrayname=a%20b&check_0=disk_10001&check_1=disk_10002",
         "error: Array name can only contain ''-'',''_'',letters and numbers.", false},
        {"the mirror", base + "RAID%201&arrayname=P&check_0=disk_10001&check_1=disk_10002", "info: RAID 1 Array 'P'",
         true},
        {"the name again", base + "RAID%200&arrayname=P&check_0=disk_10001&check_1=disk_10002",
         "error: Array name already exists. Please input a different one.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the counts below belong to this case alone.
        zemdev::ClearJournal();
        // Set right before the request that gets as far as initialising; the row with the bad name
        // stops earlier and must not reach the call.
        if (c.initFails) zemdev::InjectFailure("zem_init_disks", -1, 0, 1);
        Send("/0/arrman.cgi", c.form);
        ASSERT_TRUE(WellFormed());
        EXPECT_EQ(XPath("string(/zem_morvane_page/@title)"), "Array Management");
        // Only the start is compared, since the success message goes on after the array name.
        EXPECT_EQ(Messages().substr(0, c.message.size()), c.message);
        EXPECT_EQ(CreateCalls(), c.sent ? 1 : 0);
        // Only a request that passed every check initialises a disk.
        EXPECT_EQ(sim_.JournalCount("zem_init_disks"), c.initFails ? 1 : 0);
    }
    // The refused request that came last has left the mirror and its two members as they were.
    EXPECT_EQ(XPath("string(//logicals/array/name)"), "P");
    EXPECT_EQ(XPath("count(//logicals/array/members/*)"), "2");
}

}  // namespace
