/*
 * Checks the control message bodies both as exact bytes and as values that survive a trip through
 * encode and decode. Two template helpers carry the traffic: one runs encode into a fresh writer
 * and returns the bytes, the other runs decode over a byte vector and can report where the reader
 * stopped. Table-driven tests compare literal wire bytes and expected failure codes, while the
 * others build a message, decode it into a second object and compare fields. The tests share no
 * state, so they can run in any order.
 */
#include "hvp/core/HVPControlMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the written bytes into a vector before the writer is released, so the result outlives it.
// A failed encode is reported with EXPECT because the ASSERT macros return without a value and do
// not compile in a function returning Bytes.
template <class Message>
Bytes encoded(const Message& message) {
  ZSmartPtr<ZWriteByteBuffer> out(new ZWriteByteBuffer);
  EXPECT_EQ(message.encode(*out), kZResultOK);
  return Bytes(out->bytes(), out->bytes() + out->length());
}

// The reader points into body rather than a copy, so body has to live until decode returns; a
// temporary passed by the caller does. When position is given it receives the reader's offset even
// if decode failed.
template <class Message>
ZResult decoded(Message& message, const Bytes& body, uint64_t* position = nullptr) {
  ZByteReader reader(body.data(), body.size());
  ZResult result = message.decode(reader);
  if (position) *position = reader.position;
  return result;
}

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

// Maps null to a visible marker, so a text that is unexpectedly missing shows up as a failed
// comparison and not as a null dereference.
std::string str(const ZString* value) { return value ? value->UTF8String() : "<none>"; }

