/*
 * Tests the BER helpers in both directions: the exact bytes of the writers, the size functions
 * against those writers, and what the readers accept or refuse. Writers run on small writable
 * streams and readers on streams built from hex text. Two of the tests are tables of named cases
 * whose lambdas reduce different signatures to one function pointer type, so a new case is one
 * more row.
 */
#include "rdp/core/rdpBer.h"

#include <gtest/gtest.h>

#include "rdp/core/rdpTestStreams_test.h"

using rdptest::ByteStream;
using rdptest::writable;
using rdptest::written;

// A writer must return exactly the number of bytes by which it moved the stream. The length cases
// sit on both sides of each change of form: 127 fits in one byte, 128 becomes 81 80, 255 is still
// 81 ff and 256 becomes 82 01 00.
TEST(rdpBerTest, WritersGiveTheirBytesAndSizes) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer. A case that
    // captured a local would not compile here.
    size_t (*write)(wStream&);
    const char* bytes;
  };
  // A BER INTEGER is signed, so 0x80 gets a zero byte in front (02 02 00 80) to keep it positive.
  // A value with bit 31 set, such as 0xC000006D, is written in four bytes without that zero.
  // Application tag 2 fits in the first byte (0x60 | 2 = 62), while 101 needs the long form, 7f
  // 65.
  const Case cases[] = {
      {"length 127", [](wStream& s) { return ber_write_length(s, 127); }, "7f"},
      {"length 128", [](wStream& s) { return ber_write_length(s, 128); }, "8180"},
      {"length 255", [](wStream& s) { return ber_write_length(s, 255); }, "81ff"},
      {"length 256", [](wStream& s) { return ber_write_length(s, 256); }, "820100"},
      {"integer 0", [](wStream& s) { return ber_write_integer(s, 0); }, "020100"},
      {"integer 0x7f", [](wStream& s) { return ber_write_integer(s, 0x7F); }, "02017f"},
      {"integer 0x80", [](wStream& s) { return ber_write_integer(s, 0x80); }, "02020080"},
      {"integer 0x8000", [](wStream& s) { return ber_write_integer(s, 0x8000); }, "0203008000"},
      {"integer 0x800000", [](wStream& s) { return ber_write_integer(s, 0x800000); },
       "020400800000"},
      {"integer NTSTATUS", [](wStream& s) { return ber_write_integer(s, 0xC000006D); },
       "0204c000006d"},
      {"BOOLEAN true", [](wStream& s) { return ber_write_BOOL(s, true); }, "0101ff"},
      {"BOOLEAN false", [](wStream& s) { return ber_write_BOOL(s, false); }, "010100"},
      {"enumerated", [](wStream& s) { return ber_write_enumerated(s, 2); }, "0a0102"},
      {"octet string", [](wStream& s) { return ber_write_octet_string(s, "\x01\x02", 2); },
       "04020102"},
      {"octet string tag", [](wStream& s) { return ber_write_octet_string_tag(s, 300); },
       "0482012c"},
      {"sequence tag", [](wStream& s) { return ber_write_sequence_tag(s, 0x19); }, "3019"},
      {"context [3] constructed", [](wStream& s) { return ber_write_contextual_tag(s, 3, 5, true); },
       "a305"},
      {"context [0] primitive", [](wStream& s) { return ber_write_contextual_tag(s, 0, 1, false); },
       "8001"},
      {"application 101", [](wStream& s) { return ber_write_application_tag(s, 101, 0x194); },
       "7f65820194"},
      {"application 2", [](wStream& s) { return ber_write_application_tag(s, 2, 4); }, "6204"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream for each case starts at position 0, so the returned size can be compared with
    // the position directly.
    auto s = writable(16);
    const size_t size = c.write(*s);
    EXPECT_EQ(written(*s), c.bytes);
    EXPECT_EQ(size, s->getPosition());
  }
}

