/*
 * Encrypts short texts with AES-256-GCM under one 32-byte key that all processes of the machine
 * share through a file. Sealing checks the text, pads it with zeros to a fixed size, and writes
 * nonce, tag and ciphertext one after the other; opening reads them back in that order and cuts
 * the padding at the first NUL. Both directions must build the same additional data, or the tag
 * check fails. No key stays in memory between calls: it is read from the file each time and wiped
 * after use. Sealing makes a missing key file, opening does not.
 */
#include "engine/mail/secret_box.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/os/folders.h"
#include "platform/os/thread.h"

namespace engine {

namespace {

constexpr unsigned char kMarker = 0x01;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceAt = 1;
// The offsets add up from the field's start: 1 + 12 puts the tag at 13, 13 + 16 puts the
// ciphertext at 29, and 29 + 34 + 1 gives the 64 bytes asserted below.
constexpr size_t kTagAt = kNonceAt + kNonceSize;
constexpr size_t kCipherAt = kTagAt + kTagSize;
static_assert(kCipherAt + kMaxSecretLength + 1 == kSecretFieldSize);

// Binds the ciphertext to its use: a protected value moved into another
// kind of field does not open.
constexpr char kContext[] = "zem mail server password v1";

namespace fs = std::filesystem;

bool ReadKey(const std::string& path, unsigned char key[kKeySize]) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The whole file is read, so one that is longer than 32 bytes is refused as well as one cut
    // short; key is written only after the size matches.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kKeySize) return false;
    std::memcpy(key, bytes.data(), kKeySize);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

// Reads the machine key, making it on first use. Every instance of the
// machine must end up with the same key: a new key is written to a private
// temporary file and linked into place, which fails when another process
// got there first; that one's key is then read.
bool MachineKey(unsigned char key[kKeySize]) {
    std::string path = MachineKeyPath();
    if (ReadKey(path, key)) return true;
    if (RAND_bytes(key, kKeySize) != 1) return false;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%u.%llu.tmp", os::GetCurrentProcessId(),
                  static_cast<unsigned long long>(os::GetTickCount64()));
    std::string temp = path + suffix;
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        // The mode is narrowed while the file is still empty, so the key bytes never lie in a file
        // that others may open.
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
        out.write(reinterpret_cast<const char*>(key), kKeySize);
        // A write error must show before the link below: a short file under the final name would
        // be refused by ReadKey, and would also block the making of a new key.
        if (!out.flush()) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    // A hard link fails when the target exists, whereas a rename would replace the other process's
    // key and make what it has already sealed unreadable.
    fs::create_hard_link(temp, path, ec);
    // The removal gets its own error code, because ec still has to tell whether the link was made.
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!ec) return true;
    // This overwrites the key drawn above, which was never published. When the link failed for
    // another reason and no key file exists, the read fails too.
    return ReadKey(path, key);
}

}  // namespace

std::string MachineKeyPath() { return os::GetWindowsFolder() + "/zemsecret.key"; }

bool IsProtectedSecret(const char field[kSecretFieldSize]) {
    return static_cast<unsigned char>(field[0]) == kMarker;
}

namespace {

// AES-256-GCM of plain (padded to its buffer's size) under the machine key,
// the additional data binding it to its use; nonce, tag and ciphertext go
// to out in that order.
bool Seal(const unsigned char* plain, size_t size, const std::string& aad, unsigned char* out) {
    unsigned char key[kKeySize];
    if (!MachineKey(key)) return false;
    // GCM loses its protection when a nonce repeats under one key, so each call draws a new one.
    // Sealing the same text twice therefore gives different bytes.
    bool ok = RAND_bytes(out, kNonceSize) == 1;
    EVP_CIPHER_CTX* ctx = ok ? EVP_CIPHER_CTX_new() : nullptr;
    int len = 0;
    unsigned char* tag = out + kNonceSize;
    unsigned char* cipher = tag + kTagSize;
    // The order matters: the nonce length is set before the nonce itself, the additional data goes
    // in (with no output buffer) before the text, and the tag exists only after the final call.
    ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, out) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1 &&
         EVP_EncryptUpdate(ctx, cipher, &len, plain, static_cast<int>(size)) == 1 && len == static_cast<int>(size) &&
         EVP_EncryptFinal_ex(ctx, cipher + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool Open(const unsigned char* in, size_t size, const std::string& aad, unsigned char* plain) {
    unsigned char key[kKeySize];
    // ReadKey and not MachineKey: a newly made key could not open anything sealed before it.
    if (!ReadKey(MachineKeyPath(), key)) return false;
    unsigned char tag[kTagSize];
    std::memcpy(tag, in + kNonceSize, kTagSize);
    const unsigned char* cipher = in + kNonceSize + kTagSize;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, in) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, plain, &len, cipher, static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain + len, &len) == 1;
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    // Decryption writes to plain before the final call has checked the tag, so on failure these
    // bytes are unverified and must not reach the caller.
    if (!ok) OPENSSL_cleanse(plain, size);
    return ok;
}

