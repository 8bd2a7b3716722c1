// The device-tree XML over the simulated controller: whole sections of a
// rich machine against golden files (each also checked by xmllint), and
// tables for what those cannot show at once: the operations offered by
// status and level, the extended controller record, the rebuild-priority
// steps, the remaining time and the bare disk model.
//
// ZEM_UPDATE_GOLDEN=1 rewrites the golden files from what the code builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/model/physical_disk.h"
#include "engine/model/progress_history.h"
#include "engine/model/raid_array.h"
#include "engine/model/raid_system.h"
#include "pages/device_filter.h"
#include "pages/device_sections.h"
#include "pages/device_xml_visitor.h"
#include "pages/rebuild_priority.h"
#include "tests/engine/raid_fixture.h"

namespace {

using engine::RaidArray;
using engine::RaidDevice;
using engine::RaidSystem;
using testing_support::SimulatedMachine;

// Disk ids are this base plus n and are printed in hex, so D(10) is 0x1000a and appears in the XML
// as disk_1000a, not disk_10010.
constexpr uint32_t D(int n) { return 0x10000u + static_cast<uint32_t>(n); }

constexpr uint32_t kTen = 0x1000001;  // RAID 1/0 over kTen1 (D1, D2) and kTen2 (D3, D4)
constexpr uint32_t kTen1 = 0x1000002;
constexpr uint32_t kTen2 = 0x1000003;
constexpr uint32_t kGrow = 0x1000004;      // RAID 0 of D5, D6 expanding into kGrowInto
constexpr uint32_t kGrowInto = 0x1000005;  // RAID 5 of D5, D6, D7
// The missing first member is stored as id 0 in the member list, so the slot stays and the disks
// after it keep their positions.
constexpr uint32_t kHoles = 0x1000006;     // RAID 5 with a missing first member, D8, D9

// Prints through TinyXML's printer with two blanks per level. Several tests compare literal text
// with line breaks and indents, so changing the indent here breaks them along with the golden
// files. The element stays owned by the caller.
std::string Render(const TiXmlElement* element) {
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    element->Accept(&printer);
    return printer.Str();
}

// A visitor's result as text; the element is freed.
std::string Take(TiXmlElement* element) {
    // Ownership is taken before the null test, so both paths go through the same owner: a null
    // result gives an empty string and there is nothing to delete.
    std::unique_ptr<TiXmlElement> owner(element);
    return element ? Render(element) : std::string();
}

// The values here are the ones ExtendedControllerRecord and RebuildPrioritySteps expect back as
// text. Changing one means changing those tables and the controllers golden file.
void AddControllerDetails(hardware::Controller& c) {
    c.product = "Stellarray 3520 SATA Controller";
    c.vendor = "Zemtech";
    c.pciBus = 3;
    c.pciDevice = 4;
    c.pciFunction = 1;
    c.channels.resize(16);
    // All bits set marks all fields of the extended record as valid. The tests narrow this mask to
    // see fields reported as "invalid", or set it to 0 to see the whole record left out.
    c.infoValid = 0xFFFFFFFFu;
    c.iopModel = "IOP 341";
    // 256u << 20 is 268,435,456 bytes, which the XML shows as "256 M".
    c.sdramBytes = 256u << 20;
    c.batteryInstalled = 1;
    c.batteryStatus = 42;
    c.batteryVoltage = 3;
    c.batteryTemperature = 1;
    c.batteryMbStatus = 0;
    c.batteryBackupMinutes = 72;
    // One byte for each part of the version, highest first: 0x01020304 is shown as v1.2.3.4. The
    // parts are printed in hex, as the "hex firmware" case checks.
    c.firmwareVersion = 0x01020304;
    c.serial = "CTL-0001";
    c.cpuTemperature = 55;
    c.boardTemperature = -3;
    // Voltages are in millivolts and shown in volts rounded to two decimals: 3312 becomes 3.31 and
    // 2498 becomes 2.50.
    c.mv3p3 = 3312;
    c.mv2p5 = 2498;
    c.mv1p8 = 1803;
    c.mv1p5 = 1500;
    c.mv1p0 = 1000;
    hardware::Parameter priority;
    priority.name = "Rebuild Priority";
    // 40 is deliberately not one of the shown steps: it rounds to 50, so a test can tell the
    // rounded value from the raw one.
    priority.value = 40;
    hardware::Parameter autoRebuild;
    autoRebuild.name = "Auto Rebuild";
    autoRebuild.value = 1;
    // The rebuild priority has to stay first, because RebuildPrioritySteps changes its kind
    // through parameters[0].
    c.parameters = {priority, autoRebuild};
}

// One controller without enclosure support holding a nested RAID 1/0, an
// expansion with its target, a RAID 5 missing a member, a disk used alone
// and loose disks of several kinds.
void BuildRichMachine(SimulatedMachine& sim) {
    sim.port().caps.types.push_back({0x12, 16, 0x3});
    AddControllerDetails(sim.controller());
    // The second argument counts from 0 while the device names count from 1: D(8) is added with 7
    // and is rendered as Device_1_8.
    for (int n = 1; n <= 9; ++n) sim.AddDisk(D(n), n - 1, 0, 2000000);
    // The outer array lists the two mirrors as its members instead of disks. Its capacity is the
    // sum of theirs, 1000000 + 1000000 = 2000000.
    sim.AddArray(kTen, "Ten", hardware::kRaid0, {kTen1, kTen2}, 2000000).twoLevel = true;
    sim.AddArray(kTen1, "Ten-1", hardware::kRaid1, {D(1), D(2)}, 1000000).memberSectors = 1000000;
    sim.AddArray(kTen2, "Ten-2", hardware::kRaid1, {D(3), D(4)}, 1000000).memberSectors = 1000000;
    // The link has to be set in both directions: the outer array names its members, and each
    // mirror names the outer array as its parent.
    sim.array(kTen1)->parent = kTen;
    sim.array(kTen2)->parent = kTen;
    sim.array(kTen)->cache = 2;

    auto& grow = sim.AddArray(kGrow, "Grow", hardware::kRaid0, {D(5), D(6)}, 2000000);
    grow.memberSectors = 1000000;
    // Both arrays of an expansion carry the same pair of ids, source and destination. D5 and D6
    // are members of both while it runs.
    grow.transformSource = kGrow;
    grow.transformDest = kGrowInto;
    auto& into = sim.AddArray(kGrowInto, "Grow", hardware::kRaid5, {D(5), D(6), D(7)}, 4000000);
    into.memberSectors = 2000000;
    into.transformSource = kGrow;
    into.transformDest = kGrowInto;
    // The task sits on the destination array, not on the source. Its second flag tells a running
    // task from a paused one; the "paused expansion" case differs by setting it to false.
    into.transform = hardware::Task{true, true, 2500, hardware::NowMs()};
    into.cache = 1;

    // The missing member still counts for the capacity: three slots less one for parity, times
    // 2000000 sectors, gives 4000000.
    sim.AddArray(kHoles, "Holes", hardware::kRaid5, {0, D(8), D(9)}, 4000000).memberSectors = 2000000;

    auto& alone = sim.AddDisk(D(10), 9, 0, 976773168);
    alone.legacy = true;
    alone.model = "WDC WD5000AAKS";
    alone.serial = "WD-ABC123";
    auto& cdrom = sim.AddDisk(D(11), 10, 0, 1000000);
    cdrom.deviceType = 2;
    cdrom.serial = "";
    // Read-ahead on, TCQ off, write cache enabled without being supported, no NCQ.
    cdrom.features = 0x1B;
    cdrom.os1 = 0;
    cdrom.os2 = 1;
    auto& enclosed = sim.AddDisk(D(12), 11, 2, 3907029168ull);
    // The filter test expects this disk to be the only match for the spare mask, so a second spare
    // in this machine would break it.
    enclosed.spare = true;
    enclosed.locationFlags = hardware::kDiskNumbered | hardware::kDiskInEnclosure;
    enclosed.enclosure = 11;
    // Shares the second argument 1 with D(2) and differs from it in the third, so two disks sit on
    // the same channel.
    auto& slave = sim.AddDisk(D(13), 1, 1, 2000000);
    slave.locationFlags = 0;
}

// The path starts at the source directory and not at the working directory, so an update run
// rewrites the golden files kept beside this test.
std::string GoldenPath(const std::string& name) {
    return std::string(ZEM_SOURCE_DIR) + "/tests/pages/golden/" + name + ".xml";
}

// Compares first and then validates. Both checks are non-fatal, so one run reports the mismatches
// of all sections, and the temporary file is removed even after a failure.
void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = GoldenPath(name);
    // Only the presence of the variable counts, not its value. The temporary stream is closed at
    // the end of this statement, so the read below sees the new content. In an update run the
    // comparison therefore checks the text against itself, and only xmllint still judges it.
    if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    // A golden file that does not exist reads as an empty string, so a new section fails here
    // until an update run has created its file.
    EXPECT_EQ(text, golden.str()) << "section " << name;
    // The section alone is a well-formed document.
    const std::string check = std::filesystem::temp_directory_path() / ("zem-section-" + name + "-" +
                                                                        std::to_string(os::GetCurrentProcessId()) + ".xml");
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    std::ofstream(check, std::ios::binary | std::ios::trunc) << text;
    // Needs xmllint on the search path: when the shell cannot find it, the result is not 0 and the
    // test fails just as for malformed XML.
    EXPECT_EQ(std::system(("xmllint --noout " + check).c_str()), 0) << text;
    std::filesystem::remove(check);
}

