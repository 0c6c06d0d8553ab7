/*
 * Plays scripted server answers to the negotiation client over loopback and checks what it asked
 * for, how it ended and what it left in the settings. A test hands its answers to the scripted
 * server, Attempt builds the client side for that server's port, and connect() runs the
 * negotiation. The server keeps the requests it received; requestedOf turns each into a number, so
 * a whole sequence of attempts compares as a list, such as {3, 1} for NLA with TLS followed by TLS
 * alone.
 */
#include "rdp/core/rdpNego.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTransport.h"
#include "support/HexBytes.h"
#include "support/ScriptedRdpServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Server confirms, as the documents lay them out: TPKT, X.224 connection
// confirm (LI 14), then the 8-byte negotiation record.
Bytes record(uint8_t type, uint8_t flags, uint32_t value) {
  // The 12 template bytes, 3 more and the 4 value bytes make 19, the 0x13 that the TPKT header
  // declares; the length indicator 14 is 19 less the 4 TPKT bytes and itself. The value goes out
  // low byte first, so refuses(2) ends in 03 00 08 00 02 00 00 00.
  Bytes b = wztest::hexBytes("030000130ed0000012340000");
  b[11] = type;
  b.insert(b.end(), {flags, 0x08, 0x00});
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(value >> (8 * i)));
  b.resize(19);
  return b;
}
// Type 2 carries the selected protocol and type 3 a failure code in the same four bytes, so
// selects(2) and refuses(2) differ only in the type byte.
Bytes selects(uint32_t protocol) { return record(2, 0, protocol); }
Bytes refuses(uint32_t code) { return record(3, 0, code); }
// Ends right after the fixed X.224 header: 11 bytes in all, with a length indicator of 6.
const Bytes kNoNegotiationData = wztest::hexBytes("0300000b06d00000123400");

// The requested protocols of a connection request; -1 when it carries no
// negotiation request.
int64_t requestedOf(const Bytes& request) {
  if (request.size() < 8) return -2;
  // The negotiation request is the last 8 bytes, so counting from the end works whatever the
  // length of the cookie before it.
  const size_t at = request.size() - 8;
  if (request[at] != 1 || request[at + 2] != 8) return -1;
  // Each byte is widened before the shift, so a set top bit cannot make the result negative and
  // pass for -1 or -2.
  return int64_t(request[at + 4]) | int64_t(request[at + 5]) << 8 | int64_t(request[at + 6]) << 16 |
         int64_t(request[at + 7]) << 24;
}

// The transport is given the address of the settings member, so an Attempt must stay where it was
// built and not be copied. Settings comes first in the struct and is therefore destroyed last.
struct Attempt {
  rdpSessionSettings settings;
  ZSmartPtr<rdpTransport> transport;
  ZSmartPtr<rdpNego> nego;
  ZResult result = kZResultOK;

  Attempt(uint16_t port, bool nla, bool tls, bool rdp, bool agreed = false, bool tlsBefore = false,
      const std::string& user = "") {
    rdpSessionSettings::setDefaults(settings, nullptr);
    settings.hostname = "127.0.0.1";
    settings.serverPort = port;
    settings.nlaSecurity = nla;
    settings.tlsSecurity = tls;
    settings.rdpSecurity = rdp;
    settings.standardSecurityFallbackAgreed = agreed;
    settings.serverAcceptedTlsBefore = tlsBefore;
    settings.username = user;
    transport = new rdpTransport(&settings);
    nego = new rdpNego(transport);
    nego->configureFromSettings();
    ZSmartPtr<ZString> host;
    ZString::stringWithUTF8String(host, "127.0.0.1");
    ZSmartPtr<ZHostEndpoint> endpoint;
    ZHostEndpoint::create(endpoint, host, port);
    nego->setTarget(endpoint);
  }
  void connect() { result = nego->connect(10); }
};

