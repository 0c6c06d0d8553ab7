// The text input that reads a string unit by unit from its start.
//
// Threading: one thread at a time.
#pragma once

#include "foundation/MTextInput.h"
#include "foundation/ZString.h"

class ZStringTextInput : public ZObject, public MTextInput {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZStringTextInput, ZObject, MTextInput)

 public:
  explicit ZStringTextInput(const ZString* source) : m_source(const_cast<ZString*>(source)) {}

  // The unit at the position, then advances; -103 at the end.
  ZResult readCharacter(char16_t* unit) override;
  // One unit, or a surrogate pair as one code point; -1 (both units
  // consumed, a debug line logged) for a high surrogate not followed by a
  // low one.
  ZResult readCodePoint(uint32_t* codePoint) override;

  uint64_t position() const { return m_position; }

 private:
  ZSmartPtr<ZString> m_source;
  uint64_t m_position = 0;
};
