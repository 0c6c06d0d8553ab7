/*
 * Runs the Base64 functions over known pairs in both directions, then over malformed texts, and
 * last over texts holding a zero character. Some output vectors start filled, to show that a call
 * replaces or empties what was there.
 */
#include "rdp/core/rdpBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(rdpBase64Test, Rfc4648VectorsBothWays) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}, {"Ma", "TWE="}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes, std::strlen(c.bytes)), c.text);
    std::vector<uint8_t> out{0xEE};
    ASSERT_TRUE(base64_decode(c.text, std::strlen(c.text), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
  // The encoded text is AP/+gH8=, so both + and / occur, and the leading zero byte shows that the
  // count, not a terminator, ends the input.
  const uint8_t binary[] = {0x00, 0xFF, 0xFE, 0x80, 0x7F};
  const std::string text = base64_encode(binary, sizeof binary);
  std::vector<uint8_t> out;
  ASSERT_TRUE(base64_decode(text.data(), text.size(), out));
  EXPECT_EQ(out, std::vector<uint8_t>(binary, binary + sizeof binary));
}

TEST(rdpBase64Test, DecodeRefusesMalformedText) {
  const char* const cases[] = {
      "TWE=A",     // not whole groups
      "TWE",       // ditto
      "TW=E",      // padding inside a group
      "T===",      // padding where a byte must be
      "TW=A",      // "=" before a character
      "TWE=TWE=",  // padding before the last group
      "TW!=",      // outside the alphabet
      "TWE ",      // white space
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> out{1, 2};
    EXPECT_FALSE(base64_decode(text, std::strlen(text), out));
    EXPECT_TRUE(out.empty());
  }
  std::vector<uint8_t> out;
  // Length 4 passes the group rule, so it is the null test that refuses.
  EXPECT_FALSE(base64_decode(nullptr, 4, out));
}

TEST(rdpBase64Test, ZeroCharacterEndsTheText) {
  const char text[] = {'Z', 'm', '9', 'v', '\0', 'X', 'X', 'X'};
  std::vector<uint8_t> out;
  ASSERT_TRUE(base64_decode(text, sizeof text, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "foo");
  // The four characters given make a whole group, but the zero cuts them to two, which do not.
  const char cut[] = {'Z', 'm', '\0', 'v'};
  EXPECT_FALSE(base64_decode(cut, sizeof cut, out));
}
