// baymon.cgi: the storage enclosure as the enclosure library reports it:
// every property of the enclosure processor with its value texts and, for
// fan speed, temperatures and output voltage, a gauge picture; the disk
// slots of every controller with their state. The same request may change
// a sensor threshold or silence the buzzer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/locks.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/enclosure/slot_lights.h"
#include "engine/model/raid_device.h"
#include "engine/model/raid_system.h"
#include "engine/users/users_file.h"
#include "pages/enclosure/bitmap.h"
#include "pages/page_elements.h"
#include "pages/page_outcome.h"
#include "platform/baymon/baymon.h"
#include "platform/os/thread.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::RaidSystem;

constexpr const char* kTitle = "Baymon Management";
constexpr const char* kStyleSheet = "baymon.xsl";
constexpr const char* kPictureStyleSheet = "baymon_bmp.xsl";
constexpr const char* kNoEnclosure = "Failed to get SAF-TE Enclosure Information.";
// The property that marks the enclosure model whose page shows pictures.
constexpr const char* kPictureModel = "quorvanta marbleshade100";
constexpr const char* kEmailNotify = "Email Notify";

constexpr int kPropertySize = 56;
constexpr int kPropertyCount = 64;
constexpr int kValueTextSize = 64;
constexpr int kPropertyRetryMs = 100;
constexpr int kBuzzerSettleMs = 100;
// Event texts are formatted into 128 bytes.
constexpr size_t kEventTextMax = 127;
// Enumerated values listed for one property: a range beyond this is no
// list a page can show, and would cost one library call per value.
constexpr int64_t kMaxEnumeratedValues = 256;

enum ValueType : uint32_t { kNumber = 0, kEnumerated = 1, kBitSet = 2 };

struct Property {
    std::string name;
    uint32_t id;
    uint32_t readOnly;
    int32_t value;
    uint32_t type;
    int32_t low;
    int32_t high;
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

Property ReadProperty(const uint8_t* entry) {
    Property p;
    p.name = engine::FixedText(reinterpret_cast<const char*>(entry), 32);
    p.id = Le32(entry + 32);
    p.readOnly = Le32(entry + 36);
    p.value = static_cast<int32_t>(Le32(entry + 40));
    p.type = Le32(entry + 44);
    p.low = static_cast<int32_t>(Le32(entry + 48));
    p.high = static_cast<int32_t>(Le32(entry + 52));
    return p;
}

std::string Decimal(long long value) { return std::to_string(value); }

// Texts from a request or the enclosure go into the event log and mail as
// printable characters only, cut to what an event text holds.
std::string EventText(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 0x20 && ch != 0x7F && out.size() < kEventTextMax) out += c;
    }
    return out;
}

// The text of one value or set bit; false when the library has none.
bool ValueText(uint32_t id, int valueOrBit, std::string& text) {
    char buffer[kValueTextSize] = {};
    if (zem_baymon_get_valuestring(id, valueOrBit, buffer, sizeof buffer) != 0) return false;
    buffer[sizeof buffer - 1] = 0;
    text = buffer;
    return true;
}

using pages::AddText;

// The gauge picture of a property whose name asks for one.
void DrawGauge(const std::string& webRoot, const Property& p) {
    struct Gauge {
        const char* nameContains;
        bool needle;
        uint32_t max;
        const char* picture;
    };
    static const Gauge kGauges[] = {
        {"Status(RPM)", true, 8000, "fan.bmp"},
        {"Enclosure Temperature(C)", false, 100, "temperature.bmp"},
        {"Power Supply Temperature", false, 100, "temperature.bmp"},
        {"Output(mv)", true, 15000, "voltage_good.bmp"},
    };
    const std::string images = webRoot + "images/";
    const std::string output = images + std::to_string(p.id) + ".bmp";
    const auto value = static_cast<uint32_t>(p.value);
    for (const Gauge& g : kGauges) {
        if (p.name.find(g.nameContains) == std::string::npos) continue;
        if (g.needle)
            pages::DrawGaugeNeedle(value, g.max, images + g.picture, output);
        else
            pages::DrawLevelBar(value, g.max, images + g.picture, output);
    }
}

