/*
 * Reads one controller's record from the driver, builds its channels and searches its flash for a
 * BIOS version text. The constructor queries record and channels once; if the record query fails,
 * the object stays invalid, without names or channels. The flash search waits for the first
 * GetBiosVersion call and has two steps: find a ROM header at one of the fixed addresses, then
 * scan that ROM block by block.
 */
#include "engine/model/raid_controller.h"

#include <cctype>
#include <cstring>

#include "engine/device/device_api.h"

namespace engine {

namespace {

// Where option ROMs are found in the flash of the controllers served, in the
// order they are tried.
constexpr uint32_t kRomAddresses[] = {0, 0x10000, 0x70000, 0x20000, 0x100000};
constexpr int kBlock = 512;
constexpr int kCarry = 5;  // bytes carried over so a text across a block border is found

}  // namespace

int GetControllerSeries(const char* name) {
    if (!name) return 0;
    if (std::strstr(name, "Vexlomir")) return 2;
    const char* word = std::strstr(name, "Stellarray ");
    if (!word) return 0;
    // At the end of the name this reads the terminating NUL, which falls through to 0; "Stellarray
    // B" gives 11.
    char c = word[std::strlen("Stellarray ")];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

RaidController::RaidController(RaidSystem* owner, int controllerIndex)
    : owner_(owner), controllerIndex_(controllerIndex) {
    std::memset(&record_, 0, sizeof(record_));
    if (ApiGetControllerInfoV2(0, controllerIndex, &record_) != 0) return;
    valid_ = true;
    product_ = FixedText(record_.productName);
    vendor_ = FixedText(record_.vendorName);
    int count = record_.channelCount;
    if (count > kMaxControllerChannels) count = kMaxControllerChannels;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<RaidChannel> channel(new RaidChannel(owner, controllerIndex, i));
        // A channel that answers neither query is dropped, so list positions can differ from
        // channel indexes.
        if (channel->IsValid()) channels_.push_back(std::move(channel));
    }
}

RaidChannel* RaidController::GetChannel(int index) const {
    if (index < 0 || index >= GetChannelCount()) return nullptr;
    return channels_[index].get();
}

bool RaidController::GetBiosVersion(std::string& text) {
    if (!valid_ || biosVersion_ == "X") return false;
    if (!biosVersion_.empty()) {
        text = biosVersion_;
        return true;
    }
    // Whatever happens from here, the search is not repeated.
    biosVersion_.assign(1, 'X');
    uint8_t head[16] = {};
    const uint32_t* romStart = nullptr;
    for (const uint32_t& address : kRomAddresses) {
        std::memset(head, 0, sizeof(head));
        if (ApiFlashReadBuf(0, controllerIndex_, address, head, sizeof(head)) == 0 && head[0] == 0x55 &&
            head[1] == 0xAA) {
            romStart = &address;
            break;
        }
    }
    if (!romStart) return false;
    int blocks = head[2];  // ROM length in 512-byte blocks
    uint8_t window[kCarry + kBlock] = {};
    for (int b = 0; b < blocks; ++b) {
        uint32_t address = *romStart + static_cast<uint32_t>(b) * kBlock;
        if (ApiFlashReadBuf(0, controllerIndex_, address, window + kCarry, kBlock) != 0) return false;
        // p stops at 511, so p + 4 reaches at most 515, inside the 517 bytes. Starts at 512 and
        // beyond are tested in the next round, after the carry has moved them to positions 0 to 4.
        for (int p = 0; p < kBlock; ++p) {
            if (window[p] != 'v' || (window[p + 1] != '1' && window[p + 1] != '2') || window[p + 2] != '.')
                continue;
            // "v1.23" has a digit at offset 4 and keeps five characters; "v1.2 " keeps four.
            size_t length = std::isdigit(window[p + 4]) ? 5 : 4;
            std::string version(reinterpret_cast<const char*>(window + p), length);
            size_t nul = version.find('\0');
            if (nul != std::string::npos) version.resize(nul);
            biosVersion_ = version;
            text = biosVersion_;
            return true;
        }
        std::memmove(window, window + kBlock, kCarry);
    }
    return false;
}

}  // namespace engine
