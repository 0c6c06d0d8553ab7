/*
 * Builds XML markup as UTF-16 text in m_output, the string that the write methods append to, and
 * turns it into bytes on request. startElement and writeText check their input before the first
 * append and pass values through appendEscaped; endElement and writeRaw append what they are
 * given. No record of open elements is kept, so the caller must write the declaration first and
 * pair the tags itself. The encoding affects just the name in the declaration and the bytes that
 * data gets from encodedData.
 */
#include "foundation/services/ZXMLEmitter.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"

Z_CLASS_NAME_DEF(ZXMLEmitter);

ZXMLEmitter::ZXMLEmitter(ZStringEncoding encoding) : m_encoding(encoding) {
  ZMutableString::create(m_output);
}

const char* ZXMLEmitter::encodingName(ZStringEncoding encoding) {
  switch (encoding) {
    case kZStringEncodingASCII:
      return "iso-8859-1";
    case kZStringEncodingUTF16BE:
    case kZStringEncodingUTF16LE:
      return "utf-16";
    case kZStringEncodingUTF32BE:
    case kZStringEncodingUTF32LE:
      return "utf-32";
    default:
      return "utf-8";
  }
}

// Stops at the first UTF-16 unit that is not allowed. Null counts as valid, as does an empty
// string, so a missing text or attribute value is no error.
bool ZXMLEmitter::isValidXMLText(const ZString* text) {
  if (!text) return true;
  const char16_t* u = text->characters();
  const uint64_t n = text->length();
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    if (c < 0x20) {
      if (c != 0x9 && c != 0xA && c != 0xD) return false;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      // The bounds test comes first, so a high surrogate at the very end is refused without
      // reading past the text.
      if (i + 1 >= n || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      // Steps over the low half, which the next pass would otherwise refuse as unpaired.
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

// The Name production of XML 1.0, fifth edition.
bool ZXMLEmitter::isValidXMLName(const ZString* name) {
  if (!name || name->length() == 0) return false;
  const char16_t* u = name->characters();
  const uint64_t n = name->length();
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t c = u[i];
    const uint64_t first = i;
    // Joins a surrogate pair for the range tests: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired half keeps its own value, which lies in none of the ranges
    // below, so the name is refused.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    const bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') ||
                       (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
                       (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
                       (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
                       (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
                       (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
                       (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
                       (c >= 0x10000 && c <= 0xEFFFF);
    if (start) continue;
    const bool inner = c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
                       (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
    // The inner characters may stand anywhere but first: "a1" passes, "1a" does not.
    if (!inner || first == 0) return false;
  }
  return true;
}

void ZXMLEmitter::writeDeclaration() {
  m_output->appendUTF8String("<?xml version=\"1.0\" encoding=\"");
  m_output->appendUTF8String(encodingName(m_encoding));
  m_output->appendUTF8String("\"?>\n");
}

// Copies each run of plain characters in one append; start marks the first unit not yet written.
// For "a<b&c" the '<' at 1 flushes "a" and sets start to 2, the '&' at 3 flushes "b" and sets it
// to 4, and the append after the loop writes "c". Forbidden characters are not looked for here, so
// callers check first.
void ZXMLEmitter::appendEscaped(const ZString* text, bool attribute) {
  if (!text) return;
  const char16_t* u = text->characters();
  const uint64_t n = text->length();
  uint64_t start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char* entity = nullptr;
    switch (u[i]) {
      case u'&': entity = "&amp;"; break;
      case u'<': entity = "&lt;"; break;
      case u'>': entity = "&gt;"; break;
      // Quotes matter only inside a quoted attribute value.
      case u'"':
        if (!attribute) continue;
        entity = "&quot;";
        break;
      case u'\'':
        if (!attribute) continue;
        entity = "&apos;";
        break;
      // A reader turns a bare carriage return into a line feed.
      case u'\r': entity = "&#13;"; break;
      // In an attribute value a reader turns both into spaces.
      case u'\n':
        if (!attribute) continue;
        entity = "&#10;";
        break;
      case u'\t':
        if (!attribute) continue;
        entity = "&#9;";
        break;
      default: continue;
    }
    m_output->appendCharacters(u + start, i - start);
    m_output->appendUTF8String(entity);
    start = i + 1;
  }
  m_output->appendCharacters(u + start, n - start);
}

ZResult ZXMLEmitter::startElement(const ZString* name, const ZDictionary* attributes,
                                  bool empty) {
  ZSmartPtr<ZMutableArray> keys;
  if (attributes) attributes->allKeys(keys);
  const uint64_t count = keys ? keys->count() : 0;
  if (!isValidXMLName(name)) return kZResultInvalidArguments;
  // A full pass of checks before the first append keeps m_output unchanged on failure, even if
  // only the last attribute is bad. A key that zCast turns into null fails as a name; a null value
  // passes and comes out as key=''.
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZString> value;
    attributes->stringForKey(value, keys->objectAtIndexUnretained(i));
    const ZString* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    if (!isValidXMLName(key) || !isValidXMLText(value))
      return kZResultInvalidArguments;
  }
  m_output->appendCharacter(u'<');
  m_output->appendString(name);
  for (uint64_t i = 0; i < count; ++i) {
    ZObject* key = keys->objectAtIndexUnretained(i);
    ZSmartPtr<ZString> value;
    attributes->stringForKey(value, key);
    m_output->appendCharacter(u' ');
    m_output->appendString(zCast<ZString>(key));
    // The delimiter is a single quote, so apostrophes in the value have to be escaped, which
    // appendEscaped does when attribute is true.
    m_output->appendUTF8String("='");
    appendEscaped(value, true);
    m_output->appendCharacter(u'\'');
  }
  if (empty) m_output->appendCharacter(u'/');
  m_output->appendCharacter(u'>');
  return kZResultOK;
}

void ZXMLEmitter::endElement(const ZString* name) {
  m_output->appendUTF8String("</");
  m_output->appendString(name);
  m_output->appendCharacter(u'>');
}

ZResult ZXMLEmitter::writeText(const ZString* text) {
  if (!isValidXMLText(text)) return kZResultInvalidArguments;
  appendEscaped(text, false);
  return kZResultOK;
}

// For markup that is already complete, such as a child's string in ZXMLNode::writeElement;
// escaping it would turn its tags into text.
void ZXMLEmitter::writeRaw(const ZString* text) {
  if (text) m_output->appendString(text);
}

// Hands out a copy, so m_output stays the emitter's own and writing can go on afterwards.
void ZXMLEmitter::string(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZObject> copy;
  m_output->copy(copy);
  out = zCast<ZString>(copy.get());
}

void ZXMLEmitter::data(ZSmartPtr<ZData>& out) const { encodedData(out, m_output, m_encoding); }

void ZXMLEmitter::encodedData(ZSmartPtr<ZData>& out, const ZString* text,
                              ZStringEncoding encoding) {
  out = nullptr;
  if (!text) return;
  const bool utf16 = encoding == kZStringEncodingUTF16BE || encoding == kZStringEncodingUTF16LE;
  const bool utf32 = encoding == kZStringEncodingUTF32BE || encoding == kZStringEncodingUTF32LE;
  if (!utf16 && !utf32) {
    // Not through cString: the byte-order-marked UTF-16 of the Unicode
    // encoding holds zero bytes.
    text->dataUsingEncoding(out, encoding);
    return;
  }
  const bool big = encoding == kZStringEncodingUTF16BE || encoding == kZStringEncodingUTF32BE;
  const char16_t* u = text->characters();
  const uint64_t n = text->length();
  std::string bytes;
  auto put = [&](uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // Big-endian puts the highest byte first: 0xD83D at width 2 is shifted by 8, then 0, giving
      // D8 3D. Little-endian shifts by 0, then 8, giving 3D D8.
      const int shift = big ? 8 * (width - 1 - i) : 8 * i;
      bytes.push_back(static_cast<char>(value >> shift));
    }
  };
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t c = u[i];
    if (utf16) {
      put(c, 2);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    put(c, 4);
  }
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
}
