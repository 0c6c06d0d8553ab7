// Single DES (FIPS 46-3) with the key-bit order of the VNC authentication:
// each key byte is read with its bits mirrored, so the eight bytes of an
// ASCII password give the VNC response. The cipher itself is OpenSSL's, from
// the legacy provider. Running several blocks, and the two challenge halves
// of the VNC authentication, is the caller's affair.
//
// Threading: any thread; a schedule belongs to its caller.
#pragma once

#include <cstdint>

#include "foundation/ZResult.h"

enum : int32_t { kDESEncrypt = 0, kDESDecrypt = 1 };

// The prepared key of one direction, held by the caller. It carries key
// material: wipe it when done.
struct ZDESKeySchedule {
  uint8_t key[8];
  bool decrypt;
};

// Prepares key (8 bytes, VNC bit order) for one direction: kDESDecrypt
// decrypts, any other value encrypts.
void desKeySchedule(ZDESKeySchedule& schedule, const uint8_t* key, int32_t direction);
// desKeySchedule under its other name.
inline void desKeySetup(ZDESKeySchedule& schedule, const uint8_t* key, int32_t direction) {
  desKeySchedule(schedule, key, direction);
}

// One 8-byte block from input to output (which may be the same buffer). Fails
// only when the legacy provider is missing; output is then unchanged.
ZResult desCryptBlock(const ZDESKeySchedule& schedule, const uint8_t* input, uint8_t* output);
// desCryptBlock under its other name (either direction, as scheduled).
inline ZResult desEncryptBlock(const ZDESKeySchedule& schedule, const uint8_t* input,
                               uint8_t* output) {
  return desCryptBlock(schedule, input, output);
}
