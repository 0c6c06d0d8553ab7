/*
 * Runs one table of inputs and expected results through the formatter's display, value and
 * partial-edit methods, which holds them to the same cleaning rule. The partial-edit test works
 * out for itself which rows have a break and expects replacement text only for those. Values that
 * are not strings are tested apart from the table.
 */
#include "foundation/services/ZoSingleLineFormatter.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* utf8) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, utf8);
  return out;
}

std::string text(const ZObject* object) {
  const ZString* s = zCast<ZString>(object);
  // The marker keeps a null result from passing for an empty string in the comparisons.
  return s ? s->stdString() : "<null>";
}

struct Case {
  const char* input;
  const char* cleaned;
};

// Breaks go with the blanks after them and at the start; blanks before a
// break and at the end stay.
const Case kCases[] = {
    {"a b\n  c", "a bc"},
    {"plain value", "plain value"},
    {"", ""},
    {"  lead", "lead"},
    {"trail  ", "trail  "},
    {"one \r\ntwo", "one two"},
    {"x\n\n\n", "x"},
    {"\n\t y", "y"},
    {"a\u2028b\u2029c\u0085d\ve\ff", "abcdef"},
    {"a\xC2\xA0\n\xC2\xA0" "b", "a\xC2\xA0" "b"},  // no-break spaces are blanks
    {"caf\xC3\xA9\n caf\xC3\xA9", "caf\xC3\xA9" "caf\xC3\xA9"},
};

TEST(ZoSingleLineFormatterTest, RemovesLineBreaksAndTheBlanksAfterThem) {
  ZSmartPtr<ZoSingleLineFormatter> f;
  ZoSingleLineFormatter::create(f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    ZSmartPtr<ZString> shown;
    f->stringForObjectValue(shown, str(c.input));
    EXPECT_EQ(text(shown), c.cleaned);
    ZSmartPtr<ZObject> value;
    EXPECT_TRUE(f->getObjectValue(value, str(c.input)));
    EXPECT_EQ(text(value), c.cleaned);
  }
}

TEST(ZoSingleLineFormatterTest, PartialTextWithABreakIsReplacedByTheCleanedText) {
  ZSmartPtr<ZoSingleLineFormatter> f;
  ZoSingleLineFormatter::create(f);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    ZSmartPtr<ZString> edited;
    // The search covers the four ASCII breaks and U+2028. The row with U+2029 and U+0085 also
    // holds U+2028, so it counts as having a break.
    const bool hasBreak = std::string(c.input).find_first_of("\n\r\v\f") != std::string::npos ||
                          std::string(c.input).find("\u2028") != std::string::npos;
    // The row "  lead" shows the difference from the value methods: they cut it to "lead", while
    // as a partial edit it is valid because it has no break.
    EXPECT_EQ(f->isPartialStringValid(str(c.input), edited), !hasBreak);
    if (hasBreak)
      EXPECT_EQ(text(edited), c.cleaned);
    else
      EXPECT_EQ(edited.get(), nullptr);  // the field keeps its text untouched
  }
}

TEST(ZoSingleLineFormatterTest, ValueThatIsNoStringHasNoText) {
  ZSmartPtr<ZoSingleLineFormatter> f;
  ZoSingleLineFormatter::create(f);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 5);
  ZSmartPtr<ZString> shown;
  // A number is an object but not a string, so the cast inside fails and the result stays null.
  f->stringForObjectValue(shown, number);
  EXPECT_EQ(shown.get(), nullptr);
  f->stringForObjectValue(shown, nullptr);
  EXPECT_EQ(shown.get(), nullptr);
}

}  // namespace
