// Big-endian field access for RFB messages, which put every multi-byte
// integer on the wire most significant byte first.
//
// Threading: plain functions, any thread.
#pragma once

#include <cstdint>
#include <cstring>

inline void rfbPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void rfbPut32(uint8_t* p, uint32_t v) {
  rfbPut16(p, static_cast<uint16_t>(v >> 16));
  rfbPut16(p + 2, static_cast<uint16_t>(v));
}
inline void rfbPut64(uint8_t* p, uint64_t v) {
  rfbPut32(p, static_cast<uint32_t>(v >> 32));
  rfbPut32(p + 4, static_cast<uint32_t>(v));
}
inline void rfbPutDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  rfbPut64(p, bits);
}
inline void rfbPutFloat(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  rfbPut32(p, bits);
}
inline uint16_t rfbGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t rfbGet32(const uint8_t* p) {
  return static_cast<uint32_t>(rfbGet16(p)) << 16 | rfbGet16(p + 2);
}
inline uint64_t rfbGet64(const uint8_t* p) {
  return static_cast<uint64_t>(rfbGet32(p)) << 32 | rfbGet32(p + 4);
}
