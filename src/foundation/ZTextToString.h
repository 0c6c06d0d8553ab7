// The text output that appends everything written to it to a mutable
// string, without copying. Every write answers 0, or -120 ("Not ready")
// while no string is set.
//
// Threading: one thread at a time, like the string it writes into.
#pragma once

#include "foundation/MTextOutput.h"
#include "foundation/ZString.h"

class ZTextToString : public ZObject, public MTextOutput {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTextToString, ZObject, MTextOutput)

 public:
  // Retains the new target and releases the old one.
  void setString(ZMutableString* target) { m_string = target; }

  ZResult writeCString(const char* text, ZStringEncoding encoding) override;
  ZResult writeFormatV(const ZString* format, va_list args) override;
  ZResult writeString(const ZString* string) override;
  ZResult writeSubstring(const ZString* string, uint64_t location, uint64_t length) override;
  ZResult writeCharacters(const char16_t* units, uint64_t count) override;
  ZResult writeUTF8Bytes(const void* bytes, uint64_t length) override;
  ZResult writeCharacter(char16_t unit) override;
  ZResult writeCharacterRepeated(char16_t unit, uint64_t count) override;

 private:
  ZSmartPtr<ZMutableString> m_string;
};
