// The header fields of one HTTP message: a dictionary from field name to
// value, one value per exact name. Lookups by field() ignore letter case;
// the typed accessors use the exact names "Content-Type" and
// "Content-Length".
//
// A field name must be a token and a value may hold no CR, LF or NUL, so a
// field can never spill into a line of its own: setField() and addField()
// refuse anything else with kZResultInvalidArguments and store nothing.
//
// Threading: no lock; one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZDictionary;
class ZMutableDictionary;
class ZString;

class ZHTTPHeader : public ZObject {
  Z_DECLARE_CLASS(ZHTTPHeader, ZObject)

 public:
  ~ZHTTPHeader() override;
  static void create(ZSmartPtr<ZHTTPHeader>& out);
  // Over a private mutable copy of the dictionary (empty for null).
  explicit ZHTTPHeader(const ZDictionary* fields);

  void description(ZSmartPtr<ZString>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override { mutableCopy(out); }

  ZMutableDictionary* fields() const { return m_fields.get(); }
  // Stores the value under the exact name, replacing what was there.
  ZResult setField(const ZString* name, const ZString* value);
  // Joins a repeated field: existing + ", " + value.
  ZResult addField(const ZString* name, const ZString* value);
  // Removes every field whose name equals the name ignoring case.
  void removeField(const ZString* name);
  // The value of the first field whose name equals the name ignoring case.
  void field(ZSmartPtr<ZString>& out, const ZString* name) const;
  // Whether every name is a token and no value holds CR, LF or NUL (a set
  // built over a caller's dictionary may not be).
  bool isWellFormed() const;

  void contentType(ZSmartPtr<ZString>& out) const;
  // The content type before its first ";"; null without one.
  void mimeType(ZSmartPtr<ZString>& out) const;
  ZResult setContentType(const ZString* value);
  // "Content-Length" as a decimal; -1 when absent or not a number.
  int64_t contentLength() const;
  void setContentLength(int64_t length);
  // "Authorization: Basic base64(user:password)".
  ZResult setBasicAuthorization(const ZString* user, const ZString* password);

 private:
  ZSmartPtr<ZMutableDictionary> m_fields;
};
