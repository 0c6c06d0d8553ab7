// The base framing of RFC 6455 as both WebSocket streams use it: the
// header of a frame in its shortest length form, and the masking of
// payload bytes. Masking works a machine word at a time, since every byte
// a client sends goes through it.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zws {

enum : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

// Longest header: 2 + 8 bytes of length + 4 bytes of key.
constexpr size_t kMaxHeaderLength = 14;
// Control frames carry at most this many payload bytes and are never
// fragmented (RFC 6455 5.5).
constexpr uint64_t kMaxControlPayload = 125;

inline bool isControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

// Writes the header of a frame into out and answers its length: FIN as
// given, reserved bits 0, the length in the shortest form, and the MASK bit
// with the key when key is not null.
size_t encodeHeader(uint8_t* out, uint8_t opcode, bool fin, uint64_t length, const uint8_t* key);

// dst[i] = src[i] ^ key[(offset + i) % 4] for i < length; dst may equal
// src. Answers the offset after the last byte, mod 4.
uint32_t maskCopy(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t key[4],
                  uint32_t offset);

}  // namespace zws