TEST(HVPControlMessagesTest, BodiesHaveTheirWireForm) {
  struct Case {
    const char* what;
    Bytes wire;
    Bytes body;
  };
  HVPCAuthTypes role;
  role.types = {101};
  HVPCByte request;
  request.value = 9;
  HVPCChannelOpen open;
  open.channel = 3;
  open.name = text("input");
  HVPCOpenConfirm confirm;
  confirm.channel = 2;
  confirm.result = -7;
  HVPCRoundTrip roundTrip;
  roundTrip.value = 0x01020304;
  roundTrip.roundTrip = 1500;
  HVPCResultReply reply;
  reply.result = -1;
  reply.extra = 1;
  HVPCRelayRequest relay;
  relay.inPlace = true;
  relay.port = 5900;
  HVPCClientInfo info;
  info.systemName = text("Linux");
  info.systemVersion = text("6.1.0");
  info.capabilities = {0};
  info.acceptedTypes = {62};
  // Varints are zig-zag coded: n becomes 2n and a negative n becomes -2n - 1. Channel 3 is
  // therefore 0x06, a name of 5 bytes has count 0x0A, and result -7 becomes 13, 0x0D. The time
  // 1500 becomes 3000, which is 23 * 128 + 56, sent as 0xB8 0x17. Port 5900 is 0x170C and goes low
  // byte first. In the client info, the second 0x00 after the version is the unset configuration.
  const Case cases[] = {
      {"auth types request", encoded(role), {0x02, 101}},
      {"auth request", encoded(request), {9}},
      {"channel open", encoded(open), {0x06, 0x0A, 'i', 'n', 'p', 'u', 't'}},
      {"open confirm", encoded(confirm), {0x04, 0x0D}},
      {"round trip", encoded(roundTrip), {0x04, 0x03, 0x02, 0x01, 0xB8, 0x17}},
      {"encryption reply", encoded(reply), {0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"relay request", encoded(relay), {0x00, 0x01, 0x0C, 0x17}},
      {"client info", encoded(info),
       {0x0A, 'L', 'i', 'n', 'u', 'x', 0x0A, '6', '.', '1', '.', '0', 0x02, 0x00, 0x00, 0x02,
        0x7C}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wire, c.body) << c.what;
}

TEST(HVPControlMessagesTest, RoundTripsEveryBody) {
  HVPCAuthChallenge challenge;
  challenge.generator = 5;
  challenge.prime = Bytes(64, 0xC3);
  challenge.publicValue = Bytes(64, 0x11);
  HVPCAuthChallenge challengeBack;
  ASSERT_EQ(decoded(challengeBack, encoded(challenge)), kZResultOK);
  EXPECT_EQ(challengeBack.generator, 5);
  EXPECT_EQ(challengeBack.prime, challenge.prime);
  EXPECT_EQ(challengeBack.publicValue, challenge.publicValue);

  HVPCAuthResult result;
  result.result = 0;
  result.hasToken = true;
  for (int i = 0; i < 64; ++i) result.token[i] = uint8_t(i);
  result.text = text("welcome");
  HVPCAuthResult resultBack;
  ASSERT_EQ(decoded(resultBack, encoded(result)), kZResultOK);
  EXPECT_TRUE(resultBack.hasToken);
  EXPECT_EQ(Bytes(resultBack.token, resultBack.token + 64), Bytes(result.token, result.token + 64));
  EXPECT_EQ(str(resultBack.text), "welcome");

  HVPCServerInfo server;
  server.systemName = text("Windows");
  server.text = text("10.0");
  // Covers zero, a negative number and one that needs more than 32 bits, so a decoder that
  // narrowed or lost the sign would fail the comparison below.
  server.capabilities = {0, -3, int64_t(1) << 40};
  server.acceptedTypes = {42, 44, 62, 64};
  HVPCServerInfo serverBack;
  ASSERT_EQ(decoded(serverBack, encoded(server)), kZResultOK);
  EXPECT_EQ(str(serverBack.systemName), "Windows");
  EXPECT_EQ(serverBack.capabilities, server.capabilities);
  EXPECT_TRUE(serverBack.accepts(44));
  EXPECT_FALSE(serverBack.accepts(43));

  HVPCServerError error;
  error.code = -10141;
  error.text = text("going away");
  HVPCServerError errorBack;
  ASSERT_EQ(decoded(errorBack, encoded(error)), kZResultOK);
  EXPECT_EQ(errorBack.code, -10141);
  EXPECT_EQ(str(errorBack.text), "going away");

  HVPCSessionSelect select;
  select.sessionId = text("console-1");
  HVPCSessionSelect selectBack;
  ASSERT_EQ(decoded(selectBack, encoded(select)), kZResultOK);
  EXPECT_EQ(str(selectBack.sessionId), "console-1");
}

TEST(HVPControlMessagesTest, ServerInfoListsAreOptional) {
  // Count 0x04 is a length of 2 for "OS", and 0x00 is a text of no bytes, which decodes to null.
  // The body ends there, so both lists stay empty and the reader must stand at offset 4.
  const Bytes twoTexts{0x04, 'O', 'S', 0x00};
  HVPCServerInfo info;
  uint64_t position = 0;
  ASSERT_EQ(decoded(info, twoTexts, &position), kZResultOK);
  EXPECT_EQ(position, twoTexts.size());
  EXPECT_EQ(str(info.systemName), "OS");
  EXPECT_EQ(info.text, nullptr);
  EXPECT_TRUE(info.capabilities.empty());
  EXPECT_FALSE(info.accepts(44));
}

TEST(HVPControlMessagesTest, TruncatedAndOversizedBodiesFail) {
  struct Case {
    const char* what;
    std::function<ZResult(const Bytes&)> decode;
    Bytes body;
    int32_t result;
  };
  // Each lambda decodes into a new message of its own type, which gives the table one signature
  // for all of them and keeps cases from affecting each other.
  auto authResult = [](const Bytes& b) {
    HVPCAuthResult m;
    return decoded(m, b);
  };
  auto response = [](const Bytes& b) {
    HVPCAuthResponse m;
    return decoded(m, b);
  };
  auto challenge = [](const Bytes& b) {
    HVPCAuthChallenge m;
    return decoded(m, b);
  };
  auto clientInfo = [](const Bytes& b) {
    HVPCClientInfo m;
    return decoded(m, b);
  };
  auto reply = [](const Bytes& b) {
    HVPCResultReply m;
    return decoded(m, b);
  };
  auto authTypes = [](const Bytes& b) {
    HVPCAuthTypes m;
    return decoded(m, b);
  };
  auto value = [](const Bytes& b) {
    HVPCValue m;
    return decoded(m, b);
  };
  // Generator 2 and length 0x0040 = 64 call for two numbers of 64 bytes, 128 in all. Only 127
  // follow the four header bytes.
  Bytes challengeShort{0x02, 0x00, 0x40, 0x00};
  challengeShort.resize(4 + 127);
  // The counts are chosen to cross one limit at a time. 0x80 0x80 0x08 is 131072, zig-zag for
  // 65536, one above the allowed 65535, so overflow is reported although no data follows. 0x10
  // announces 8 bytes where 2 remain, and 0xFE 0xFF 0x03 announces 32767 entries where none do.
  // The four-byte reply fails because withByte defaults to true.
  const Case cases[] = {
      {"auth result of four bytes", authResult, {0, 0, 0, 0}, kZResultInsufficientData},
      {"auth result token cut", authResult, Bytes(5 + 63, 1), kZResultInsufficientData},
      {"auth result text cut", authResult, {0, 0, 0, 0, 0, 1, 0x0A, 'a'},
       kZResultInsufficientData},
      {"auth response over 65535", response, {0x80, 0x80, 0x08}, kZResultOverflow},
      {"auth response count past the end", response, {0x10, 1, 2}, kZResultInsufficientData},
      {"challenge one byte short", challenge, challengeShort, kZResultInsufficientData},
      {"challenge header cut", challenge, {0x02, 0x00, 0x40}, kZResultInsufficientData},
      {"client info count past the end", clientInfo, {0x00, 0x00, 0xFE, 0xFF, 0x03},
       kZResultInsufficientData},
      {"encryption reply of four bytes", reply, {0, 0, 0, 0}, kZResultInsufficientData},
      {"auth types count past the end", authTypes, {0x06, 1}, kZResultInsufficientData},
      {"varint over ten bytes", value, Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x80, 0x80, 0x01},
       kZResultOverflow},
      {"empty varint", value, {}, kZResultInsufficientData},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.body), c.result) << c.what;
}

