// dkw.cgi: every disk's health as the disk reports it now (ATA S.M.A.R.T.
// attributes, SCSI informational exceptions and log counters), its
// temperature against the system's threshold and its bad sectors; the
// threshold and a disk's failure reporting can be switched from here.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/device/device_settings.h"
#include "engine/health/scsi_health.h"
#include "engine/health/scsi_texts.h"
#include "engine/health/smart_dictionary.h"
#include "engine/model/physical_disk.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/page_elements.h"
#include "pages/page_outcome.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::PhysicalDisk;

constexpr uint32_t kDiskScsi = 0x40;
constexpr uint32_t kPortNumbered = 0x10;
constexpr uint32_t kPortThreeLevel = 0x20;
constexpr int kMaxDisks = 256;
constexpr int kSmartEntries = 30;
constexpr int kSmartEntrySize = 12;
constexpr uint8_t kReallocatedSectors = 5;
constexpr uint8_t kTemperature = 194;
constexpr int kScsiValues = 25;

// What the disk list counts: temperature findings (H), bad-sector findings
// (B) and the model text of the disk counted last.
struct Findings {
    int hot = 0;
    int badSectors = 0;
    std::string lastModel;
};

using pages::AddEmpty;
using pages::AddNumber;
using pages::AddText;

std::string Hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

int Fahrenheit(int celsius) { return celsius * 9 / 5 + 32; }

// "badsector" or "tempstatus": one value, critical when it is a finding.
void AddState(TiXmlElement* info, const char* name, const std::string& value, bool critical) {
    TiXmlElement* state = AddEmpty(info, name);
    if (!state) return;
    if (critical) state->SetAttribute("critical", 1);
    AddText(state, "value", value);
}

void AddTemperatureState(TiXmlElement* info, int celsius, const PhysicalDisk& disk, Findings& findings) {
    const int f = Fahrenheit(celsius);
    const bool hot = f > engine::gTempThreshold.load();
    if (hot) {
        ++findings.hot;
        findings.lastModel = disk.GetModelText();
    }
    AddState(info, "tempstatus", std::to_string(f), hot);
}

std::string PortText(const engine::DeviceInfoDisk& disk) {
    char text[16];
    if ((disk.flags & kPortNumbered) && !(disk.flags & kPortThreeLevel))
        std::snprintf(text, sizeof text, "%d", disk.channel + 1);
    else
        std::snprintf(text, sizeof text, "%d_%d", disk.channel + 1, disk.device + 1);
    return text;
}

void AddRaidMembership(TiXmlElement* info, const engine::DeviceInfoDisk& disk) {
    TiXmlElement* members = AddEmpty(info, "raidmember");
    // The ids sit unaligned in the packed record.
    uint32_t ids[8];
    std::memcpy(ids, disk.arrayIds, sizeof ids);
    for (uint32_t id : ids) {
        if (!engine::IsDeviceId(id)) continue;
        engine::DeviceInfoV4 array;
        std::memset(&array, 0, sizeof array);
        if (engine::ApiGetDeviceInfoV4(0, id, &array) == 0) AddText(members, "member", engine::FixedText(array.array.name));
    }
}

void AddScsiValues(TiXmlElement* container, const engine::ScsiLogValue* values, int count) {
    for (int i = 0; i < count; ++i) {
        const char* name = engine::LogParameterName(values[i].key);
        if (!name) continue;
        TiXmlElement* attribute = AddEmpty(container, "attribute");
        if (!attribute) continue;
        attribute->SetAttribute("id", Hex(values[i].key).c_str());
        AddText(attribute, "name", name);
        AddText(attribute, "value", std::to_string(values[i].value));
    }
}

