// Writes records of the tagged binary coding: a flat sequence of fields,
// each a zig-zag varint tag ((field << 3) | wire type) and its value; the
// varints are ZWriteByteBuffer::encodeVarInt's. The record is everything the
// encoder has appended to its own data, or has written to its stream; there
// is no finishing step. A failed stream write ends the operation with that
// result; bytes already written stay written. A string holding a lone
// surrogate has no UTF-8 form: its field is not written and the call
// answers -5.
//
// Threading: none; one encoder serves the thread that builds the message.
// Owns its byte buffer or holds its stream.
#pragma once

#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZOutputStream.h"
#include "foundation/services/MDataCoding.h"

enum ZBinaryWireType : int32_t {
  kZBinaryWireVarint = 0,
  kZBinaryWireFloat = 1,
  kZBinaryWireDouble = 2,
  kZBinaryWireBytes = 3,
  kZBinaryWireString = 4,
  kZBinaryWireNull = 5,
  kZBinaryWireNested = 6,
  kZBinaryWireInvalid = 7,
};

class ZBinaryEncoder : public ZObject, public MDataEncoder {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZBinaryEncoder, ZObject, MDataEncoder)

 public:
  // Appends to its own data.
  ZBinaryEncoder();
  // Writes every byte through the stream, in order; a null stream makes
  // every operation fail with -120.
  explicit ZBinaryEncoder(ZOutputStream* stream);
  ~ZBinaryEncoder() override;

  ZResult encodeBool(uint8_t value, int32_t field) override;
  ZResult encodeUInt16(uint16_t value, int32_t field) override;
  ZResult encodeUInt32(uint32_t value, int32_t field) override;
  ZResult encodeUInt64(uint64_t value, int32_t field) override;
  ZResult encodeInt8(int8_t value, int32_t field) override;
  ZResult encodeInt16(int16_t value, int32_t field) override;
  ZResult encodeInt32(int32_t value, int32_t field) override;
  ZResult encodeInt64(int64_t value, int32_t field) override;
  ZResult encodeInteger(long value, int32_t field) override;
  ZResult encodeFloat(float value, int32_t field) override;
  ZResult encodeDouble(double value, int32_t field) override;
  ZResult encodeBytes(const void* bytes, uint64_t length, int32_t field) override;
  ZResult encodeNumber(const ZNumber* value, int32_t field) override;
  ZResult encodeString(const ZString* value, int32_t field) override;
  ZResult encodeObject(const ZObject* value, int32_t field) override;
  void createNestedEncoder(ZSmartPtr<MDataEncoder>& out) override;
  ZResult encodeNested(MDataEncoder* nested, int32_t field) override;

  // The record written so far; null (bytes() null, length() 0) for an
  // encoder writing to a stream.
  void data(ZSmartPtr<ZMutableData>& out) const { out = m_data; }
  const uint8_t* bytes() const;
  uint64_t length() const;

 private:
  ZResult writeTag(int32_t field, int32_t wireType);
  ZResult writeVarIntField(int64_t value, int32_t field);
  ZResult writeLengthDelimited(int32_t wireType, const void* bytes, uint64_t length,
                               int32_t field);
  ZResult writeRaw(const void* bytes, uint64_t length);

  ZSmartPtr<ZMutableData> m_data;
  ZSmartPtr<ZOutputStream> m_stream;
};
