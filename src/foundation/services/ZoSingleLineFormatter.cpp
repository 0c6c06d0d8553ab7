/*
 * Removes line breaks from UTF-16 text in one forward pass, which the formatter's value
 * conversions in both directions share. The partial-edit check scans for a break first and runs
 * that pass only when it finds one, so an edit without breaks is accepted with its leading blanks
 * intact.
 */
#include "foundation/services/ZoSingleLineFormatter.h"

#include <unicode/uchar.h>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZoSingleLineFormatter);

namespace {

// Space separators and the tab: what a text scanner skips besides breaks.
bool isBlank(char16_t unit) { return unit == u'\t' || u_charType(unit) == U_SPACE_SEPARATOR; }

}  // namespace

void ZoSingleLineFormatter::create(ZSmartPtr<ZoSingleLineFormatter>& out) {
  out = new ZoSingleLineFormatter;
}

bool ZoSingleLineFormatter::isLineBreak(char16_t unit) {
  // The range takes in line feed, vertical tab, form feed and carriage return; the others are next
  // line, line separator and paragraph separator.
  return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

void ZoSingleLineFormatter::singleLine(ZSmartPtr<ZString>& out, const ZString* text) {
  ZSmartPtr<ZMutableString> result;
  ZMutableString::create(result);
  const uint64_t length = text ? text->length() : 0;
  // Null text counts as empty, so the result is then an empty string rather than null.
  const char16_t* units = length ? text->characters() : nullptr;
  uint64_t i = 0;
  while (i < length) {
    // Each piece starts after the blanks and breaks in front of it and runs
    // up to the next break.
    while (i < length && (isBlank(units[i]) || isLineBreak(units[i]))) ++i;
    const uint64_t start = i;
    while (i < length && !isLineBreak(units[i])) ++i;
    // For "a b\n  c" the pieces are units 0 to 2 and unit 6, giving "a bc". After trailing breaks
    // the piece is empty and nothing is added.
    if (i > start) result->appendCharacters(units + start, i - start);
  }
  out = result.get();
}

void ZoSingleLineFormatter::stringForObjectValue(ZSmartPtr<ZString>& out,
                                                 const ZObject* value) const {
  out = nullptr;
  if (const ZString* text = zCast<ZString>(value)) singleLine(out, text);
}

bool ZoSingleLineFormatter::getObjectValue(ZSmartPtr<ZObject>& out, const ZString* text) const {
  ZSmartPtr<ZString> cleaned;
  singleLine(cleaned, text);
  out = cleaned.get();
  return true;
}

bool ZoSingleLineFormatter::isPartialStringValid(const ZString* partial,
                                                 ZSmartPtr<ZString>& newEditingString) const {
  const uint64_t length = partial ? partial->length() : 0;
  const char16_t* units = length ? partial->characters() : nullptr;
  for (uint64_t i = 0; i < length; ++i) {
    if (isLineBreak(units[i])) {
      singleLine(newEditingString, partial);
      return false;
    }
  }
  // An accepted edit leaves newEditingString as the caller passed it.
  return true;
}
