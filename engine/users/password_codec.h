// The scrambled form of user passwords (32 characters of a 64-character
// alphabet), the single-DES block encryption it rests on, and the pair that
// turns 16 bytes into 32 printable characters and back. The stored forms
// must stay the same on every machine: users files move between machines.
#pragma once

#include <cstdint>

namespace engine {

// "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
extern const char kBlockCodecAlphabet[65];

// The sixteen 48-bit round keys, in the order they are applied.
struct DesKeySchedule {
    uint64_t roundKeys[16];
};

// direction 0 encryption, 1 decryption (round keys reversed). The parity bit
// of each key byte is ignored.
void DesSetKey(const uint8_t key[8], int direction, DesKeySchedule* schedule);
// Runs one 8-byte block through the schedule in place.
void DesCryptBlock(const DesKeySchedule& schedule, uint8_t block[8]);
// Encrypts count consecutive 8-byte blocks in place, each by itself (ECB).
// 1, or 0 without touching anything for null data or count <= 0.
int DesEncryptBlocks(const uint8_t key[8], uint8_t* data, int count);

// Replaces the NUL-terminated password in the caller's 64-byte buffer by its
// 32-character scrambled form and a NUL. Only the first 16 characters count.
void ScramblePassword(char* buffer);

// 16 bytes to 32 alphabet characters, no terminator. source and destination
// may be the same buffer.
void EncodeBlock16(const void* source, void* destination);
// 32 characters to 16 bytes; a character outside the alphabet counts as '.'.
// source and destination may be the same buffer.
void DecodeBlock16(const void* source, void* destination);

}  // namespace engine
