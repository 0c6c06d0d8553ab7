/*
 * Checks the PER encoders and decoders against fixed byte strings, in both directions. Writers run
 * on a zeroed stream of chosen capacity and are judged by their result and by the bytes up to the
 * stream position; readers run on a stream that holds exactly the given bytes. Most cases sit in
 * tables of captureless lambdas, so a new case is one more row, and SCOPED_TRACE names the row
 * that failed. Three whole PDUs then show the readers working in sequence on one stream.
 */
#include "rdp/core/rdpPer.h"

#include <gtest/gtest.h>

#include "rdp/core/rdpTestStreams_test.h"

using rdptest::ByteStream;
using rdptest::writable;
using rdptest::written;

TEST(rdpPerTest, WritersGiveTheirBytes) {
  struct Case {
    const char* name;
    bool (*write)(wStream&);
    const char* bytes;
  };
  // Static storage lets the captureless lambdas below use the array; a local one would need a
  // capture, and the lambda could then no longer convert to the function pointer in Case.
  static const uint8_t kT124[6] = {0, 0, 20, 124, 0, 1};
  // Lengths up to 127 take one byte; larger ones take two with the top bit set, so 128 becomes
  // 8080. Integers carry a byte count of 1, 2 or 4, which makes 65536 04 00010000. integer16
  // stores the distance from its minimum: 1007 - 1001 = 6. The identifier packs its first two arcs
  // into one byte, so six arcs give a length of 5. Numeric strings put two digits in a byte, and
  // an odd last digit is followed by a zero half: "1" gives 10.
  const Case cases[] = {
      {"length 0", [](wStream& s) { return per_write_length(s, 0); }, "00"},
      {"length 127", [](wStream& s) { return per_write_length(s, 127); }, "7f"},
      {"length 128", [](wStream& s) { return per_write_length(s, 128); }, "8080"},
      {"length 0x7fff", [](wStream& s) { return per_write_length(s, 0x7FFF); }, "ffff"},
      {"integer 0", [](wStream& s) { return per_write_integer(s, 0); }, "0100"},
      {"integer 255", [](wStream& s) { return per_write_integer(s, 255); }, "01ff"},
      {"integer 256", [](wStream& s) { return per_write_integer(s, 256); }, "020100"},
      {"integer 65535", [](wStream& s) { return per_write_integer(s, 65535); }, "02ffff"},
      {"integer 65536", [](wStream& s) { return per_write_integer(s, 65536); }, "0400010000"},
      {"integer16", [](wStream& s) { return per_write_integer16(s, 1007, 1001); }, "0006"},
      {"T.124 identifier", [](wStream& s) { return per_write_object_identifier(s, kT124); },
       "0500147c0001"},
      {"octet string", [](wStream& s) {
         static const uint8_t duca[4] = {'D', 'u', 'c', 'a'};
         // The length byte holds the size less the minimum, 4 - 4 = 0, and the four characters
         // follow unchanged.
         return per_write_octet_string(s, duca, 4, 4);
       }, "0044756361"},
      {"numeric string odd", [](wStream& s) { return per_write_numeric_string(s, "1", 1, 1); },
       "0010"},
      {"numeric string even", [](wStream& s) { return per_write_numeric_string(s, "1234", 4, 0); },
       "041234"},
      {"padding", [](wStream& s) { return per_write_padding(s, 3); }, "000000"},
      {"enumerated", [](wStream& s) { return per_write_enumerated(s, 5); }, "05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The longest expected encoding is 6 bytes, so room never decides the outcome here.
    auto s = writable(16);
    ASSERT_TRUE(c.write(*s));
    EXPECT_EQ(written(*s), c.bytes);
  }
}

TEST(rdpPerTest, WritersRefuseWhatDoesNotFit) {
  struct Case {
    const char* name;
    size_t room;
    bool (*write)(wStream&);
  };
  // Each row fails either on its value or on its room. 0x8000 needs a sixteenth bit, and 5 lies
  // below the minimum 6, although both have 4 bytes of room. The others are one byte short:
  // integer 256 needs 3 bytes, the octet string 1 + 4 = 5, and three digits 1 + 2 = 3.
  const Case cases[] = {
      {"length past 15 bits", 4, [](wStream& s) { return per_write_length(s, 0x8000); }},
      {"two-byte length in one", 1, [](wStream& s) { return per_write_length(s, 128); }},
      {"integer", 2, [](wStream& s) { return per_write_integer(s, 256); }},
      {"integer16 below minimum", 4, [](wStream& s) { return per_write_integer16(s, 5, 6); }},
      {"octet string", 4, [](wStream& s) {
         static const uint8_t four[4] = {};
         return per_write_octet_string(s, four, 4, 0);
       }},
      {"numeric string", 2, [](wStream& s) { return per_write_numeric_string(s, "123", 3, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = writable(c.room);
    EXPECT_FALSE(c.write(*s));
    // A refused write must leave the position alone, so a writer has to check the room for the
    // whole item before it puts down its length.
    EXPECT_EQ(s->getPosition(), 0u);
  }
}

// MCS domain PDUs of the published connection example, after their TPKT and
// X.224 headers.
TEST(rdpPerTest, ReadsPublishedMcsDomainPdus) {
  {
    SCOPED_TRACE("Erect Domain Request");
    ByteStream s("0401000100");
    uint8_t choice = 0;
    // Starting at 9 proves that the reader stored the zero; the same holds for result in the
    // blocks below.
    uint32_t height = 9, interval = 9;
    ASSERT_TRUE(per_read_choice(*s, choice));
    EXPECT_EQ(choice, 0x04);
    ASSERT_TRUE(per_read_integer(*s, height));
    ASSERT_TRUE(per_read_integer(*s, interval));
    EXPECT_EQ(height, 0u);
    EXPECT_EQ(interval, 0u);
    EXPECT_EQ(s->remainingLength(), 0u);
  }
  {
    SCOPED_TRACE("Attach User Confirm");
    ByteStream s("2e000006");
    uint8_t choice = 0, result = 9;
    uint16_t initiator = 0;
    ASSERT_TRUE(per_read_choice(*s, choice));
    // The last argument is the number of allowed values, so 0 to 15 pass and 16 would be refused.
    ASSERT_TRUE(per_read_enumerated(*s, result, 16));
    // The minimum is added back after reading: 0006 gives 6 + 1001 = 1007.
    ASSERT_TRUE(per_read_integer16(*s, initiator, 1001));
    EXPECT_EQ(choice, 0x2e);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(initiator, 1007);
  }
  {
    SCOPED_TRACE("Join Confirm");
    ByteStream s("3e00000603ef03ef");
    uint8_t choice = 0, result = 9;
    uint16_t initiator = 0, requested = 0, channel = 0;
    ASSERT_TRUE(per_read_choice(*s, choice));
    ASSERT_TRUE(per_read_enumerated(*s, result, 16));
    ASSERT_TRUE(per_read_integer16(*s, initiator, 1001));
    // With a minimum of 0 the two bytes are the value itself: 03ef is 1007.
    ASSERT_TRUE(per_read_integer16(*s, requested, 0));
    ASSERT_TRUE(per_read_integer16(*s, channel, 0));
    EXPECT_EQ(initiator, 1007);
    EXPECT_EQ(requested, 1007);
    EXPECT_EQ(channel, 1007);
  }
}

TEST(rdpPerTest, ReadersFailOnShortOrUnexpectedBytes) {
  static const uint8_t kT124[6] = {0, 0, 20, 124, 0, 1};
  static const uint8_t kDuca[4] = {'D', 'u', 'c', 'a'};
  struct Case {
    const char* name;
    const char* bytes;
    bool (*read)(wStream&);
    bool ok;
  };
  // Besides truncated input, the rows cover values that are complete but not allowed. 0xffff +
  // 1001 would overflow 16 bits, and 0x10 is 16, one past the last value of a count of 16. The
  // identifier and octet string readers compare with an expected value, so a different byte or
  // length fails too: 01 with minimum 4 announces 5 bytes, not 4. Rows that fail never look at the
  // output variable.
  const Case cases[] = {
      {"length, second byte missing", "80", [](wStream& s) { uint16_t l; return per_read_length(s, l); }, false},
      {"length two bytes", "8123", [](wStream& s) { uint16_t l; return per_read_length(s, l) && l == 0x123; }, true},
      {"integer of length 3", "03010203", [](wStream& s) { uint32_t v; return per_read_integer(s, v); }, false},
      {"integer of length 0", "00", [](wStream& s) { uint32_t v; return per_read_integer(s, v); }, false},
      {"integer value missing", "02ff", [](wStream& s) { uint32_t v; return per_read_integer(s, v); }, false},
      {"integer16 sum past 65535", "ffff", [](wStream& s) { uint16_t v; return per_read_integer16(s, v, 1001); }, false},
      {"integer16 short", "ff", [](wStream& s) { uint16_t v; return per_read_integer16(s, v, 0); }, false},
      {"enumerated at count", "10", [](wStream& s) { uint8_t v; return per_read_enumerated(s, v, 16); }, false},
      {"identifier matches", "0500147c0001", [](wStream& s) { return per_read_object_identifier(s, kT124); }, true},
      {"identifier other arc", "0500147c0002", [](wStream& s) { return per_read_object_identifier(s, kT124); }, false},
      {"identifier other length", "0400147c00", [](wStream& s) { return per_read_object_identifier(s, kT124); }, false},
      {"identifier cut short", "0500147c", [](wStream& s) { return per_read_object_identifier(s, kT124); }, false},
      {"octet string matches", "0044756361", [](wStream& s) { return per_read_octet_string(s, kDuca, 4, 4); }, true},
      {"octet string differs", "0044756362", [](wStream& s) { return per_read_octet_string(s, kDuca, 4, 4); }, false},
      {"octet string cut short", "00447563", [](wStream& s) { return per_read_octet_string(s, kDuca, 4, 4); }, false},
      {"octet string other length", "0144756361", [](wStream& s) { return per_read_octet_string(s, kDuca, 4, 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream s(c.bytes);
    EXPECT_EQ(c.read(*s), c.ok);
  }
}
