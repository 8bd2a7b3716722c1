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
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        if (ec) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
        out.write(reinterpret_cast<const char*>(key), kKeySize);
        if (!out.flush()) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::create_hard_link(temp, path, ec);
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!ec) return true;
    return ReadKey(path, key);
}

}  // namespace

std::string MachineKeyPath() { return os::GetWindowsFolder() + "/zemsecret.key"; }

bool IsProtectedSecret(const char field[kSecretFieldSize]) {
    return static_cast<unsigned char>(field[0]) == kMarker;
}

bool ProtectSecret(const std::string& secret, char field[kSecretFieldSize]) {
    std::memset(field, 0, kSecretFieldSize);
    if (secret.size() > kMaxSecretLength || secret.find('\0') != std::string::npos) return false;
    unsigned char key[kKeySize];
    if (!MachineKey(key)) return false;
    unsigned char plain[kMaxSecretLength] = {};
    std::memcpy(plain, secret.data(), secret.size());
    unsigned char out[kSecretFieldSize] = {};
    out[0] = kMarker;
    bool ok = RAND_bytes(out + kNonceAt, kNonceSize) == 1;
    EVP_CIPHER_CTX* ctx = ok ? EVP_CIPHER_CTX_new() : nullptr;
    int len = 0;
    ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, out + kNonceAt) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, out, 1) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kContext),
                           sizeof kContext - 1) == 1 &&
         EVP_EncryptUpdate(ctx, out + kCipherAt, &len, plain, kMaxSecretLength) == 1 &&
         len == static_cast<int>(kMaxSecretLength) && EVP_EncryptFinal_ex(ctx, out + kCipherAt + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + kTagAt) == 1;
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(plain, sizeof plain);
    if (ok) std::memcpy(field, out, kSecretFieldSize);
    return ok;
}

bool UnprotectSecret(const char field[kSecretFieldSize], std::string* secret) {
    if (!IsProtectedSecret(field)) return false;
    unsigned char key[kKeySize];
    if (!ReadKey(MachineKeyPath(), key)) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(field);
    unsigned char plain[kMaxSecretLength] = {};
    unsigned char tag[kTagSize];
    std::memcpy(tag, in + kTagAt, kTagSize);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, in + kNonceAt) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, in, 1) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kContext),
                                sizeof kContext - 1) == 1 &&
              EVP_DecryptUpdate(ctx, plain, &len, in + kCipherAt, kMaxSecretLength) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain + len, &len) == 1;
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (ok && secret) secret->assign(reinterpret_cast<const char*>(plain), strnlen(reinterpret_cast<const char*>(plain), kMaxSecretLength));
    OPENSSL_cleanse(plain, sizeof plain);
    return ok;
}

}  // namespace engine
