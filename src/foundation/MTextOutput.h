// A text sink: code that produces text writes it here without knowing
// whether it ends up in a string (ZTextToString) or in a byte stream.
// Every write answers a ZResult; the format writes run the formatter of
// ZStringFormat.h into this output and answer 0.
//
// Threading: an output is used by one thread at a time, or its user
// serialises the writes.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class MTextOutput : public MObject {
  Z_DECLARE_INTERFACE(MTextOutput)

 public:
  virtual ZResult writeCString(const char* text, ZStringEncoding encoding) = 0;
  virtual ZResult writeUTF8String(const char* text);
  virtual ZResult writeString(const ZString* string) = 0;
  virtual ZResult writeSubstring(const ZString* string, uint64_t location, uint64_t length) = 0;
  virtual ZResult writeCharacters(const char16_t* units, uint64_t count) = 0;
  virtual ZResult writeUTF8Bytes(const void* bytes, uint64_t length) = 0;
  ZResult writeFormat(const ZString* format, ...);
  ZResult writeCFormat(const char* format, ...);
  virtual ZResult writeFormatV(const ZString* format, va_list args);
  virtual ZResult writeCFormatV(const char* format, va_list args);
  virtual ZResult writeCharacter(char16_t unit);
  // writeCharacters of the one unit, count times, up to the first failure;
  // the last result, 0 for a count of 0.
  virtual ZResult writeCharacterRepeated(char16_t unit, uint64_t count);
  // True when UTF-8 is what the output writes: the formatter then hands it
  // valid text as bytes instead of decoding it first.
  virtual bool takesUTF8() const { return false; }
};
