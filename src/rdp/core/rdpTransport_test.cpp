#include "rdp/core/rdpTransport.h"

#include <gtest/gtest.h>
#include <thread>

#include <string>
#include <vector>

#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTestLink_test.h"
#include "support/HexBytes.h"

namespace {

using rdptest::Link;

TEST(rdpTransportFraming, PduLengthsFromTheirHeaders) {
  struct Case {
    const char* hex;
    bool shortTsRequest;
    int32_t length;
  } cases[] = {
      {"0300001f", false, 31},      // TPKT
      {"030000", false, 0},         // TPKT header incomplete
      {"03000003", false, -1},      // shorter than its header
      {"0300ffff", false, 65535},   // the longest TPKT
      {"3010", true, 18},           // TSRequest, short BER length
      {"3010", false, 16},          // after NLA: a fast-path PDU
      {"308105", true, 8},          // BER one length byte
      {"30820100", true, 260},      // BER two length bytes
      {"3082ffff", false, 65539},   // the longest TSRequest
      {"3083000000", true, -1},     // a BER form no TSRequest uses
      {"0485", false, 0},           // fast-path, second length byte missing
      {"048500", false, 1280},      // fast-path, two-byte length
      {"00ffff", false, 32767},     // the longest fast-path PDU
      {"0002", false, -1},          // fast-path shorter than its header
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<uint8_t> bytes = wztest::hexBytes(c.hex);
    EXPECT_EQ(rdp_pdu_length(bytes.data(), bytes.size(), c.shortTsRequest), c.length);
  }
}

std::vector<uint8_t> pdu(std::vector<uint8_t> header, size_t length) {
  std::vector<uint8_t> bytes = std::move(header);
  for (size_t i = bytes.size(); i < length; ++i) bytes.push_back(uint8_t(i * 7));
  return bytes;
}

// The longest PDUs of each kind land whole in a stream reserved far
// smaller: it grows to the PDU before the body is read.
TEST(rdpTransport, BlockingReadGrowsTheStreamToTheWholePdu) {
  const std::vector<uint8_t> cases[] = {
      pdu({0x03, 0x00, 0xff, 0xff}, 65535),
      pdu({0x30, 0x82, 0xff, 0xff}, 65539),
  };
  for (const std::vector<uint8_t>& bytes : cases) {
    Link link;
    std::thread server([&] { link.serverSends(bytes); });
    wStream* s = link.transport->receiveStreamInit(1024);
    ASSERT_NE(s, nullptr);
    ZResult error = kZResultOK;
    const int64_t n = link.transport->read(s, &error);
    server.join();
    ASSERT_EQ(n, int64_t(bytes.size())) << int32_t(error);
    ASSERT_GE(s->capacity(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(s->buffer(), s->buffer() + n), bytes);
  }
}

// Bytes that arrive in pieces wait in the buffer; each whole PDU reaches
// the callback once, and the next one starts clean.
TEST(rdpTransport, CheckFdsDeliversEachWholePduOnce) {
  Link link;
  link.transport->setBlockingMode(false);
  std::vector<std::vector<uint8_t>> delivered;
  link.transport->setReceiveCallback([&](rdpTransport*, wStream* s) {
    delivered.emplace_back(s->pointer(), s->pointer() + s->remainingLength());
    return 0;
  });
  const std::vector<uint8_t> tpkt = pdu({0x03, 0x00, 0x00, 0x20}, 0x20);
  const std::vector<uint8_t> fastPath = pdu({0x00, 0x85, 0x00}, 0x500);
  ZResult error = kZResultOK;
  // The header in pieces: nothing yet.
  for (size_t cut : {1u, 3u, 5u}) {
    link.serverSends(std::vector<uint8_t>(tpkt.begin() + (cut == 1 ? 0 : cut == 3 ? 1 : 3),
                                          tpkt.begin() + cut));
    ASSERT_TRUE(link.transport->waitReadable(10).succeeded());
    EXPECT_EQ(link.transport->checkFds(nullptr, &error), 0);
    EXPECT_TRUE(delivered.empty());
  }
  std::vector<uint8_t> rest(tpkt.begin() + 5, tpkt.end());
  rest.insert(rest.end(), fastPath.begin(), fastPath.end());
  link.serverSends(rest);
  while (delivered.size() < 2) {
    ASSERT_TRUE(link.transport->waitReadable(10).succeeded());
    bool arrived = false;
    ASSERT_EQ(link.transport->checkFds(&arrived, &error), 0);
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], tpkt);
  EXPECT_EQ(delivered[1], fastPath);
}

TEST(rdpTransport, CheckFdsFailsOnBadFramingAndRefusedPdus) {
  struct Case {
    const char* name;
    const char* hex;
    int callbackResult;
  } cases[] = {
      {"unknown BER form", "3083000000000000", 0},
      {"TPKT shorter than its header", "03000002", 0},
      {"callback refuses the PDU", "0300000401", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.transport->setBlockingMode(false);
    link.transport->setReceiveCallback([&](rdpTransport*, wStream*) { return c.callbackResult; });
    link.serverSends(wztest::hexBytes(c.hex));
    ASSERT_TRUE(link.transport->waitReadable(10).succeeded());
    ZResult error = kZResultOK;
    EXPECT_EQ(link.transport->checkFds(nullptr, &error), -1);
    EXPECT_TRUE(error.failed());
  }
}

TEST(rdpTransport, EmptyWriteClosesTheTransport) {
  Link link;
  wStream* s = link.transport->sendStreamInit(16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(link.transport->write(s), -1);
  EXPECT_EQ(link.transport->layer(), uint32_t(rdpTransport::kLayerClosed));
  s->writeU8(1);
  EXPECT_EQ(link.transport->write(s), -1);
}

}  // namespace

namespace {

// A peer that sends half a PDU and falls silent ends a blocking read with
// a time-out instead of a hang.
TEST(rdpTransport, SilentPeerEndsABlockingReadAtTheTimeout) {
  rdptest::Link link;
  link.pair->input->setTimeout(0.2);
  link.serverSends({0x03, 0x00, 0x00, 0x20, 0x02});
  wStream* s = link.transport->receiveStreamInit(64);
  ASSERT_NE(s, nullptr);
  ZResult error = kZResultOK;
  EXPECT_EQ(link.transport->read(s, &error), -1);
  EXPECT_EQ(int32_t(error), int32_t(kZResultTimeout));
}

}  // namespace