// The field's additional data: its marker byte and the use.
std::string FieldBinding() { return std::string(1, static_cast<char>(kMarker)) + kContext; }

}  // namespace

bool ProtectSecret(const std::string& secret, char field[kSecretFieldSize]) {
    // Cleared before the checks, so that each failure leaves a field that IsProtectedSecret
    // answers with false.
    std::memset(field, 0, kSecretFieldSize);
    // A NUL inside the secret would be taken for the start of the padding when the field is
    // opened, and the rest would be lost.
    if (secret.size() > kMaxSecretLength || secret.find('\0') != std::string::npos) return false;
    unsigned char plain[kMaxSecretLength] = {};
    std::memcpy(plain, secret.data(), secret.size());
    unsigned char out[kSecretFieldSize] = {};
    out[0] = kMarker;
    bool ok = Seal(plain, sizeof plain, FieldBinding(), out + kNonceAt);
    OPENSSL_cleanse(plain, sizeof plain);
    if (ok) std::memcpy(field, out, kSecretFieldSize);
    return ok;
}

bool UnprotectSecret(const char field[kSecretFieldSize], std::string* secret) {
    if (!IsProtectedSecret(field)) return false;
    unsigned char plain[kMaxSecretLength] = {};
    bool ok = Open(reinterpret_cast<const unsigned char*>(field) + kNonceAt, sizeof plain, FieldBinding(), plain);
    // A secret of the full 34 bytes has no NUL after it, hence the bounded length. With a null
    // secret the call only tells whether the field opens.
    if (ok && secret) secret->assign(reinterpret_cast<const char*>(plain), strnlen(reinterpret_cast<const char*>(plain), kMaxSecretLength));
    OPENSSL_cleanse(plain, sizeof plain);
    return ok;
}

// 12 + 16 + 63 + 1 = 92 bytes, whatever the secret's length.
size_t SealedLongSecretSize() { return kNonceSize + kTagSize + kMaxLongSecretLength + 1; }

bool ProtectLongSecret(const std::string& secret, const std::string& binding, std::string* sealed) {
    if (!sealed || secret.size() > kMaxLongSecretLength || secret.find('\0') != std::string::npos) return false;
    unsigned char plain[kMaxLongSecretLength + 1] = {};
    std::memcpy(plain, secret.data(), secret.size());
    std::string out(SealedLongSecretSize(), '\0');
    // The word between context and binding keeps these values apart from the 64-byte fields, which
    // are sealed under the same key.
    bool ok = Seal(plain, sizeof plain, std::string(kContext) + " long " + binding,
                   reinterpret_cast<unsigned char*>(out.data()));
    OPENSSL_cleanse(plain, sizeof plain);
    if (ok) sealed->swap(out);
    return ok;
}

bool UnprotectLongSecret(const std::string& sealed, const std::string& binding, std::string* secret) {
    // Open reads a fixed number of bytes from the input, so the size must be checked first.
    if (sealed.size() != SealedLongSecretSize()) return false;
    unsigned char plain[kMaxLongSecretLength + 1] = {};
    bool ok = Open(reinterpret_cast<const unsigned char*>(sealed.data()), sizeof plain,
                   std::string(kContext) + " long " + binding, plain);
    if (ok && secret) secret->assign(reinterpret_cast<const char*>(plain), strnlen(reinterpret_cast<const char*>(plain), sizeof plain));
    OPENSSL_cleanse(plain, sizeof plain);
    return ok;
}

}  // namespace engine
