/*
 * Checks the MD5 code from the bottom up: plain digests, hashing in pieces, HMAC, and the
 * DIGEST-MD5 responses built on them. Published vectors pin the results where they exist;
 * elsewhere a result is compared with the same value assembled by hand from simpler calls that
 * earlier tests cover.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/mail/md5.h"

namespace engine {
namespace {

// The expected values are lower-case literals compared as strings, so the case of the digits
// matters.
std::string Hex(const Md5Digest& d) { return HexLower(d.data(), d.size()); }

TEST(Md5, Rfc1321Suite) {
    // The lengths reach past one block: the 62-character text leaves no room for the padding byte
    // and the 8-byte length in its 64-byte block, and the 80-character text is longer than a
    // block.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Md5Helper::DigestString(c.text)), c.digest) << c.text;
}

TEST(Md5, UpdateInPiecesMatchesOneCall) {
    // Splits around the 56- and 64-byte boundaries that the padding handles.
    std::string text(200, 'x');
    // Since 26 does not divide 64, the second block starts with 'm' rather than 'a', and a block
    // hashed twice or out of place changes the digest.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // 55 bytes plus the padding byte and the 8-byte length fill a block exactly, while 56 need
    // another one. 119 and 120 repeat that edge one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string part = text.substr(0, len);
        // Splits at 0 and at the full length make one of the two updates empty, which must leave
        // the state unchanged.
        for (size_t split : {size_t{0}, size_t{1}, len / 2, len}) {
            Md5Context ctx;
            Md5Init(&ctx);
            Md5Update(&ctx, part.data(), split);
            Md5Update(&ctx, part.data() + split, len - split);
            Md5Digest d;
            Md5Final(&ctx, d.data());
            EXPECT_EQ(Hex(d), Hex(Md5Helper::DigestString(part))) << len << "/" << split;
        }
    }
}

TEST(Md5, HmacRfc2104AndRfc2202Vectors) {
    const struct {
        std::string key, text;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        // RFC 2195: the CRAM-MD5 digest of the example challenge.
        {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>",
         "b913a602c7eda7a495b4e6e7334d3890"},
    };
    // The text comes first and the key second, the reverse of the order in the table.
    for (const auto& c : cases) EXPECT_EQ(Md5Helper::HmacHex(c.text, c.key), c.mac) << c.text;

    // A key longer than a block acts as its MD5.
    std::string longKey(100, 'k');
    Md5Digest hashed = Md5Helper::DigestString(longKey);
    // Built with an explicit length, because a digest is binary and may contain a zero byte.
    std::string asKey(reinterpret_cast<const char*>(hashed.data()), hashed.size());
    EXPECT_EQ(Md5Helper::HmacHex("text", longKey), Md5Helper::HmacHex("text", asKey));
}

TEST(Md5, DigestMd5Rfc2831Examples) {
    const struct {
        const char* nonce;
        const char* cnonce;
        const char* uri;
        const char* response;
        const char* rspauth;
    } cases[] = {
        {"OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com",
         "d388dad90d4bbd760a152321f2143af7", "ea40f60335c427b5527b84dbabcdfffd"},
        {"OA9BSXrbuRhWay", "OA9BSuZWMSpW8m", "acap/elwood.innosoft.com",
         "6084c6db3fede7352c551284490fd0fc", "2f0b3d7c3c2e486600ef710726aa2eae"},
    };
    // The secret is the digest of user, realm and password; both examples share them, so it is
    // computed once.
    Md5Digest secret = Md5Helper::DigestString("chris:elwood.innosoft.com:secret");
    for (const auto& c : cases) {
        // 32 hex digits and the terminating zero.
        char out[33];
        // The last argument selects the side: false gives the client's response, true the server's
        // rspauth, which hashes the URI without the AUTHENTICATE method.
        EXPECT_EQ(DigestMd5Response(out, secret, c.nonce, 1, c.cnonce, kQopAuth, nullptr, c.uri, false), 0);
        EXPECT_STREQ(out, c.response);
        EXPECT_EQ(DigestMd5Response(out, secret, c.nonce, 1, c.cnonce, kQopAuth, "", c.uri, true), 0);
        EXPECT_STREQ(out, c.rspauth);
    }
}

TEST(Md5, DigestMd5SecretWithZeroBytesEntersWhole) {
    // Search a secret with a zero byte early on: a C-string hash of A1 would
    // stop there and give a different response.
    Md5Digest secret{};
    // About one digest in 128 has a zero in its first two bytes, so the open-ended loop ends soon,
    // and with the same secret on every run.
    for (int i = 0;; ++i) {
        secret = Md5Helper::DigestString("user:realm:" + std::to_string(i));
        if (secret[0] == 0 || secret[1] == 0) break;
    }
    char got[33];
    DigestMd5Response(got, secret, "n", 1, "c", kQopAuth, nullptr, "smtp/host", false);
    std::string a1(reinterpret_cast<const char*>(secret.data()), 16);
    a1 += ":n:c";
    Md5Digest ha1 = Md5Helper::DigestString(a1);
    Md5Digest ha2 = Md5Helper::DigestString("AUTHENTICATE:smtp/host");
    // The count 1 enters as eight hex digits, 00000001.
    std::string kd = Hex(ha1) + ":n:00000001:c:auth:" + Hex(ha2);
    EXPECT_EQ(got, Hex(Md5Helper::DigestString(kd)));

    // The integrity forms append the zero hash to A2 and name their quality.
    DigestMd5Response(got, secret, "n", 1, "c", kQopAuthInt, nullptr, "smtp/host", false);
    Md5Digest ha2i = Md5Helper::DigestString("AUTHENTICATE:smtp/host:00000000000000000000000000000000");
    // The hash of A1 is reused, because only A2 and the quality name differ between the two forms.
    EXPECT_EQ(got, Hex(Md5Helper::DigestString(Hex(ha1) + ":n:00000001:c:auth-int:" + Hex(ha2i))));
}

}  // namespace
}  // namespace engine
