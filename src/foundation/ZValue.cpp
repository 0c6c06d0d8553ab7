/*
 * Boxes a fixed-size record as two byte stores: the raw bytes, and the encoding text that names
 * their type. The static makers fill both, the getters copy the leading bytes back out, and
 * description uses the text to choose a getter and a print format. Equality compares both stores,
 * while the hash uses the bytes alone. Sizing an encoding is separate: a recursive parser walks
 * the text, and the makers don't check its answer against the byte count.
 */
#include "foundation/ZValue.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZValue);

namespace {

constexpr const char kPointerEncoding[] = "^v";

// Nesting deeper than this is refused rather than risking the stack.
constexpr int kMaxEncodingDepth = 64;

// Reads one type at p (before end); answers its size or -1, and moves p.
int64_t parseType(const char*& p, const char* end, int depth) {
  // The outermost type has depth 0 and each pointer or struct level adds one, so depth 65 is the
  // first refused. The end test also makes a lone "^" fail.
  if (p >= end || depth > kMaxEncodingDepth) return -1;
  char c = *p++;
  switch (c) {
    case 'c': case 'C': case 'B': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    case 'l': case 'L': case 'q': case 'Q': case 'd': case '*': return 8;
    case 'v': return 0;
    // The pointee is parsed to check it and to move p past it, but its size is dropped: "^{A=i}"
    // gives 8, not 4.
    case '^': return parseType(p, end, depth + 1) < 0 ? -1 : 8;
    case '{': {
      if (p >= end || !(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return -1;
      while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
      if (p >= end || *p != '=') return -1;
      ++p;
      // Member sizes are added without alignment padding, so "{A=ci}" gives 1 + 4 = 5. An empty
      // member list gives 0.
      int64_t total = 0;
      while (true) {
        if (p >= end) return -1;
        if (*p == '}') {
          ++p;
          return total;
        }
        int64_t member = parseType(p, end, depth + 1);
        if (member < 0) return -1;
        total += member;
      }
    }
    default: return -1;
  }
}

}  // namespace

ZValue::ZValue(const void* bytes, size_t count, const char* encoding) {
  m_bytes.appendBytes(bytes, count);
  // The + 1 stores the terminating zero, which typeEncoding needs to hand the store out as a C
  // string. The encoding must not be null, since strlen reads it.
  m_encoding.appendBytes(encoding, std::strlen(encoding) + 1);
}

ZValue::ZValue(const ZByteStorage& bytes, const ZByteStorage& encoding)
    : m_bytes(bytes), m_encoding(encoding) {}

void ZValue::valueWithBytes(ZSmartPtr<ZValue>& out, const void* bytes, size_t count,
                            const char* encoding) {
  out = new ZValue(bytes, count, encoding);
}

void ZValue::valueWithPointer(ZSmartPtr<ZValue>& out, const void* pointer) {
  // Boxes the address itself; what it points to is neither read nor copied.
  out = new ZValue(&pointer, sizeof pointer, kPointerEncoding);
}

void ZValue::valueWithRange(ZSmartPtr<ZValue>& out, const ZRange& range) {
  out = new ZValue(&range, sizeof range, ZRange::typeEncoding());
}

void ZValue::valueWithPoint(ZSmartPtr<ZValue>& out, const ZPoint& point) {
  out = new ZValue(&point, sizeof point, ZPoint::typeEncoding());
}

void ZValue::valueWithSize(ZSmartPtr<ZValue>& out, const ZSize& size) {
  out = new ZValue(&size, sizeof size, ZSize::typeEncoding());
}

void ZValue::valueWithRect(ZSmartPtr<ZValue>& out, const ZRect& rect) {
  out = new ZValue(&rect, sizeof rect, ZRect::typeEncoding());
}

void ZValue::valueWithIntPoint(ZSmartPtr<ZValue>& out, const ZIntPoint& point) {
  out = new ZValue(&point, sizeof point, ZIntPoint::typeEncoding());
}

void ZValue::valueWithIntSize(ZSmartPtr<ZValue>& out, const ZIntSize& size) {
  out = new ZValue(&size, sizeof size, ZIntSize::typeEncoding());
}

void ZValue::valueWithIntRect(ZSmartPtr<ZValue>& out, const ZIntRect& rect) {
  out = new ZValue(&rect, sizeof rect, ZIntRect::typeEncoding());
}

template <class T>
T ZValue::read() const {
  // Copying the smaller of the two sizes into a zeroed T keeps the copy inside both buffers. Four
  // stored bytes read as a ZIntPoint fill part of x and leave the rest zero; surplus stored bytes
  // are ignored.
  T value{};
  std::memcpy(&value, m_bytes.bytes, std::min<uint64_t>(sizeof value, m_bytes.length));
  return value;
}

void* ZValue::pointerValue() const { return read<void*>(); }
ZRange ZValue::rangeValue() const { return read<ZRange>(); }
ZPoint ZValue::pointValue() const { return read<ZPoint>(); }
ZSize ZValue::sizeValue() const { return read<ZSize>(); }
ZRect ZValue::rectValue() const { return read<ZRect>(); }
ZIntPoint ZValue::intPointValue() const { return read<ZIntPoint>(); }
ZIntSize ZValue::intSizeValue() const { return read<ZIntSize>(); }
ZIntRect ZValue::intRectValue() const { return read<ZIntRect>(); }

const char* ZValue::typeEncoding() const {
  return reinterpret_cast<const char*>(m_encoding.bytes);
}

void ZValue::getValue(void* buffer) const {
  if (m_bytes.length) std::memcpy(buffer, m_bytes.bytes, m_bytes.length);
}

int64_t ZValue::sizeOfEncoding(const char* encoding) {
  if (!encoding) return -1;
  const char* p = encoding;
  const char* end = encoding + std::strlen(encoding);
  int64_t size = parseType(p, end, 0);
  // The parser must stop exactly at the end: for "ii" it takes one i and leaves the other, so the
  // answer is -1.
  return (size < 0 || p != end) ? -1 : size;
}

bool ZValue::isEqual(const ZObject* other) const {
  const auto* value = zCast<ZValue>(other);
  if (!value) return false;
  if (value == this) return true;
  // Lengths are compared first so that memcmp stays inside both stores. The comparison is bitwise,
  // so points holding 0.0 and -0.0 are unequal.
  return m_bytes.length == value->m_bytes.length &&
         (m_bytes.length == 0 ||
          std::memcmp(m_bytes.bytes, value->m_bytes.bytes, m_bytes.length) == 0) &&
         m_encoding.length == value->m_encoding.length &&
         std::memcmp(m_encoding.bytes, value->m_encoding.bytes, m_encoding.length) == 0;
}

uint64_t ZValue::hash() const {
  uint64_t n = m_bytes.length;
  if (n == 0) return 0;
  // Short values are packed with the first byte lowest, so bytes 01 08 0F give 0x0F0801 on any
  // byte order.
  if (n < 8) {
    uint64_t h = 0;
    for (uint64_t i = 0; i < n; ++i) h |= static_cast<uint64_t>(m_bytes.bytes[i]) << (8 * i);
    return h;
  }
  // At most 16 words (128 bytes) are mixed, and a tail shorter than 8 bytes is skipped: 17 bytes
  // give two words, then the XOR with 17. Values that differ only in skipped bytes collide, and
  // isEqual tells them apart.
  uint64_t words = std::min<uint64_t>(n / 8, 16);
  uint64_t h = 0;
  for (uint64_t i = 0; i < words; ++i) {
    uint64_t word;
    std::memcpy(&word, m_bytes.bytes + 8 * i, 8);
    h ^= word;
  }
  return h ^ n;
}

void ZValue::description(ZSmartPtr<ZString>& out) const {
  const char* encoding = typeEncoding();
  // The choice rests on the text alone, so a value from valueWithBytes that carries the range
  // encoding also prints as a ZRange.
  auto is = [&](const char* name) { return std::strcmp(encoding, name) == 0; };
  // Keeps the low 32 bits to match %d, so 0x100000007 prints as 7.
  auto low = [](int64_t v) { return static_cast<int32_t>(v); };
  if (is(ZRange::typeEncoding())) {
    ZRange r = rangeValue();
    ZString::stringWithCFormat(out, "<ZValue: ZRange %d.%d>", low(r.location), low(r.length));
  } else if (is(ZPoint::typeEncoding())) {
    ZPoint p = pointValue();
    ZString::stringWithCFormat(out, "<ZValue: ZPoint %f.%f>", p.x, p.y);
  } else if (is(ZSize::typeEncoding())) {
    ZSize s = sizeValue();
    ZString::stringWithCFormat(out, "<ZValue: ZSize %f.%f>", s.width, s.height);
  } else if (is(ZRect::typeEncoding())) {
    ZRect r = rectValue();
    ZString::stringWithCFormat(out, "<ZValue: ZRect %f.%f %f.%f>", r.origin.x, r.origin.y,
                               r.size.width, r.size.height);
  } else if (is(ZIntPoint::typeEncoding())) {
    ZIntPoint p = intPointValue();
    ZString::stringWithCFormat(out, "<ZValue: ZIntPoint %d.%d>", low(p.x), low(p.y));
  } else if (is(ZIntSize::typeEncoding())) {
    ZIntSize s = intSizeValue();
    ZString::stringWithCFormat(out, "<ZValue: ZIntSize %d.%d>", low(s.width), low(s.height));
  } else if (is(ZIntRect::typeEncoding())) {
    ZIntRect r = intRectValue();
    ZString::stringWithCFormat(out, "<ZValue: ZIntRect %d.%d %d.%d>", low(r.origin.x),
                               low(r.origin.y), low(r.size.width), low(r.size.height));
  } else if (is(kPointerEncoding)) {
    // Pads to at least eight hex digits; longer addresses print in full. Other pointer encodings,
    // such as "^{A=i}", take the general form below.
    ZString::stringWithCFormat(
        out, "<ZValue: ptr 0x%08llx>",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointerValue())));
  } else {
    ZString::stringWithCFormat(out, "<ZValue: type %s size %d>", encoding,
                               low(static_cast<int64_t>(m_bytes.length)));
  }
}

void ZValue::copy(ZSmartPtr<ZObject>& out) const { out = new ZValue(m_bytes, m_encoding); }