TEST(DeviceXml, SectionsOfARichMachine) {
    SimulatedMachine sim;
    BuildRichMachine(sim);
    // The order is the same in all tests here: change the simulated machine, call Write, then
    // construct the model, so that the model starts from the finished machine.
    sim.Write();
    RaidSystem model;
    // A fatal check, because with enclosure support the controller gets other children. Stopping
    // here also keeps an update run from writing a golden file of the wrong machine.
    ASSERT_FALSE(model.enclosureSupport);
    ExpectGolden("controllers", Take(pages::BuildControllersElement(model, false, 0)));
    ExpectGolden("disks", Take(pages::BuildDisksElement(model, nullptr)));
    ExpectGolden("logicals", Take(pages::BuildLogicalsElement(model, nullptr, 0)));
    ExpectGolden("arrays", Take(pages::BuildArraysElement(model, nullptr)));
    // A controller holds no arrays, so expanding members changes nothing there.
    EXPECT_EQ(Take(pages::BuildControllersElement(model, true, 0)),
              Take(pages::BuildControllersElement(model, false, 0)));
    // An array visited with expanded members shows its disks in full.
    pages::DeviceXmlVisitor visitor;
    // Has to be set before Accept, which builds the element during the visit. With no container
    // set, the finished element is left in result and the caller must free it, which Take does.
    visitor.expandMembers = true;
    model.FindArray(kHoles)->Accept(visitor);
    std::string holes = Take(visitor.result);
    // A member shown in short form would appear as a dev_ref, so its absence from the whole text
    // proves that all the members were expanded.
    EXPECT_EQ(holes.find("dev_ref"), std::string::npos) << holes;
    // The missing member is written too, as disk_0 and in first place, so the order of the members
    // still shows which slot is empty.
    EXPECT_NE(holes.find("<members>\n    <disk id=\"disk_0\">"), std::string::npos) << holes;
    EXPECT_NE(holes.find("<disk id=\"disk_10008\">\n      <name>Device_1_8</name>"), std::string::npos) << holes;
}

