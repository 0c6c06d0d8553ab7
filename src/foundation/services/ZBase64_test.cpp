/*
 * Checks the encoder and decoder against known pairs, against each other and on refused text. The
 * two helpers move between std::string and the string objects, so the cases can be written as
 * plain literals.
 */
#include "foundation/services/ZBase64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string encode(const std::string& bytes) {
  ZSmartPtr<ZString> s;
  base64EncodeBytes(s, bytes.data(), bytes.size());
  return s ? s->stdString() : std::string("<null>");
}

// The bytes are copied out even after a failure, which lets the tests see that a refused text left
// none behind.
bool decode(const std::string& text, std::string& bytes) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text.c_str());
  ZByteStorage out;
  bool ok = base64DecodeBytes(s, out);
  bytes.assign(reinterpret_cast<const char*>(out.bytes), out.length);
  return ok;
}

TEST(ZBase64Test, RFC4648Vectors) {
  struct Case {
    const char* plain;
    const char* coded;
  } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.plain), c.coded);
    std::string back;
    ASSERT_TRUE(decode(c.coded, back)) << c.coded;
    EXPECT_EQ(back, c.plain);
  }
}

TEST(ZBase64Test, PaddingAtTheEndIsOptionalAndRepeatable) {
  for (const char* text : {"Zm9vYg", "Zm9vYg=", "Zm9vYg==", "Zm9vYg======"}) {
    std::string back;
    ASSERT_TRUE(decode(text, back)) << text;
    EXPECT_EQ(back, "foob");
  }
  // Five units are one full group and a single leftover, whose 6 bits cannot make a byte.
  std::string back;
  ASSERT_TRUE(decode("Zm9vY", back));
  EXPECT_EQ(back, "foo");
  ASSERT_TRUE(decode("====", back));
  EXPECT_EQ(back, "");
}

// A refused text leaves nothing behind, not even what out held before.
TEST(ZBase64Test, RejectsCharactersOutsideTheAlphabet) {
  // The non-ASCII cases become single units of 128 or more, beyond the table. 0x7F is the table's
  // last index and U+0080 the first unit past it, so both sides of the limit are covered.
  for (const char* text : {"Zm9v\nYmFy", "Zm9v YmFy", "Zm9v-mFy", "Zm=vYmFy", "Zm9vYmF\xc3\xa9",
                           "Zm9vYm_y", "Zg==Zg==", "Zm9vYmF\x7f", "Zm9v\xc2\x80mFy",
                           "Zm9vYm\xc2\x80"}) {
    std::string back;
    EXPECT_FALSE(decode(text, back)) << text;
    EXPECT_EQ(back, "") << text;
  }
  ZByteStorage out;
  out.setLength(3);
  EXPECT_FALSE(base64DecodeBytes(nullptr, out));
  EXPECT_EQ(out.length, 0u);
}

TEST(ZBase64Test, AllByteValuesRoundTrip) {
  std::mt19937 rng(3);
  // Steps of 7 go through the remainders 0, 1 and 2 modulo 3, so each kind of padding occurs. The
  // fixed seed makes a failure repeatable.
  for (size_t len = 0; len < 300; len += 7) {
    std::string bytes(len, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::string back;
    ASSERT_TRUE(decode(encode(bytes), back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(ZBase64Test, DataObjects) {
  // These bits split into 62, 63, 60 and 0, which brings in "+" and "/", the two symbols in which
  // base64 variants differ.
  const uint8_t bytes[] = {0xFB, 0xFF, 0x00};
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes, 3);
  ZSmartPtr<ZString> text;
  base64Encode(text, data);
  EXPECT_EQ(text->stdString(), "+/8A");
  ZSmartPtr<ZData> back;
  base64Decode(back, text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(data));
  base64Encode(text, nullptr);
  EXPECT_EQ(text->length(), 0u);
  ZSmartPtr<ZString> bad;
  ZString::stringWithUTF8String(bad, "+/8A\n");
  // back still holds the earlier result here, so this also shows that a failure clears it.
  base64Decode(back, bad);
  EXPECT_FALSE(back);
}

}  // namespace