// One "attribute" of the page; may switch the stylesheet and records the
// "Email Notify" warning while its bits are set.
TiXmlElement* BuildAttribute(const std::string& webRoot, const Property& p, std::string& styleSheet) {
    auto* attribute = new (std::nothrow) PageElement("attribute");
    if (!attribute) return nullptr;
    AddText(attribute, "name", p.name);
    if (p.type == kNumber) AddText(attribute, "valuestring", Decimal(p.value));
    if (p.name.find(kPictureModel) != std::string::npos && p.value == 1) styleSheet = kPictureStyleSheet;
    DrawGauge(webRoot, p);
    if (p.type == kEnumerated) {
        std::string text;
        AddText(attribute, "valuestring", ValueText(p.id, p.value, text) ? text : "N/A");
        const int64_t last = std::min<int64_t>(p.high, int64_t(p.low) + kMaxEnumeratedValues - 1);
        for (int64_t v = p.low; v <= last; ++v) {
            const bool known = ValueText(p.id, static_cast<int>(v), text);
            TiXmlElement* other = AddText(attribute, "othervaluestring", known ? text : "N/A");
            if (!other) continue;
            if (known) {
                other->SetAttribute("num", static_cast<int>(v));
                SetCleanAttribute(other, "id", text);
            } else {
                other->SetAttribute("num", "N/A");
                other->SetAttribute("id", "N/A");
            }
        }
    } else if (p.type == kBitSet) {
        std::string joined, text;
        for (int bit = 0; bit < 32; ++bit)
            if ((static_cast<uint32_t>(p.value) >> bit & 1u) && ValueText(p.id, bit, text)) joined += text;
        AddText(attribute, "valuestring", joined.empty() ? "N/A" : joined);
        const std::string event = EventText(joined);
        if (!event.empty() && p.name == kEmailNotify) RaidSystem::Instance()->AddEvent(0, 'W', event.c_str());
    }
    AddText(attribute, "index", Decimal(p.id));
    AddText(attribute, "readonly", Decimal(p.readOnly));
    AddText(attribute, "valuetype", Decimal(p.type));
    AddText(attribute, "value", Decimal(p.value));
    AddText(attribute, "valuelow", Decimal(p.low));
    AddText(attribute, "valuehigh", Decimal(p.high));
    return attribute;
}

// "zem_raid": one "slot" per device position in use, numbered from 0 for
// each controller across its channels.
TiXmlElement* BuildSlots() {
    auto* raid = new (std::nothrow) PageElement("zem_raid");
    if (!raid) return nullptr;
    const int controllers = engine::ApiGetControllerCount(0);
    for (int c = 0; c < controllers; ++c) {
        engine::ControllerInfoV2 controller;
        std::memset(&controller, 0, sizeof controller);
        if (engine::ApiGetControllerInfoV2(0, c, &controller) != 0) continue;
        int n = 0;
        for (int channel = 0; channel < controller.channelCount; ++channel) {
            engine::ChannelInfo info;
            std::memset(&info, 0, sizeof info);
            if (engine::ApiGetChannelInfo(0, c, channel, &info) != 0) continue;
            for (uint32_t id : {info.masterId, info.slaveId}) {
                if (id == 0 || id == 0xFFFFFFFFu) continue;
                auto* slot = new (std::nothrow) PageElement("slot");
                if (slot) {
                    slot->SetAttribute("id", n);
                    char name[32];
                    std::snprintf(name, sizeof name, "Slot %d Status", n);
                    AddText(slot, "name", name);
                    // The error results of the query carry bit 0x2 as well.
                    const bool broken = (static_cast<uint32_t>(engine::GetSlotStatusBits(id, 0)) & 0x2) != 0;
                    AddText(slot, "status", broken ? "broken" : "normal");
                    std::string location, locationName;
                    engine::DeviceInfoV4 record;
                    if (engine::ApiGetDeviceInfoV4(0, id, &record) == 0)
                        engine::FormatDeviceLocation(record, location, locationName);
                    AddText(slot, "location", locationName);
                }
                LinkChild(raid, slot);
                ++n;
            }
        }
    }
    return raid;
}

// A decimal request value as the shared reader takes it (a 32-bit number,
// its fraction dropped), within low and high; false when absent, not a
// number or beyond them.
bool ReadNumber(const HttpRequest& request, const char* name, long long low, long long high, long long& value) {
    return ReadLeadingDecimal(request, name, value) && request.IsParamExact(name) && value >= low && value <= high;
}

