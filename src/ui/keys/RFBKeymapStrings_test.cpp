/*
 * Looks names up through the shared instance, so the class registration is tested along with the
 * table.
 */
#include "ui/keys/RFBKeymapStrings.h"

#include <gtest/gtest.h>

#include "foundation/ZString.h"

namespace {

// Some cases sit at the edge of a run: 0xFFD0 is the last named function key, and 0xFFD1 just
// after it must give its decimal value, 65489.
TEST(RFBKeymapStringsTest, NamesKeysymsOrCallsThemUnknown) {
  struct Case {
    uint32_t keysym;
    const char* name;
  } cases[] = {
      {0x61, "A"},           {0x7A, "Z"},
      {0x41, "Unknown (65)"},  // only the lower-case letter is a key
      {0x30, "0"},           {'\\', "\\"},          {0x60, "~"},
      {0xA4, "\xC2\xA7"},    {0xFF58, "Home"},      {0xFF50, "Unknown (65360)"},
      {0xFFAE, ". (Keypad)"}, {0xFFB9, "9 (Keypad)"}, {0xFFD0, "F19"},
      {0xFFD1, "Unknown (65489)"},                   {0xFFFF, "Delete (Forward)"},
      {0x1003, "Mission Control"},                   {0x20, "Space"},
  };
  ZSmartPtr<RFBKeymapStrings> strings;
  RFBKeymapStrings::shared(strings);
  // Ends the test when the registry gave no instance, since the loop dereferences it.
  ASSERT_TRUE(strings);
  for (const Case& c : cases) {
    ZSmartPtr<ZString> name;
    strings->nameOfKeysym(name, c.keysym);
    ASSERT_TRUE(name) << c.keysym;
    EXPECT_EQ(name->stdString(), c.name) << c.keysym;
  }
}

}  // namespace
