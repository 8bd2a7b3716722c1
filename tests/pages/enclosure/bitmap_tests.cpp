// The bitmap class on pictures built here byte by byte: the row stride and
// pixel places of a 24-bit picture, the edges, the line walk, and headers
// that do not describe a picture inside their file (run under ASan too).
// The gauges themselves are read back by an independent decoder in the
// enclosure page's system test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pages/enclosure/bitmap.h"

namespace {

using pages::Bitmap;

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A bottom-up picture of the given size and depth, all pixels 0; the
// header's fields can be overridden after.
std::vector<uint8_t> Picture(int width, int height, int bits = 24) {
    const uint32_t stride = ((uint32_t(width) * uint32_t(bits) + 31) / 32) * 4;
    std::vector<uint8_t> b(54 + size_t(stride) * size_t(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, uint32_t(b.size()), 4);
    Put(b, 10, 54, 4);
    Put(b, 14, 40, 4);
    Put(b, 18, uint32_t(width), 4);
    Put(b, 22, uint32_t(height), 4);
    Put(b, 26, 1, 2);
    Put(b, 28, uint32_t(bits), 2);
    return b;
}

class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zem-bitmap-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
        return path;
    }

    // The set pixels of a loaded 24-bit picture as (x, y) pairs.
    static std::vector<std::pair<int, int>> SetPixels(const Bitmap& b) {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                size_t at = b.PixelOffset() + size_t(y) * b.RowStride() + size_t(x) * 3;
                if (b.Data()[at] | b.Data()[at + 1] | b.Data()[at + 2]) out.emplace_back(x, y);
            }
        return out;
    }

    std::filesystem::path folder_;
};

TEST_F(BitmapTest, RowsArePaddedAndPixelsStoredBlueFirst) {
    Bitmap b;
    ASSERT_EQ(b.Load(Write("thirty.bmp", Picture(30, 4))), 54u - 14 + 92 * 4);
    EXPECT_EQ(b.RowStride(), 92u);  // 90 bytes of pixels a row
    b.SetPixel(0x112233, 0, 1);
    const uint8_t* row1 = b.Data().data() + 54 + 92;
    EXPECT_EQ(row1[0], 0x33);
    EXPECT_EQ(row1[1], 0x22);
    EXPECT_EQ(row1[2], 0x11);
    EXPECT_EQ(b.Data()[54 + 90], 0);  // the padding stays

    // Saved whole through a temporary file; the copy loads the same.
    const std::string out = (folder_ / "copy.bmp").string();
    ASSERT_EQ(b.Save(out), b.Data().size());
    Bitmap copy;
    ASSERT_GT(copy.Load(out), 0u);
    EXPECT_EQ(copy.Data(), b.Data());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"copy.bmp", "thirty.bmp"}));
}

TEST_F(BitmapTest, PointsOutsideLandOnTheNearestEdge) {
    Bitmap b;
    ASSERT_GT(b.Load(Write("square.bmp", Picture(120, 120))), 0u);
    b.SetPixel(0xFF0000, 500, -3);
    EXPECT_EQ(SetPixels(b), (std::vector<std::pair<int, int>>{{119, 0}}));
}

TEST_F(BitmapTest, LinesStayBetweenTheirEndPoints) {
    for (auto ends : {std::vector<uint32_t>{0, 0, 10, 2}, std::vector<uint32_t>{10, 2, 0, 0},
                      std::vector<uint32_t>{2, 0, 4, 9}, std::vector<uint32_t>{4, 9, 2, 0},
                      std::vector<uint32_t>{3, 7, 3, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(ends));
        Bitmap b;
        ASSERT_GT(b.Load(Write("line.bmp", Picture(40, 40))), 0u);
        b.DrawLine(ends[0], ends[1], ends[2], ends[3], 0xFF0000);
        const auto pixels = SetPixels(b);
        ASSERT_FALSE(pixels.empty());
        const int xlo = int(std::min(ends[0], ends[2])), xhi = int(std::max(ends[0], ends[2]));
        const int ylo = int(std::min(ends[1], ends[3])), yhi = int(std::max(ends[1], ends[3]));
        bool first = false, last = false;
        for (auto [x, y] : pixels) {
            EXPECT_TRUE(x >= xlo && x <= xhi && y >= ylo && y <= yhi) << x << "," << y;
            first |= x == int(ends[0]) && y == int(ends[1]);
            last |= x == int(ends[2]) && y == int(ends[3]);
        }
        EXPECT_TRUE(first && last);
    }
}

TEST_F(BitmapTest, HeadersThatDoNotDescribeAPictureInTheFileAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v, int bytes) {
        Put(b, at, v, bytes);
        return b;
    };
    const std::vector<uint8_t> good = Picture(8, 8);
    cases.push_back({"not BM", with(good, 0, 'X', 1)});
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
    cases.push_back({"size below the headers", with(good, 2, 20, 4)});
    cases.push_back({"size beyond the file", with(good, 2, uint32_t(good.size()) + 1, 4)});
    cases.push_back({"size of four gigabytes", with(good, 2, 0xFFFFFFFFu, 4)});
    cases.push_back({"width zero", with(good, 18, 0, 4)});
    cases.push_back({"height negative", with(good, 22, uint32_t(-8), 4)});
    cases.push_back({"rows past the end", with(good, 22, 9, 4)});
    cases.push_back({"offset past the end", with(good, 10, uint32_t(good.size()), 4)});
    cases.push_back({"huge width", with(good, 18, 0x7FFFFFFF, 4)});
    // 24 bits a pixel: a stride of 2^32 + 4 bytes, 4 when cut to 32 bits.
    cases.push_back({"width whose stride wraps", with(good, 18, 1431655766, 4)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap b;
        EXPECT_EQ(b.Load(Write("bad.bmp", c.bytes)), 0u);
        EXPECT_FALSE(b.Holds());
        b.SetPixel(0xFF0000, 1, 1);
        b.DrawLine(0, 0, 7, 7, 0xFF0000);
        b.FillBar(0, 0, 8, 0xFF0000);
        const std::string out = (folder_ / "out.bmp").string();
        EXPECT_EQ(b.Save(out), 0u);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    Bitmap missing;
    EXPECT_EQ(missing.Load((folder_ / "none.bmp").string()), 0u);
}

// A picture that cannot be loaded gives no output; a value of 0 leaves the
// output as it was.
TEST_F(BitmapTest, GaugesWithoutATemplateOrValueWriteNothing) {
    const std::string out = (folder_ / "0.bmp").string();
    EXPECT_EQ(pages::DrawGaugeNeedle(4000, 8000, (folder_ / "none.bmp").string(), out), 0);
    EXPECT_EQ(pages::DrawLevelBar(50, 100, (folder_ / "none.bmp").string(), out), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    const std::string dial = Write("dial.bmp", Picture(121, 121));
    EXPECT_EQ(pages::DrawGaugeNeedle(0, 8000, dial, out), 0);
    EXPECT_EQ(pages::DrawGaugeNeedle(5, 0, dial, out), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(pages::DrawLevelBar(0, 0, dial, out), 0);  // an empty bar, still a picture
    Bitmap b;
    ASSERT_GT(b.Load(out), 0u);
    EXPECT_TRUE(SetPixels(b).empty());
}

}  // namespace
