// Little-endian byte-offset access to raw records. The simulated machine
// reads and writes every record it exchanges through these helpers, never
// through the engine's structs, so that a layout mistake on either side
// shows up as a failing test instead of cancelling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hardware {

inline void put_u8(void* buf, size_t off, uint32_t v) { static_cast<uint8_t*>(buf)[off] = uint8_t(v); }
inline void put_u16(void* buf, size_t off, uint32_t v) {
  auto* p = static_cast<uint8_t*>(buf) + off;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_u32(void* buf, size_t off, uint32_t v) {
  auto* p = static_cast<uint8_t*>(buf) + off;
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put_u64(void* buf, size_t off, uint64_t v) {
  auto* p = static_cast<uint8_t*>(buf) + off;
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t get_u8(const void* buf, size_t off) { return static_cast<const uint8_t*>(buf)[off]; }
inline uint32_t get_u16(const void* buf, size_t off) {
  auto* p = static_cast<const uint8_t*>(buf) + off;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t get_u32(const void* buf, size_t off) {
  auto* p = static_cast<const uint8_t*>(buf) + off;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get_u64(const void* buf, size_t off) {
  auto* p = static_cast<const uint8_t*>(buf) + off;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Copies a text into a fixed field, always leaving room for the NUL.
inline void put_str(void* buf, size_t off, size_t width, const std::string& s) {
  auto* p = static_cast<char*>(buf) + off;
  std::memset(p, 0, width);
  std::memcpy(p, s.data(), s.size() < width ? s.size() : width - 1);
}
// Copies a text into a fixed field padded with blanks and no NUL, as SCSI
// inquiry-style identification fields are kept.
inline void put_padded(void* buf, size_t off, size_t width, const std::string& s) {
  auto* p = static_cast<char*>(buf) + off;
  std::memset(p, ' ', width);
  std::memcpy(p, s.data(), s.size() < width ? s.size() : width);
}
// ATA identify strings keep two characters per 16-bit word with the first
// character in the high byte, so on a little-endian record each pair of
// bytes comes out swapped. The field is blank-padded.
inline void put_swapped(void* buf, size_t off, size_t width, const std::string& s) {
  auto* p = static_cast<char*>(buf) + off;
  for (size_t i = 0; i < width; ++i) p[i] = i < s.size() ? s[i] : ' ';
  for (size_t i = 0; i + 1 < width; i += 2) std::swap(p[i], p[i + 1]);
}
// Reads a NUL-terminated text from a field of at most width bytes.
inline std::string get_str(const void* buf, size_t off, size_t width) {
  auto* p = static_cast<const char*>(buf) + off;
  size_t n = 0;
  while (n < width && p[n]) ++n;
  return std::string(p, n);
}

}  // namespace hardware