void AddScsiHealth(TiXmlElement* info, TiXmlElement* container, const PhysicalDisk& disk, Findings& findings) {
    const uint32_t id = disk.GetDeviceId();
    AddText(container, "enable", engine::GetScsiSmartState(id) == 1 ? "true" : "false");
    // A SCSI disk's grown defects are shown, never counted as a finding.
    const int defects = engine::GetGrownDefectCount(id);
    AddState(info, "badsector", defects > 0 ? std::to_string(defects) : defects == 0 ? "None" : "N/A", false);
    int current = 0, reference = 0;
    if (engine::GetScsiTemperature(id, &current, &reference) != 0) current = 0;
    AddTemperatureState(info, current, disk, findings);

    uint8_t asc = 0, ascq = 0;
    const int status = engine::GetScsiSmartStatus(id, &asc, &ascq);
    AddText(container, "status", status == 0 ? "OK" : status == 1 ? "Failed" : "N/A");
    if (status == 1) {
        if (const char* text = engine::SenseCodeText(asc, ascq)) AddText(container, "ascStr", text);
    }

    engine::ScsiLogValue values[kScsiValues];
    int count = engine::ReadErrorCounters(id, values, kScsiValues);
    AddScsiValues(container, values, count);
    count = engine::ReadLogPage37(id, values, kScsiValues);
    AddScsiValues(container, values, count);
    count = engine::ReadLogPage3E(id, values, kScsiValues);
    AddScsiValues(container, values, count);
}

void AddAtaAttribute(TiXmlElement* container, PhysicalDisk& disk, const uint8_t* entry, uint8_t threshold) {
    TiXmlElement* attribute = AddEmpty(container, "attribute");
    if (!attribute) return;
    const uint8_t id = entry[0];
    const uint8_t current = entry[3];
    attribute->SetAttribute("id", Hex(id).c_str());
    attribute->SetAttribute("status", current < threshold ? "critical" : "normal");
    char name[128] = {};
    engine::GetSmartAttributeName(disk.GetModelText(), disk.GetFirmwareText(), id, name, sizeof name);
    AddText(attribute, "name", name);
    AddNumber(attribute, "value", current);
    AddNumber(attribute, "threshold", threshold);
    AddNumber(attribute, "worst", entry[4]);
}

void AddAtaHealth(TiXmlElement* info, TiXmlElement* container, PhysicalDisk& disk, Findings& findings) {
    if (disk.GetSmartState() == 0) {
        AddText(container, "enable", "false");
        AddText(info, "temp", "N/A");
        return;
    }
    AddText(container, "enable", "true");
    AddText(container, "status", disk.SmartReturnStatus() == 0 ? "OK" : "Failed");
    uint8_t thresholds[512] = {};
    uint8_t data[512] = {};
    // A failed read leaves its buffer zero: no attribute, or thresholds of 0.
    disk.SmartReadThresholds(thresholds);
    disk.SmartReadData(data);
    for (int k = 0; k < kSmartEntries; ++k) {
        const uint8_t* entry = data + 2 + k * kSmartEntrySize;
        const uint8_t threshold = thresholds[2 + k * kSmartEntrySize + 1];
        const uint8_t id = entry[0];
        if (id == 0) continue;
        if (id == kTemperature) {
            AddNumber(container, "temperature", entry[5]);
            AddTemperatureState(info, entry[5], disk, findings);
            continue;
        }
        if (id == kReallocatedSectors) {
            const int count = entry[5] | entry[6] << 8 | entry[7] << 16;
            if (count != 0) {
                const bool bad = entry[3] < threshold;
                if (bad) {
                    ++findings.badSectors;
                    findings.lastModel = disk.GetModelText();
                }
                AddState(info, "badsector", std::to_string(count), bad);
            }
        }
        AddAtaAttribute(container, disk, entry, threshold);
    }
}

void AddDisk(TiXmlElement* root, PhysicalDisk& disk, int index, Findings& findings) {
    const engine::DeviceInfoDisk& record = disk.GetRecord().disk;
    const bool scsi = (record.flags & kDiskScsi) != 0;
    if (scsi) engine::ReadSupportedLogPages(disk.GetDeviceId());
    TiXmlElement* info = AddEmpty(root, "dsk_info");
    if (!info) return;
    info->SetAttribute("id", ("dskind_" + std::to_string(index)).c_str());
    TiXmlElement* container = AddEmpty(info, scsi ? "smart_info2" : "smart_info");
    AddText(container, "disk_name", disk.GetDisplayName());
    AddText(container, "model", disk.GetModelText());
    AddText(info, "dskmodel", disk.GetSerialText());
    AddNumber(info, "ctlid", record.controller + 1);
    AddText(info, "port", PortText(record));
    AddRaidMembership(info, record);
    AddText(container, "disk_id", "disk_" + Hex(disk.GetDeviceId()));
    if (scsi)
        AddScsiHealth(info, container, disk, findings);
    else
        AddAtaHealth(info, container, disk, findings);
}