// Code that nests elements, such as the TSRequest writer, adds up these sizes before it writes a
// byte. If a size function and its writer disagreed, an outer length would be wrong.
TEST(rdpBerTest, SizesAgreeWithWriters) {
  // The values come in pairs around the points where the content grows by a byte: 0x7F takes one
  // byte and 0x80 two, 0x7FFF two and 0x8000 three, 0x7FFFFF three and 0x800000 four.
  for (uint32_t value : {0u, 0x7Fu, 0x80u, 0x7FFFu, 0x8000u, 0x7FFFFFu, 0x800000u, 0xFFFFFFFFu}) {
    auto s = writable(8);
    EXPECT_EQ(ber_sizeof_integer(value), ber_write_integer(*s, value)) << value;
  }
  for (size_t length : {size_t(0), size_t(127), size_t(128), size_t(255), size_t(256),
                        size_t(0xFFFF)}) {
    // The tag writer puts down a header without content, so 8 bytes are enough even for length
    // 0xFFFF, whose header is 30 82 ff ff.
    auto s = writable(8);
    EXPECT_EQ(ber_sizeof_header(length), ber_write_sequence_tag(*s, length)) << length;
    // The tagged size counts header and content: for 128 the header 30 81 80 takes 3 bytes, which
    // gives 131.
    EXPECT_EQ(ber_sizeof_tagged(length), length + s->getPosition()) << length;
  }
}

TEST(rdpBerTest, WritersRefuseWhatDoesNotFit) {
  auto tiny = writable(2);
  // Value 0x80 needs four bytes, the string five and the length three, so none of them fits in
  // two. Each must return 0 and leave the position alone, with no half-written element behind.
  EXPECT_EQ(ber_write_integer(*tiny, 0x80), 0u);
  EXPECT_EQ(ber_write_octet_string(*tiny, "abc", 3), 0u);
  EXPECT_EQ(ber_write_length(*tiny, 256), 0u);
  EXPECT_EQ(tiny->getPosition(), 0u);
  auto roomy = writable(8);
  // Eight bytes would hold this length, so the refusal comes from the value: 0xFFFF is the largest
  // length the writer takes.
  EXPECT_EQ(ber_write_length(*roomy, 0x10000), 0u);
  EXPECT_EQ(roomy->getPosition(), 0u);
}

// The head of the published MCS Connect-Initial: application tag 101, the
// two domain selectors, upwardFlag and the first field of targetParameters.
TEST(rdpBerTest, ReadsPublishedConnectInitialHead) {
  // The lengths 0x194 and 0x19 announce far more content than these 18 bytes hold, and the tag
  // readers still succeed. They report the declared length, and checking it against what remains
  // is left to the caller.
  ByteStream s("7f658201940401010401010101ff3019020122");
  size_t length = 0;
  ASSERT_TRUE(ber_read_application_tag(*s, 101, length));
  EXPECT_EQ(length, 0x194u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ber_read_octet_string_tag(*s, length));
    ASSERT_EQ(length, 1u);
    // The tag reader stops at the content, so the one selector byte has to be skipped here before
    // the next tag can be read.
    s->seek(1);
  }
  bool upward = false;
  ASSERT_TRUE(ber_read_BOOL(*s, upward));
  EXPECT_TRUE(upward);
  ASSERT_TRUE(ber_read_sequence_tag(*s, length));
  EXPECT_EQ(length, 0x19u);
  uint32_t channels = 0;
  ASSERT_TRUE(ber_read_integer(*s, &channels));
  EXPECT_EQ(channels, 34u);
  EXPECT_EQ(s->remainingLength(), 0u);
}

