/*
 * Reads a binary record in place, without copying it. setData must come first: it walks the record
 * once, notes the tag and value position of each field, and sorts the entries by field number. The
 * typed reads then look up a field and occurrence by binary search, check the wire type and decode
 * from the noted position, so they can be made in any order and repeated. The record's memory
 * belongs to the caller and must outlive the decoder and the nested decoders made from it.
 */
#include "foundation/services/ZBinaryDecoder.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBinaryEncoder.h"

Z_CLASS_NAME_DEF(ZBinaryDecoder);

namespace {

// The low three bits are the wire type and the rest is the field number, so tag 20 is field 2 with
// wire type 4.
int32_t wireTypeOf(int64_t tag) { return static_cast<int32_t>(tag & 7); }

// One varint at *position, read by the message buffers' reader, and
// *position moved past it; kZResultFail when it is cut off or too long.
ZResult readVarInt(const uint8_t* bytes, uint64_t end, uint64_t* position, int64_t* out) {
  ZByteReader reader(bytes, end);
  reader.position = *position;
  // On failure *position stays at the start of the varint, which is the place the log line then
  // reports.
  if (reader.readVarInt(out).failed()) return kZResultFail;
  *position = reader.position;
  return kZResultOK;
}

}  // namespace

ZBinaryDecoder::ZBinaryDecoder() = default;
ZBinaryDecoder::~ZBinaryDecoder() = default;

ZResult ZBinaryDecoder::setData(const void* bytes, uint64_t length) {
  m_bytes = static_cast<const uint8_t*>(bytes);
  // A null pointer with a length counts as empty, so the later loops never touch it.
  m_length = bytes ? length : 0;
  // The result is kept until the end because the sorted index is built after a failure too, over
  // the fields noted up to then.
  const ZResult r = indexFields();
  // Entries by field number, in record order within a field, so that a read
  // finds its field without walking the whole record: records holding many
  // fields are read field by field.
  m_byField.resize(m_tags.count);
  for (uint64_t i = 0; i < m_tags.count; ++i) m_byField[i] = i;
  // The sort must be stable, as occurrence numbers rely on it: fields 1, 2, 1, 3 give the entries
  // 0, 2, 1, 3, with both of field 1 in record order.
  std::stable_sort(m_byField.begin(), m_byField.end(),
                   [this](uint64_t a, uint64_t b) { return (m_tags[a] >> 3) < (m_tags[b] >> 3); });
  return r;
}

ZResult ZBinaryDecoder::indexFields() {
  uint64_t pos = 0;
  while (pos < m_length) {
    int64_t tag = 0;
    if (readVarInt(m_bytes, m_length, &pos, &tag).failed()) return malformed(pos);
    m_tags.append(tag);
    // The position just after the tag: the value itself, or the length for kinds that carry one.
    // It is noted before the value is checked, so a field that fails below still has an entry, and
    // the reads repeat the checks.
    m_offsets.append(pos);
    switch (wireTypeOf(tag)) {
      case kZBinaryWireVarint: {
        int64_t ignored;
        if (readVarInt(m_bytes, m_length, &pos, &ignored).failed()) return malformed(pos);
        break;
      }
      // The two fixed widths may step past the end, which simply ends the loop. readFloating
      // checks that the bytes are there.
      case kZBinaryWireFloat:
        pos += 4;
        break;
      case kZBinaryWireDouble:
        pos += 8;
        break;
      case kZBinaryWireBytes:
      case kZBinaryWireString:
      case kZBinaryWireNested: {
        int64_t n = 0;
        if (readVarInt(m_bytes, m_length, &pos, &n).failed()) return malformed(pos);
        // A negative length would move backwards and loop; one past the end
        // could never be read.
        if (n < 0 || static_cast<uint64_t>(n) > m_length - pos) return malformed(pos);
        // Cannot pass the end, as n was compared with the bytes that remain.
        pos += static_cast<uint64_t>(n);
        break;
      }
      case kZBinaryWireNull:
        break;
      default:
        zLog("ZBinaryCoding", nullptr, 3, "unknown tag %d", wireTypeOf(tag));
        return kZResultFail;
    }
  }
  return kZResultOK;
}

ZResult ZBinaryDecoder::malformed(uint64_t position) {
  zLog("ZBinaryCoding", nullptr, 3, "malformed record near byte %llu of %llu",
       static_cast<unsigned long long>(position), static_cast<unsigned long long>(m_length));
  return kZResultFail;
}

// Gives the run of entries for one field; an absent field gives a count of 0. The binary search
// relies on the order made in setData.
const uint64_t* ZBinaryDecoder::fieldEntries(int32_t field, uint64_t* count) const {
  // Compared in 64 bits, so a field number in the record too large for int32 cannot wrap round and
  // match a small one.
  const int64_t wanted = field;
  const uint64_t* first =
      std::lower_bound(m_byField.begin(), m_byField.end(), wanted,
                       [this](uint64_t entry, int64_t f) { return (m_tags[entry] >> 3) < f; });
  const uint64_t* last =
      std::upper_bound(first, m_byField.end(), wanted,
                       [this](int64_t f, uint64_t entry) { return f < (m_tags[entry] >> 3); });
  *count = static_cast<uint64_t>(last - first);
  return first;
}

