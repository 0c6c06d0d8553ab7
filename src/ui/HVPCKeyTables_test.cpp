/*
 * Checks three key lookups against tables of inputs and expected results: keysym to Windows
 * virtual key, droid key to keysym, and Mac key code to keysym. The loops use EXPECT_EQ, so a
 * wrong row is reported with its input and the remaining rows still run.
 */
#include "ui/HVPCKeyTables.h"

#include <gtest/gtest.h>

#include "ui/HVKeysyms.h"

namespace {

TEST(HVPCKeyTablesTest, KeysymToWindowsVirtualKey) {
  // Several keysyms may share one code: 'q' and 'Q' both give 0x51, and '!' gives 0x31, the code
  // of the digit 1. A keysym without a mapping gives -1.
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

TEST(HVPCKeyTablesTest, DroidKeyToKeysym) {
  // The key code decides when it has an entry: 29 gives 'a' with scan code 30 or 99. With key code
  // 0 the scan code is looked up instead, so {0, 28} gives 0xFF0D.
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
  };
  for (const Case& c : cases)
    EXPECT_EQ(droidKeyToKeysym(c.keyCode, c.scanCode), c.keysym)
        << c.keyCode << "/" << c.scanCode;
}

TEST(HVPCKeyTablesTest, MacKeyCodeToKeysym) {
  // 0 and -1 differ: 127 is still inside the table but has no keysym, so it gives 0, while 128 is
  // past the end and gives -1.
  struct Case {
    uint32_t code;
    int32_t keysym;
  } cases[] = {{0x00, 'a'}, {0x37, 0xFFE9}, {0x3A, 0xFFE7}, {0x73, 0xFF58}, {0x0A, 0xA4},
               {0x36, 0},   {127, 0},       {128, -1},      {0xFFFF, -1}};
  for (const Case& c : cases) EXPECT_EQ(macKeyCodeToKeysym(c.code), c.keysym) << c.code;
}

}  // namespace