// With enclosure support the controller lists the enclosures the driver
// counts, after the one of its directly attached disks.
TEST(DeviceXml, EnclosuresOfAController) {
    SimulatedMachine sim;
    BuildRichMachine(sim);
    sim.controller().enclosureSupport = true;
    hardware::Enclosure enclosure;
    enclosure.product = "KQ4820";
    // Two entries give the ids 0 and 1. Together with -1, the entry for the directly attached
    // disks, the controller lists three.
    sim.controller().enclosures = {enclosure, enclosure};
    sim.Write();
    RaidSystem model;
    ASSERT_TRUE(model.enclosureSupport);
    TiXmlDocument document;
    document.Parse(Take(pages::BuildControllersElement(model, false, 0)).c_str());
    const TiXmlElement* controller = document.RootElement()->FirstChildElement("controller");
    ASSERT_NE(controller, nullptr);
    std::vector<std::string> ids;
    for (const TiXmlElement* e = controller->FirstChildElement("enclosure"); e; e = e->NextSiblingElement("enclosure"))
        ids.push_back(e->Attribute("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"-1", "0", "1"}));
}

TEST(DeviceXml, SectionsThroughAFilter) {
    SimulatedMachine sim;
    BuildRichMachine(sim);
    sim.Write();
    RaidSystem model;
    // A mask that matches no disk of this machine. The section element is still returned, only
    // empty, and the printer writes it in its short form.
    pages::MaskedDeviceFilter none(0x40000000u, 0);
    EXPECT_EQ(Take(pages::BuildDisksElement(model, &none)), "<disks />\n");
    pages::MaskedDeviceFilter spares(0x80000000u, 0);
    std::string disks = Take(pages::BuildDisksElement(model, &spares));
    // The text before the first disk is "<disks>" plus a line break and two blanks, 10 characters,
    // so finding the spare at 10 proves that no other disk comes before it.
    EXPECT_EQ(disks.find("<disk id=\"disk_1000c\">"), std::string("<disks>\n  ").size()) << disks;
    // Searching from 12 skips the match at 10, so a hit here could only be a second disk.
    EXPECT_EQ(disks.find("<disk id", 12), std::string::npos) << disks;
    // The array with the missing member is critical and must appear; the healthy RAID 1/0 must
    // not.
    pages::MaskedDeviceFilter critical(engine::kArrayCritical, 0);
    std::string arrays = Take(pages::BuildArraysElement(model, &critical));
    EXPECT_NE(arrays.find("<array id=\"arr_1000006\">"), std::string::npos) << arrays;
    EXPECT_EQ(arrays.find("<array id=\"arr_1000001\">"), std::string::npos) << arrays;
}

// Every visit gives its element to the container, the short one of an
// invalid device too, so nothing after it is lost.
TEST(DeviceXml, InvalidDevicesDoNotStopTheDevicesAfterThem) {
    SimulatedMachine sim;
    BuildRichMachine(sim);
    sim.Write();
    RaidSystem model;
    // Id 0 stands for no device. These two objects live on the stack and belong to no list of the
    // model, so they have to be put among the real devices by hand.
    RaidArray offlineArray(&model, 0);
    engine::PhysicalDisk offlineDisk(&model, 0);
    // A valid array stands on each side of the invalid pair, so the ids show both that the visit
    // went on past them and that the order was kept.
    std::vector<RaidDevice*> devices = {model.FindArray(kTen1), &offlineArray, &offlineDisk, model.FindArray(kHoles)};
    auto* logicals = new TiXmlElement("logicals");
    pages::DeviceXmlVisitor visitor;
    // With a container set, the visitor hands each finished element to it. They then belong to
    // "logicals", and the single Take below frees them all.
    visitor.container = logicals;
    visitor.detail = true;
    pages::AcceptAll(devices, visitor);
    // Visiting an array may descend into its members, so the container has to be back at the outer
    // element afterwards; otherwise later devices would end up nested in earlier ones.
    EXPECT_EQ(visitor.container, logicals);
    std::vector<std::string> ids;
    for (TiXmlElement* child = logicals->FirstChildElement(); child; child = child->NextSiblingElement())
        ids.push_back(std::string(child->Value()) + " " + child->Attribute("id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"array arr_1000002", "array arr_0", "disk disk_0", "array arr_1000006"}));
    std::string text = Take(logicals);
    EXPECT_NE(text.find("<array id=\"arr_0\">\n    <name>Offline Array</name>\n    <type id=\"arrempty\"></type>\n  "
                        "</array>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<disk id=\"disk_0\">\n    <name>Offline Disk</name>\n    <type id=\"hdempty\"></type>\n  "
                        "</disk>"),
              std::string::npos)
        << text;
}

// The ids of the "operation" items of one array element, in order.
std::vector<std::string> OperationIds(const std::string& xml) {
    // The document parses its own copy of the text. Text without a root element gives an empty
    // list instead of a null access.
    TiXmlDocument document;
    document.Parse(xml.c_str());
    std::vector<std::string> ids;
    const TiXmlElement* array = document.RootElement();
    // Looks only at direct children, so operations inside nested member arrays are not counted.
    // The RAID 1/0 test relies on that.
    for (const TiXmlElement* item = array ? array->FirstChildElement("operation") : nullptr; item;
         item = item->NextSiblingElement("operation"))
        ids.push_back(item->Attribute("id"));
    return ids;
}

TEST(DeviceXml, OperationsByStatusAndLevel) {
    using Change = std::function<void(SimulatedMachine&)>;
    using Ids = std::vector<std::string>;
    // Being constexpr, the id can be used in the lambdas below without a capture.
    constexpr uint32_t kArray = 0x1000001;
    struct Case {
        const char* name;
        Change change;
        Ids expected;
    } cases[] = {
        {"healthy RAID 5", [](SimulatedMachine&) {},
         {"Delete", "UnplugArray", "Verify", "CachePolicyV2", "Rename", "ShowTransform"}},
        {"critical RAID 5", [](SimulatedMachine& s) { s.disk(D(1))->failed = true; },
         {"Delete", "UnplugArray", "AddDiskToArray", "CachePolicyV2", "ShowTransform"}},
        {"rebuilding RAID 5",
         [](SimulatedMachine& s) {
             // The array names the disk being rebuilt, and its build task is running. With a
             // running task the only offer is to stop it.
             s.array(kArray)->rebuilding = {D(1)};
             s.array(kArray)->build = hardware::Task{true, true, 1000, hardware::NowMs()};
         },
         {"Stop"}},
        {"verifying RAID 5",
         [](SimulatedMachine& s) { s.array(kArray)->verify = hardware::Task{true, true, 1000, hardware::NowMs()}; },
         {"Stop"}},
        {"uninitialized RAID 5", [](SimulatedMachine& s) { s.array(kArray)->initPending = true; },
         {"Delete", "UnplugArray", "Initialize", "CachePolicyV2", "Rename", "ShowTransform"}},
        // Two members lost: the data is gone unless the array is recovered.
        {"disabled RAID 5 with a missing member",
         [](SimulatedMachine& s) {
             // The slot is set to 0 and not erased, since a shorter list would describe a smaller
             // healthy array instead of one with a missing member.
             s.array(kArray)->members[0] = 0;
             s.disk(D(2))->failed = true;
         },
         {"Delete", "UnplugArray", "Recover"}},
        {"critical RAID 5 with a missing member", [](SimulatedMachine& s) { s.array(kArray)->members[0] = 0; },
         {"Delete", "UnplugArray", "AddDiskToArray", "CachePolicyV2", "ShowTransform"}},
        {"paused expansion",
         [](SimulatedMachine& s) {
             // The target spreads over all four disks: three data shares of 1000000 give its
             // capacity of 3000000.
             auto& into = s.AddArray(0x1000009, "Into", hardware::kRaid5, {D(1), D(2), D(3), D(4)}, 3000000);
             into.transformSource = into.transformDest = 0x1000009;
             into.transformSource = kArray;
             // Started but not running, so the source array offers to continue the expansion
             // instead of stopping it.
             into.transform = hardware::Task{true, false, 4000, hardware::NowMs()};
             into.parent = kArray;  // not a logical device of its own
             s.array(kArray)->transformSource = kArray;
             s.array(kArray)->transformDest = 0x1000009;
         },
         {"Delete", "CachePolicyV2", "Rename", "ContinueTransform"}},
        {"no cache-policy masks: RAID 5 at level 2",
         [](SimulatedMachine& s) {
             // Without cache-policy masks the offer depends on the driver version. At this one a
             // RAID 5 gets the older ChangeCachePolicy, and a RAID 1 gets no cache operation at
             // all.
             s.port().version = 0x2000000;
             for (auto& t : s.port().caps.types) t.cachePolicies = 0;
         },
         {"Delete", "UnplugArray", "Verify", "ChangeCachePolicy", "Rename", "ShowTransform"}},
        {"no cache-policy masks: RAID 1 at level 2",
         [](SimulatedMachine& s) {
             s.port().version = 0x2000000;
             for (auto& t : s.port().caps.types) t.cachePolicies = 0;
             s.array(kArray)->type = hardware::kRaid1;
             s.array(kArray)->members = {D(1), D(2)};
         },
         {"Delete", "UnplugArray", "Verify", "Rename", "ShowTransform"}},
        {"level 1",
         [](SimulatedMachine& s) {
             // A lower version than in the two cases above: unplugging and transforming disappear
             // from the offer as well.
             s.port().version = 0x1010001;
             for (auto& t : s.port().caps.types) t.cachePolicies = 0;
         },
         {"Delete", "Verify", "Rename"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        // The array uses three of the four disks. D(4) stays free for the expansion case.
        for (int n = 1; n <= 4; ++n) sim.AddDisk(D(n), n - 1, 0, 2000000);
        sim.AddArray(kArray, "Five", hardware::kRaid5, {D(1), D(2), D(3)}, 2000000).memberSectors = 1000000;
        c.change(sim);
        sim.Write();
        RaidSystem model;
        RaidArray* array = model.FindArray(kArray);
        // Fatal, since the visit below would use a null pointer. It ends the whole test, so the
        // cases after it do not run.
        ASSERT_NE(array, nullptr);
        pages::DeviceXmlVisitor visitor;
        array->Accept(visitor);
        // Compares the complete list, so an extra operation or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(OperationIds(Take(visitor.result)), c.expected);
    }
}

// A RAID 1/0 offers recovery when one of its mirrors lost a member.
TEST(DeviceXml, RecoverOfATwoLevelArray) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        SimulatedMachine sim;
        BuildRichMachine(sim);
        // Only the mirror loses a disk, while the outer array still has both its members. The
        // offer on the outer array must therefore come from looking at the arrays below it.
        if (lost) sim.array(kTen2)->members[1] = 0;
        sim.Write();
        RaidSystem model;
        pages::DeviceXmlVisitor visitor;
        model.FindArray(kTen)->Accept(visitor);
        std::vector<std::string> ids = OperationIds(Take(visitor.result));
        // Checks both directions: recovery must be offered when the member is lost and must be
        // absent when it is not.
        EXPECT_EQ(std::find(ids.begin(), ids.end(), "Recover") != ids.end(), lost);
    }
}

// The children of "newinfo" as "name=text" lines.
std::string NewInfo(const std::string& controllerXml) {
    TiXmlDocument document;
    // Texts keep their blanks ("Charging ").
    TiXmlBase::SetCondenseWhiteSpace(false);
    document.Parse(controllerXml.c_str());
    // The setting is static and shared by all of TinyXML, so it is put back right after parsing;
    // otherwise later parsing in this process would keep its blanks too.
    TiXmlBase::SetCondenseWhiteSpace(true);
    const TiXmlElement* section = document.RootElement();
    const TiXmlElement* controller = section ? section->FirstChildElement("controller") : nullptr;
    const TiXmlElement* info = controller ? controller->FirstChildElement("newinfo") : nullptr;
    // "none" means there is no "newinfo" element, while an empty string means the element is there
    // without children. The table expects one or the other in its last two cases.
    if (!info) return "none";
    std::string lines;
    // GetText returns null for an element without text, which is written as "name=" with nothing
    // after it.
    for (const TiXmlElement* child = info->FirstChildElement(); child; child = child->NextSiblingElement())
        lines += std::string(child->Value()) + "=" + (child->GetText() ? child->GetText() : "") + "\n";
    return lines;
}

TEST(DeviceXml, ExtendedControllerRecord) {
    using Change = std::function<void(hardware::Controller&)>;
    struct Case {
        const char* name;
        Change change;
        bool v3Fails;
        std::string expected;  // the lines that matter, found in order
    } cases[] = {
        {"battery charging 42%", [](hardware::Controller&) {}, false,
         "IOPModel=IOP 341\nSDRAMSize=256 M\nCPUTemperature=55\nBoardTemperature=-3\nPower3p3v=3.31\n"
         "Power2p5v=2.50\nPower1p8v=1.80\nPower1p5v=1.50\nPower1p0v=1.00\nBatteryInstalled=Installed\n"
         "BatteryMBStatus=Not Installed\nBatteryStatus=42%\nBatteryVoltage=Normal\nBatteryTemperature=Normal\n"
         "BatteryBackupTime=72 minutes\nFirmwareVersion=v1.2.3.4\nSerialNumber=CTL-0001\n"},
        {"fully charged", [](hardware::Controller& c) { c.batteryStatus = 100; }, false, "BatteryStatus=Fully Charged\n"},
        {"first connected", [](hardware::Controller& c) { c.batteryStatus = 255; }, false,
         "BatteryStatus=First Connected, Charging...\n"},
        {"charging", [](hardware::Controller& c) { c.batteryStatus = 150; }, false, "BatteryStatus=Charging \n"},
        {"battery states",
         [](hardware::Controller& c) {
             c.batteryVoltage = 1;
             c.batteryTemperature = 2;
         },
         false, "BatteryVoltage=Low\nBatteryTemperature=Too high\n"},
        {"hex firmware", [](hardware::Controller& c) { c.firmwareVersion = 0x0A0B1C2D; }, false,
         "FirmwareVersion=va.b.1c.2d\n"},
        {"some fields invalid", [](hardware::Controller& c) { c.infoValid = 0x1 | 0x8; }, false,
         "IOPModel=IOP 341\nSDRAMSize=invalid\nCPUTemperature=invalid\n"},
        {"battery fields invalid", [](hardware::Controller& c) { c.infoValid = 0x1 | 0x8; }, false,
         "BatteryInstalled=invalid\nBatteryMBStatus=invalid\nBatteryStatus=42%\nBatteryVoltage=invalid\n"},
        {"extended record unreadable", [](hardware::Controller&) {}, true, ""},
        {"nothing extended", [](hardware::Controller& c) { c.infoValid = 0; }, false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedMachine sim;
        AddControllerDetails(sim.controller());
        c.change(sim.controller());
        sim.Write();
        RaidSystem model;
        // Injected after the model has been built, so the failure meets the visit. The section
        // must then still be written, but empty.
        if (c.v3Fails) zemdev::InjectFailure("zem_get_controller_info_v3", -1);
        std::string info = NewInfo(Take(pages::BuildControllersElement(model, false, 0)));
        // These two need an exact comparison, because searching for an empty string succeeds in
        // any text.
        if (c.expected.empty() || c.expected == "none") {
            EXPECT_EQ(info, c.expected);
        } else {
            // The expected text must occur in one piece, so its lines have to be adjacent and in
            // this order; lines before and after it are ignored.
            EXPECT_NE(info.find(c.expected), std::string::npos) << info;
        }
    }
}

TEST(DeviceXml, RebuildPrioritySteps) {
    // The pairs stand on both sides of each change: 12/13, 37/38, 67/68 and 87/88. The third lies
    // above the midpoint of 50 and 75, so this is not plain rounding to the nearest step. Values
    // above 100, such as 255, give 100.
    const int cases[][2] = {{0, 0},   {12, 0},  {13, 25}, {37, 25},  {38, 50},  {67, 50},
                            {68, 75}, {87, 75}, {88, 100}, {100, 100}, {255, 100}};
    for (const auto& c : cases) EXPECT_EQ(pages::RoundRebuildPriority(c[0]), c[1]) << c[0];

    // Shown only for the first kind of parameter and when it can be read.
    struct Shown {
        int kind;
        bool fails;
        const char* expected;
    } shown[] = {
        {1, false, "<RebuildPriority conid=\"0\">50</RebuildPriority>"},
        {2, false, nullptr},
        {1, true, nullptr},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.kind);
        SimulatedMachine sim;
        AddControllerDetails(sim.controller());
        sim.controller().parameters[0].kind = s.kind;
        sim.Write();
        RaidSystem model;
        // The failure applies to reading parameters in general, so the auto-rebuild value
        // disappears together with the priority.
        if (s.fails) zemdev::InjectFailure("zem_get_parameter", -1);
        std::string xml = Take(pages::BuildControllersElement(model, false, 0));
        if (s.expected) {
            EXPECT_NE(xml.find(s.expected), std::string::npos) << xml;
        } else {
            EXPECT_EQ(xml.find("RebuildPriority"), std::string::npos) << xml;
        }
        // The auto-rebuild value does not depend on the kind changed above, since that was set on
        // the other parameter. It is missing only when reading fails.
        EXPECT_EQ(xml.find("<auto_rebuild conid=\"0\">1</auto_rebuild>") != std::string::npos, !s.fails) << xml;
    }
}

TEST(DeviceXml, RemainingTimeOfARunningTask) {
    struct Case {
        // Two samples, times in milliseconds and progress out of 10000. The second row gives
        // (10000 - 3000) x 60,000 / (500 x 1000) = 840 s, or 14 minutes. In the first row the
        // product is 4,749,375,000, more than 32 bits hold, so the calculation needs a wider type.
        // No progress between the samples, or a first time of 0, gives no element.
        uint32_t times[2];
        uint32_t values[2];
        const char* expected;  // null: no element
    } cases[] = {
        // (10000 - 6275) x 1,275,000 ms / (1275 x 1000) = 3725 s
        {{1000, 1276000}, {5000, 6275}, "<remaining_time>01:02:05</remaining_time>"},
        {{10000, 70000}, {2500, 3000}, "<remaining_time>00:14:00</remaining_time>"},
        {{10000, 70000}, {3000, 3000}, nullptr},
        {{0, 70000}, {2500, 3000}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.times[1]);
        SimulatedMachine sim;
        BuildRichMachine(sim);
        sim.Write();
        RaidSystem model;
        RaidArray* array = model.FindArray(kHoles);
        // Clears the slots that are not filled below, so only the two samples count.
        engine::ProgressRecord ring{};
        ring.arrayId = kHoles;
        // Points at the second slot, which holds the later of the two samples.
        ring.ringIndex = 1;
        ring.times[0] = c.times[0];
        ring.times[1] = c.times[1];
        ring.values[0] = c.values[0];
        ring.values[1] = c.values[1];
        array->SetProgressRing(ring);
        pages::DeviceXmlVisitor visitor;
        array->Accept(visitor);
        std::string xml = Take(visitor.result);
        if (c.expected) {
            EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
        } else {
            EXPECT_EQ(xml.find("remaining_time"), std::string::npos) << xml;
        }
        // All the cases use the same array id, so the samples are cleared before the next one sets
        // its own.
        array->ClearProgress();
    }
}

TEST(DeviceXml, BareModelOfADisk) {
    // The bare model is the text in front of the serial. It is left out when there is no serial to
    // look for or when nothing remains in front of it.
    struct Case {
        const char* model;
        const char* serial;
        const char* expected;  // null: no "Rmodel"
    } cases[] = {
        {"WDC WD5000AAKS", "WD-ABC123", "<Rmodel>WDC WD5000AAKS</Rmodel>"},
        {"ST3500", "", nullptr},
        // The serial's first match is at the start: no model in front of it.
        {"ZD500", "ZD500", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SimulatedMachine sim;
        auto& disk = sim.AddDisk(D(1), 0, 0);
        disk.model = c.model;
        disk.serial = c.serial;
        sim.Write();
        RaidSystem model;
        pages::DeviceXmlVisitor visitor;
        model.FindDisk(D(1))->Accept(visitor);
        std::string xml = Take(visitor.result);
        if (c.expected) {
            EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
        } else {
            EXPECT_EQ(xml.find("Rmodel"), std::string::npos) << xml;
        }
    }
}

TEST(DeviceXml, IdentifierTextsAndLevelWords) {
    // Starts with some text, to show that the formatters replace the string and do not append to
    // it.
    std::string text = "old";
    pages::FormatDiskId(0x1000Au, text);
    EXPECT_EQ(text, "disk_1000a");
    pages::FormatArrayId(0x1000001u, text);
    EXPECT_EQ(text, "arr_1000001");
    pages::FormatControllerId(1, text);
    EXPECT_EQ(text, "con_1");
    // Bus numbers are decimal, unlike the hex ids of disks and arrays: 12 stays 12 and does not
    // become c.
    pages::FormatBusId(12, text);
    EXPECT_EQ(text, "bus_12");
    // Covers both ends and the gap: 0, 6 and 11 have no level and must give "unknown", not a null
    // pointer or a neighbour's word.
    const std::pair<int, const char*> words[] = {{0, "unknown"}, {1, "raid0"},  {2, "raid1"},  {3, "raid5"},
                                                 {4, "raid6"},   {5, "raid3"},  {6, "unknown"}, {7, "jbod"},
                                                 {8, "raid10"},  {9, "raid01"}, {10, "raid50"}, {11, "unknown"}};
    for (const auto& w : words) EXPECT_STREQ(pages::ArrayLevelWord(w.first), w.second) << w.first;
}

}  // namespace
