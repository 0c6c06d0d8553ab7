#include "foundation/ZString.h"

#include <cstring>
#include <mutex>

Z_CLASS_NAME_DEF(ZString);
Z_CLASS_NAME_DEF(ZMutableString);
Z_CLASS_NAME_DEF(ZMutableStringCFString);

namespace {

// Guards the conversion buffers of every string.
std::recursive_mutex gConversionMutex;

bool decodeUTF8(const unsigned char* p, size_t n, std::u16string& out) {
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      extra = 0, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, c &= 0x07;
    } else {
      return false;
    }
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

bool encodeUTF8(const std::u16string& in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

void ZString::stringWithUTF8String(ZSmartPtr<ZString>& out, const char* text) {
  stringWithCString(out, text, kZStringEncodingUTF8);
}

void ZString::stringWithCString(ZSmartPtr<ZString>& out, const char* text,
                                ZStringEncoding encoding) {
  out = nullptr;
  if (!text) return;
  stringWithBytes(out, text, std::strlen(text), encoding);
}

void ZString::stringWithBytes(ZSmartPtr<ZString>& out, const void* bytes, size_t length,
                              ZStringEncoding encoding) {
  out = nullptr;
  std::u16string units;
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (encoding == kZStringEncodingUTF8 || encoding == kZStringEncodingASCII) {
    if (!decodeUTF8(p, length, units)) return;
    if (encoding == kZStringEncodingASCII)
      for (char16_t u : units)
        if (u > 0x7F) return;
  } else {
    return;
  }
  out = new ZMutableStringCFString(false, std::move(units));
}

void ZString::description(ZSmartPtr<ZString>& out) const { out = const_cast<ZString*>(this); }

std::string ZString::stdString(ZStringEncoding encoding) const {
  const char* text = cString(encoding);
  return text ? std::string(text) : std::string();
}

bool ZString::equalStrings(const ZString* a, const ZString* b) {
  if (a && b) return a->isEqual(b);
  return a == nullptr && b == nullptr;
}

void ZMutableString::create(ZSmartPtr<ZMutableString>& out) {
  out = new ZMutableStringCFString(true);
}

ZMutableStringCFString::ZMutableStringCFString(bool isMutable)
    : m_flags(isMutable ? kMutable : 0) {}

ZMutableStringCFString::ZMutableStringCFString(bool isMutable, std::u16string units)
    : m_units(std::move(units)), m_flags(isMutable ? kMutable : 0) {}

ZMutableStringCFString::~ZMutableStringCFString() { zFreeIfSet(m_conversion); }

void ZMutableStringCFString::createEmpty(ZSmartPtr<ZString>& out) {
  out = new ZMutableStringCFString(false);
}

bool ZMutableStringCFString::isEqual(const ZObject* other) const {
  const auto* s = zCast<ZMutableStringCFString>(other);
  return s && s->m_units == m_units;
}

uint64_t ZMutableStringCFString::hash() const {
  // FNV-1a over the units: equal texts hash equally.
  uint64_t h = 1469598103934665603ull;
  for (char16_t u : m_units) {
    h ^= u;
    h *= 1099511628211ull;
  }
  return h;
}

void ZMutableStringCFString::copy(ZSmartPtr<ZObject>& out) const {
  out = new ZMutableStringCFString(false, m_units);
}

void ZMutableStringCFString::mutableCopy(ZSmartPtr<ZObject>& out) const {
  out = new ZMutableStringCFString(true, m_units);
}

void ZMutableStringCFString::freeConversion() const {
  zFreeIfSet(m_conversion);
  m_conversion = nullptr;
  m_conversionKind = 0;
}

const char16_t* ZMutableStringCFString::characters() const {
  std::lock_guard<std::recursive_mutex> lock(gConversionMutex);
  if (m_conversion && m_conversionKind == kZStringEncodingUTF16LE && !(m_flags & kChanged))
    return static_cast<const char16_t*>(m_conversion);
  freeConversion();
  m_flags &= ~kChanged;
  auto* buffer = static_cast<char16_t*>(zAlloc((m_units.size() + 1) * sizeof(char16_t)));
  if (!m_units.empty()) std::memcpy(buffer, m_units.data(), m_units.size() * sizeof(char16_t));
  buffer[m_units.size()] = 0;
  m_conversion = buffer;
  m_conversionKind = kZStringEncodingUTF16LE;
  return buffer;
}

const char* ZMutableStringCFString::cString(ZStringEncoding encoding) const {
  std::lock_guard<std::recursive_mutex> lock(gConversionMutex);
  if (m_conversion && m_conversionKind == encoding && !(m_flags & kChanged))
    return static_cast<const char*>(m_conversion);
  freeConversion();
  m_flags &= ~kChanged;
  std::string bytes;
  if (encoding == kZStringEncodingUTF8) {
    if (!encodeUTF8(m_units, bytes)) return nullptr;
  } else if (encoding == kZStringEncodingASCII) {
    for (char16_t u : m_units) {
      if (u > 0x7F) return nullptr;
      bytes.push_back(static_cast<char>(u));
    }
  } else {
    return nullptr;
  }
  auto* buffer = static_cast<char*>(zAlloc(bytes.size() + 1));
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = 0;
  m_conversion = buffer;
  m_conversionKind = encoding;
  return buffer;
}

void ZMutableStringCFString::appendCharacters(const char16_t* units, uint64_t count) {
  m_units.append(units, count);
  m_flags |= kChanged;
}

void ZMutableStringCFString::appendString(const ZString* other) {
  if (!other) return;
  for (uint64_t i = 0; i < other->length(); ++i) m_units.push_back(other->characterAtIndex(i));
  m_flags |= kChanged;
}
