// The two flashing commands of devman.cgi: a controller's BIOS or firmware
// image through the device library, and a KQ4820 enclosure processor's
// firmware written chunk by chunk. The image is the file part of the same
// request: it is written to a file of this instance's own, flashed from
// there and deleted, so no image of an earlier request or of another
// instance can be flashed in its place.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/data_paths.h"
#include "engine/base/log.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/model/raid_controller.h"
#include "pages/enclosure_flash.h"
#include "pages/page_outcome.h"
#include "platform/zemdev/zemdev.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

constexpr const char* kEnclosureUpdated =
    "Firmware has been updated. It will take effect after power off enclosure and restart.";
constexpr const char* kFirmwareUpdated = "Firmware has been updated. It will take effect after reboot.";
constexpr const char* kFirmwareFailed = "Failed to update firmware.";
constexpr const char* kBiosUpdated = "BIOS has been updated. It will take effect after reboot.";
constexpr const char* kBiosFailed = "Failed to update BIOS.";
constexpr const char* kNoEnclosure = "No KQ4820 found";

// The controller the command names, 0 when it names none; false when the
// id cannot be read, which must never fall back to a real controller.
bool ReadController(const HttpRequest& request, uint32_t& controller) {
    std::string text;
    controller = 0;
    return !request.GetParam("ControlId", text) || ReadHexId(text, controller);
}

// The enclosure the command names, 0 when it names none; false when the
// number cannot be read.
bool ReadEnclosure(const HttpRequest& request, long long& enclosure) {
    std::string text;
    enclosure = 0;
    return !request.GetParam("EnclosureId", text) || ReadLeadingDecimal(request, "EnclosureId", enclosure);
}

// The request's image, written where only this instance looks: the image
// path, this instance's SCSI port, then the controller number as the
// upload names it. Removed again when the flash is over, whatever came of
// it; the name is empty when there was nothing to write.
class UploadedImage {
public:
    UploadedImage(const HttpRequest& request, uint32_t controller) {
        const std::string prefix =
            engine::BiosImageFile() + ".scsi" + std::to_string(engine::gCommandLine.scsiPort) + ".";
        if (request.WriteUpload(prefix)) path_ = prefix + std::to_string(controller);
    }
    ~UploadedImage() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    UploadedImage(const UploadedImage&) = delete;
    UploadedImage& operator=(const UploadedImage&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The enclosure's usable-processor byte and I2C address, from the newer
// record or else the older one; false when neither can be read.
bool ReadEnclosureRecord(int controller, int enclosure, uint8_t& kind, uint32_t& address) {
    engine::EnclosureInfoV4 v4;
    std::memset(&v4, 0, sizeof v4);
    if (engine::ApiGetEnclosureInfoV4(0, controller, enclosure, &v4) == 0) {
        kind = v4.header.kind;
        address = v4.address;
        return true;
    }
    engine::EnclosureInfoV3 v3;
    std::memset(&v3, 0, sizeof v3);
    if (zem_get_enclosure_info_v3(controller, enclosure, &v3) == 0) {
        kind = v3.header.kind;
        address = v3.address;
        return true;
    }
    return false;
}

}  // namespace

XmlPage* WebGuiHandler::UpgradeEnclosureFirmware(HttpRequest& request, int controller, int enclosure, int device) {
    XmlPage* page = BuildDevicePage(request, controller, enclosure, device);
    uint32_t c = 0;
    long long n = 0;
    if (!ReadController(request, c) || !ReadEnclosure(request, n))
        return pages::WithMessage(page, kMessageError, kFirmwareFailed);
    UploadedImage image(request, c);
    engine::ConsoleWriteLine("Quorvanta");
    engine::ConsoleWriteLine("KQ4820 product flash utility v1.0.11.603");
    uint8_t kind = 0;
    uint32_t address = 0;
    if (!ReadEnclosureRecord(static_cast<int>(c), static_cast<int>(n), kind, address))
        return pages::WithMessage(page, kMessageError, kNoEnclosure);
    char line[64];
    if (kind != 1) {
        std::snprintf(line, sizeof line, "Invalid Enclosure(%x) Device", address + 1);
        engine::ConsoleWriteLine(line);
        return page;
    }
    std::snprintf(line, sizeof line, "========= KQ4820 %x =========", address + 1);
    engine::ConsoleWriteLine(line);
    int result = -1;
    if (image.Path().empty())
        engine::ConsoleWriteLine("Cannot open the BIOS file.");
    else
        result = pages::FlashEnclosureImage(static_cast<int>(c), static_cast<int>(n), image.Path());
    return pages::WithMessage(page, kMessageError, result == 0 ? kEnclosureUpdated : kFirmwareFailed);
}

XmlPage* WebGuiHandler::UpgradeControllerFirmware(HttpRequest& request) {
    XmlPage* page = BuildDevicePage(request, 0, -1, -1);
    uint32_t id = 0;
    if (!ReadController(request, id)) return pages::WithMessage(page, kMessageError, kFirmwareFailed);
    UploadedImage image(request, id);
    const int c = static_cast<int>(id);
    engine::ControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    int series = 0;
    if (engine::ApiGetControllerInfoV2(0, c, &info) == 0) {
        info.productName[sizeof info.productName - 1] = 0;
        series = engine::GetControllerSeries(info.productName);
    }
    // Without an image the library is not asked at all.
    const char* file = image.Path().empty() ? nullptr : image.Path().c_str();
    const char* message;
    if (series == 3 || series == 4)
        message = file && engine::ApiLoadFlash(c, file) == 0 ? kFirmwareUpdated : kFirmwareFailed;
    else
        message = file && engine::ApiLoadBios(c, file, 0, 0) == 0 ? kBiosUpdated : kBiosFailed;
    return pages::WithMessage(page, kMessageError, message);
}

}  // namespace web
