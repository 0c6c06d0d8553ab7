#include "foundation/ZPropertyListWriter.h"

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDate.h"
#include "foundation/ZDebug.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZPropertyListWriter);

namespace {

bool isUniqued(const ZObject* o) {
  return zCast<ZString>(o) || zCast<ZNumber>(o) || zCast<ZDate>(o) || zCast<ZData>(o);
}

void putBE(uint8_t* p, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

}  // namespace

size_t ZPropertyListWriter::UniqueHash::operator()(const ZObject* o) const {
  const ZNumber* n = zCast<ZNumber>(o);
  return static_cast<size_t>(o->hash() ^ (n ? static_cast<uint64_t>(n->kind()) << 56 : 0));
}

bool ZPropertyListWriter::UniqueEqual::operator()(const ZObject* a, const ZObject* b) const {
  if (!a->isEqual(b)) return false;
  const ZNumber* na = zCast<ZNumber>(a);
  const ZNumber* nb = zCast<ZNumber>(b);
  if (na || nb) {
    if (!na || !nb || na->kind() != nb->kind()) return false;
    // 0.0 and -0.0 compare equal but are different values.
    if (!na->isFloatingPoint()) return true;
    const double da = na->doubleValue(), db = nb->doubleValue();
    return std::memcmp(&da, &db, sizeof da) == 0;
  }
  // A string equal to data (or any cross-class equality) is never shared.
  return (zCast<ZString>(a) != nullptr) == (zCast<ZString>(b) != nullptr) &&
         (zCast<ZData>(a) != nullptr) == (zCast<ZData>(b) != nullptr);
}

ZPropertyListWriter::ZPropertyListWriter(ZOutputStream* stream) : m_stream(stream) {}

ZPropertyListWriter::ZPropertyListWriter(ZMutableData* destination) {
  if (!destination) return;
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, destination);
  m_stream = stream.get();
}

ZPropertyListWriter::~ZPropertyListWriter() = default;

ZResult ZPropertyListWriter::writeBytes(const void* bytes, uint64_t length) {
  if (length == 0) return kZResultOK;
  ZResult r = m_stream->write(bytes, length);
  if (r.succeeded()) m_written += static_cast<int64_t>(length);
  return r;
}

ZResult ZPropertyListWriter::collect(const ZObject* object, bool share, int32_t depth) {
  // A tree that holds itself would recurse without end.
  if (depth > kZPropertyListMaxDepth) return kZResultFail;
  if (share && isUniqued(object)) {
    auto found = m_unique.find(object);
    if (found != m_unique.end()) {
      m_index[object] = found->second;
      return kZResultOK;
    }
  }
  const uint32_t number = static_cast<uint32_t>(m_objects.size());
  m_objects.emplace_back(const_cast<ZObject*>(object));
  m_index[object] = number;
  if (share && isUniqued(object)) m_unique.emplace(object, number);

  if (const ZDictionary* d = zCast<ZDictionary>(object)) {
    ZDictionaryIterator keys(d, true);
    ZSmartPtr<ZObject> key, value;
    std::vector<ZSmartPtr<ZObject>> values;
    while (keys.nextKeyAndValue(key, value)) {
      ZResult r = collect(key, share, depth + 1);
      if (r.failed()) return r;
      values.push_back(value);
    }
    for (const auto& v : values) {
      ZResult r = collect(v, share, depth + 1);
      if (r.failed()) return r;
    }
  } else if (const ZArray* a = zCast<ZArray>(object)) {
    for (uint64_t i = 0; i < a->count(); ++i) {
      ZResult r = collect(a->objectAtIndexUnretained(i), share, depth + 1);
      if (r.failed()) return r;
    }
  } else if (const ZSet* s = zCast<ZSet>(object)) {
    ZSmartPtr<ZEnumerator> e;
    s->objectEnumerator(e);
    ZSmartPtr<ZObject> member;
    while (e->nextObject(member)) {
      ZResult r = collect(member, share, depth + 1);
      if (r.failed()) return r;
    }
  }
  return kZResultOK;
}

ZResult ZPropertyListWriter::writeInteger(uint64_t value) {
  uint8_t buf[9];
  if (value < 256) {
    buf[0] = 0x10;
    putBE(buf + 1, value, 1);
    return writeBytes(buf, 2);
  }
  if (value < 65536) {
    buf[0] = 0x11;
    putBE(buf + 1, value, 2);
    return writeBytes(buf, 3);
  }
  if (value < (uint64_t{1} << 32)) {
    buf[0] = 0x12;
    putBE(buf + 1, value, 4);
    return writeBytes(buf, 5);
  }
  buf[0] = 0x13;
  putBE(buf + 1, value, 8);
  return writeBytes(buf, 9);
}

ZResult ZPropertyListWriter::writeMarkerWithCount(uint8_t kind, uint64_t count) {
  if (count < 15) {
    const uint8_t marker = static_cast<uint8_t>(kind << 4 | count);
    return writeBytes(&marker, 1);
  }
  const uint8_t marker = static_cast<uint8_t>(kind << 4 | 0x0F);
  ZResult r = writeBytes(&marker, 1);
  return r.failed() ? r : writeInteger(count);
}

