// The text input that reads characters from an input stream: UTF-8
// sequences decoded into UTF-16 units or code points, or, in any other
// encoding, one byte per character. Reads block like the stream's full
// read and pass its failures through (-103 at the end, -2, -3).
//
// Malformed input answers -1 and is consumed: a byte that cannot start a
// sequence, or the lead byte of a sequence that does not decode, is
// dropped, so a reader that goes on after -1 moves past it. A sequence ends
// at the first byte that does not continue it: no read waits past that byte.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/MTextInput.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ZStreamToString : public ZObject, public MTextInput {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZStreamToString, ZObject, MTextInput)

 public:
  ZStreamToString();

  // Retains the stream, releasing the previous one; 0.
  ZResult setStream(ZInputStream* stream, ZStringEncoding encoding);

  // A pending second half of a surrogate pair comes first.
  ZResult readCharacter(char16_t* unit) override;
  ZResult readCodePoint(uint32_t* codePoint) override;

 private:
  // Gathers the bytes of one character into the pending bytes; stores the
  // character's length in bytes.
  ZResult gather(size_t* length);
  void dropPendingBytes(uint64_t count);

  ZSmartPtr<ZInputStream> m_stream;
  ZStringEncoding m_encoding = kZStringEncodingUTF8;
  ZVector<uint8_t> m_pendingBytes{ZVectorGrowPowersOfTwo | ZVectorNeverShrink};
  ZU16Vector m_pendingUnits;
};