std::string SummaryText(const Findings& findings) {
    if (findings.hot == 0 && findings.badSectors == 0) return std::string();
    if (findings.hot > 0 && findings.badSectors > 0)
        return "At least one disk is critical (temperature is higher than threshold or bad sector count is too "
               "much)!";
    if (findings.hot == 1) return "Disk " + findings.lastModel + " temperature is higher than threshold!";
    if (findings.hot > 1) return "At least one disk temperature is higher than threshold!";
    if (findings.badSectors == 1) return "Disk " + findings.lastModel + " bad sector count is too much!";
    return "At least one disk  bad sector count is too much!";
}

// The threshold field: digits only, at most what the stored setting's one
// byte holds, so that the page, the health scan and a restart agree.
bool ReadThreshold(const HttpRequest& request, int& threshold) {
    std::string text;
    request.GetParam("temhold", text);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || DecimalOverflows(text))
        return false;
    const uint64_t value = ParseDecimalUInt64(text);
    if (value > 255) return false;
    threshold = static_cast<int>(value);
    return true;
}

XmlPage* NewDiskHealthPage(const std::string& folder) {
    auto* page = new XmlPage(folder + "dkw.xml");
    page->AddStyleSheet("dkw.xsl");
    page->CreateRoot();
    page->SetTitle("DKW Management");
    return page;
}

}  // namespace

XmlPage* WebGuiHandler::HandleDiskHealthCgi(HttpRequest& request, UserContext& user) {
    engine::RaidSystem* model = engine::RaidSystem::Instance();
    XmlPage* page = NewDiskHealthPage(pageFolder);

    std::string func, devid;
    const bool hasFunc = request.GetParam("func", func);
    const int command = hasFunc ? GetCommandId(func) : 0;
    uint32_t diskId = 0;
    const bool readable = !request.GetParam("devid", devid) || ReadHexId(devid, diskId);
    PhysicalDisk* target = diskId ? model->FindDisk(diskId) : nullptr;
    // A switch for an id that does not read (one beyond 32 bits) is refused,
    // never turned into another disk by the id's low bits.
    const bool unreadable = hasFunc && command != kCmdSetThreshold && !readable;
    const bool change = command == kCmdSetThreshold || (target && hasFunc) || unreadable;
    const bool allowed = (user.entry.rights & engine::kPrivilegeDevices) != 0;

    std::string refusal;
    if (change && !allowed) {
        refusal = pages::kNoPrivilege;
    } else if (unreadable) {
        refusal = pages::kParameterError;
    } else if (change) {
        if (command == kCmdSetThreshold) {
            int threshold = 0;
            if (!ReadThreshold(request, threshold)) {
                refusal = pages::kParameterError;
            } else if (engine::SetTempThreshold(threshold) != 0) {
                // Shown but not stored, the threshold would be lost on the
                // next start: the page keeps the one in force.
                refusal = "Failed to save temperature threshold.";
            } else {
                engine::gTempThreshold = threshold;
            }
        }
        if (target && hasFunc) {
            if (func == "EnableSmart") {
                const int state = target->GetSmartState();
                if (state == 1) {
                    target->SmartDisable();
                } else if (state == 0) {
                    target->SmartEnable();
                } else {
                    AddAdaptersElement(request, page->root);
                    AddSupportElement(page->root);
                    return pages::WithMessage(page, kMessageError,
                                              state == -1 ? "S.M.A.R.T is NOT supported."
                                                          : "Failed to get S.M.A.R.T information.");
                }
            } else {
                engine::DisableScsiSmart(target->GetDeviceId());
            }
        }
    }

    Findings findings;
    for (int k = 0; k < kMaxDisks; ++k) {
        PhysicalDisk* disk = model->GetDisk(k);
        if (!disk) break;
        AddDisk(page->root, *disk, k, findings);
    }
    AddNumber(page->root, "tempthreshold", engine::gTempThreshold.load());
    pages::WithMessage(page, kMessageError, SummaryText(findings));
    pages::WithMessage(page, kMessageError, refusal);
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

}  // namespace web