// One property change, made only while the library runs; whether it was
// sent (the library's answer is not examined).
bool SetProperty(uint32_t id, int32_t value) {
    engine::ScopedLock lock(&engine::gBaymonPropertyLock);
    if (!engine::gBaymonReady) return false;
    zem_baymon_set_property(id, value);
    return true;
}

}  // namespace

XmlPage* WebGuiHandler::HandleEnclosureCgi(HttpRequest& request, UserContext& user) {
    std::string text;
    const bool change = request.GetParam("indexthreshold", text) || request.GetParam("indexbuzzer", text);
    if (change && !(user.entry.rights & engine::kPrivilegeDevices))
        return pages::WithNoPrivilege(BuildEnclosurePage(request));
    pages::Outcome out;
    if (change) {
        long long id = 0, value = 0;
        std::string valueText, oldName, oldValue;
        if (ReadNumber(request, "indexthreshold", 0, INT32_MAX, id) &&
            ReadNumber(request, "valuethreshold", INT32_MIN, INT32_MAX, value) &&
            request.GetExactParam("valuethreshold", valueText)) {
            // No event tells of a change that was never sent.
            const bool sent = SetProperty(static_cast<uint32_t>(id), static_cast<int32_t>(value));
            if (sent && request.GetExactParam("oldvalue", oldValue) && request.GetExactParam("oldname", oldName)) {
                char event[kEventTextMax + 1];
                std::snprintf(event, sizeof event, "%s change (%s - %s)", oldName.c_str(), oldValue.c_str(),
                              valueText.c_str());
                RaidSystem::Instance()->AddEvent(0, 'I', EventText(event).c_str());
            }
        } else if (request.GetParam("indexthreshold", text) && request.GetParam("valuethreshold", text)) {
            // A value typed wrong is refused aloud: the page alone would
            // show the old value as if the change had been ignored.
            out.Fail(pages::kParameterError);
        }
        if (ReadNumber(request, "indexbuzzer", 0, INT32_MAX, id)) {
            const bool sent = SetProperty(static_cast<uint32_t>(id), 1);
            if (sent && request.GetExactParam("oldname", oldName))
                RaidSystem::Instance()->AddEvent(0, 'I', EventText(oldName).c_str());
            // The buzzer settles before the page asks for the properties; no
            // other request need wait for it meanwhile.
            RequestLocksLeft left(*this);
            os::Sleep(kBuzzerSettleMs);
        }
    }
    return pages::WithOutcome(BuildEnclosurePage(request), out);
}

XmlPage* WebGuiHandler::BuildEnclosurePage(HttpRequest&) {
    auto* page = new XmlPage(pageFolder + "baymon.xml");
    std::unique_ptr<TiXmlElement> slots(BuildSlots());
    auto failure = [&] {
        SetPageStyleSheet(page, kStyleSheet);
        page->CreateRoot();
        page->SetTitle(kTitle);
        page->AddMessage(kMessageError, kNoEnclosure);
        return page;
    };
    // Held to the end of the page, as the poll thread's notification pass
    // holds it; the retry wait keeps the web lock, which comes first.
    engine::ScopedLock lock(&engine::gBaymonPropertyLock);
    std::vector<uint8_t> buffer(size_t(kPropertySize) * kPropertyCount);
    int count = 0;
    for (int attempt = 0; attempt < 2 && count <= 0; ++attempt) {
        if (!engine::gBaymonReady) return failure();
        count = zem_baymon_get_properties(buffer.data(), kPropertyCount);
        if (count <= 0) os::Sleep(kPropertyRetryMs);
    }
    if (count <= 0) return failure();
    if (count > kPropertyCount) count = kPropertyCount;
    std::string styleSheet = kStyleSheet;
    auto* enclosure = new (std::nothrow) PageElement("zem_baymon");
    for (int i = 0; i < count; ++i) {
        const Property p = ReadProperty(buffer.data() + size_t(kPropertySize) * size_t(i));
        TiXmlElement* attribute = BuildAttribute(webRoot, p, styleSheet);
        if (enclosure)
            LinkChild(enclosure, attribute);
        else
            delete attribute;
    }
    SetPageStyleSheet(page, styleSheet);
    page->CreateRoot();
    page->SetTitle(kTitle);
    LinkChild(page->root, enclosure);
    LinkChild(page->root, slots.release());
    return page;
}

}  // namespace web
