/*
 * Checks the X.224 and MCS code against fixed byte strings in both directions. Readers get hex
 * text through ByteStream, including truncated and foreign PDUs that must be refused; writers are
 * compared with the exact bytes expected, taken from a writable stream or from what the client
 * side of a test link sent.
 */
#include "rdp/core/rdpMcs.h"

#include <gtest/gtest.h>

#include <functional>

#include "rdp/core/rdpTestLink_test.h"
#include "rdp/core/rdpTestStreams_test.h"
#include "rdp/core/rdpTransport.h"

namespace {

using rdptest::ByteStream;

// The server's connection confirm of the annotated connection sequence.
TEST(rdpX224, PublishedConnectionConfirmReads) {
  // 0x13 is the whole PDU of 19 bytes: 4 of TPKT, the indicator itself and the 14 it counts. Seven
  // of those 15 are header, which leaves the 8 bytes of the negotiation record.
  ByteStream s("030000130ed000001234000200080001000000");
  EXPECT_EQ(tpkt_read_header(s.stream), 19);
  uint8_t li = 0;
  ASSERT_TRUE(tpdu_read_connection_confirm(s.stream, &li));
  EXPECT_EQ(li, 14);
  EXPECT_EQ(s->remainingLength(), 8u);
  EXPECT_EQ(s->readU8(), 2);  // the negotiation response follows
}

TEST(rdpX224, HeadersAreReadOnlyWhenWhole) {
  // confirm picks the reader: true for tpdu_read_connection_confirm, false for the plain header.
  // The overlong confirm claims 14 bytes after the indicator and has 7.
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
  // The length is written as given, not measured: 12 goes into the header although only 7 bytes
  // follow in this stream.
  tpkt_write_header(s.stream, 12);
  tpdu_write_data(s.stream);
  EXPECT_EQ(rdptest::written(*s), "0300000c02f080");
  // Back to the start, so the second header overwrites the first and is compared alone.
  s->setPosition(0);
  tpdu_write_connection_request(s.stream, 0x27);
  EXPECT_EQ(rdptest::written(*s), "27e00000000000");
}

}  // namespace

namespace {

using rdptest::Link;

// The client's domain PDUs byte for byte as the annotated connection
// sequence shows them (user 1007).
TEST(rdpMcsDomain, ClientPdusMatchThePublishedExamples) {
  Link link;
  ZSmartPtr<rdpMcsDomain> mcs = new rdpMcsDomain(link.transport);
  // 0x2e is PDU 11 in the upper six bits, then come result 0 and the offset 6, giving user 1007.
  // This has to come first: without a user id the join request below is refused.
  ByteStream confirm("0300000b02f0802e000006");
  ASSERT_TRUE(mcs->readAttachUserConfirm(confirm.stream));
  EXPECT_EQ(mcs->userId(), 1007);

  struct Case {
    const char* name;
    std::function<bool()> send;
    const char* hex;
  } cases[] = {
      {"erect domain", [&] { return mcs->sendErectDomainRequest(); }, "0300000c02f0800401000100"},
      {"attach user", [&] { return mcs->sendAttachUserRequest(); }, "0300000802f08028"},
      {"join the I/O channel", [&] { return mcs->sendChannelJoinRequest(1003); },
       "0300000c02f08038000603eb"},
      {"ultimatum", [&] { return mcs->sendDisconnectProviderUltimatum(); }, "0300000902f0802180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.send());
    const std::vector<uint8_t> expected = wztest::hexBytes(c.hex);
    // The expected text decides how many bytes are asked of the link.
    EXPECT_EQ(wztest::hexText(link.clientSent(expected.size())), c.hex);
  }
}

TEST(rdpMcsDomain, ServerConfirmsAreCheckedBeforeUse) {
  // value matters only for accepted join confirms; the attach rows here are all refusals. In the
  // overflow row 0xFFFF + 1001 is 66536, one of the values that do not fit 16 bits.
  struct Case {
    const char* name;
    const char* hex;
    bool join;
    bool ok;
    uint16_t value;
  } cases[] = {
      {"published join confirm", "0300000f02f0803e00000603ef03ef", true, true, 1007},
      {"join confirm cut short", "0300000f02f0803e00000603ef03", true, false, 0},
      {"join confirm with result 16", "0300000f02f0803e10000603ef03ef", true, false, 0},
      {"attach confirm where a join confirm belongs", "0300000b02f0802e000006", true, false, 0},
      {"initiator overflowing 16 bits", "0300000b02f0802e00ffff", false, false, 0},
      {"attach confirm without initiator", "0300000902f0802e00", false, false, 0},
      {"not a data TPDU", "0300000b02e0802e000006", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    // A new domain for each row, so no user id carries over.
    ZSmartPtr<rdpMcsDomain> mcs = new rdpMcsDomain(link.transport);
    ByteStream s(c.hex);
    uint16_t channel = 0;
    EXPECT_EQ(c.join ? mcs->readChannelJoinConfirm(s.stream, &channel)
                     : mcs->readAttachUserConfirm(s.stream),
              c.ok);
    if (c.ok) EXPECT_EQ(channel, c.value);
  }
}

}  // namespace
