/*
 * Keeps header fields in a dictionary keyed by the name as it was given. Writes through setField()
 * and addField() are checked first; fields that arrive through the constructor or the pointer from
 * fields() are not, and isWellFormed() applies the same check to them later. field() and
 * removeField() scan the names ignoring case, while the other lookups need the exact key.
 */
#include "http/ZHTTPHeader.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPHeader);

namespace {

bool acceptable(const ZString* name, const ZString* value) {
  return zhttp::isTokenString(name) && zhttp::isSafeFieldString(value);
}

}  // namespace

void ZHTTPHeader::create(ZSmartPtr<ZHTTPHeader>& out) { out = new ZHTTPHeader(nullptr); }

ZHTTPHeader::ZHTTPHeader(const ZDictionary* fields) {
  if (fields) {
    ZSmartPtr<ZObject> copy;
    fields->mutableCopy(copy);
    m_fields = zCast<ZMutableDictionary>(copy.get());
  }
  // Other methods use m_fields without a null check, so it must be set even when there was nothing
  // to copy.
  if (!m_fields) ZMutableDictionary::dictionary(m_fields);
}

void ZHTTPHeader::description(ZSmartPtr<ZString>& out) const { m_fields->description(out); }

// The constructor copies the dictionary, so fields set on the copy do not show up here.
void ZHTTPHeader::mutableCopy(ZSmartPtr<ZObject>& out) const { out = new ZHTTPHeader(m_fields); }

ZResult ZHTTPHeader::setField(const ZString* name, const ZString* value) {
  if (!acceptable(name, value)) return kZResultInvalidArguments;
  m_fields->setObjectForKey(const_cast<ZString*>(value), const_cast<ZString*>(name));
  return kZResultOK;
}

ZResult ZHTTPHeader::addField(const ZString* name, const ZString* value) {
  if (!acceptable(name, value)) return kZResultInvalidArguments;
  ZSmartPtr<ZString> existing;
  m_fields->stringForKey(existing, name);
  // The lookup is by exact name: "Accept" with "a" and then "b" becomes "a, b", but adding under
  // "accept" starts a second entry.
  if (!existing) return setField(name, value);
  return setField(name, zhttp::string(zhttp::utf8(existing) + ", " + zhttp::utf8(value)));
}

void ZHTTPHeader::removeField(const ZString* name) {
  const std::string wanted = zhttp::utf8(name);
  // Collects the keys first, so nothing is removed under a running iterator.
  ZSmartPtr<ZMutableArray> keys;
  m_fields->allKeys(keys);
  for (uint64_t i = 0; keys && i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    // No early exit: several spellings of one name can be stored, and all must go.
    if (key && zhttp::equalsIgnoringCase(key->stdString(), wanted))
      m_fields->removeObjectForKey(key);
  }
}

void ZHTTPHeader::field(ZSmartPtr<ZString>& out, const ZString* name) const {
  out = nullptr;
  if (!name) return;
  const std::string wanted = name->stdString();
  ZDictionaryIterator it(m_fields, true);
  ZSmartPtr<ZObject> key;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(key, value)) {
    auto* text = zCast<ZString>(key.get());
    if (text && zhttp::equalsIgnoringCase(text->stdString(), wanted)) {
      out = zCast<ZString>(value.get());
      return;
    }
  }
}

bool ZHTTPHeader::isWellFormed() const {
  ZDictionaryIterator it(m_fields, true);
  ZSmartPtr<ZObject> key;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(key, value))
    if (!acceptable(zCast<ZString>(key.get()), zCast<ZString>(value.get()))) return false;
  return true;
}

void ZHTTPHeader::contentType(ZSmartPtr<ZString>& out) const {
  m_fields->stringForKey(out, zhttp::string("Content-Type"));
}

void ZHTTPHeader::mimeType(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> type;
  contentType(type);
  if (!type) {
    out = nullptr;
    return;
  }
  const std::string text = type->stdString();
  // "text/html; charset=utf-8" gives "text/html". Without a ";" find() returns npos and substr()
  // keeps the whole text.
  out = zhttp::string(text.substr(0, text.find(';')));
}

ZResult ZHTTPHeader::setContentType(const ZString* value) {
  return setField(zhttp::string("Content-Type"), value);
}

int64_t ZHTTPHeader::contentLength() const {
  ZSmartPtr<ZString> text;
  m_fields->stringForKey(text, zhttp::string("Content-Length"));
  int64_t value = -1;
  if (!text || text->getLongLong(&value, 10).failed()) return -1;
  return value;
}

void ZHTTPHeader::setContentLength(int64_t length) {
  // The name is a token and decimal text holds no CR, LF or NUL, so the result can be ignored.
  ignoreResult(setField(zhttp::string("Content-Length"), zhttp::string(std::to_string(length))),
               "a header set only refuses a null name");
}

ZResult ZHTTPHeader::setBasicAuthorization(const ZString* user, const ZString* password) {
  ZSmartPtr<ZString> value = zhttp::basicAuthorization(user, password);
  // Returns before setField(), so an earlier Authorization field stays as it was.
  if (!value) return kZResultFail;
  return setField(zhttp::string("Authorization"), value);
}

ZHTTPHeader::~ZHTTPHeader() = default;