// Turns a field and occurrence into a position in m_tags and m_offsets; index counts within the
// field, from zero.
ZResult ZBinaryDecoder::find(int32_t field, uint64_t index, uint64_t* entry) const {
  uint64_t count = 0;
  const uint64_t* entries = fieldEntries(field, &count);
  if (index >= count) return kZResultNotFound;
  *entry = entries[index];
  return kZResultOK;
}

uint64_t ZBinaryDecoder::countOfField(int32_t field) const {
  uint64_t count = 0;
  fieldEntries(field, &count);
  return count;
}

ZResult ZBinaryDecoder::readInteger(int32_t field, uint64_t index, int64_t* out) const {
  uint64_t entry = 0;
  ZResult r = find(field, index, &entry);
  if (r.failed()) return r;
  // A wrong wire type is reported like an absent field.
  if (wireTypeOf(m_tags[entry]) != kZBinaryWireVarint) return kZResultNotFound;
  uint64_t pos = m_offsets[entry];
  return readVarInt(m_bytes, m_length, &pos, out);
}

// The value is cut to the requested type without a range check: 300 read by decodeBool gives 44,
// and -1 read by decodeUInt64 gives the maximum. *out is left alone when the read fails.
#define Z_DECODE_INTEGER(Name, Type)                                             \
  ZResult ZBinaryDecoder::Name(Type* out, int32_t field, uint64_t index) {       \
    int64_t v = 0;                                                               \
    ZResult r = readInteger(field, index, &v);                                   \
    if (r.succeeded()) *out = static_cast<Type>(v);                              \
    return r;                                                                    \
  }

Z_DECODE_INTEGER(decodeBool, uint8_t)
Z_DECODE_INTEGER(decodeUInt16, uint16_t)
Z_DECODE_INTEGER(decodeUInt32, uint32_t)
Z_DECODE_INTEGER(decodeUInt64, uint64_t)
Z_DECODE_INTEGER(decodeInt8, int8_t)
Z_DECODE_INTEGER(decodeInt16, int16_t)
Z_DECODE_INTEGER(decodeInt32, int32_t)
Z_DECODE_INTEGER(decodeInt64, int64_t)
Z_DECODE_INTEGER(decodeInteger, long)

#undef Z_DECODE_INTEGER

ZResult ZBinaryDecoder::readFloating(int32_t field, uint64_t index, double* asDouble,
                                     float* asFloat, int32_t* wireType) const {
  uint64_t entry = 0;
  ZResult r = find(field, index, &entry);
  if (r.failed()) return r;
  const int32_t wire = wireTypeOf(m_tags[entry]);
  const uint64_t pos = m_offsets[entry];
  // Size 0 marks a field that is not floating point.
  const uint64_t size = wire == kZBinaryWireFloat ? 4 : wire == kZBinaryWireDouble ? 8 : 0;
  // The position is tested before the subtraction, which would wrap round to a huge count if pos
  // were past the end.
  if (size == 0 || pos > m_length || m_length - pos < size) return kZResultNotFound;
  uint64_t bits = 0;
  // Assembled from the lowest byte up, so the result does not depend on the machine's byte order:
  // 00 00 80 3F gives 0x3F800000, which is 1.0f.
  for (uint64_t i = 0; i < size; ++i) bits |= static_cast<uint64_t>(m_bytes[pos + i]) << (8 * i);
  if (size == 4) {
    const uint32_t b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, 4);
    *asFloat = f;
    *asDouble = f;
  } else {
    double d;
    std::memcpy(&d, &bits, 8);
    *asDouble = d;
    *asFloat = static_cast<float>(d);
  }
  *wireType = wire;
  return kZResultOK;
}

ZResult ZBinaryDecoder::decodeFloat(float* out, int32_t field, uint64_t index) {
  double d;
  float f;
  int32_t wire;
  ZResult r = readFloating(field, index, &d, &f, &wire);
  if (r.succeeded()) *out = f;
  return r;
}

ZResult ZBinaryDecoder::decodeDouble(double* out, int32_t field, uint64_t index) {
  double d;
  float f;
  int32_t wire;
  ZResult r = readFloating(field, index, &d, &f, &wire);
  if (r.succeeded()) *out = d;
  return r;
}

