/*
 * Turns a tree of objects into one binary property list in passes over shared member state. After
 * the header, collect flattens the tree into m_objects, a container ahead of its contents, and an
 * index there is the object's number in the file. A walk back from the end groups equal objects
 * through equalClass and numbers the groups. writeObject then emits the objects in index order,
 * noting their offsets, and the offset table and trailer close the list. The order is fixed:
 * references need the final numbers and the reference size, and the table needs the offsets.
 */
#include "foundation/ZPropertyListWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// int, long long and unsigned int of one value are written alike and read
// back alike; every other kind has a form of its own.
int32_t writtenForm(const ZNumber* n) {
  const int32_t kind = n->kind();
  return kind == ZNumber::kLongLong || kind == ZNumber::kUnsignedInt ? ZNumber::kInt : kind;
}

// Marks a class in m_classNumbers whose object number is not settled yet.
constexpr uint32_t kNoNumber = std::numeric_limits<uint32_t>::max();

// Leading word of a container's class key; the classes of its contents
// follow.
enum : uint64_t { kKeyArray = 1, kKeySet, kKeyDictionary, kKeyOther };

// Stores the low size bytes of value, highest first, and drops whatever lies above them, so the
// caller must pick a size that fits: 300 in 2 bytes gives 01 2C.
void putBE(uint8_t* p, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

}  // namespace

// Must agree with UniqueEqual: the three integer kinds that are written alike get the same form
// here, so an int 5 and a long long 5 still land together. Other forms change the top byte.
size_t ZPropertyListWriter::UniqueHash::operator()(const ZObject* o) const {
  const ZNumber* n = zCast<ZNumber>(o);
  return static_cast<size_t>(o->hash() ^ (n ? static_cast<uint64_t>(writtenForm(n)) << 56 : 0));
}

bool ZPropertyListWriter::UniqueEqual::operator()(const ZObject* a, const ZObject* b) const {
  // isEqual is the first gate; the tests below can only split what it calls equal, such as 0.5f
  // and 0.5.
  if (!a->isEqual(b)) return false;
  const ZNumber* na = zCast<ZNumber>(a);
  const ZNumber* nb = zCast<ZNumber>(b);
  if (na || nb) {
    if (!na || !nb || writtenForm(na) != writtenForm(nb)) return false;
    // 0.0 and -0.0 compare equal but are different values.
    if (!na->isFloatingPoint()) return true;
    // The forms match by now, so comparing the bits as doubles is enough to tell the sign of a
    // zero.
    const double da = na->doubleValue(), db = nb->doubleValue();
    return std::memcmp(&da, &db, sizeof da) == 0;
  }
  // A string equal to data (or any cross-class equality) is never shared.
  return (zCast<ZString>(a) != nullptr) == (zCast<ZString>(b) != nullptr) &&
         (zCast<ZData>(a) != nullptr) == (zCast<ZData>(b) != nullptr);
}

