/*
 * Checks the string, memory, host-name and hex-dump helpers against fixed values and against the
 * machine's own host name. For wide strings the exact difference returned is pinned, not just its
 * sign. The host-name test leans on the value that one call leaves in the size for the next.
 */
#include "rdp/compat/CompatString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "foundation/ZLog.h"

namespace {

TEST(CompatStringTest, WideAndCaseInsensitiveComparisons) {
  EXPECT_EQ(wideStrlen(u"h\u00E9llo"), 5u);
  EXPECT_EQ(wideStrlen(u""), 0u);
  EXPECT_EQ(wideStrcmp(u"abc", u"abc"), 0);
  EXPECT_EQ(wideStrcmp(u"abd", u"abc"), 1);
  // The shorter string ends first, so its zero terminator is compared with c.
  EXPECT_EQ(wideStrcmp(u"ab", u"abc"), -'c');
  EXPECT_EQ(wideStrcmp(u"\uFFFF", u"a"), 0xFFFF - 'a');
  EXPECT_EQ(strcmpNoCase("NTLM", "ntlm"), 0);
  EXPECT_LT(strcmpNoCase("abc", "ABD"), 0);
  EXPECT_GT(strcmpNoCase("abc", "AB"), 0);
  // Nine characters cover Software and the backslash; the tenth is where X and Y differ.
  EXPECT_EQ(strncmpNoCase("Software\\X", "SOFTWARE\\Y", 9), 0);
  EXPECT_NE(strncmpNoCase("Software\\X", "SOFTWARE\\Y", 10), 0);
  char text[] = "Hello, w\xC3\xB6rld";
  upperAsciiBuffer(text, 3);
  EXPECT_STREQ(text, "HELlo, w\xC3\xB6rld");
  EXPECT_EQ(upperAscii(text), text);
  EXPECT_STREQ(text, "HELLO, W\xC3\xB6RLD");
  char empty[] = "";
  EXPECT_EQ(upperAscii(empty), nullptr);
  char* copy = strdupChecked("x");
  EXPECT_STREQ(copy, "x");
  std::free(copy);
  EXPECT_EQ(strdupChecked(nullptr), nullptr);
}

TEST(CompatStringTest, AlignedStorageKeepsAlignmentAndContentsWhenResized) {
  EXPECT_EQ(alignedAlloc(16, 3), nullptr);
  EXPECT_EQ(alignedAlloc(16, 0), nullptr);
  // 24 is a multiple of 8 but not a power of two, so it is refused as well.
  EXPECT_EQ(alignedAlloc(16, 24), nullptr);
  auto* block = static_cast<uint8_t*>(alignedAlloc(100, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i);
  // Success releases the old block, so only the newest pointer may be used and freed from here on.
  auto* grown = static_cast<uint8_t*>(alignedRealloc(block, 5000, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 64, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], i);
  auto* shrunk = static_cast<uint8_t*>(alignedRealloc(grown, 10, 32));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[9], 9);
  alignedFree(shrunk);
}

TEST(CompatStringTest, ComputerNameFollowsTheSizeRules) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string full = host;
  // Without a dot, find gives npos and substr keeps the whole name.
  std::string shortName = full.substr(0, full.find('.'));

  uint32_t size = 0;
  EXPECT_FALSE(getComputerName(nullptr, &size));
  EXPECT_EQ(size, shortName.size() + 1);
  char out[256];
  size = static_cast<uint32_t>(shortName.size());  // no room for the terminator
  EXPECT_FALSE(getComputerName(out, &size));
  EXPECT_EQ(size, shortName.size() + 1);
  // The failed call above left the needed length in size, which is just enough here.
  ASSERT_TRUE(getComputerName(out, &size));
  EXPECT_EQ(std::string(out), shortName);
  EXPECT_EQ(size, shortName.size());

  struct Kind {
    int kind;
    const std::string* expected;
  };
  for (Kind k : {Kind{0, &shortName}, Kind{4, &shortName}, Kind{1, &full}, Kind{3, &full},
                 Kind{7, &full}}) {
    SCOPED_TRACE(k.kind);
    size = sizeof out;
    ASSERT_TRUE(getComputerNameEx(k.kind, out, &size));
    EXPECT_EQ(std::string(out), *k.expected);
  }
  size = sizeof out;
  EXPECT_FALSE(getComputerNameEx(8, out, &size));
}

TEST(CompatStringTest, HexDumpLinesAreSixteenBytesWide) {
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
  bytes[1] = 0x00;
  // 0x7F is the first value past the printable range, so it must show as a dot.
  bytes[18] = 0x7F;
  ZLogCapture log;
  hexDump(bytes, sizeof bytes);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "0000 41 00 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 A.CDEFGHIJKLMNOP");
  // Four bytes are present; the 12 missing ones take three blanks each, which keeps the character
  // column in line.
  EXPECT_EQ(lines[1], "0010 51 52 7f 54 " + std::string(12 * 3, ' ') + "QR.T");
}

}  // namespace