// Shared by the kinds that carry a length. *start points into the record, so it is valid only as
// long as the record's memory.
ZResult ZBinaryDecoder::findBytes(int32_t field, uint64_t index, int32_t wireType,
                                  const uint8_t** start, uint64_t* length) const {
  uint64_t entry = 0;
  ZResult r = find(field, index, &entry);
  if (r.failed()) return r;
  if (wireTypeOf(m_tags[entry]) != wireType) return kZResultNotFound;
  uint64_t pos = m_offsets[entry];
  int64_t n = 0;
  r = readVarInt(m_bytes, m_length, &pos, &n);
  if (r.failed()) return r;
  // Checked again because a field whose length was refused while indexing still has an entry.
  if (n < 0 || static_cast<uint64_t>(n) > m_length - pos) return kZResultFail;
  *start = m_bytes + pos;
  *length = static_cast<uint64_t>(n);
  return kZResultOK;
}

ZResult ZBinaryDecoder::decodeBytes(void* out, uint64_t length, int32_t field, uint64_t index) {
  const uint8_t* start = nullptr;
  uint64_t n = 0;
  ZResult r = findBytes(field, index, kZBinaryWireBytes, &start, &n);
  if (r.failed()) return r;
  // A longer buffer is refused as well as a shorter one; the caller must know the exact size.
  if (n != length) return kZResultFail;
  // memcpy must not be given null pointers even for zero bytes, and an empty field may be read
  // into a null buffer.
  if (n) std::memcpy(out, start, n);
  return kZResultOK;
}

ZResult ZBinaryDecoder::decodeData(ZSmartPtr<ZData>& out, int32_t field, uint64_t index) {
  const uint8_t* start = nullptr;
  uint64_t n = 0;
  ZResult r = findBytes(field, index, kZBinaryWireBytes, &start, &n);
  if (r.failed()) return r;
  ZData::dataWithBytes(out, start, n);
  return kZResultOK;
}

ZResult ZBinaryDecoder::decodeString(ZSmartPtr<ZString>& out, int32_t field, uint64_t index) {
  const uint8_t* start = nullptr;
  uint64_t n = 0;
  ZResult r = findBytes(field, index, kZBinaryWireString, &start, &n);
  if (r.failed()) return r;
  // Bytes that are not valid UTF-8 leave out null while the read still succeeds.
  ZString::stringWithBytes(out, start, n, kZStringEncodingUTF8);
  return kZResultOK;
}

// Picks the object's class from the wire type alone. An absent field returns before out is
// touched.
ZResult ZBinaryDecoder::decodeObject(ZSmartPtr<ZObject>& out, int32_t field, uint64_t index) {
  uint64_t entry = 0;
  ZResult r = find(field, index, &entry);
  if (r.failed()) return r;
  switch (wireTypeOf(m_tags[entry])) {
    case kZBinaryWireVarint: {
      int64_t v = 0;
      r = readInteger(field, index, &v);
      if (r.failed()) return r;
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithLongLong(n, v);
      out = n.get();
      return kZResultOK;
    }
    case kZBinaryWireFloat:
    case kZBinaryWireDouble: {
      double d;
      float f;
      int32_t wire;
      // A cut-off value becomes kZResultFail here, since kZResultNotFound would look like a null
      // or absent field.
      if (readFloating(field, index, &d, &f, &wire).failed()) return kZResultFail;
      ZSmartPtr<ZNumber> n;
      if (wire == kZBinaryWireFloat)
        ZNumber::numberWithFloat(n, f);
      else
        ZNumber::numberWithDouble(n, d);
      out = n.get();
      return kZResultOK;
    }
    case kZBinaryWireBytes: {
      ZSmartPtr<ZData> data;
      r = decodeData(data, field, index);
      if (r.succeeded()) out = data.get();
      return r;
    }
    case kZBinaryWireString: {
      ZSmartPtr<ZString> s;
      r = decodeString(s, field, index);
      if (r.succeeded()) out = s.get();
      return r;
    }
    case kZBinaryWireNull: {
      ZSmartPtr<ZNull> null;
      ZNull::null(null);
      out = null.get();
      // out is set even though the result is kZResultNotFound, which lets a caller tell a stored
      // null from an absent field.
      return kZResultNotFound;
    }
    // Nested records end here too, because the record does not say which class to create; they are
    // read with decodeNested.
    default:
      return kZResultFail;
  }
}

ZResult ZBinaryDecoder::decodeNested(ZSmartPtr<MDataDecoder>& out, int32_t field,
                                     uint64_t index) {
  const uint8_t* start = nullptr;
  uint64_t n = 0;
  ZResult r = findBytes(field, index, kZBinaryWireNested, &start, &n);
  if (r.failed()) return r;
  ZSmartPtr<ZBinaryDecoder> nested(new ZBinaryDecoder);
  // The nested decoder indexes the slice in the parent's memory, with positions counted from the
  // slice's start. Damage inside it shows up here, and out is then left unchanged.
  r = nested->setData(start, n);
  if (r.failed()) return r;
  out = nested.get();
  return kZResultOK;
}