// What the server answers decides the protocol; nothing the client did not
// ask for, and no standard security after a refused TLS unless the user
// agreed to it for this computer and its server never accepted TLS.
TEST(rdpNego, ServerAnswersDecideWithinWhatWasAsked) {
  struct Case {
    const char* name;
    bool nla, tls, rdp, agreed, tlsBefore;
    std::vector<Bytes> answers;
    bool ok;
    uint32_t selected;
    // One entry for each expected attempt, -1 where no negotiation request is sent. With NLA and
    // TLS on, the first request is 1 | 2 = 3; after refusal 5 the client asks for 1 alone, and
    // after refusal 2 it stops because no downgrade was agreed.
    std::vector<int64_t> requests;
    // The code of the latest failure record. A later success does not clear it: the agreed
    // downgrade connects and still reports 2.
    uint32_t failureCode;
  } cases[] = {
      {"TLS refused, no agreement: no silent downgrade", false, true, true, false, false,
       {refuses(2)}, false, 0, {1}, 2},
      {"TLS refused, downgrade agreed", false, true, true, true, false,
       {refuses(2), kNoNegotiationData}, true, 0, {1, -1}, 2},
      {"TLS refused, agreed, but TLS worked before", false, true, true, true, true,
       {refuses(2)}, false, 0, {1}, 2},
      {"hybrid required, then TLS refused", true, true, true, false, false,
       {refuses(5), refuses(2)}, false, 0, {3, 1}, 2},
      {"NLA selected though only TLS was asked", false, true, true, false, false,
       {selects(2)}, false, 0, {1}, 0},
      {"extended NLA selected", true, true, false, false, false, {selects(8)}, false, 0, {3}, 0},
      {"standard security selected for a TLS request", false, true, true, false, false,
       {selects(0)}, false, 0, {1}, 0},
      {"no negotiation data for a TLS request", false, true, true, false, false,
       {kNoNegotiationData}, false, 0, {1}, 0},
      {"only standard security, old server", false, false, true, false, false,
       {kNoNegotiationData}, true, 0, {-1}, 0},
      {"failure record cut short", false, true, false, false, false,
       {wztest::hexBytes("0300000c07d0000012340003")}, false, 0, {1}, 0},
      {"response record cut short", false, true, false, false, false,
       {wztest::hexBytes("0300000f0ad00000123400020008")}, false, 0, {1}, 0},
      {"confirm longer than its PDU", false, true, false, false, false,
       {wztest::hexBytes("0300000b0ed00000123400")}, false, 0, {1}, 0},
      {"no confirm at all", false, true, false, false, false, {Bytes{}}, false, 0, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::ScriptedRdpServer server(c.answers);
    ASSERT_NE(server.port(), 0);
    Attempt run(server.port(), c.nla, c.tls, c.rdp, c.agreed, c.tlsBefore);
    run.connect();
    EXPECT_EQ(run.result.succeeded(), c.ok) << int32_t(run.result);
    std::vector<int64_t> requested;
    for (const Bytes& request : server.requests()) requested.push_back(requestedOf(request));
    // Comparing the whole list also catches an attempt too many, such as an unagreed retry with
    // standard security that happened to fail.
    EXPECT_EQ(requested, c.requests);
    EXPECT_EQ(run.nego->failureCode(), c.failureCode);
    // The rows that succeed all end in protocol 0, so standard security is checked without a
    // branch; a row succeeding with TLS would need its own checks.
    if (c.ok) {
      EXPECT_EQ(run.settings.selectedProtocol, c.selected);
      // Standard security: every method the client can do, client
      // compatible level.
      EXPECT_TRUE(run.settings.useRdpSecurityLayer);
      EXPECT_EQ(run.settings.encryptionMethods, 0x13u);
      EXPECT_EQ(run.settings.encryptionLevel, 2u);
    }
  }
}

// The published connection request (cookie "eltons"), here asking for TLS.
TEST(rdpNego, ConnectionRequestMatchesThePublishedLayout) {
  // The expected bytes add up: 4 for TPKT, 7 for X.224, 25 for the cookie line and 8 for the
  // negotiation request make 44, or 0x2c, and the length indicator 0x27 is 44 - 5.
  wztest::ScriptedRdpServer server({refuses(2)});
  Attempt run(server.port(), false, true, false, false, false, "eltons");
  run.connect();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(wztest::hexText(server.requests()[0]),
            "0300002c27e00000000000436f6f6b69653a206d737473686173683d656c746f6e730d0a"
            "0100080001000000");
}

// Cut to its maximum, and to what the one-byte X.224 length indicator can
// count (254 at most: 229 cookie bytes without a negotiation request).
TEST(rdpNego, CookieIsCutToItsMaximum) {
  // Longer than either limit. In the long mode 6 fixed header bytes, 17 of prefix, 229 of name and
  // 2 of line end make exactly 254.
  const std::string user(300, 'u');
  for (bool shortMode : {false, true}) {
    SCOPED_TRACE(shortMode);
    wztest::ScriptedRdpServer server({kNoNegotiationData});
    Attempt run(server.port(), false, false, true, false, false, user);
    run.settings.shortCookieMode = shortMode;
    // The constructor has already configured the negotiation, so the changed cookie mode takes
    // effect only through this second call.
    run.nego->configureFromSettings();
    run.connect();
    ASSERT_EQ(server.requests().size(), 1u);
    const Bytes request = server.requests()[0];
    // Skips the 4 TPKT and 7 X.224 bytes and runs to the end, so the comparison also shows that
    // nothing follows the cookie line.
    const std::string text(request.begin() + 11, request.end());
    EXPECT_EQ(text, "Cookie: mstshash=" + user.substr(0, shortMode ? 9 : 229) + "\r\n");
  }
}

// The empty request list shows that the failure came before anything was asked of the server.
TEST(rdpNego, NothingEnabledFailsWithoutConnecting) {
  wztest::ScriptedRdpServer server({});
  Attempt run(server.port(), false, false, false);
  run.connect();
  EXPECT_TRUE(run.result.failed());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
