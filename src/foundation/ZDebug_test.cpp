/*
 * Captures standard output around each print and compares it with the expected text, exactly for
 * dumps and objects and by pattern where the time varies. The dump cases rely on ZDebugLevel still
 * being 2.
 */
#include "foundation/ZDebug.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "foundation/ZString.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(ZDebugTest, LevelIsTwo) { EXPECT_EQ(ZDebugLevel, 2); }

TEST(ZDebugTest, HexDumpLines) {
  // 0x00 and 0x7F both show as dots, and the unprintable last byte leaves no trailing space.
  const uint8_t five[] = {0x41, 0x42, 0x00, 0x43, 0x7F};
  uint8_t twenty[20];
  // Runs from 0x30 to 0x43, so the second line starts at offset 0010 with the remaining 4 bytes.
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(0x30 + i);
  const uint8_t four[] = {'a', 'b', 'c', 'd'};
  struct Case {
    const uint8_t* bytes;
    size_t length;
    const char* expected;
  } cases[] = {
      {five, 5, "0000  41420043 7F AB.C.\n"},
      {twenty, 20,
       "0000  30313233 34353637 38393A3B 3C3D3E3F  0123456789:;<=>? \n"
       "0010  40414243  @ABC \n"},
      {four, 4, "0000  61626364  abcd \n"},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    debugHexDump(c.bytes, c.length);
    EXPECT_EQ(GetCapturedStdout(), c.expected);
  }
}

TEST(ZDebugTest, HexDumpPrintsNothingBelowItsLevelOrWithoutBytes) {
  const uint8_t byte = 1;
  CaptureStdout();
  // Each call meets one of the three early returns: level above 2, null bytes, zero length.
  debugHexDump(&byte, 1, 3);
  debugHexDump(nullptr, 4);
  debugHexDump(&byte, 0);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(ZDebugTest, PrintfWritesTimePrefixTextAndNewline) {
  CaptureStdout();
  debugPrintf("value %d of %s", 7, "x");
  ZSmartPtr<ZString> format;
  ZString::stringWithUTF8String(format, "name %N");
  // The format is its own argument: the %N inside the inserted text must come out literally, not
  // be expanded again.
  debugPrintfString(format, format.get());
  std::string printed = GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(printed, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d value 7 of x\n"
                                                   "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d name name %N\n")))
      << printed;
}

TEST(ZDebugTest, PrintObjectHasNoPrefixOrNewline) {
  ZSmartPtr<ZString> s;
  // The two UTF-8 bytes of the accented letter must arrive unchanged.
  ZString::stringWithUTF8String(s, "caf\xC3\xA9");
  CaptureStdout();
  debugPrintObject(nullptr);
  debugPrintObject(s);
  EXPECT_EQ(GetCapturedStdout(), "NULLcaf\xC3\xA9");
}

}  // namespace
