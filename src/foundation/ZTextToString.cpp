/*
 * Passes each write on to the matching append of the target string, after checking that a target
 * is set. That check is the only source of an error: once it passes, the call answers kZResultOK
 * whatever the append made of its arguments.
 */
#include "foundation/ZTextToString.h"

Z_CLASS_NAME_DEF(ZTextToString);

ZResult ZTextToString::writeCString(const char* text, ZStringEncoding encoding) {
  if (!m_string) return kZResultNotReady;
  m_string->appendCString(text, encoding);
  return kZResultOK;
}

// Handing over the whole format lets the string do the formatting itself. Treat args as spent
// afterwards, as with any va_list given to another function.
ZResult ZTextToString::writeFormatV(const ZString* format, va_list args) {
  if (!m_string) return kZResultNotReady;
  m_string->appendFormatV(format, args);
  return kZResultOK;
}

ZResult ZTextToString::writeString(const ZString* string) {
  if (!m_string) return kZResultNotReady;
  m_string->appendString(string);
  return kZResultOK;
}

ZResult ZTextToString::writeSubstring(const ZString* string, uint64_t location,
                                      uint64_t length) {
  if (!m_string) return kZResultNotReady;
  m_string->appendSubstring(string, location, length);
  return kZResultOK;
}

ZResult ZTextToString::writeCharacters(const char16_t* units, uint64_t count) {
  if (!m_string) return kZResultNotReady;
  m_string->appendCharacters(units, count);
  return kZResultOK;
}

ZResult ZTextToString::writeUTF8Bytes(const void* bytes, uint64_t length) {
  if (!m_string) return kZResultNotReady;
  m_string->appendUTF8Bytes(bytes, length);
  return kZResultOK;
}

ZResult ZTextToString::writeCharacter(char16_t unit) {
  if (!m_string) return kZResultNotReady;
  // The unit goes in as a run of one, with no check here for half a surrogate pair.
  m_string->appendCharacters(&unit, 1);
  return kZResultOK;
}

ZResult ZTextToString::writeCharacterRepeated(char16_t unit, uint64_t count) {
  if (!m_string) return kZResultNotReady;
  m_string->appendCharacterRepeated(unit, count);
  return kZResultOK;
}
