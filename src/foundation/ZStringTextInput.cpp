/*
 * Hands out a string's UTF-16 units one by one, or joined into code points by up to two unit
 * reads, all moving one shared position.
 */
#include "foundation/ZStringTextInput.h"

#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZStringTextInput);

ZResult ZStringTextInput::readCharacter(char16_t* unit) {
  if (!m_source || m_position >= m_source->length()) return kZResultEOF;
  char16_t u = m_source->characterAtIndex(m_position++);
  if (unit) *unit = u;
  return kZResultOK;
}

ZResult ZStringTextInput::readCodePoint(uint32_t* codePoint) {
  char16_t high;
  ZResult r = readCharacter(&high);
  if (r.failed()) return r;
  if (high < 0xD800 || high > 0xDBFF) {
    if (codePoint) *codePoint = high;
    return kZResultOK;
  }
  char16_t low;
  r = readCharacter(&low);
  if (r.failed()) return r;
  if (low < 0xDC00 || low > 0xDFFF) {
    zLog("ZStringTextInput", nullptr, 3, "bad low surrogate %d", int(low));
    return kZResultFail;
  }
  // For D83D DE00, 0x3D << 10 is 0xF400; adding 0x200 and 0x10000 gives 0x1F600.
  if (codePoint) *codePoint = 0x10000 + ((uint32_t(high) - 0xD800) << 10) + (low - 0xDC00);
  return kZResultOK;
}
