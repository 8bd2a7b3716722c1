#include "pages/enclosure/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/os/thread.h"

namespace pages {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint16_t kMagic = 0x4D42;  // "BM"

// Gauge geometry and the program's constants for 3 pi and pi / 4.
constexpr int kGaugeCentre = 60;
constexpr int kNeedleRadius = 35;
constexpr double kThreePi = 9.4247779605;
constexpr double kQuarterPi = 0.785398163375;
constexpr int kBarX = 42;
constexpr int kBarY = 17;
constexpr int kBarFullLength = 185;
constexpr int kGaugePenWidth = 3;
constexpr uint32_t kGaugeColour = 0xFF0000;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int Bitmap::Width() const { return Holds() ? static_cast<int32_t>(U32(data_, kFileHeaderSize + 4)) : 0; }
int Bitmap::Height() const { return Holds() ? static_cast<int32_t>(U32(data_, kFileHeaderSize + 8)) : 0; }
int Bitmap::BitsPerPixel() const { return Holds() ? U16(data_, kFileHeaderSize + 14) : 0; }
uint32_t Bitmap::PixelOffset() const { return Holds() ? U32(data_, 10) : 0; }

uint64_t Bitmap::RowStride() const {
    // In 64 bits: a width near the 32-bit limit must not wrap to a small
    // stride that passes the area check below.
    return ((uint64_t(uint32_t(Width())) * uint32_t(BitsPerPixel()) + 31) / 32) * 4;
}

uint32_t Bitmap::Load(const std::string& path) {
    data_.clear();
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return 0;
    std::vector<uint8_t> header(kFileHeaderSize);
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size() || U16(header, 0) != kMagic)
        return 0;
    const uint32_t size = U32(header, 2);
    // The size the header claims must hold both headers and lie within the
    // file, before anything is allocated for it.
    if (size < kFileHeaderSize + kInfoHeaderSize) return 0;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
    const long length = std::ftell(file.get());
    if (length < 0 || uint64_t(length) < size || std::fseek(file.get(), long(kFileHeaderSize), SEEK_SET) != 0) return 0;
    std::vector<uint8_t> data(size, 0);
    std::copy(header.begin(), header.end(), data.begin());
    const size_t rest = size - kFileHeaderSize;
    if (std::fread(data.data() + kFileHeaderSize, 1, rest, file.get()) != rest) return 0;
    data_ = std::move(data);
    // Every pixel row must lie inside the loaded bytes.
    const uint64_t area = uint64_t(PixelOffset()) + RowStride() * uint64_t(uint32_t(Height()));
    if (Width() <= 0 || Height() <= 0 || area > size) {
        data_.clear();
        return 0;
    }
    return static_cast<uint32_t>(rest);
}

uint32_t Bitmap::Save(const std::string& path) const {
    if (!Holds()) return 0;
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        path + "." + std::to_string(os::GetCurrentProcessId()) + "-" + std::to_string(serial++) + ".tmp";
    // Whole or not at all, since other instances read the same pictures, but
    // not flushed to the disk: the pictures are redrawn on every view (under
    // the web lock), and one lost in a crash is simply drawn again.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
    bool ok = file && std::fwrite(data_.data(), 1, data_.size(), file.get()) == data_.size();
    ok = file && std::fclose(file.release()) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return 0;
    }
    return static_cast<uint32_t>(data_.size());
}

void Bitmap::SetPixel(uint32_t colour, int x, int y) {
    if (!Holds()) return;
    const int width = Width(), height = Height();
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const int bytes = BitsPerPixel() / 8;
    if (BitsPerPixel() % 8 != 0 || bytes < 1 || bytes > 3) return;
    const uint64_t at = uint64_t(PixelOffset()) + uint64_t(uint32_t(y)) * RowStride() + uint64_t(uint32_t(x)) * bytes;
    if (at + uint64_t(bytes) > data_.size()) return;
    for (int i = 0; i < bytes; ++i) data_[at + uint64_t(i)] = static_cast<uint8_t>(colour >> (8 * i));
}

void Bitmap::Plot(uint32_t colour, int x, int y) {
    switch (penWidth_) {
        case 2:
            for (int dy = -1; dy <= 0; ++dy)
                for (int dx = -1; dx <= 0; ++dx) SetPixel(colour, x + dx, y + dy);
            break;
        case 3:
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) SetPixel(colour, x + dx, y + dy);
            break;
        case 4:
            for (int dy = -2; dy <= 1; ++dy)
                for (int dx = -2; dx <= 1; ++dx)
                    if (!(dy == -2 && (dx == 0 || dx == 1))) SetPixel(colour, x + dx, y + dy);
            break;
        default: SetPixel(colour, x, y); break;
    }
}

int Bitmap::FillBar(int x, int y, int length, uint32_t colour) {
    for (int row = y; row < y + 8; ++row)
        for (int column = x; column < x + length; ++column) SetPixel(colour, column, row);
    return 0;
}

int Bitmap::DrawLine(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    auto plot = [&](int64_t x, int64_t y) { Plot(colour, static_cast<int>(x), static_cast<int>(y)); };
    const int64_t s = y1 >= y0 ? 1 : -1;
    if (x0 == x1) {
        for (int64_t y = y0;; y += s) {
            plot(x0, y);
            if (y == int64_t(y1)) break;
        }
        return 0;
    }
    const int64_t dx = int64_t(x1) - x0, dy = std::llabs(int64_t(y1) - int64_t(y0));
    int64_t x = x0, y = y0;
    auto run = [&] { return (x - int64_t(x0)) * dy; };
    auto rise = [&] { return std::llabs(y - int64_t(y0)) * dx; };
    while (x < int64_t(x1)) {
        plot(x, y);
        if (dx > dy)
            while (run() < rise()) {
                ++x;
                plot(x, y);
            }
        ++x;
        if (y != int64_t(y1)) {
            if (dy > dx)
                while (run() > rise() && y != int64_t(y1)) {
                    y += s;
                    plot(x, y);
                }
            // Never past the far end point.
            if (y != int64_t(y1)) y += s;
        }
    }
    if (x == int64_t(x1))
        for (;; y += s) {
            plot(x1, y);
            if (y == int64_t(y1)) break;
        }
    return 0;
}

int DrawGaugeNeedle(uint32_t value, uint32_t max, const std::string& templatePath, const std::string& outputPath) {
    const uint32_t v = std::min(value, max);
    const uint32_t sweep = 2 * max;  // wraps for the largest maxima, as a 32-bit product does
    if (v == 0 || sweep == 0) return 0;
    const double angle = v * kThreePi / sweep + kQuarterPi;
    const int x = kGaugeCentre - static_cast<int>(std::sin(angle) * kNeedleRadius);
    const int y = kGaugeCentre - static_cast<int>(std::cos(angle) * kNeedleRadius);
    Bitmap picture;
    picture.Load(templatePath);
    picture.SetPenWidth(kGaugePenWidth);
    picture.DrawLine(static_cast<uint32_t>(x), static_cast<uint32_t>(y), kGaugeCentre, kGaugeCentre, kGaugeColour);
    picture.Save(outputPath);
    return 0;
}

int DrawLevelBar(uint32_t value, uint32_t max, const std::string& templatePath, const std::string& outputPath) {
    const int length = max == 0 ? 0 : static_cast<int>(std::min(value, max) * double(kBarFullLength) / max);
    Bitmap picture;
    picture.Load(templatePath);
    picture.SetPenWidth(kGaugePenWidth);
    picture.FillBar(kBarX, kBarY, length, kGaugeColour);
    picture.Save(outputPath);
    return 0;
}

}  // namespace pages
