// A text source read character by character (ZStringTextInput reads a
// string). Both reads answer 0, -103 ("EOF") at the end, or -1 for
// malformed text; the out-pointers may be null.
//
// Threading: an input is used by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MTextInput : public MObject {
  Z_DECLARE_INTERFACE(MTextInput)

 public:
  virtual ZResult readCharacter(char16_t* unit) = 0;
  virtual ZResult readCodePoint(uint32_t* codePoint) = 0;
};
