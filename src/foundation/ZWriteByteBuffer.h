// ZWriteByteBuffer collects the bytes of one message in memory: varints,
// length-prefixed strings and data, and raw bytes. It is an output stream,
// so anything that writes to a stream can write into it. Small messages stay
// in a 2048-byte inline buffer without any allocation; the first write that
// would pass it moves everything into a growable ZMutableData, and later
// writes go through a ZDataOutputStream over that data.
//
// Threading: belongs to one message writer at a time; no lock inside.
#pragma once

#include <cstdint>

#include "foundation/ZOutputStream.h"
#include "foundation/ZResult.h"

class ZData;
class ZMutableData;
class ZString;

class ZWriteByteBuffer : public ZOutputStream {
  Z_DECLARE_CLASS(ZWriteByteBuffer, ZOutputStream)

 public:
  static constexpr uint64_t kInlineSize = 2048;

  ZWriteByteBuffer();
  ~ZWriteByteBuffer() override;

  // The stream write: appends through writeBytes().
  ZResult write(const void* bytes, uint64_t length) override;

  // Appends the bytes, or length zero bytes when bytes is null.
  ZResult writeBytes(const void* bytes, uint64_t length);
  // Appends one zig-zag varint (1 to 10 bytes).
  ZResult writeVarInt(int64_t value);
  // The UTF-8 byte count as a varint, then the bytes; null writes length 0.
  ZResult writeString(const ZString* string);
  // The length as a varint, then the bytes; null writes length 0.
  ZResult writeData(const ZData* data);

  // Everything written so far. A later write may move the bytes.
  const uint8_t* bytes() const;
  uint64_t length() const;

  // Encodes one varint into out (at least 10 bytes); answers its size.
  static uint32_t encodeVarInt(int64_t value, uint8_t* out);

 private:
  void spill();

  bool m_inline = true;
  uint8_t m_inlineBuffer[kInlineSize];
  uint64_t m_total = 0;
  ZSmartPtr<ZMutableData> m_spilled;
  ZSmartPtr<ZOutputStream> m_target;  // over m_spilled once spilled
};
