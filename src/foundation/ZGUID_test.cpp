/*
 * Pins the relation between the bytes in memory and the text, in both directions, then the
 * strictness of the parser, the object protocol and the random source. Most checks use the bytes 1
 * to 16 in order, whose text is kSequenceText, because each byte then has its own value and a
 * misplaced one shows at once.
 */
#include "foundation/ZGUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

std::string textOf(const ZGUID* g) {
  ZSmartPtr<ZString> s;
  g->stringValue(s);
  return s->stdString();
}

const char kSequenceText[] = "04030201-0605-0807-090A-0B0C0D0E0F10";

TEST(ZGUIDTest, ByteOrderOfTheText) {
  // Where each byte's two digits stand in the text: the first three groups
  // are little-endian words, the last two are bytes in order.
  const size_t kOffset[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  // One byte at a time is set and the rest stay zero, so "A5" occurs once in the text and its
  // offset tells where that byte is written. Byte 0 ends the first group, at offset 6. The two
  // digits differ, so swapping them would be noticed as well.
  for (int i = 0; i < 16; ++i) {
    uint8_t bytes[16] = {};
    bytes[i] = 0xA5;
    ZSmartPtr<ZGUID> g(new ZGUID(bytes));
    std::string text = textOf(g);
    EXPECT_EQ(text.find("A5"), kOffset[i]) << "byte " << i << ": " << text;
    ZSmartPtr<ZGUID> back;
    ZGUID::guidWithString(back, str(text.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->bytes(), bytes, 16), 0) << "byte " << i;
  }
  uint8_t sequence[16];
  for (int i = 0; i < 16; ++i) sequence[i] = static_cast<uint8_t>(i + 1);
  ZSmartPtr<ZGUID> g(new ZGUID(sequence));
  EXPECT_EQ(textOf(g), kSequenceText);
  ZSmartPtr<ZString> d;
  g->description(d);
  EXPECT_EQ(d->stdString(), std::string("{") + kSequenceText + "}");
  ZSmartPtr<ZGUID> words;
  // Each word lists its bytes from the highest down, so these two give the same sequence 1 to 16
  // in memory.
  ZGUID::guidWithWords(words, 0x0807060504030201ull, 0x100F0E0D0C0B0A09ull);
  EXPECT_TRUE(words->isEqual(g));
  ZSmartPtr<ZGUID> number;
  ZGUID::guidWithNumber(number, 0x1234ABCD);
  EXPECT_EQ(textOf(number), "00000000-0000-0000-0000-00001234ABCD");
  ZSmartPtr<ZData> data;
  g->data(data);
  ASSERT_EQ(data->length(), 16u);
  EXPECT_EQ(std::memcmp(data->bytes(), sequence, 16), 0);
  ZSmartPtr<ZGUID> zero(new ZGUID);
  EXPECT_EQ(textOf(zero), "00000000-0000-0000-0000-000000000000");
}

TEST(ZGUIDTest, ParsesOnlyTheTextForm) {
  struct Case {
    const char* text;
    bool parses;
  };
  // The rejected texts include braces, missing or wrong separators, short groups and characters
  // that are not hex digits. The "+4" and "0x" cases matter because number parsers such as sscanf
  // accept them. In "090-" the pair "0-" fails on its second character, so a short group cannot
  // borrow from the next.
  const Case cases[] = {
      {"04030201-0605-0807-090A-0B0C0D0E0F10", true},
      {"04030201-0605-0807-090a-0b0c0d0e0f10", true},
      {"  04030201-0605-0807-090A-0B0C0D0E0F10\n", true},
      {"04030201-0605-0807-090A-0B0C0D0E0F10trailing", true},
      {"{04030201-0605-0807-090A-0B0C0D0E0F10}", false},
      {"04030201-0605-0807-090-0B0C0D0E0F10", false},
      {"04030201-060-0807-090A-0B0C0D0E0F10", false},
      {"040302010605080709A0B0C0D0E0F10", false},
      {"0403020106050807090A0B0C0D0E0F10", false},
      {"04030201-0605-0807-090A-0B0C0D0E0F1", false},
      {"+4030201-0605-0807-090A-0B0C0D0E0F10", false},
      {"0x030201-0605-0807-090A-0B0C0D0E0F10", false},
      {"04030201-0605-0807-090A-0B0C0D0E0FG0", false},
      {"04030201-0605-0807-090A-0B0C0D0E0Fg0", false},
      {"04030201 0605-0807-090A-0B0C0D0E0F10", false},
      {"04030201-0605_0807-090A-0B0C0D0E0F10", false},
      {"", false},
  };
  ZSmartPtr<ZGUID> expected;
  ZGUID::guidWithWords(expected, 0x0807060504030201ull, 0x100F0E0D0C0B0A09ull);
  for (const auto& c : cases) {
    ZSmartPtr<ZGUID> g;
    ZGUID::guidWithString(g, str(c.text));
    EXPECT_EQ(static_cast<bool>(g), c.parses) << c.text;
    if (g) {
      EXPECT_TRUE(g->isEqual(expected)) << c.text;
    }
  }
  ZSmartPtr<ZGUID> g;
  ZGUID::guidWithString(g, nullptr);
  EXPECT_FALSE(g);
}

TEST(ZGUIDTest, EqualityHashAndCopy) {
  ZSmartPtr<ZGUID> a, b, c;
  ZGUID::guidWithString(a, str(kSequenceText));
  ZGUID::guidWithString(b, str(kSequenceText));
  // Two distinct objects, so the equality below must come from the bytes and not from the address.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), b->hash());
  // The words are read little-endian: bytes 01 02 03 04 count as 0x04030201.
  EXPECT_EQ(a->hash(), 0x04030201u ^ 0x08070605u ^ 0x0C0B0A09u ^ 0x100F0E0Du);
  ZGUID::guidWithNumber(c, 1);
  EXPECT_FALSE(a->isEqual(c));
  // A string with the very same text is still unequal, since the class is checked before the
  // bytes.
  EXPECT_FALSE(a->isEqual(str(kSequenceText)));
  EXPECT_FALSE(a->isEqual(nullptr));
  ZSmartPtr<ZObject> copy, mutableCopy;
  a->copy(copy);
  a->mutableCopy(mutableCopy);
  EXPECT_NE(copy.get(), static_cast<ZObject*>(a.get()));
  EXPECT_TRUE(copy->isEqual(a));
  // An immutable class offers no mutable copy, so the result stays null.
  EXPECT_FALSE(mutableCopy);
}

TEST(ZGUIDTest, RandomGUIDsAreDistinct) {
  // Among 1000 values of 128 random bits a repeat is practically impossible, so one would point to
  // a generator that is not random or a buffer only partly filled.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    ZSmartPtr<ZGUID> g;
    ZGUID::createRandom(g);
    ASSERT_TRUE(g);
    seen.insert(textOf(g));
  }
  EXPECT_EQ(seen.size(), 1000u);
  // The all-zero text would mean that the random bytes never reached the object.
  EXPECT_EQ(seen.count("00000000-0000-0000-0000-000000000000"), 0u);
}

}  // namespace
