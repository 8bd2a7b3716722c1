// MD5 (RFC 1321), HMAC-MD5 (RFC 2104) and the DIGEST-MD5 response
// (RFC 2831) that the SMTP client's CRAM-MD5 and DIGEST-MD5 logins need.
// Every result is returned by value, so concurrent sessions never share a
// buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

using Md5Digest = std::array<uint8_t, 16>;

struct Md5Context {
    uint32_t state[4];  // A, B, C, D
    uint64_t bitCount;
    uint8_t buffer[64];
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, size_t length);
// Pads, writes the digest and clears the context.
void Md5Final(Md5Context* ctx, uint8_t digest[16]);

// Lowercase hexadecimal, two characters per byte, high nibble first.
std::string HexLower(const uint8_t* bytes, size_t length);

class Md5Helper {
public:
    virtual ~Md5Helper() = default;

    // MD5 of the bytes (a text's bytes, a binary key: zero bytes count).
    static Md5Digest DigestString(std::string_view text);
    // HMAC-MD5 of the text under the key, as 32 lowercase hex characters.
    static std::string HmacHex(std::string_view text, std::string_view key);
};

// Quality-of-protection bits of DigestMd5Response.
constexpr unsigned kQopAuth = 0x1 << 1;
constexpr unsigned kQopAuthInt = 0x1 << 2;
constexpr unsigned kQopAuthConf = 0x1 << 4;

// The 32-character response value of RFC 2831 section 2.1.2.1 (and, with
// serverForm, the value the server sends back as rspauth). secret is the
// 16-byte MD5 of "user:realm:password". Writes 32 characters and a NUL to
// response; returns 0.
int DigestMd5Response(char response[33], const Md5Digest& secret, std::string_view nonce,
                      uint32_t nonceCount, std::string_view cnonce, unsigned qopBits,
                      const char* authzid, std::string_view digestUri, bool serverForm);

}  // namespace engine