ZResult ZPropertyListWriter::writeReference(const ZObject* object) {
  uint8_t buf[8];
  putBE(buf, m_index[object], m_refSize);
  return writeBytes(buf, m_refSize);
}

ZResult ZPropertyListWriter::writeObject(const ZObject* object) {
  m_offsets.append(static_cast<uint32_t>(m_written));
  if (const ZNumber* n = zCast<ZNumber>(object)) {
    uint8_t buf[17] = {};
    switch (n->kind()) {
      case ZNumber::kBool:
        buf[0] = n->boolValue() ? 0x09 : 0x08;
        return writeBytes(buf, 1);
      case ZNumber::kUnsignedLongLong:
        buf[0] = 0x14;
        putBE(buf + 9, n->unsignedLongLongValue(), 8);
        return writeBytes(buf, 17);
      case ZNumber::kFloat: {
        const float f = n->floatValue();
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        buf[0] = 0x22;
        putBE(buf + 1, bits, 4);
        return writeBytes(buf, 5);
      }
      case ZNumber::kDouble: {
        const double d = n->doubleValue();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        buf[0] = 0x23;
        putBE(buf + 1, bits, 8);
        return writeBytes(buf, 9);
      }
      default:
        return writeInteger(static_cast<uint64_t>(n->longLongValue()));
    }
  }
  if (const ZData* data = zCast<ZData>(object)) {
    ZResult r = writeMarkerWithCount(0x4, data->length());
    return r.failed() ? r : writeBytes(data->bytes(), data->length());
  }
  if (const ZDate* date = zCast<ZDate>(object)) {
    const double seconds = date->timeIntervalSinceReferenceDate();
    uint64_t bits;
    std::memcpy(&bits, &seconds, 8);
    uint8_t buf[9] = {0x33};
    putBE(buf + 1, bits, 8);
    return writeBytes(buf, 9);
  }
  if (const ZString* s = zCast<ZString>(object)) {
    const char16_t* u = s->characters();
    const uint64_t n = s->length();
    bool ascii = true;
    for (uint64_t i = 0; i < n && ascii; ++i) ascii = u[i] < 0x80;
    ZResult r = writeMarkerWithCount(ascii ? 0x5 : 0x6, n);
    if (r.failed()) return r;
    if (ascii) {
      std::vector<uint8_t> bytes(u, u + n);
      return writeBytes(bytes.data(), n);
    }
    std::vector<uint8_t> bytes(n * 2);
    for (uint64_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(u[i] >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(u[i]);
    }
    return writeBytes(bytes.data(), bytes.size());
  }
  if (const ZArray* a = zCast<ZArray>(object)) {
    ZResult r = writeMarkerWithCount(0xA, a->count());
    for (uint64_t i = 0; i < a->count() && r.succeeded(); ++i)
      r = writeReference(a->objectAtIndexUnretained(i));
    return r;
  }
  if (const ZSet* set = zCast<ZSet>(object)) {
    ZResult r = writeMarkerWithCount(0xC, set->count());
    ZSmartPtr<ZEnumerator> e;
    set->objectEnumerator(e);
    ZSmartPtr<ZObject> member;
    while (r.succeeded() && e->nextObject(member)) r = writeReference(member);
    return r;
  }
  if (const ZDictionary* d = zCast<ZDictionary>(object)) {
    ZResult r = writeMarkerWithCount(0xD, d->count());
    std::vector<ZSmartPtr<ZObject>> values;
    ZDictionaryIterator keys(d, true);
    ZSmartPtr<ZObject> key, value;
    while (r.succeeded() && keys.nextKeyAndValue(key, value)) {
      r = writeReference(key);
      values.push_back(value);
    }
    for (size_t i = 0; i < values.size() && r.succeeded(); ++i) r = writeReference(values[i]);
    return r;
  }
  debugPrintf("ZPropertyListWriter: unsupported data type %s",
              object ? object->className() : "null");
  return kZResultFail;
}

ZResult ZPropertyListWriter::write(const ZObject* object, bool share) {
  if (!m_stream) return kZResultNotReady;
  m_written = 0;
  m_objects.clear();
  m_unique.clear();
  m_index.clear();
  m_offsets.resize(0);
  ZResult r = writeBytes("bplist00", 8);
  if (r.failed()) return r;
  r = collect(object, share, 0);
  if (r.failed()) return r;

  std::memset(m_trailer, 0, sizeof m_trailer);
  const uint64_t count = m_objects.size();
  putBE(m_trailer + 8, count, 8);
  m_refSize = count < 256 ? 1 : count < 65537 ? 2 : count >= (uint64_t{1} << 32) ? 8 : 4;
  m_trailer[7] = static_cast<uint8_t>(m_refSize);
  for (const auto& o : m_objects) {
    r = writeObject(o);
    if (r.failed()) return r;
  }
  const uint64_t table = static_cast<uint64_t>(m_written);
  putBE(m_trailer + 24, table, 8);
  const uint32_t offsetSize = table < 256 ? 1 : table < 65537 ? 2 : 4;
  m_trailer[6] = static_cast<uint8_t>(offsetSize);
  for (uint32_t offset : m_offsets) {
    uint8_t buf[4];
    putBE(buf, offset, offsetSize);
    r = writeBytes(buf, offsetSize);
    if (r.failed()) return r;
  }
  return writeBytes(m_trailer, sizeof m_trailer);
}
