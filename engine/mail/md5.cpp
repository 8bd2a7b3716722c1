/*
 * Computes MD5 digests and builds a keyed HMAC and the DIGEST-MD5 response on top of them. One
 * hash is Md5Init, then Md5Update as often as needed, then Md5Final, all on the same Md5Context.
 * Its bit count gives both the message length and the fill of the 64-byte buffer, and each full
 * buffer is folded into the state by Transform. Md5Of wraps that sequence for a list of text
 * pieces, and the HMAC and DIGEST-MD5 code go through it instead of handling a context themselves.
 */
#include "engine/mail/md5.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace engine {

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Assembled byte by byte, low byte first, so the result depends on neither the host's byte
        // order nor the block's alignment.
        x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each group of 16 steps reads all 16 words once in its own order: here step 16 takes
            // word 1, step 17 word 6, step 18 word 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The order matters: d is saved before c overwrites it, and b is replaced only after c has
        // taken its old value. The sums wrap modulo 2^32, as MD5 requires.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Hashes the pieces as one joined text with nothing between them, so callers pass separators
// themselves: {"a", ":", "b"} gives the digest of "a:b".
Md5Digest Md5Of(std::initializer_list<std::string_view> parts) {
    Md5Context ctx;
    Md5Init(&ctx);
    for (std::string_view p : parts) Md5Update(&ctx, p.data(), p.size());
    Md5Digest out;
    Md5Final(&ctx, out.data());
    return out;
}

// The raw 16 bytes, not hex. The view copies nothing, so the digest must outlive it.
std::string_view View(const Md5Digest& d) {
    return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

void Md5Init(Md5Context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->bitCount = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void Md5Update(Md5Context* ctx, const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    // Read before the count grows: after 70 bytes the count is 560 bits, and 6 bytes wait in the
    // buffer.
    size_t used = static_cast<size_t>((ctx->bitCount >> 3) & 63);
    ctx->bitCount += static_cast<uint64_t>(length) << 3;
    while (length > 0) {
        // Fills the buffer at most to its end: with 60 bytes waiting and 10 coming, 4 complete the
        // block and 6 start the next.
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx->buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used == 64) {
            Transform(ctx->state, ctx->buffer);
            used = 0;
        }
    }
}

void Md5Final(Md5Context* ctx, uint8_t digest[16]) {
    uint8_t lengthBytes[8];
    // Saved before the padding, because Md5Update counts the padding bytes too.
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(ctx->bitCount >> (8 * i));
    size_t used = static_cast<size_t>((ctx->bitCount >> 3) & 63);
    // Pads to 56 modulo 64, leaving room for the 8 length bytes. At least the 0x80 byte is always
    // added: 55 waiting bytes take 1, but 56 take 64 and spill into another block.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    static const uint8_t kPadding[64] = {0x80};
    Md5Update(ctx, kPadding, padLength);
    Md5Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
    }
    // The context may have held key material (HMAC pads, DIGEST-MD5 secret).
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(ctx);
    // Volatile writes are not dropped as dead stores. The context needs Md5Init before it can be
    // used again.
    for (size_t i = 0; i < sizeof *ctx; ++i) p[i] = 0;
}

std::string HexLower(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

Md5Digest Md5Helper::DigestString(std::string_view text) { return Md5Of({text}); }

std::string Md5Helper::HmacHex(std::string_view text, std::string_view key) {
    // Declared outside the branch because key may point into it until the pads are filled.
    Md5Digest hashedKey;
    // A key of exactly 64 bytes is used as it is; a longer one shrinks to its 16-byte digest, so
    // the copies below fit the pads.
    if (key.size() > 64) {
        hashedKey = Md5Of({key});
        key = View(hashedKey);
    }
    uint8_t innerPad[64] = {};
    uint8_t outerPad[64] = {};
    std::memcpy(innerPad, key.data(), key.size());
    std::memcpy(outerPad, key.data(), key.size());
    for (int i = 0; i < 64; ++i) {
        innerPad[i] ^= 0x36;
        outerPad[i] ^= 0x5C;
    }
    auto pad = [](const uint8_t* p) { return std::string_view(reinterpret_cast<const char*>(p), 64); };
    Md5Digest inner = Md5Of({pad(innerPad), text});
    Md5Digest outer = Md5Of({pad(outerPad), View(inner)});
    return HexLower(outer.data(), outer.size());
}

// The secret enters the hash as 16 raw bytes, while the two intermediate digests enter the last
// hash as hex text.
int DigestMd5Response(char response[33], const Md5Digest& secret, std::string_view nonce,
                      uint32_t nonceCount, std::string_view cnonce, unsigned qopBits,
                      const char* authzid, std::string_view digestUri, bool serverForm) {
    // With several bits set the strongest protection wins: auth-conf, then auth-int, then auth.
    const char* qop = (qopBits & kQopAuthConf)  ? "auth-conf"
                      : (qopBits & kQopAuthInt) ? "auth-int"
                      : (qopBits & kQopAuth)    ? "auth"
                                                : "";
    Md5Digest ha1 = (authzid && *authzid)
                        ? Md5Of({View(secret), ":", nonce, ":", cnonce, ":", authzid})
                        : Md5Of({View(secret), ":", nonce, ":", cnonce});
    // The server's form leaves out the method word, so the two sides' responses differ for the
    // same inputs.
    std::string_view a2Head = serverForm ? ":" : "AUTHENTICATE:";
    std::string_view a2Tail =
        (qopBits & (kQopAuthConf | kQopAuthInt)) ? ":00000000000000000000000000000000" : "";
    Md5Digest ha2 = Md5Of({a2Head, digestUri, a2Tail});
    char nc[9];
    // Eight hex digits with leading zeros, so a count of 1 is hashed as "00000001".
    std::snprintf(nc, sizeof nc, "%08lx", static_cast<unsigned long>(nonceCount));
    std::string hex1 = HexLower(ha1.data(), ha1.size());
    std::string hex2 = HexLower(ha2.data(), ha2.size());
    Md5Digest kd = Md5Of({hex1, ":", nonce, ":", nc, ":", cnonce, ":", qop, ":", hex2});
    std::string out = HexLower(kd.data(), kd.size());
    // 32 hex digits and the closing NUL.
    std::memcpy(response, out.c_str(), 33);
    return 0;
}

}  // namespace engine
