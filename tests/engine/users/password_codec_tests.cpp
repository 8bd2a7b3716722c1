/*
 * Checks the password scrambling first as a whole and then layer by layer. ScramblePassword turns
 * the start of a password into two DES blocks and writes them as 32 printable characters; its
 * tests compare complete results and watch the bytes around the buffer. The later tests call the
 * DES functions and the 16-byte block code directly, so a failure there tells which layer broke a
 * complete result. The tests share no state, only the helpers Hex and Scrambled.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/users/password_codec.h"

namespace {

// Takes a length because cipher bytes may be zero, which would end a C string early.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Scrambled(const std::string& password) {
    char buffer[64];
    // Bytes behind the terminator are made nonzero, so a scrambler that read past it would give a
    // different result.
    std::memset(buffer, 0x5A, sizeof buffer);
    std::memcpy(buffer, password.data(), std::min(password.size(), sizeof buffer));
    // A password of 64 bytes or more fills the buffer and gets no terminator, as with the row of
    // 70 'x'.
    if (password.size() < sizeof buffer) buffer[password.size()] = 0;
    engine::ScramblePassword(buffer);
    EXPECT_EQ(buffer[32], 0);
    return std::string(buffer, 32);
}

// Computed with an independent DES (Python's cryptography package, and the
// openssl command for the empty password) from the same steps: the first 16
// bytes padded with zeros, DES-ECB under bytes 0-7, then the block code.
TEST(PasswordCodec, ScrambledFormsMatchTheOutsideImplementation) {
    // The empty password is zeros under a zero key: both blocks encrypt to 8ca64de9c1b123a7, so
    // the two halves of the text are equal. Its first byte 0x8c is 35 * 4 + 0, written as "X.".
    // The 'x' row repeats its halves for the same reason.
    struct Case {
        std::string password;
        const char* expected;
    } cases[] = {
        {"", "X.d0H/u/k/g/61d1X.d0H/u/k/g/61d1"},
        {"a", "H0V.P1f1A0S/G.M0z1A/j/S1r131Q.e/"},
        {"password", "Z.c.20t0r0H15110S.5.x.M/i1N0/0f/"},
        {"Admin123", "5.f/m1a/G.G03/T0K.B.8/b1/0p1T/u0"},
        {"0123456789abcdef", "l/00o.8.l0q0a...O/6.l0v/B0G.g1r."},
        // Only the first 16 characters count.
        {"0123456789abcdefGHIJ", "l/00o.8.l0q0a...O/6.l0v/B0G.g1r."},
        {"\xe9t\xe9", "X.s/S1a0g0H0Z.Q.20f0O.21u1I.w.V."},
        {std::string(70, 'x'), "U.q/6101q0u1N1r.U.q/6101q0u1N1r."},
    };
    for (const auto& c : cases) {
        std::string s = Scrambled(c.password);
        EXPECT_EQ(s, c.expected) << c.password;
        // The second character of each pair carries only two bits of its byte, so just the first
        // four letters of the alphabet can appear there.
        for (size_t i = 1; i < s.size(); i += 2) EXPECT_NE(std::strchr("./01", s[i]), nullptr) << s;
    }
}

TEST(PasswordCodec, LongPasswordStaysInsideItsBuffer) {
    // A 64-byte buffer inside a larger one: the bytes around it must not move.
    char outer[96];
    // 16 guard bytes, the 64-byte buffer, then 16 more guard bytes.
    std::memset(outer, 'G', sizeof outer);
    char* buffer = outer + 16;
    std::memset(buffer, 'p', 64);  // no terminator within the 64 bytes
    engine::ScramblePassword(buffer);
    // Only 16 of the 64 'p' count, so the result equals that of a 16-character password.
    EXPECT_EQ(std::string(buffer, 32), Scrambled(std::string(16, 'p')));
    EXPECT_EQ(buffer[32], 0);
    EXPECT_EQ(buffer[63], 0);
    // The scrambler writes bytes 0 to 32 and byte 63; what lies between keeps the old password
    // characters.
    for (int i = 33; i < 63; ++i) EXPECT_EQ(buffer[i], 'p');
    for (int i = 0; i < 16; ++i) EXPECT_EQ(outer[i], 'G');
    for (int i = 80; i < 96; ++i) EXPECT_EQ(outer[i], 'G');
}

TEST(PasswordCodec, DesKnownAnswers) {
    // The all-0xFF row is the complement of the zero row in key and plain text, and DES then gives
    // the complement of the cipher: 8c becomes 73, a6 becomes 59.
    struct Case {
        uint8_t key[8];
        uint8_t plain[8];
        const char* cipher;
    } cases[] = {
        {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         "85e813540f0ab405"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, "8ca64de9c1b123a7"},
        // Parity bits (the low bit of each key byte) do not count.
        {{1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, "8ca64de9c1b123a7"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "7359b2163e4edc58"},
    };
    for (const auto& c : cases) {
        uint8_t data[16];
        std::memcpy(data, c.plain, 8);
        std::memcpy(data + 8, c.plain, 8);
        EXPECT_EQ(engine::DesEncryptBlocks(c.key, data, 2), 1);
        EXPECT_EQ(Hex(data, 8), c.cipher);
        EXPECT_EQ(Hex(data + 8, 8), c.cipher);  // ECB: each block by itself
        engine::DesKeySchedule back;
        // The 1 asks for the decrypting schedule; running the first cipher block through it must
        // bring the plain text back.
        engine::DesSetKey(c.key, 1, &back);
        engine::DesCryptBlock(back, data);
        EXPECT_EQ(std::memcmp(data, c.plain, 8), 0);
    }
    uint8_t key[8] = {};
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // No blocks, a negative count and a null buffer each return 0, and data must stay as it was.
    EXPECT_EQ(engine::DesEncryptBlocks(key, data, 0), 0);
    EXPECT_EQ(engine::DesEncryptBlocks(key, data, -1), 0);
    EXPECT_EQ(engine::DesEncryptBlocks(key, nullptr, 1), 0);
    EXPECT_EQ(Hex(data, 8), "0102030405060708");
}

// Runs the openssl command (with its legacy provider, which carries DES)
// over blocks derived from many keys and compares.
TEST(PasswordCodec, DesAgreesWithOpensslCommand) {
    // A trial run on empty input: a nonzero exit status means the command or its legacy provider
    // cannot be used, and the test is skipped instead of failing.
    if (std::system("openssl enc -des-ecb -provider legacy -provider default -K 0000000000000000 -nopad "
                    "</dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl with the legacy provider is not available";
    // A fixed seed gives the same keys and blocks on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very few
        // steps.
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 8; ++round) {
        // 32 bytes are four whole blocks; with -nopad the length must be a multiple of 8.
        uint8_t key[8], data[32];
        for (auto& b : key) b = next();
        for (auto& b : data) b = next();
        std::string plainHex = Hex(data, sizeof data);
        std::string cmd = "printf '" ;
        for (uint8_t b : data) {
            char e[8];
            // Always three octal digits, so 7 becomes \007 and printf cannot take a digit that
            // follows as part of the same byte.
            std::snprintf(e, sizeof e, "\\%03o", b);
            cmd += e;
        }
        cmd += "' | openssl enc -des-ecb -provider legacy -provider default -nopad -K " + Hex(key, 8) +
               " | od -An -tx1 -v";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
        // od separates the bytes with blanks and line ends, so only hex digits are kept. Its -An
        // matters here: printed offsets would be taken for data.
        std::string hex;
        for (char c : out)
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        // Encrypts in place, so the command and plainHex had to be built from data beforehand.
        ASSERT_EQ(engine::DesEncryptBlocks(key, data, 4), 1);
        EXPECT_EQ(Hex(data, sizeof data), hex) << "key " << Hex(key, 8) << " plain " << plainHex;
    }
}

TEST(PasswordCodec, BlockCodecPairs) {
    // 'a' is 97 = 24 * 4 + 1: letter 24 of the alphabet is 'M' and letter 1 is '/', giving "M/";
    // 'b' and 'c' give "M0" and "M1". The 13 zero bytes become 26 dots.
    uint8_t abc[16] = {'a', 'b', 'c'};
    char out[33] = {};
    engine::EncodeBlock16(abc, out);
    EXPECT_EQ(std::string(out), "M/M0M1" + std::string(26, '.'));

    uint8_t ones[16];
    // 0xFF is 63 * 4 + 3, the last letter 'z' followed by '1'.
    std::memset(ones, 0xFF, sizeof ones);
    engine::EncodeBlock16(ones, out);
    std::string z;
    for (int i = 0; i < 16; ++i) z += "z1";
    EXPECT_EQ(std::string(out), z);

    // Every byte value survives a round trip, also in place.
    for (int start = 0; start < 256; start += 16) {
        uint8_t bytes[32], back[16];
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(start + i);
        char text[32];
        engine::EncodeBlock16(bytes, text);
        engine::DecodeBlock16(text, back);
        EXPECT_EQ(std::memcmp(back, bytes, 16), 0);
        uint8_t same[32];
        std::memcpy(same, bytes, 16);
        // Each byte grows to two characters, so writing from the front without a copy would
        // overwrite bytes not yet read.
        engine::EncodeBlock16(same, same);
        EXPECT_EQ(std::memcmp(same, text, 32), 0);
        engine::DecodeBlock16(same, same);
        EXPECT_EQ(std::memcmp(same, bytes, 16), 0);
    }

    // A character outside the alphabet reads as '.'.
    char odd[33];
    std::memcpy(odd, "-1M0" "............................", 32);
    char dot[33];
    std::memcpy(dot, ".1M0" "............................", 32);
    uint8_t a[16], b[16];
    engine::DecodeBlock16(odd, a);
    engine::DecodeBlock16(dot, b);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);
    // With '-' read as 0, "-1" is 0 * 4 + 3 = 3, and "M0" is 24 * 4 + 2 = 98, the code of 'b'.
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], 'b');
}

}  // namespace
