#include "ui/keys/HVPCKeyTables.h"

#include <gtest/gtest.h>

#include "ui/keys/HVKeysyms.h"

namespace {

TEST(HVPCKeyTablesTest, KeysymToWindowsVirtualKey) {
  struct Case {
    uint32_t keysym;
    int32_t code;
  } cases[] = {
      {'q', 0x51},     {'Q', 0x51},     {'~', 0xE2},     {'`', 0xC0},     {0xA4, 0xE2},
      {'!', 0x31},     {')', 0x30},     {0xFF95, 0x24},  {0xFF50, 0x24},  {0xFF58, 0x24},
      {0xFFCA, 0x2C},  {0xFFCD, 0x7F},  {0xFFD5, 0x87},  {0xFF6A, 0x2D},  {0xFF0B, 0x90},
      {0xFF9F, 0x2E},  {0xFFB5, 0x65},  {0xFF8D, 0x0D},  {0xFFEC, 0x5C},  {0xFF67, 0x5D},
      {0xFFE7, -1},    {0xFFED, -1},    {0xFF9D, -1},    {0xFFBD, -1},    {0xFFAC, -1},
      {0xFFCB, 0x91},  {0xFFCC, 0x13},  {0x1234, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keysymToWindowsVirtualKey(c.keysym), c.code) << std::hex << c.keysym;
}

// The everyday keys, by the X key symbol and Windows virtual-key values the
// two systems define.
TEST(HVPCKeyTablesTest, EverydayKeysGiveTheirWindowsCodes) {
  struct Case {
    uint32_t keysym;
    int32_t code;
  } cases[] = {
      // BackSpace, Tab, Return, Escape, space, Delete, Insert
      {0xFF08, 0x08}, {0xFF09, 0x09}, {0xFF0D, 0x0D}, {0xFF1B, 0x1B}, {' ', 0x20},
      {0xFFFF, 0x2E}, {0xFF63, 0x2D},
      // Left, Up, Right, Down, Prior, Next, End; then the same on the keypad
      {0xFF51, 0x25}, {0xFF52, 0x26}, {0xFF53, 0x27}, {0xFF54, 0x28}, {0xFF55, 0x21},
      {0xFF56, 0x22}, {0xFF57, 0x23}, {0xFF96, 0x25}, {0xFF97, 0x26}, {0xFF98, 0x27},
      {0xFF99, 0x28}, {0xFF9A, 0x21}, {0xFF9B, 0x22}, {0xFF9C, 0x23}, {0xFF9E, 0x2D},
      // KP_0, KP_9, KP_Decimal, KP_Multiply, KP_Add, KP_Subtract, KP_Divide
      {0xFFB0, 0x60}, {0xFFB9, 0x69}, {0xFFAE, 0x6E}, {0xFFAA, 0x6A}, {0xFFAB, 0x6B},
      {0xFFAD, 0x6D}, {0xFFAF, 0x6F},
      // F1, F12, Caps_Lock, Num_Lock, Scroll_Lock, Pause, Print
      {0xFFBE, 0x70}, {0xFFC9, 0x7B}, {0xFFE5, 0x14}, {0xFF7F, 0x90}, {0xFF14, 0x91},
      {0xFF13, 0x13}, {0xFF61, 0x2C},
      // Shift, Control and Alt left and right, the Super keys
      {0xFFE1, 0xA0}, {0xFFE2, 0xA1}, {0xFFE3, 0xA2}, {0xFFE4, 0xA3}, {0xFFE9, 0xA4},
      {0xFFEA, 0xA5}, {0xFFEB, 0x5B}, {0xFFEC, 0x5C},
      // Punctuation on the US layout, letters and digits
      {',', 0xBC}, {'.', 0xBE}, {'-', 0xBD}, {'=', 0xBB}, {';', 0xBA}, {'/', 0xBF},
      {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE}, {'a', 0x41}, {'Z', 0x5A},
      {'1', 0x31}, {'0', 0x30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keysymToWindowsVirtualKey(c.keysym), c.code) << std::hex << c.keysym;
}

TEST(HVPCKeyTablesTest, DroidKeyToKeysym) {
  struct Case {
    uint32_t keyCode;
    uint32_t scanCode;
    int32_t keysym;
  } cases[] = {
      {0, 28, 0xFF0D},   // scan code of Enter
      {0, 30, -1},       // the A key has no scan-code entry
      {0, 0, -1},        {0, 500, -1},
      {29, 30, 'a'},     {29, 99, 'a'},     {54, 0, 'z'},       {7, 0, '0'},
      {16, 0, '9'},      {67, 0, 0xFF08},   {112, 0, 0xFFFF},   {158, 0, 0xFFAC},
      {0, 83, 0xFFAC},   {0, 88, 0xFFC9},   {142, 0, 0xFFC9},   {0, 69, 0xFF7F},
      {162, 0, '('},     {0, 180, ')'},     {0, 1, 0xFF1B},     {3, 0, -1},
      {1000, 0, -1},
      // Next to the runs of letters (29-54) and digits (7-16): comma, star.
      {55, 0, ','},      {17, 0, -1},       {6, 0, -1},         {28, 0, -1},
      // Android key codes: space, enter, escape, tab, caps lock, home, end,
      // page up and down, the four arrows, numpad 0 and 9 and enter, F1.
      {62, 0, ' '},      {66, 0, 0xFF0D},   {111, 0, 0xFF1B},   {61, 0, 0xFF09},
      {115, 0, 0xFFE5},  {122, 0, 0xFF50},  {123, 0, 0xFF57},   {92, 0, 0xFF55},
      {93, 0, 0xFF56},   {19, 0, 0xFF52},   {20, 0, 0xFF54},    {21, 0, 0xFF51},
      {22, 0, 0xFF53},   {144, 0, 0xFFB0},  {153, 0, 0xFFB9},   {160, 0, 0xFF8D},
      {131, 0, 0xFFBE},
      // Linux scan codes: space, the four arrows, backspace, tab, page up
      // and down, delete, caps lock, keypad slash, enter, 0 and 9, star,
      // F11.
      {0, 57, ' '},      {0, 103, 0xFF52},  {0, 108, 0xFF54},   {0, 105, 0xFF51},
      {0, 106, 0xFF53},  {0, 14, 0xFF08},   {0, 15, 0xFF09},    {0, 104, 0xFF55},
      {0, 109, 0xFF56},  {0, 111, 0xFFFF},  {0, 58, 0xFFE5},    {0, 98, 0xFFAF},
      {0, 96, 0xFF8D},   {0, 82, 0xFFB0},   {0, 73, 0xFFB9},    {0, 55, 0xFFAA},
      {0, 87, 0xFFC8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(droidKeyToKeysym(c.keyCode, c.scanCode), c.keysym)
        << c.keyCode << "/" << c.scanCode;
}

TEST(HVPCKeyTablesTest, MacKeyCodeToKeysym) {
  struct Case {
    uint32_t code;
    int32_t keysym;
  } cases[] = {{0x00, 'a'}, {0x37, 0xFFE9}, {0x3A, 0xFFE7}, {0x73, 0xFF58}, {0x0A, 0xA4},
               {0x36, 0},   {127, 0},       {128, -1},      {0xFFFF, -1}};
  for (const Case& c : cases) EXPECT_EQ(macKeyCodeToKeysym(c.code), c.keysym) << c.code;
}

}  // namespace