size_t ZPropertyListWriter::KeyHash::operator()(const std::vector<uint64_t>& key) const {
  // Mixed word by word: the containers' own hashes combine their members
  // with xor, so [0, 1] and [2, 3] would all collide.
  uint64_t h = key.size();
  for (uint64_t word : key) {
    // Multiplying carries differences towards the high bits, and the shift below brings them back
    // down to the low ones. Because h feeds into the next step, the order of the words counts as
    // well.
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

ZPropertyListWriter::ZPropertyListWriter(ZOutputStream* stream) : m_stream(stream) {}

ZPropertyListWriter::ZPropertyListWriter(ZMutableData* destination) {
  // Without a destination m_stream stays null, and write answers kZResultNotReady.
  if (!destination) return;
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, destination);
  m_stream = stream.get();
}

ZPropertyListWriter::~ZPropertyListWriter() = default;

ZResult ZPropertyListWriter::writeBytes(const void* bytes, uint64_t length) {
  // An empty string or data object ends up here with length 0; the stream is not called for it, as
  // a stream may treat an empty write as a failure.
  if (length == 0) return kZResultOK;
  ZResult r = m_stream->write(bytes, length);
  // m_written supplies the object offsets and the table position, so all output has to pass
  // through this method.
  if (r.succeeded()) m_written += static_cast<int64_t>(length);
  return r;
}

// Appends the object and then its contents to m_objects, depth first. The top object has depth 0
// and so gets number 0; depth 512 is still accepted, 513 fails.
ZResult ZPropertyListWriter::collect(const ZObject* object, bool share, int32_t depth) {
  // A tree that holds itself would recurse without end.
  if (depth > kZPropertyListMaxDepth) return kZResultFail;
  if (isUniqued(object)) {
    // equalClass is called for its side effect of recording the leaf. If the number of classes has
    // not grown, an equal leaf was already recorded. Without share the leaf is recorded too but
    // still appended, so two "x" are both written and both references name the second.
    const size_t classes = m_classNumbers.size();
    equalClass(object);
    // An equal object came before and stands for this one.
    if (share && m_classNumbers.size() == classes) return kZResultOK;
  }
  m_objects.emplace_back(const_cast<ZObject*>(object));

  if (const ZDictionary* d = zCast<ZDictionary>(object)) {
    ZDictionaryIterator keys(d, true);
    ZSmartPtr<ZObject> key, value;
    // Values wait until all keys are collected, which places the keys ahead of the values in the
    // file. The smart pointers hold them while the iterator moves on.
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

// The class of objects equal to this one. A container's contents must have
// theirs already, or this recurses through them.
uint32_t ZPropertyListWriter::equalClass(const ZObject* object) {
  // Looked up by address first, so an object met again costs no new key and no walk over its
  // contents.
  auto known = m_known.find(object);
  if (known != m_known.end()) return known->second.equalClass;
  // Read before the contents are looked up below, so it is right only if they are all classed
  // already. A content classed for the first time during those calls would take this same number.
  // write ensures this by going through m_objects backwards.
  const uint32_t next = static_cast<uint32_t>(m_classNumbers.size());
  bool added;
  uint32_t found;
  if (isUniqued(object)) {
    const auto inserted = m_leafClasses.try_emplace(object, next);
    added = inserted.second;
    found = inserted.first->second;
  } else {
    std::vector<uint64_t> key;
    if (const ZArray* a = zCast<ZArray>(object)) {
      key.reserve(1 + a->count());
      key.push_back(kKeyArray);
      for (uint64_t i = 0; i < a->count(); ++i)
        key.push_back(equalClass(a->objectAtIndexUnretained(i)));
    } else if (const ZSet* set = zCast<ZSet>(object)) {
      key.push_back(kKeySet);
      ZSmartPtr<ZEnumerator> e;
      set->objectEnumerator(e);
      ZSmartPtr<ZObject> member;
      while (e->nextObject(member)) key.push_back(equalClass(member));
      // Equal sets may enumerate their members in different orders, so the classes are sorted; the
      // kind word stays in front.
      std::sort(key.begin() + 1, key.end());
    } else if (const ZDictionary* d = zCast<ZDictionary>(object)) {
      key.push_back(kKeyDictionary);
      ZDictionaryIterator keys(d, true);
      ZSmartPtr<ZObject> k, value;
      while (keys.nextKeyAndValue(k, value))
        key.push_back(uint64_t{equalClass(k)} << 32 | equalClass(value));
      // A key and its value share one word, so sorting cannot separate them: key class 3 with
      // value class 5 becomes 0x0000000300000005.
      std::sort(key.begin() + 1, key.end());
    } else {
      // Never written: the write fails when it comes to the object.
      key = {kKeyOther, reinterpret_cast<uintptr_t>(object)};
    }
    const auto inserted = m_containerClasses.try_emplace(std::move(key), next);
    added = inserted.second;
    found = inserted.first->second;
  }
  // Class numbers are indexes into m_classNumbers, so a new class must add exactly one entry.
  if (added) m_classNumbers.push_back(kNoNumber);
  // Holding the object keeps its address from being reused while m_known and m_leafClasses refer
  // to it by pointer.
  m_known.emplace(object, Known{ZSmartPtr<ZObject>(const_cast<ZObject*>(object)), found});
  return found;
}

// Serves both number objects and long counts, in the shortest of four widths. A negative number
// arrives as a huge unsigned value and takes the 8-byte form: -1 becomes 13 and eight FF bytes.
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

// The low four bits of the marker hold counts up to 14; the value 15 there says that an integer
// object with the count follows. An array of 15 starts AF 10 0F.
ZResult ZPropertyListWriter::writeMarkerWithCount(uint8_t kind, uint64_t count) {
  if (count < 15) {
    const uint8_t marker = static_cast<uint8_t>(kind << 4 | count);
    return writeBytes(&marker, 1);
  }
  const uint8_t marker = static_cast<uint8_t>(kind << 4 | 0x0F);
  ZResult r = writeBytes(&marker, 1);
  return r.failed() ? r : writeInteger(count);
}

// Names the last object equal to this one, which need not be the object itself. Valid only once
// write has numbered the classes and set m_refSize.
ZResult ZPropertyListWriter::writeReference(const ZObject* object) {
  uint8_t buf[8];
  putBE(buf, m_classNumbers[equalClass(object)], m_refSize);
  return writeBytes(buf, m_refSize);
}

ZResult ZPropertyListWriter::writeObject(const ZObject* object) {
  // Noted before the first byte goes out, once per object, so entry i of the offset table belongs
  // to object i.
  m_offsets.append(static_cast<uint32_t>(m_written));
  if (const ZNumber* n = zCast<ZNumber>(object)) {
    // The zeros fill the upper eight bytes of the 16-byte integer below.
    uint8_t buf[17] = {};
    switch (n->kind()) {
      case ZNumber::kBool:
        buf[0] = n->boolValue() ? 0x09 : 0x08;
        return writeBytes(buf, 1);
      // Takes the 16-byte form even for small values. In eight bytes the largest unsigned 64-bit
      // number would have the same bytes as -1.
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
    // One unit of 0x80 or above switches the whole string to two bytes per unit.
    for (uint64_t i = 0; i < n && ascii; ++i) ascii = u[i] < 0x80;
    ZResult r = writeMarkerWithCount(ascii ? 0x5 : 0x6, n);
    if (r.failed()) return r;
    if (ascii) {
      std::vector<uint8_t> bytes(u, u + n);
      return writeBytes(bytes.data(), n);
    }
    // The count in the marker is in 16-bit units, not bytes: a string of E9, 't', E9 is 63 00 E9
    // 00 74 00 E9.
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
    // The count is of entries, and twice as many references follow: all keys, then the values in
    // the same order.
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

// Can be called again on the same writer: the state of the previous list is dropped first. On
// failure, the bytes already sent stay in the stream.
ZResult ZPropertyListWriter::write(const ZObject* object, bool share) {
  if (!m_stream) return kZResultNotReady;
  // Offsets count from the start of this list, not from the start of the data it may be appended
  // to.
  m_written = 0;
  m_objects.clear();
  m_leafClasses.clear();
  m_containerClasses.clear();
  m_known.clear();
  m_classNumbers.clear();
  m_offsets.resize(0);
  ZResult r = writeBytes("bplist00", 8);
  if (r.failed()) return r;
  r = collect(object, share, 0);
  if (r.failed()) return r;
  // From the end, so that contents are classed before their container, and
  // the last object of each class is the one its references name.
  for (size_t i = m_objects.size(); i-- > 0;) {
    // For [["x"], ["x"]] the objects are 0 the outer array, 1 an inner one, 2 "x" and 3 the other
    // inner one. Object 3 is met first and numbers the class, object 1 finds it taken, and both
    // outer references say 3. equalClass may grow the vector, but it returns before the element is
    // looked up.
    uint32_t& number = m_classNumbers[equalClass(m_objects[i])];
    if (number == kNoNumber) number = static_cast<uint32_t>(i);
  }

  // Bytes 16 to 23 hold the top object's number and stay zero, since collect appends the top
  // object first.
  std::memset(m_trailer, 0, sizeof m_trailer);
  const uint64_t count = m_objects.size();
  putBE(m_trailer + 8, count, 8);
  // The largest reference is count - 1, so 65536 objects still fit 2 bytes and 65537 need 4. This
  // must be settled before the first writeObject.
  m_refSize = count < 256 ? 1 : count < 65537 ? 2 : count >= (uint64_t{1} << 32) ? 8 : 4;
  m_trailer[7] = static_cast<uint8_t>(m_refSize);
  for (const auto& o : m_objects) {
    r = writeObject(o);
    if (r.failed()) return r;
  }
  const uint64_t table = static_cast<uint64_t>(m_written);
  putBE(m_trailer + 24, table, 8);
  // An object takes at least one byte, so the last offset lies below the table's position: a table
  // at 65536 still gets 2-byte offsets.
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
