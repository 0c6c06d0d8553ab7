// Keeps a text field's value on one line: every line break goes, with the
// white space at the start of the text and directly after each break; white
// space before a break stays. The text field's binding asks it about each
// edit (platform/appkit/controls).
//
// Threading: any thread; it has no state.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZoSingleLineFormatter : public ZObject {
  Z_DECLARE_CLASS(ZoSingleLineFormatter, ZObject)

 public:
  static void create(ZSmartPtr<ZoSingleLineFormatter>& out);

  // The cleaned text of a string value; null for anything else.
  virtual void stringForObjectValue(ZSmartPtr<ZString>& out, const ZObject* value) const;
  // The cleaned text as the value; always true.
  virtual bool getObjectValue(ZSmartPtr<ZObject>& out, const ZString* text) const;
  // True when the text holds no line break; otherwise false with the cleaned
  // text for the field to show.
  virtual bool isPartialStringValid(const ZString* partial,
                                    ZSmartPtr<ZString>& newEditingString) const;

  // The text without its line breaks (as above).
  static void singleLine(ZSmartPtr<ZString>& out, const ZString* text);
  static bool isLineBreak(char16_t unit);
};
