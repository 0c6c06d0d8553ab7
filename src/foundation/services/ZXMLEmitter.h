// Writes XML text into a string: the declaration, start and end tags and
// escaped text. Nothing is indented. Text and attribute values are escaped
// ("&", "<", ">", and carriage returns, which a reader would otherwise turn
// into line feeds; in attribute values also both quotes, and tabs and line
// feeds, which a reader would turn into spaces); characters that XML 1.0
// does not allow (most controls, unpaired surrogates, U+FFFE and U+FFFF)
// are refused, and so are element and attribute names that are no XML
// names (a space, "<" or "=" in one would change the markup).
//
// Threading: one thread at a time. Owns its output string.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZData;
class ZDictionary;

class ZXMLEmitter : public ZObject {
  Z_DECLARE_CLASS(ZXMLEmitter, ZObject)

 public:
  explicit ZXMLEmitter(ZStringEncoding encoding);

  // <?xml version="1.0" encoding="..."?> and a line feed.
  void writeDeclaration();
  // "<name", every attribute as name='value' in the dictionary's key order,
  // "/" when empty, ">". kZResultInvalidArguments (nothing written) for a
  // character XML forbids or a name that is no XML name.
  ZResult startElement(const ZString* name, const ZDictionary* attributes, bool empty);
  void endElement(const ZString* name);
  // The text escaped; kZResultInvalidArguments (nothing written) for a
  // character XML forbids.
  ZResult writeText(const ZString* text);
  void writeRaw(const ZString* text);

  // The text so far.
  void string(ZSmartPtr<ZString>& out) const;
  // The text so far in the emitter's encoding; null when some character has
  // no form in it.
  void data(ZSmartPtr<ZData>& out) const;
  ZStringEncoding encoding() const { return m_encoding; }

  // The name written into the declaration for an encoding.
  static const char* encodingName(ZStringEncoding encoding);
  // Whether every character of the text may appear in an XML document.
  static bool isValidXMLText(const ZString* text);
  // Whether the name may name an element or attribute (not null or empty).
  static bool isValidXMLName(const ZString* name);
  // The text's bytes in the encoding, or null.
  static void encodedData(ZSmartPtr<ZData>& out, const ZString* text, ZStringEncoding encoding);

 private:
  void appendEscaped(const ZString* text, bool attribute);

  ZSmartPtr<ZMutableString> m_output;
  ZStringEncoding m_encoding;
};
