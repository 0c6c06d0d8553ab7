// Two table-driven checksums, both most significant bit first:
// CRC-32/MPEG-2 and a CRC-16 over polynomial 0x8005 with its result
// complemented (CRC-16/CMS, complemented). The class is registered under its
// own name and has no state.
//
// Threading: the functions read only constant tables and may run on any
// thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZCRC : public ZObject {
  Z_DECLARE_CLASS(ZCRC, ZObject)

 public:
  // The registry's one instance, or null when the registry gives none.
  static void shared(ZSmartPtr<ZCRC>& out);

  // The register starts with all bits set and is returned as it ends, with
  // no final XOR; a length of zero or less gives 0xFFFFFFFF.
  static uint32_t crc32(const void* bytes, int32_t length);
  // Register starting at 0xFFFF, result complemented; an empty input gives 0.
  static uint16_t crc16(const void* bytes, int32_t length);
};
