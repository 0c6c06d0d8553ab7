/*
 * Turns typed values into tagged fields and appends them to an in-memory buffer or passes them to
 * an output stream. Each encode call reduces to a tag followed by a varint, a fixed-width float or
 * a length-prefixed block, and every byte goes through writeRaw, the one place that tells the two
 * targets apart. Objects are dispatched on their class, and those that code themselves are first
 * built as a complete record in a separate encoder, because their length has to precede their
 * bytes.
 */
#include "foundation/services/ZBinaryEncoder.h"

#include <cstring>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"

Z_CLASS_NAME_DEF(ZBinaryEncoder);

// Of the two constructors only this one sets m_data, and a set m_data is what marks an encoder as
// buffering in writeRaw and encodeNested.
ZBinaryEncoder::ZBinaryEncoder() { ZMutableData::data(m_data); }
ZBinaryEncoder::ZBinaryEncoder(ZOutputStream* stream) : m_stream(stream) {}
ZBinaryEncoder::~ZBinaryEncoder() = default;

const uint8_t* ZBinaryEncoder::bytes() const { return m_data ? m_data->bytes() : nullptr; }
uint64_t ZBinaryEncoder::length() const { return m_data ? m_data->length() : 0; }

ZResult ZBinaryEncoder::writeRaw(const void* bytes, uint64_t length) {
  if (m_data) {
    // A null pointer is legal with length 0, as for an empty bytes field, so it is not handed on.
    if (length) m_data->appendBytes(bytes, length);
    return kZResultOK;
  }
  if (!m_stream) return kZResultNotReady;
  // Some streams refuse empty writes; an empty value writes nothing.
  return length ? m_stream->write(bytes, length) : ZResult(kZResultOK);
}

ZResult ZBinaryEncoder::writeTag(int32_t field, int32_t wireType) {
  uint8_t buf[10];
  // The field is widened to 64 bits before the shift so its top bits survive, and shifted as
  // unsigned because shifting a negative value left is not portable. Field 2 with wire type 4
  // gives 20, which zig-zag turns into the byte 0x28.
  const int64_t tag = static_cast<int64_t>(static_cast<uint64_t>(int64_t{field}) << 3) | wireType;
  return writeRaw(buf, ZWriteByteBuffer::encodeVarInt(tag, buf));
}

// Callers widen to int64_t by value, so the integer's declared width leaves no trace: -5 becomes
// 0x09 from an int8_t and from an int64_t alike.
ZResult ZBinaryEncoder::writeVarIntField(int64_t value, int32_t field) {
  ZResult r = writeTag(field, kZBinaryWireVarint);
  if (r.failed()) return r;
  uint8_t buf[10];
  return writeRaw(buf, ZWriteByteBuffer::encodeVarInt(value, buf));
}

ZResult ZBinaryEncoder::writeLengthDelimited(int32_t wireType, const void* bytes,
                                             uint64_t length, int32_t field) {
  ZResult r = writeTag(field, wireType);
  if (r.failed()) return r;
  uint8_t buf[10];
  r = writeRaw(buf, ZWriteByteBuffer::encodeVarInt(static_cast<int64_t>(length), buf));
  if (r.failed()) return r;
  return writeRaw(bytes, length);
}