TEST(rdpBerTest, ReadersCheckTagsLengthsAndPresence) {
  struct Case {
    const char* name;
    const char* bytes;
    // An accepting case also compares the decoded value inside its lambda, so a true result proves
    // the value as well as the parse.
    bool (*read)(wStream&);
    bool ok;
  };
  // In a bit string the reported length includes the padding count byte: 03 03 00 04 ff gives
  // length 3 and padding 0. An enumerated value must lie below the given count, so 2 passes for
  // count 3 and 3 does not.
  const Case cases[] = {
      {"length short form", "26", [](wStream& s) { size_t l; return ber_read_length(s, l) && l == 38; }, true},
      {"length 0x81", "81c9", [](wStream& s) { size_t l; return ber_read_length(s, l) && l == 201; }, true},
      {"length 0x82", "820194", [](wStream& s) { size_t l; return ber_read_length(s, l) && l == 0x194; }, true},
      {"length 0x83 refused", "83010000", [](wStream& s) { size_t l; return ber_read_length(s, l); }, false},
      {"indefinite length refused", "80", [](wStream& s) { size_t l; return ber_read_length(s, l); }, false},
      {"length bytes missing", "82 01", [](wStream& s) { size_t l; return ber_read_length(s, l); }, false},
      {"integer 3 bytes", "0203010203", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v) && v == 0x010203; }, true},
      {"integer 4 bytes", "0204c000006d", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v) && v == 0xC000006D; }, true},
      {"integer skipped", "02020080", [](wStream& s) { return ber_read_integer(s, nullptr) && s.remainingLength() == 0; }, true},
      {"integer 5 bytes", "020500c000006d", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v); }, false},
      {"integer 8 bytes", "02080102030405060708", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v); }, false},
      {"integer 0 bytes", "0200", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v); }, false},
      {"integer value missing", "020401", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v); }, false},
      {"integer wrong tag", "030101", [](wStream& s) { uint32_t v; return ber_read_integer(s, &v); }, false},
      {"enumerated below count", "0a0102", [](wStream& s) { uint8_t v; return ber_read_enumerated(s, v, 3) && v == 2; }, true},
      {"enumerated at count", "0a0103", [](wStream& s) { uint8_t v; return ber_read_enumerated(s, v, 3); }, false},
      {"enumerated length 2", "0a020001", [](wStream& s) { uint8_t v; return ber_read_enumerated(s, v, 3); }, false},
      {"bit string", "03030004ff", [](wStream& s) { size_t l; uint8_t p; return ber_read_bit_string(s, l, p) && l == 3 && p == 0; }, true},
      {"bit string no padding byte", "0303", [](wStream& s) { size_t l; uint8_t p; return ber_read_bit_string(s, l, p); }, false},
      {"application tag mismatch", "7f6601", [](wStream& s) { size_t l; return ber_read_application_tag(s, 101, l); }, false},
      {"application small tag", "6204", [](wStream& s) { size_t l; return ber_read_application_tag(s, 2, l) && l == 4; }, true},
      {"sequence empty stream", "", [](wStream& s) { size_t l; return ber_read_sequence_tag(s, l); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream s(c.bytes);
    EXPECT_EQ(c.read(*s), c.ok);
  }
}

TEST(rdpBerTest, ContextualTagMismatchLeavesThePosition) {
  ByteStream s("a3050401ff");
  size_t length = 0;
  // The stream starts with a3, which is 0xA0 | 3. The first try has the wrong number and the
  // second the wrong constructed bit. Both must leave the position at 0 so that a caller can try
  // another tag at the same place.
  EXPECT_FALSE(ber_read_contextual_tag(*s, 2, length, true));
  EXPECT_EQ(s->getPosition(), 0u);
  EXPECT_FALSE(ber_read_contextual_tag(*s, 3, length, false));
  EXPECT_EQ(s->getPosition(), 0u);
  ASSERT_TRUE(ber_read_contextual_tag(*s, 3, length, true));
  EXPECT_EQ(length, 5u);
  // Only the tag and its one length byte are consumed, which leaves the stream at the content.
  EXPECT_EQ(s->getPosition(), 2u);
}
