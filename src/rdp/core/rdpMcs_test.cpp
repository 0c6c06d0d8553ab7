#include "rdp/core/rdpMcs.h"

#include <gtest/gtest.h>

#include "rdp/core/rdpTestStreams_test.h"
#include "rdp/core/rdpTransport.h"

namespace {

using rdptest::ByteStream;

// The server's connection confirm of the annotated connection sequence.
TEST(rdpX224, PublishedConnectionConfirmReads) {
  ByteStream s("030000130ed000001234000200080001000000");
  EXPECT_EQ(tpkt_read_header(s.stream), 19);
  uint8_t li = 0;
  ASSERT_TRUE(tpdu_read_connection_confirm(s.stream, &li));
  EXPECT_EQ(li, 14);
  EXPECT_EQ(s->remainingLength(), 8u);
  EXPECT_EQ(s->readU8(), 2);  // the negotiation response follows
}

TEST(rdpX224, HeadersAreReadOnlyWhenWhole) {
  struct Case {
    const char* name;
    const char* hex;
    bool confirm;
    bool ok;
  } cases[] = {
      {"data header", "02f080", false, true},
      {"data header cut short", "02f0", false, false},
      {"non-data code without its five bytes", "06d00000", false, false},
      {"confirm claiming more than the PDU holds", "0ed0000012340002", true, false},
      {"request where a confirm belongs", "06e00000000000", true, false},
      {"confirm without negotiation data", "06d00000123400", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream s(c.hex);
    uint8_t li = 0;
    uint8_t code = 0;
    EXPECT_EQ(c.confirm ? tpdu_read_connection_confirm(s.stream, &li)
                        : tpdu_read_header(s.stream, &code, &li),
              c.ok);
  }
}

TEST(rdpX224, WritersMatchThePublishedHeaders) {
  auto s = rdptest::writable(16);
  tpkt_write_header(s.stream, 12);
  tpdu_write_data(s.stream);
  EXPECT_EQ(rdptest::written(*s), "0300000c02f080");
  s->setPosition(0);
  tpdu_write_connection_request(s.stream, 0x27);
  EXPECT_EQ(rdptest::written(*s), "27e00000000000");
}

}  // namespace
