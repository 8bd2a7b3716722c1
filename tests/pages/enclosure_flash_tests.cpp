// Writing an enclosure processor's firmware over the simulated controller's
// I2C bus: the commands as the library's journal records them, the image
// kinds, and where a write or a verify stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pages/enclosure_command.h"
#include "pages/enclosure_flash.h"
#include "tests/engine/raid_fixture.h"

namespace {

constexpr uint32_t kKind0Words[] = {0x12345678u, 0xB0EABCA7u, 0xB0BCEAA7u, 0xB0BCA7EAu};
constexpr uint32_t kKind1Words[] = {0x081004F9u, 0x0100FFFFu, 0u, 0u};

std::vector<uint8_t> Image(const uint32_t (&words)[4], size_t length) {
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) image[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    return image;
}

// One I2C command as the journal records it.
struct Command {
    int requestLength;
    int opcode;
    int area;
    uint32_t length;
    uint32_t offset;
    int replyCapacity;
};

class EnclosureFlash : public testing::Test {
protected:
    EnclosureFlash() {
        hardware::Enclosure enclosure;
        enclosure.product = "KQ4820 SATA BAY";
        enclosure.i2cAddress = 0x40;
        sim_.controller().enclosures.push_back(enclosure);
        sim_.Write();
        file_ = std::string(std::getenv("ZEM_WINDOWS_DIR")) + "/image.bin";
    }

    void WriteFile(const std::vector<uint8_t>& bytes) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    int Flash() {
        zemdev::ClearJournal();
        testing::internal::CaptureStdout();
        int result = pages::FlashEnclosureImage(0, 0, file_);
        console_ = testing::internal::GetCapturedStdout();
        return result;
    }

    static std::vector<Command> Commands() {
        std::vector<Command> commands;
        for (const std::string& line : zemdev::JournalLines()) {
            std::istringstream in(line);
            std::string call;
            in >> call;
            if (call != "zem_i2c_transaction") continue;
            int header[12];
            Command c{};
            in >> c.requestLength;
            for (int& b : header) in >> b;
            in >> c.replyCapacity;
            c.opcode = header[4];
            c.area = header[5];
            c.length = static_cast<uint32_t>(header[6] << 16 | header[7] << 8 | header[8]);
            c.offset = static_cast<uint32_t>(header[9] << 16 | header[10] << 8 | header[11]);
            commands.push_back(c);
        }
        return commands;
    }

    testing_support::SimulatedMachine sim_;
    std::string file_;
    std::string console_;
};

TEST(EnclosureCommand, LengthAndOffsetAreBigEndianTwentyFourBits) {
    std::vector<uint8_t> header =
        pages::BuildEnclosureCommand(1, 0x40, pages::kEnclosureOpRead, 0x82, 0x400, 0x12345, nullptr, 0, 64);
    ASSERT_EQ(header.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.begin() + 12),
              (std::vector<uint8_t>{1, 0, 4, 0x40, 0x3C, 0x82, 0x00, 0x04, 0x00, 0x01, 0x23, 0x45}));
}

TEST(EnclosureImage, KindFromTheFirstWords) {
    const std::string text = "This is a text file, not a firmware image.";
    EXPECT_EQ(pages::EnclosureImageKind(Image(kKind0Words, 64).data(), 64), 0);
    EXPECT_EQ(pages::EnclosureImageKind(Image(kKind1Words, 64).data(), 64), 1);
    EXPECT_EQ(pages::EnclosureImageKind(reinterpret_cast<const uint8_t*>(text.data()), text.size()), -1);
}

TEST_F(EnclosureFlash, WritesInKilobyteChunksThenReadsThemBack) {
    for (const auto& [words, area] : {std::pair{&kKind0Words, 0x82}, std::pair{&kKind1Words, 0x83}}) {
        SCOPED_TRACE(area);
        WriteFile(Image(*words, 2500));
        ASSERT_EQ(Flash(), 0) << console_;
        std::vector<Command> commands = Commands();
        ASSERT_EQ(commands.size(), 6u);
        const uint32_t pieces[3][2] = {{0x0, 1024}, {0x400, 1024}, {0x800, 452}};
        for (int i = 0; i < 6; ++i) {
            const Command& c = commands[static_cast<size_t>(i)];
            const bool write = i < 3;
            EXPECT_EQ(c.opcode, write ? 0x3B : 0x3C) << i;
            EXPECT_EQ(c.area, area) << i;
            EXPECT_EQ(c.offset, pieces[i % 3][0]) << i;
            EXPECT_EQ(c.length, pieces[i % 3][1]) << i;
            EXPECT_EQ(c.requestLength, write ? static_cast<int>(12 + pieces[i % 3][1]) : 64) << i;
            EXPECT_EQ(c.replyCapacity, write ? 64 : static_cast<int>(pieces[i % 3][1])) << i;
        }
        EXPECT_NE(console_.find("Flashing ....  Success"), std::string::npos) << console_;
        EXPECT_NE(console_.find("Verifing ....  Success"), std::string::npos) << console_;
    }
}

TEST_F(EnclosureFlash, RefusesWhatIsNoImage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool present;
        const char* line;
    };
    const std::string text = "plain text, no firmware\n";
    const Case cases[] = {
        {"text file", std::vector<uint8_t>(text.begin(), text.end()), true, "invalid fw image"},
        {"larger than the flash", Image(kKind0Words, pages::kEnclosureImageBytes + 1), true,
         "BIOS file is too large (out of memory)"},
        {"missing", {}, false, "Cannot open the BIOS file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file_.c_str());
        if (c.present) WriteFile(c.bytes);
        EXPECT_EQ(Flash(), -1);
        EXPECT_NE(console_.find(c.line), std::string::npos) << console_;
        EXPECT_TRUE(Commands().empty());
    }
}

TEST_F(EnclosureFlash, StopsAtTheFirstBadChunk) {
    std::vector<uint8_t> image = Image(kKind0Words, 3500);
    // A second chunk of zeros: a reply that returns nothing would match it
    // byte for byte unless its length is checked.
    std::fill(image.begin() + 1024, image.begin() + 2048, 0);
    WriteFile(image);
    struct Case {
        const char* name;
        int call;    // the i2c call that is answered wrongly
        int result;  // what it answers, doing nothing
        const char* line;
        size_t commands;
    };
    const Case cases[] = {
        // The second write "succeeds" without writing: its chunk reads back
        // as something else, and nothing after it is read.
        {"a chunk that differs", 2, 0, "verify failed offset 400", 6},
        // The second read answers nothing: a short reply is no match.
        {"a short reply", 6, 0, "verify failed offset 400", 6},
        {"a write that fails", 3, -1, "update failed offset 800", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Erased flash first, so the earlier case's image cannot match.
        sim_.Write();
        zemdev::ClearFailures();
        zemdev::InjectFailureAt("zem_i2c_transaction", c.result, c.call);
        EXPECT_EQ(Flash(), -1);
        EXPECT_NE(console_.find(c.line), std::string::npos) << console_;
        EXPECT_EQ(Commands().size(), c.commands);
    }
}

}  // namespace
