// ZByteReader reads the zig-zag variable-length integers (varints) and the
// length-prefixed strings and data that frame the remote protocol, the
// tagged binary coding and session recordings; its readVarInt and
// ZWriteByteBuffer::encodeVarInt are the one varint code of the tree. Input is untrusted: every
// read checks what remains and a varint is at most ten bytes. A failed read
// leaves the destination unchanged; a varint that cannot be read leaves the
// position unchanged too, while a well-formed one that is out of range (or
// a length prefix whose bytes are missing) stays consumed.
//
// Varint: z = (v << 1) ^ (v >> 63), written seven bits at a time, least
// significant group first, every byte but the last with 0x80 set: 1 to 10
// bytes, the tenth holding bit 63 alone (0x00 or 0x01).
//
// Threading: a plain record used by one reader at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZString;

struct ZByteReader {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;

  ZByteReader() = default;
  ZByteReader(const void* b, uint64_t s) : bytes(static_cast<const uint8_t*>(b)), size(s) {}

  uint64_t remaining() const { return position < size ? size - position : 0; }

  // One varint; null skips it. kZResultInsufficientData when the data ends
  // first, kZResultOverflow for a tenth byte other than 0x00 or 0x01 (longer
  // than ten bytes or beyond 64 bits).
  ZResult readVarInt(int64_t* out);
  // As readVarInt; kZResultOverflow outside 0 .. 4294967295.
  ZResult readVarUInt32(uint32_t* out);
  // As readVarInt; kZResultOverflow for a negative value.
  ZResult readVarSize(uint64_t* out);
  ZResult readVarInt64(int64_t* out) { return readVarInt(out); }
  // Length-prefixed UTF-8 text. A length of 0 or below answers 0 and leaves
  // out as it was; text that is not UTF-8 stores null.
  // kZResultInsufficientData when the bytes are not all there (the length
  // stays consumed).
  ZResult readString(ZSmartPtr<ZString>& out);
  // Length-prefixed bytes into a new ZData copy, with the rules of readString.
  ZResult readData(ZSmartPtr<ZData>& out);

 private:
  // The length prefix and its check against what remains; 1 when there are
  // bytes to take, 0 for an empty or negative length.
  ZResult readLength(uint64_t* length);
};
