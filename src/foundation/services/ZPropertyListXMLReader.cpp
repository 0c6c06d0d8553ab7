/*
 * Builds the object tree on one stack. An opening tag pushes an empty container, a text buffer or
 * a boolean; character events append to the buffer on top; a closing tag pops the finished value
 * and hands it to whatever lies beneath. A key stays on the stack above its dictionary until its
 * value closes, so what lies under a value decides where it goes. Numbers, dates and data are
 * gathered as text first and swapped for the converted object. The result is set when the stack
 * runs empty, and a parse error clears it.
 */
#include "foundation/services/ZPropertyListXMLReader.h"

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"

Z_CLASS_NAME_DEF(ZPropertyListXMLReader);

namespace {

// Lengths are compared first, so a longer name that merely starts with the literal does not match.
// Each char is widened to one UTF-16 unit, which suits ASCII literals only.
bool nameIs(const ZString* name, const char* literal) {
  const uint64_t n = std::strlen(literal);
  if (name->length() != n) return false;
  const char16_t* u = name->characters();
  for (uint64_t i = 0; i < n; ++i)
    if (u[i] != static_cast<char16_t>(literal[i])) return false;
  return true;
}

// Reads "YYYY-MM-DDTHH:MM:SSZ" by cutting at the separators in order.
bool parseDate(const ZString* text, int32_t parts[6]) {
  static const char16_t kSeparators[6] = {u'-', u'-', u'T', u':', u':', u'Z'};
  const char16_t* u = text->characters();
  const uint64_t n = text->length();
  uint64_t pos = 0;
  // For "2020-01-02T03:04:05Z" the cuts give 2020, 1, 2, 3, 4 and 5.
  for (int i = 0; i < 6; ++i) {
    uint64_t end = pos;
    while (end < n && u[end] != kSeparators[i]) ++end;
    // A missing separator fails the whole date, the closing Z included. Parts read before a
    // failure stay written, so callers must not use them.
    if (end >= n) return false;
    ZSmartPtr<ZString> piece;
    text->substringWithRange(piece, pos, end - pos);
    if (piece->getInt(&parts[i], 10).failed()) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

// The handlers use the stack without a null check, so it has to exist before the first event.
ZPropertyListXMLReader::ZPropertyListXMLReader() { ZMutableArray::create(m_stack); }
ZPropertyListXMLReader::~ZPropertyListXMLReader() = default;

void ZPropertyListXMLReader::push(ZObject* object) { m_stack->addObject(object); }

void ZPropertyListXMLReader::didStartElement(const ZString* name, const ZDictionary*) {
  if (nameIs(name, "dict")) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    push(d);
  } else if (nameIs(name, "key") || nameIs(name, "string") || nameIs(name, "date") ||
             nameIs(name, "integer") || nameIs(name, "real") || nameIs(name, "data")) {
    ZSmartPtr<ZMutableString> s;
    ZMutableString::create(s);
    push(s);
    m_collecting = true;
  } else if (nameIs(name, "array")) {
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::create(a);
    push(a);
  } else if (nameIs(name, "true") || nameIs(name, "false")) {
    ZSmartPtr<ZNumber> b;
    ZNumber::numberWithBool(b, nameIs(name, "true"));
    push(b);
    m_collecting = true;
  }
}

void ZPropertyListXMLReader::foundCharacters(const ZString* text) {
  // Collecting is off between elements because a pending key is itself a mutable string on top of
  // the stack: the indentation after its closing tag would otherwise be appended to it.
  if (!m_collecting || m_stack->count() == 0) return;
  ZObject* top = m_stack->objectAtIndexUnretained(m_stack->count() - 1);
  // The cast fails for a boolean, so text inside that element is ignored although collecting is
  // on.
  if (ZMutableString* s = zCast<ZMutableString>(top)) s->appendString(text);
}

// With dictionary, key, value on the stack, the value is popped, then the key, and the pair is
// stored in the dictionary, which stays on top for the next entry.
void ZPropertyListXMLReader::finishTop() {
  if (m_stack->count() == 0) return;
  ZSmartPtr<ZObject> value;
  m_stack->lastObject(value);
  m_stack->removeLastObject();
  if (m_stack->count() == 0) {
    m_result = value;
    return;
  }
  ZObject* top = m_stack->objectAtIndexUnretained(m_stack->count() - 1);
  if (ZMutableArray* array = zCast<ZMutableArray>(top)) {
    array->addObject(value);
  } else if (zCast<ZString>(top)) {
    ZSmartPtr<ZObject> key;
    m_stack->lastObject(key);
    m_stack->removeLastObject();
    // A key with no container beneath is dropped together with its value, and no result is set.
    if (m_stack->count() == 0) return;
    if (ZMutableDictionary* dict =
            zCast<ZMutableDictionary>(m_stack->objectAtIndexUnretained(m_stack->count() - 1)))
      dict->setObjectForKey(value, key);
  }
}

void ZPropertyListXMLReader::convert(ZSmartPtr<ZObject>& out, const char* element,
                                     ZString* text) const {
  ZSmartPtr<ZString> trimmed;
  text->stringByTrimmingWhitespace(trimmed);
  // "12" becomes an int, "4294967296" a long long and "18446744073709551615" an unsigned long
  // long; text that fits none of them, such as "abc", becomes the int 0.
  if (!std::strcmp(element, "integer")) {
    // Integers as wide as the writer writes them: signed, then unsigned.
    ZSmartPtr<ZNumber> n;
    int32_t i32;
    int64_t i64;
    uint64_t u64;
    if (trimmed->getInt(&i32, 10).succeeded())
      ZNumber::numberWithInt(n, i32);
    else if (trimmed->getLongLong(&i64, 10).succeeded())
      ZNumber::numberWithLongLong(n, i64);
    else if (trimmed->length() && trimmed->characterAtIndex(0) != u'-' &&
             trimmed->getUnsignedLongLong(&u64, 10).succeeded())
      n = new ZNumber(u64);
    else
      ZNumber::numberWithInt(n, 0);
    out = n.get();
  } else if (!std::strcmp(element, "real")) {
    double d = 0.0;
    if (trimmed->getDouble(&d).failed()) d = 0.0;
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithDouble(n, d);
    out = n.get();
  } else if (!std::strcmp(element, "date")) {
    int32_t p[6];
    // Cleared first, so that a failed parse reports null, which didEndElement takes as the sign to
    // drop the entry.
    out = nullptr;
    if (!parseDate(trimmed, p)) return;
    ZSmartPtr<ZDate> date;
    // The factory takes day, month, year, hence the reversed first three parts.
    ZDate::dateWithComponents(date, p[2], p[1], p[0], p[3], p[4], p[5], true);
    out = date.get();
  } else {
    // Property lists wrap their base64 in lines and indent it: XML white
    // space is no part of the data.
    std::u16string units;
    const char16_t* u = text->characters();
    for (uint64_t i = 0; i < text->length(); ++i)
      if (u[i] != u' ' && u[i] != u'\t' && u[i] != u'\n' && u[i] != u'\r') units.push_back(u[i]);
    ZByteStorage bytes;
    ZSmartPtr<ZData> data;
    // Undecodable base64 gives an empty data object, not null, so its entry is kept, unlike that
    // of a bad date.
    if (base64DecodeUnits(units.data(), units.size(), bytes))
      ZData::dataWithBytes(data, bytes.bytes, bytes.length);
    else
      ZData::dataWithBytes(data, nullptr, 0);
    out = data.get();
  }
}

void ZPropertyListXMLReader::didEndElement(const ZString* name) {
  if (nameIs(name, "dict") || nameIs(name, "array")) {
    finishTop();
    return;
  }
  if (nameIs(name, "true") || nameIs(name, "false")) {
    m_collecting = false;
    finishTop();
    return;
  }
  const bool isKey = nameIs(name, "key");
  const bool isString = nameIs(name, "string");
  const char* converted = nameIs(name, "integer") ? "integer"
                          : nameIs(name, "real")  ? "real"
                          : nameIs(name, "date")  ? "date"
                          : nameIs(name, "data")  ? "data"
                                                  : nullptr;
  if (!isKey && !isString && !converted) return;
  m_collecting = false;
  if (m_stack->count() == 0) return;
  // A key or string is stored text: white space around it is content.
  if (isKey || isString) {
    // A key is left on the stack to wait for its value; only a string is finished here.
    if (isString) finishTop();
    return;
  }
  ZMutableString* text = zCast<ZMutableString>(m_stack->objectAtIndexUnretained(m_stack->count() - 1));
  // A container nested in the element has already made finishTop take the buffer away as if it
  // were a key.
  if (!text) return;
  // Keeps the buffer alive once the stack lets go of it, since the pointer above is unretained.
  ZSmartPtr<ZMutableString> held(text);
  m_stack->removeLastObject();
  ZSmartPtr<ZObject> value;
  convert(value, converted, held);
  // A date that does not convert drops its entry: its key, left pending,
  // would pair the dictionary's later values with the wrong keys and leave
  // the document without a result.
  if (!value) {
    zLog("ZPropertyList", nullptr, 3, "failed to decode data");
    const uint64_t count = m_stack->count();
    // Only a string directly above a dictionary is a pending key. Inside an array nothing more is
    // removed.
    if (count >= 2 && zCast<ZString>(m_stack->objectAtIndexUnretained(count - 1)) &&
        zCast<ZMutableDictionary>(m_stack->objectAtIndexUnretained(count - 2)))
      m_stack->removeLastObject();
    return;
  }
  // Pushed back so that finishTop attaches it by the same route as any string or container.
  push(value);
  finishTop();
}

void ZPropertyListXMLReader::parseErrorOccurred(const ZString* error) {
  zLog("ZPropertyList", nullptr, 3, "xml error: %s",
       error && error->UTF8String() ? error->UTF8String() : "");
  m_result = nullptr;
}
