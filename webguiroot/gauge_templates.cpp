// Writes the templates of the enclosure page's gauge pictures into the
// built web root's images folder: the dial of the fan speed and output
// voltage gauges (fan.bmp, voltage_good.bmp) and the scale of the
// temperature bar (temperature.bmp), uncompressed 24-bit pictures. The page
// draws a needle or a bar into a copy of each; the dial's centre (60, 60),
// its sweep and the bar's place at (42, 17), 185 columns long, match the
// drawing there.
//
// usage: gauge_templates FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Picture {
public:
    Picture(int width, int height, uint32_t background)
        : width_(width), height_(height), stride_(((width * 24 + 31) / 32) * 4),
          pixels_(size_t(stride_) * size_t(height), 0) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) Set(x, y, background);
    }

    // y counts upward from the bottom row, as the rows are stored.
    void Set(int x, int y, uint32_t colour) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        uint8_t* p = &pixels_[size_t(y) * size_t(stride_) + size_t(x) * 3];
        p[0] = uint8_t(colour);
        p[1] = uint8_t(colour >> 8);
        p[2] = uint8_t(colour >> 16);
    }

    void Disc(double cx, double cy, double r, uint32_t colour) {
        for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
            for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Set(x, y, colour);
    }

    void Rect(int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, colour);
    }

    bool Write(const std::string& path) const {
        const uint32_t offset = 54, size = offset + uint32_t(pixels_.size());
        std::vector<uint8_t> head(offset, 0);
        auto put = [&](size_t at, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) head[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        head[0] = 'B';
        head[1] = 'M';
        put(2, size, 4);
        put(10, offset, 4);
        put(14, 40, 4);
        put(18, uint32_t(width_), 4);
        put(22, uint32_t(height_), 4);
        put(26, 1, 2);
        put(28, 24, 2);
        put(34, uint32_t(pixels_.size()), 4);
        put(38, 2835, 4);  // 72 dots per inch
        put(42, 2835, 4);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
                  std::fwrite(pixels_.data(), 1, pixels_.size(), f) == pixels_.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    int width_, height_, stride_;
    std::vector<uint8_t> pixels_;
};

constexpr uint32_t kBackground = 0xF4F6F9;
constexpr uint32_t kFrame = 0x24415F;
constexpr uint32_t kFace = 0xFFFFFF;
constexpr double kStart = 0.785398163375;  // pi / 4: the lower left
constexpr double kSweep = 4.71238898025;   // 3 pi / 2, clockwise

// A point of the dial at the fraction f of the sweep, r from the centre.
void DialPoint(double f, double r, double& x, double& y) {
    const double a = kStart + f * kSweep;
    x = 60 - std::sin(a) * r;
    y = 60 - std::cos(a) * r;
}

Picture Dial(uint32_t scale, uint32_t band, double bandFrom, double bandTo) {
    Picture p(121, 121, kBackground);
    p.Disc(60, 60, 56, kFrame);
    p.Disc(60, 60, 53, kFace);
    // The coloured band of the scale, then the ticks over it.
    for (double f = bandFrom; f <= bandTo; f += 0.002) {
        double x, y;
        DialPoint(f, 46, x, y);
        p.Disc(x, y, 2.5, band);
    }
    for (int i = 0; i <= 10; ++i) {
        for (double r = 40; r <= 50; r += 0.5) {
            double x, y;
            DialPoint(i / 10.0, r, x, y);
            p.Disc(x, y, i % 5 == 0 ? 1.2 : 0.7, scale);
        }
    }
    p.Disc(60, 60, 4, kFrame);
    return p;
}

Picture Scale() {
    Picture p(240, 121, kBackground);
    p.Rect(38, 13, 230, 28, kFrame);
    p.Rect(40, 15, 228, 26, kFace);
    for (int i = 0; i <= 10; ++i) {
        int x = 42 + int(i * 18.5);
        p.Rect(x, 32, x, i % 5 == 0 ? 40 : 36, kFrame);
    }
    // The bulb at the low end of the scale.
    p.Disc(26, 20, 10, kFrame);
    p.Disc(26, 20, 8, 0xD94B4B);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gauge_templates FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    bool ok = Dial(kFrame, 0x9CC2E5, 0.0, 1.0).Write(folder + "fan.bmp");
    ok = Dial(kFrame, 0x7CC47F, 0.6, 0.9).Write(folder + "voltage_good.bmp") && ok;
    ok = Scale().Write(folder + "temperature.bmp") && ok;
    if (!ok) std::fprintf(stderr, "gauge_templates: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
