// Keeps a short secret (the SMTP password) protected at rest inside a
// fixed 64-byte field of a data file: AES-256-GCM under a random machine key
// kept in an owner-only key file in the Windows folder, in place of the
// platform's data-protection service. The field stays self-describing, so a
// plain value written by an earlier version is still told apart and read.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

constexpr size_t kSecretFieldSize = 64;
// Marker byte, 12-byte nonce, 16-byte tag, the secret padded to this many
// bytes (so the field does not tell its length), and a closing NUL.
constexpr size_t kMaxSecretLength = 34;

// True when the field holds the protected form (a plain text never starts
// with the marker, a control character).
bool IsProtectedSecret(const char field[kSecretFieldSize]);

// Writes the protected form of the secret into the field. False, with the
// field cleared, when the secret is too long or holds a NUL, or the machine
// key cannot be read or made.
bool ProtectSecret(const std::string& secret, char field[kSecretFieldSize]);

// The secret of a protected field. False when the field is not genuine: made
// under another machine's key, or damaged.
bool UnprotectSecret(const char field[kSecretFieldSize], std::string* secret);

// A longer secret kept outside such a field: the same protection, padded to
// the longest, and bound to its use and to the binding text (the reference
// that the field holds), so a sealed value opens only for its own record.
constexpr size_t kMaxLongSecretLength = 63;
size_t SealedLongSecretSize();
bool ProtectLongSecret(const std::string& secret, const std::string& binding, std::string* sealed);
bool UnprotectLongSecret(const std::string& sealed, const std::string& binding, std::string* secret);

// Path of the machine key file.
std::string MachineKeyPath();

}  // namespace engine
