#include "ui/keys/HVKeysyms.h"

#include <gtest/gtest.h>

namespace {

TEST(HVKeysymsTest, UnicodeToKeysym) {
  struct Case {
    uint32_t character;
    int32_t keysym;
  } cases[] = {
      {'a', 'a'},          {0x00E9, 0x00E9},  // Latin-1 is its own key symbol
      {0x0008, 0xFF08},    {0x000A, 0xFF0A},  // control characters
      {0x0009, 0xFF09},    {0x000D, 0xFF0D},
      {0x0104, 0x01A1},                       // Latin-2 from the X11 table
      {0x0436, 0x06D6},                       // Cyrillic zhe
      {0x20AC, 0x20AC},                       // EuroSign, which X servers know
      {0x4E00, -1},        {0x001B, -1},      {0x007F, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(unicodeToKeysym(c.character), c.keysym) << c.character;
}

// Text from an input method may hold characters no legacy key symbol
// has: they go as Unicode key symbols, which X servers map to a spare key.
TEST(HVKeysymsTest, EveryPrintableCharacterHasAKeysymForAnXServer) {
  struct Case {
    uint32_t character;
    int32_t keysym;
  } cases[] = {
      {'/', '/'},           {0x00E9, 0x00E9},     {0x20AC, 0x20AC},  {0x0436, 0x06D6},
      {0x0008, 0xFF08},     {0x4E2D, 0x01004E2D}, {0x1E9E, 0x01001E9E},
      {0x1F600, 0x0101F600},  // beyond the basic plane
      {0x001B, -1},         {0x007F, -1},         {0x0085, -1},      {0xD800, -1},
      {0x110000, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(characterKeysym(c.character), c.keysym) << c.character;
}

TEST(HVKeysymsTest, KeysymToMacKeyCode) {
  struct Case {
    uint32_t keysym;
    int32_t code;
  } cases[] = {
      {'a', 0x00},     {'A', -1},       {0, 0x36},       // first code without a key symbol
      {0xFF58, 0x73},  {0xFF50, 0x73},  {0xFF9F, 0x33},  // Begin, Home, KP_Delete
      {0xFF0D, 0x24},  {0xFFE9, 0x37},  {0x1003, 0xA0},  // Return, Command, Mission Control
      {0xFFBE, 0x7A},  {0x12345, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(keysymToMacKeyCode(c.keysym), c.code) << c.keysym;
}

TEST(HVKeysymsTest, ShiftedKeysymOfAUSKeyboard) {
  struct Case {
    uint32_t keysym;
    int32_t shifted;
  } cases[] = {{'1', '!'}, {'a', 'A'}, {'`', '~'}, {'/', '?'}, {'\'', '"'},
               {'!', -1},  {'A', -1},  {' ', -1},  {0xFF0D, -1}};
  for (const Case& c : cases) EXPECT_EQ(shiftedKeysymMap(c.keysym), c.shifted) << c.keysym;
}

}  // namespace