ZResult ZBinaryEncoder::encodeBool(uint8_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeUInt16(uint16_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeUInt32(uint32_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeUInt64(uint64_t value, int32_t field) {
  // The cast keeps the bit pattern, so the largest uint64_t travels as -1 and takes a single byte,
  // 0x01.
  return writeVarIntField(static_cast<int64_t>(value), field);
}
ZResult ZBinaryEncoder::encodeInt8(int8_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeInt16(int16_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeInt32(int32_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeInt64(int64_t value, int32_t field) {
  return writeVarIntField(value, field);
}
ZResult ZBinaryEncoder::encodeInteger(long value, int32_t field) {
  return writeVarIntField(value, field);
}

ZResult ZBinaryEncoder::encodeFloat(float value, int32_t field) {
  ZResult r = writeTag(field, kZBinaryWireFloat);
  if (r.failed()) return r;
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint8_t le[4];
  // Shifting fixes the order as least significant byte first on any host: 1.5f, bits 0x3FC00000,
  // is written 00 00 C0 3F.
  for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(bits >> (8 * i));
  return writeRaw(le, 4);
}

ZResult ZBinaryEncoder::encodeDouble(double value, int32_t field) {
  ZResult r = writeTag(field, kZBinaryWireDouble);
  if (r.failed()) return r;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(bits >> (8 * i));
  return writeRaw(le, 8);
}

ZResult ZBinaryEncoder::encodeBytes(const void* bytes, uint64_t length, int32_t field) {
  return writeLengthDelimited(kZBinaryWireBytes, bytes, length, field);
}

ZResult ZBinaryEncoder::encodeNumber(const ZNumber* value, int32_t field) {
  // Unlike a null string, a null number has no encoding here; this and an unlisted kind fail
  // before a tag is written.
  if (!value) return kZResultFail;
  switch (value->kind()) {
    case ZNumber::kBool:
    case ZNumber::kInt:
    case ZNumber::kLongLong:
      return writeVarIntField(value->longLongValue(), field);
    case ZNumber::kUnsignedInt:
    case ZNumber::kUnsignedLongLong:
      return writeVarIntField(static_cast<int64_t>(value->unsignedLongLongValue()), field);
    case ZNumber::kFloat:
      return encodeFloat(value->floatValue(), field);
    case ZNumber::kDouble:
      return encodeDouble(value->doubleValue(), field);
    default:
      return kZResultFail;
  }
}

ZResult ZBinaryEncoder::encodeString(const ZString* value, int32_t field) {
  // Every unit, zero units included (UTF8String ends at the first); a lone
  // surrogate has no UTF-8 form, and an empty string would hide the loss.
  ZSmartPtr<ZData> utf8;
  if (value) {
    value->dataUsingEncoding(utf8, kZStringEncodingUTF8);
    if (!utf8) return kZResultInvalidArguments;
  }
  // A null string leaves utf8 null and is written with length 0, so a reader cannot tell it from
  // an empty one.
  return writeLengthDelimited(kZBinaryWireString, utf8 ? utf8->bytes() : nullptr,
                              utf8 ? utf8->length() : 0, field);
}

ZResult ZBinaryEncoder::encodeObject(const ZObject* value, int32_t field) {
  // Null is a tag alone, with no value bytes after it.
  if (!value) return writeTag(field, kZBinaryWireNull);
  if (const ZString* s = zCast<ZString>(value)) return encodeString(s, field);
  if (const ZNumber* n = zCast<ZNumber>(value)) return encodeNumber(n, field);
  if (const ZData* d = zCast<ZData>(value))
    return writeLengthDelimited(kZBinaryWireBytes, d->bytes(), d->length(), field);
  if (MDataCoding* coding = zCast<MDataCoding>(value)) {
    ZSmartPtr<MDataEncoder> nested;
    createNestedEncoder(nested);
    // The object fills its own buffer before this encoder writes anything, so a failure here
    // leaves no partial field behind.
    ZResult r = coding->encode(nested);
    if (r.failed()) return r;
    return encodeNested(nested, field);
  }
  return kZResultFail;
}

void ZBinaryEncoder::createNestedEncoder(ZSmartPtr<MDataEncoder>& out) {
  out = new ZBinaryEncoder;
}

ZResult ZBinaryEncoder::encodeNested(MDataEncoder* nested, int32_t field) {
  const ZBinaryEncoder* inner = zCast<ZBinaryEncoder>(nested);
  // Only an encoder holding its own bytes can be nested.
  if (!inner || inner == this || !inner->m_data) return kZResultFail;
  return writeLengthDelimited(kZBinaryWireNested, inner->bytes(), inner->length(), field);
}