TEST(HVPControlMessagesTest, SessionListHandsOutTheSessionsArray) {
  // {"sessions": [{"sessionID": "s1"}]} as a binary property list.
  const Bytes plist{'b', 'p', 'l', 'i', 's', 't', '0', '0',
                    0xD1, 0x01, 0x02,                                    // top dict
                    0x58, 's', 'e', 's', 's', 'i', 'o', 'n', 's',        // "sessions"
                    0xA1, 0x03,                                          // array
                    0xD1, 0x04, 0x05,                                    // session
                    0x59, 's', 'e', 's', 's', 'i', 'o', 'n', 'I', 'D',   // "sessionID"
                    0x52, 's', '1',                                      // "s1"
                    0x08, 0x0B, 0x14, 0x16, 0x19, 0x23,                  // offsets
                    0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 6,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x26};
  // Ten bytes hold the longest 64-bit varint. The list is 76 bytes long, so its count takes two
  // bytes, 0x98 0x01, and encodeVarInt's return value marks where they end.
  uint8_t count[10];
  Bytes body(count, count + ZWriteByteBuffer::encodeVarInt(int64_t(plist.size()), count));
  body.insert(body.end(), plist.begin(), plist.end());
  HVPCSessionList list;
  ASSERT_EQ(decoded(list, body), kZResultOK);
  ZSmartPtr<ZArray> sessions;
  list.sessions(sessions);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->count(), 1u);
  auto* session = zCast<ZDictionary>(sessions->objectAtIndexUnretained(0));
  ASSERT_NE(session, nullptr);
  ZSmartPtr<ZString> id;
  session->stringForKey(id, text("sessionID"));
  EXPECT_EQ(str(id), "s1");

  // Decoding only cuts out the three counted bytes; parsing waits until sessions() is called. The
  // same pointer still holds the earlier array, so this also checks that sessions() clears it on
  // failure.
  HVPCSessionList broken;
  ASSERT_EQ(decoded(broken, {0x06, 'b', 'p', 'l'}), kZResultOK);
  broken.sessions(sessions);
  EXPECT_FALSE(sessions);
}

}  // namespace
