/*
 * Checks how CredSSP's TSRequest and TSCredentials are written and read, against exact DER bytes.
 * A shared, fully filled request is written for a chosen peer version, then read back, read as
 * another version, or damaged first to see it refused. The version argument governs both
 * directions, so the tests separate what the writer leaves out from what the reader ignores.
 */
#include "rdp/core/rdpCredssp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HexBytes.h"

using wztest::hexBytes;
using wztest::hexText;

namespace {

// The sizes bring out each DER length form: one byte for the short fields, 81 C8 for the 200-byte
// authInfo, 82 01 2C for the 300-byte pubKeyAuth. The error code must be nonzero, since the
// version test takes zero to mean absent.
rdpTsRequest fullRequest() {
  rdpTsRequest r;
  r.version = 6;
  r.negoToken = {'N', 'T', 'L', 'M'};
  r.authInfo = std::vector<uint8_t>(200, 0xA1);
  r.pubKeyAuth = std::vector<uint8_t>(300, 0xB2);
  r.errorCode = 0xC000006D;
  r.hasNonce = true;
  r.clientNonce = std::vector<uint8_t>(32, 0x5C);
  return r;
}

}  // namespace

TEST(rdpCredsspTest, TsRequestWritesItsFieldsInOrderAndReadsBack) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(credssp_write_ts_request(fullRequest(), 6, bytes));
  // SEQUENCE with a two-byte length, then [0] version 6 and [1] the token.
  EXPECT_EQ(hexText(bytes.data(), 4), "30820241");
  // 0x241 is 577: version 5, token 14, authInfo 206, pubKeyAuth 308, error code 8 and nonce 36,
  // each counted with its tags and lengths.
  EXPECT_EQ(bytes.size(), 4u + 0x241u);
  EXPECT_EQ(hexText(bytes.data() + 4, 5), "a003020106");
  EXPECT_EQ(hexText(bytes.data() + 9, 14), "a10c300a3008a00604044e544c4d");
  rdpTsRequest back;
  ASSERT_TRUE(credssp_read_ts_request(bytes.data(), bytes.size(), 6, back));
  const rdpTsRequest sent = fullRequest();
  EXPECT_EQ(back.version, 6u);
  EXPECT_EQ(back.negoToken, sent.negoToken);
  EXPECT_EQ(back.authInfo, sent.authInfo);
  EXPECT_EQ(back.pubKeyAuth, sent.pubKeyAuth);
  EXPECT_EQ(back.errorCode, sent.errorCode);
  EXPECT_TRUE(back.hasNonce);
  EXPECT_EQ(back.clientNonce, sent.clientNonce);
}

TEST(rdpCredsspTest, ErrorCodeAndNonceFollowThePeersVersion) {
  struct Case {
    uint32_t peerVersion;
    bool errorWritten;
    bool errorRead;
    bool nonceRead;
  };
  // Version 5 is the odd row: no error code is written for such a peer, yet one that arrives is
  // still read. The nonce is taken from version 5 up.
  const Case cases[] = {{2, false, false, false}, {3, true, true, false}, {4, true, true, false},
                        {5, false, true, true},   {6, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peerVersion);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(credssp_write_ts_request(fullRequest(), c.peerVersion, bytes));
    // Read back as version 6 sees it: was [4] written?
    rdpTsRequest all;
    ASSERT_TRUE(credssp_read_ts_request(bytes.data(), bytes.size(), 6, all));
    EXPECT_EQ(all.errorCode != 0, c.errorWritten);
    // Read as the peer's version: fields it does not carry are not taken.
    std::vector<uint8_t> withBoth;
    // Written as version 6 so that both optional fields are present and only the reader's version
    // can drop them.
    ASSERT_TRUE(credssp_write_ts_request(fullRequest(), 6, withBoth));
    rdpTsRequest asPeer;
    const bool read = credssp_read_ts_request(withBoth.data(), withBoth.size(), c.peerVersion,
                                              asPeer);
    ASSERT_TRUE(read);
    EXPECT_EQ(asPeer.errorCode != 0, c.errorRead);
    EXPECT_EQ(asPeer.hasNonce, c.nonceRead);
  }
}

TEST(rdpCredsspTest, HostileTsRequestsAreRefused) {
  std::vector<uint8_t> good;
  ASSERT_TRUE(credssp_write_ts_request(fullRequest(), 6, good));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> longToken = good;
  longToken[18] = 0x7F;  // the token's OCTET STRING length, past its [0]
  // In "version longer than its field" the INTEGER claims two bytes where its [0] has room for
  // one. The five-byte version has a leading zero and would fit in 32 bits, but is refused all the
  // same.
  const Case cases[] = {
      {"empty", {}},
      {"cut by one byte", cut},
      {"only the head", {good.begin(), good.begin() + 4}},
      {"token longer than its field", longToken},
      {"no version", hexBytes("3005a1033001 00")},
      {"version of five bytes", hexBytes("3009a007020500ffffffff")},
      {"not a SEQUENCE", hexBytes("3105a003020106")},
      {"indefinite length", hexBytes("3080a003020106")},
      {"bytes after the sequence", hexBytes("3005a003020106a2")},
      {"version longer than its field", hexBytes("3008a00302020106a200")},
      {"authInfo length past the end", hexBytes("300aa003020106a20304ff00")},
      {"negoTokens not a SEQUENCE", hexBytes("300ba003020106a1040400aaaa")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes: a read past them trips the sanitizer.
    std::vector<uint8_t> exact(c.bytes);
    rdpTsRequest r;
    EXPECT_FALSE(credssp_read_ts_request(exact.data(), exact.size(), 6, r));
  }
}

TEST(rdpCredsspTest, WriterRefusesWhatTheEncodingCannotHold) {
  rdpTsRequest big = fullRequest();
  // 70000 is past 65535, the most a two-byte length can state.
  big.authInfo.assign(70000, 1);
  // Starts with contents so that the test can see a refused write empty the vector.
  std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_FALSE(credssp_write_ts_request(big, 6, bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(rdpCredsspTest, TsCredentialsHoldDomainUserAndPasswordInOrder) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(credssp_write_ts_credentials(u"D", u"u", u"pw", bytes));
  // The lengths nest: fields of 6, 6 and 8 bytes give 0x14, two header bytes more give 0x16, then
  // 0x18, and with credType's 5 bytes the whole is 0x1f. Strings are UTF-16LE without a
  // terminator.
  EXPECT_EQ(hexText(bytes),
            "301f"              // TSCredentials
            "a003020101"        // credType 1
            "a1180416"          // credentials, an OCTET STRING holding
            "3014"              // TSPasswordCreds:
            "a00404024400"      // domainName "D"
            "a10404027500"      // userName "u"
            "a206040470007700"  // password "pw"
  );
  std::vector<uint8_t> empty;
  // Empty strings keep their fields, each as a zero-length OCTET STRING.
  ASSERT_TRUE(credssp_write_ts_credentials(u"", u"", u"", empty));
  EXPECT_EQ(hexText(empty), "3017a003020101a110040e300ca0020400a1020400a2020400");
}
