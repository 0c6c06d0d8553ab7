/*
 * Pins the wire format of the client-to-server message sender. A test points the sender at a
 * stream that records each write, calls a send method and compares the recorded bytes, or the
 * number of writes, with fixed expectations in hex. Later tests swap in streams that fail, to
 * check which result comes back and that nothing follows the failed part. The encrypted tests
 * switch encryption on before the first write, then open the packets with a separate cipher or
 * feed them to the session's reader; there the order of packets matters, because each digest
 * covers a running sequence number.
 */
#include "vnc/RFBNetworkDest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBTestPackets_test.h"

namespace {

// A fresh pair for each case keeps the recorded bytes of one message out of the next. The order of
// the members matters: members are initialised in declaration order, and dest is built from out.
struct Writer {
  ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;
  ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(out);
};

// The names the client's log gives message types; numbers without one read
// "Unknown".
TEST(RFBNetworkDestTest, NamesMessageTypesForTheLog) {
  // The numbers are picked around the edges of the named ranges: 15 lies between the named 14 and
  // 16, and 35 just past 34, so a name table shifted by one entry fails here. 200 and 255 check
  // numbers far beyond the last name.
  struct Case {
    uint32_t type;
    const char* name;
  } client[] = {
      {0, "RFB_SetPixelFormat"}, {2, "RFB_SetEncodings"}, {6, "RFB_ClientCutText"},
      {7, "Apple_NOP"}, {14, "Apple_DragEvent"}, {15, "Unknown"}, {16, "Apple_EncryptedEvent"},
      {19, "Unknown"}, {23, "Apple_GestureEvent"}, {24, "Unknown"}, {30, "Unknown"},
      {31, "Apple_ClipboardSend"}, {34, "Apple_FileCopy"}, {35, "Unknown"}, {200, "Unknown"},
      {255, "Unknown"},
  };
  for (const Case& c : client) EXPECT_STREQ(rfbClientMessageName(c.type), c.name) << c.type;
  // The two directions number their messages independently, so a lookup in the wrong table shows
  // up: 2 is SetEncodings from the client but Bell from the server, and 30 has a name only on the
  // server side.
  const Case server[] = {
      {0, "RFB_FramebufferUpdate"}, {1, "RFB_SetColourMapEntries"}, {2, "RFB_Bell"},
      {3, "RFB_ServerCutText"}, {4, "Unknown"}, {20, "Apple_ServerMiscStatus"},
      {30, "Apple_ServerFileRequest"}, {31, "Apple_ServerClipboardResponse"},
      {32, "Apple_ServerDragEvent"}, {33, "Unknown"}, {34, "Apple_ServerFileCopy"},
      {35, "Unknown"}, {255, "Unknown"},
  };
  for (const Case& c : server) EXPECT_STREQ(rfbServerMessageName(c.type), c.name) << c.type;
}

// Multi-byte fields are big-endian throughout. In FramebufferUpdateRequest the width 640 becomes
// 0280 and the height 480 becomes 01e0. Doubles and floats go out as their IEEE 754 bits in the
// same order, so a scale of 0.5 reads 3fe0000000000000.
TEST(RFBNetworkDestTest, WritesEveryFixedMessageByteForByte) {
  // Fields not set below stay 0 from the struct's initialisers. The record follows the type byte
  // and three zero bytes: 20 18 00 01, three times 00ff, the shifts 10 08 00, then three zero
  // bytes that fill it up to 16.
  RFBPixelFormat format;
  format.bitsPerPixel = 32;
  format.depth = 24;
  format.trueColour = 1;
  format.redMax = format.greenMax = format.blueMax = 255;
  format.redShift = 16;
  format.greenShift = 8;
  // The negative number checks that encodings go out as 32-bit two's complement: -239 becomes
  // ffffff11. The count 0003 precedes the list, which keeps the caller's order.
  const int32_t encodings[] = {16, -239, 0};
  const uint32_t first[4] = {2, 1, 3, 0};
  const uint32_t second[3] = {10, 9, 2};
  // ViewerInfo turns this list into a 32-byte bitmap with type 0 in the top bit of the first byte.
  // Types 0, 2 and 7 give 80 + 20 + 01 = a1 in byte 0, type 34 gives 20 in byte 4 (34 = 4 * 8 +
  // 2), and 255 gives 01 in the last byte. The message's length 003e is 62: 2 for the value, 16
  // and 12 for the version words above, 32 for the bitmap.
  const uint8_t types[] = {0, 2, 7, 34, 255};
  const int32_t ints[2] = {1, -1};
  // Non-zero values at both ends show that all six floats are written and in order: 1.0 is
  // 3f800000 and -2.0 is c0000000. A gesture's length field counts what follows it; for the page
  // swipe that is 4 + 8 + 24 + 8 + 4 = 48, or 0030.
  const float floats6[6] = {1.0f, 0, 0, 0, 0, -2.0f};
  const float floats4[4] = {0.5f, 0, 0, 0};
  const uint16_t shorts[3] = {1, 2, 3};
  const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The lambdas capture the arrays above by reference, so the table must not outlive them. The
  // length fields are worth checking by hand when a case changes: the Ultra clipboard message
  // stores a negative length, fffffffc for -4, covering just the four flag bytes, while FileCopy
  // without payload stores 8 for its version, command and session id.
  struct Case {
    const char* name;
    std::function<ZResult(RFBNetworkDest&)> send;
    const char* bytes;
  } cases[] = {
      {"ProtocolVersion 3.8", [](auto& d) { return d.sendProtocolVersionMessage(3, 8); },
       "524642203030332e3030380a"},
      {"ProtocolVersion 3.889", [](auto& d) { return d.sendProtocolVersionMessage(3, 889); },
       "524642203030332e3838390a"},
      {"Security", [](auto& d) { return d.sendSecurityMessage(2); }, "02"},
      {"ClientInit Apple", [](auto& d) { return d.sendClientInitMessage(0xC1); }, "c1"},
      {"SetPixelFormat", [&](auto& d) { return d.sendSetPixelFormatMessage(format); },
       "000000002018000100ff00ff00ff100800000000"},
      {"SetEncodings", [&](auto& d) { return d.sendSetEncodingsMessage(encodings, 3); },
       "0200000300000010ffffff1100000000"},
      {"FramebufferUpdateRequest",
       [](auto& d) { return d.sendFramebufferUpdateRequestMessage(1, 2, 640, 480, true); },
       "0301000100020280" "01e0"},
      {"KeyEvent", [](auto& d) { return d.sendKeyEventMessage(0xff0d, true); },
       "040100000000ff0d"},
      {"PointerEvent", [](auto& d) { return d.sendPointerEventMessage(5, 300, 2); },
       "0505012c0002"},
      {"SetServerScaling", [](auto& d) { return d.sendAppleSetServerScalingMessage(0.5); },
       "08003fe0000000000000"},
      {"AutoFramebufferUpdate paused",
       [](auto& d) { return d.sendAppleAutoFramebufferUpdateMessage(0, 0, 0, 1024, 768); },
       "09000001ffffffff0000000004000300"},
      {"SetMode", [](auto& d) { return d.sendAppleSetModeMessage(2); }, "0a000002"},
      {"ChangeSessionVisibility without text",
       [](auto& d) { return d.sendAppleChangeSessionVisibilityMessage(0, nullptr); },
       "0c0000000000"},
      {"ClipboardRequest",
       [](auto& d) { return d.sendAppleClipboardRequestMessage(true, 0xdeadbeef); },
       "0b010000deadbeef"},
      {"ClipboardRequest for the data itself",
       [](auto& d) { return d.sendAppleClipboardRequestMessage(false, 1); }, "0b00000000000001"},
      {"SetDisplay", [](auto& d) { return d.sendAppleSetDisplayMessage(0x01020304, true); },
       "0d01000001020304"},
      {"DragEvent", [](auto& d) { return d.sendAppleDragEventMessage(0x42); },
       "0e00000000000042"},
      {"SetEncryption 2", [](auto& d) { return d.sendAppleSetEncryptionMessage(2, 1); },
       "1200000200010000"},
      {"SetEncryption 1", [](auto& d) { return d.sendAppleSetEncryptionMessage(1, 1); },
       "120000010001000100000001"},
      {"ChangeSessionVisibility2",
       [](auto& d) { return d.sendAppleChangeSessionVisibility2Message(3); },
       "1400000400000003"},
      {"AutoPasteboard", [](auto& d) { return d.sendAppleAutoPasteboardMessage(1); },
       "1500000100000000"},
      {"ViewerInfo",
       [&](auto& d) { return d.sendAppleViewerInfoMessage(1, first, second, types, 5); },
       "2100003e0001"
       "00000002000000010000000300000000"
       "0000000a0000000900000002"
       "a1000000200000000000000000000000"
       "00000000000000000000000000000001"},
      {"GestureStart", [](auto& d) { return d.sendAppleGestureStartMessage(7, 10, 20); },
       "1700000c0001000100000007000a0014"},
      {"GestureEnd", [](auto& d) { return d.sendAppleGestureEndMessage(7, 10, 20); },
       "1700000c0001000200000007000a0014"},
      {"GestureMagnify", [](auto& d) { return d.sendAppleGestureMagnifyMessage(2.0, 1, 2); },
       "1700001000010003400000000000000000010002"},
      {"GestureSmartMagnify", [](auto& d) { return d.sendAppleGestureSmartMagnifyMessage(1, 2); },
       "170000080001000400010002"},
      {"GestureRotation", [](auto& d) { return d.sendAppleGestureRotationMessage(-1.0, 1, 2); },
       "1700001000010005bff000000000000000010002"},
      {"GesturePageSwipe",
       [&](auto& d) { return d.sendAppleGesturePageSwipeMessage(ints, floats6, ints, 1, 2); },
       "1700003000010006" "00000001ffffffff"
       "3f80000000000000000000000000000000000000c0000000"
       "00000001ffffffff" "00010002"},
      {"GestureLookup", [](auto& d) { return d.sendAppleGestureLookupMessage(1, 2); },
       "170000080001000700010002"},
      {"GestureKind8",
       [&](auto& d) { return d.sendAppleGestureKind8Message(floats4, ints, 1, 2); },
       "1700002000010008" "3f000000000000000000000000000000" "00000001ffffffff" "00010002"},
      {"GestureKind11",
       [&](auto& d) { return d.sendAppleGestureKind11Message(shorts, words, ints, 1, 2); },
       "170000360001000b" "000100020003"
       "0000000100000002000000030000000400000005000000060000000700000008"
       "00000001ffffffff" "00010002"},
      {"UltraSetScaleFactor", [](auto& d) { return d.sendUltraSetScaleFactorMessage(2); },
       "08020000"},
      {"Ultra clipboard without payload",
       [](auto& d) { return d.sendUltraExtendedClipboardMessage(0x1B000003, nullptr); },
       "06000000fffffffc1b000003"},
      {"FileCopy without payload",
       [](auto& d) { return d.sendAppleFileCopyMessage(1, 5, 9, nullptr, 0); },
       "22000000000800010005" "00000009"},
      {"Session select",
       [](auto& d) { return d.sendAppleSessionSelectMessage(3); },
       "0048000100000000" "0300" "48616c76616e65"},
  };
  for (const Case& c : cases) {
    Writer w;
    ASSERT_EQ(c.send(*w.dest), kZResultOK) << c.name;
    // The length in front of the session-select message is 0048, or 72, and does not count its own
    // two bytes, which makes 74 in all. The table spells out the first 17, so 57 zero bytes, two
    // hex digits each, remain to be added.
    std::string expected = c.bytes;
    // The session-select name field is zero-padded to its 64 bytes.
    if (std::string(c.name) == "Session select") expected += std::string((74 - 17) * 2, '0');
    EXPECT_EQ(hex(w.out->all()), expected) << c.name;
  }
}

TEST(RFBNetworkDestTest, EncryptedEventsCarryTheirBlocksUnderTheLogonCryptor) {
  // The test holds the same cryptor it passes to the sender, so it can decrypt the block again and
  // compare plaintext instead of ciphertext.
  ZSmartPtr<ZAESCryptorECB> ecb;
  ZAESCryptorECB_Apple::create(ecb, kRFBTestKey, 128);
  struct Case {
    const char* name;
    std::function<ZResult(RFBNetworkDest&)> send;
    const char* head;
    const char* block;
  } cases[] = {
      {"key with keyboard type",
       [&](auto& d) { return d.sendAppleEncryptedKeyEventMessage(ecb, 0x61, true, 7, true, 40, 0); },
       "1001", "ff0100000061000000070000" "00280000"},
      {"key without keyboard type",
       [&](auto& d) {
         // Keyboard type 40 and key code 9 are passed with the keyboard type flag false, and the
         // block must end in four zero bytes: neither value may leak into it when the flag is off.
         return d.sendAppleEncryptedKeyEventMessage(ecb, 0x61, false, 7, false, 40, 9);
       },
       "1000", "ff0000000061000000070000" "00000000"},
      {"pointer",
       [&](auto& d) { return d.sendAppleEncryptedPointerEventMessage(ecb, 1, 300, 2, 7); },
       "1000", "000000000000" "00000007" "ff01012c0002"},
  };
  for (const Case& c : cases) {
    Writer w;
    ASSERT_EQ(c.send(*w.dest), kZResultOK) << c.name;
    std::string all = w.out->all();
    // Two bytes in the clear and one 16-byte AES block. Stopping here on any other size keeps the
    // substr and the 16-byte decrypt below within the string.
    ASSERT_EQ(all.size(), 18u) << c.name;
    EXPECT_EQ(hex(all.substr(0, 2)), c.head) << c.name;
    std::string block = all.substr(2);
    ASSERT_EQ(ecb->decrypt(block.data(), 16, nullptr), kZResultOK);
    EXPECT_EQ(hex(block), c.block) << c.name;
  }
}

// The split into writes is part of what is checked here, so the tests look at the separate writes
// and not at the joined bytes. Even an empty text produces its second write, of length 0.
TEST(RFBNetworkDestTest, MessagesInTwoPartsWriteThemSeparately) {
  Writer w;
  ASSERT_EQ(w.dest->sendClientCutTextMessage("", 0), kZResultOK);
  ASSERT_EQ(w.out->writes.size(), 2u);
  EXPECT_EQ(hex(w.out->writes[0]), "0600000000000000");
  EXPECT_EQ(w.out->writes[1], "");

  Writer v;
  // 600 bytes exceed the limit of 512. The length in the header must be that of the cut text,
  // 0200, and not 0258; otherwise the peer would wait for 88 bytes that do not come.
  ZSmartPtr<ZString> text = str(std::string(600, 'x').c_str());
  ASSERT_EQ(v.dest->sendAppleChangeSessionVisibilityMessage(1, text), kZResultOK);
  ASSERT_EQ(v.out->writes.size(), 2u);
  EXPECT_EQ(hex(v.out->writes[0]), "0c0000010200");
  EXPECT_EQ(v.out->writes[1], std::string(512, 'x'));
}

TEST(RFBNetworkDestTest, RichClipboardMessagesJoinTypesAndSendAbsentStringsEmpty) {
  Writer w;
  // What is not a string in the list is left out.
  ZSmartPtr<ZString> types[] = {str("public.png"), str("public.rtf")};
  ZSmartPtr<ZNumber> notAType;
  ZNumber::numberWithInt(notAType, 5);
  ZSmartPtr<ZArray> list;
  // The number stands between the two strings so that skipping it must not leave a second tab. The
  // joined text is 10 + 1 + 10 = 21 bytes, hence the length 00000015.
  ZObject* objects[] = {types[0], notAType, types[1]};
  ZArray::initWithObjects(list, objects, 3);
  ASSERT_EQ(w.dest->sendRichClipboardAvailableMessage(1, str("P"), list), kZResultOK);
  EXPECT_EQ(hex(w.out->all()), "830000000000000100000001" "50" "00000015" +
                                   hex("public.png\tpublic.rtf"));

  Writer r;
  // The sequence uses the highest 32-bit value to show that it passes through unchanged. Both
  // absent strings still take up a zero length each, so the peer can parse the message without
  // knowing which were given.
  ASSERT_EQ(r.dest->sendRichClipboardRequestMessage(0xffffffff, nullptr, nullptr), kZResultOK);
  EXPECT_EQ(hex(r.out->all()), "84000000ffffffff0000000000000000");

  Writer d;
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "ab", 2);
  ASSERT_EQ(d.dest->sendRichClipboardDataMessage(3, str("P"), str("T"), data), kZResultOK);
  EXPECT_EQ(hex(d.out->all()), "85000000000000030000000150000000015400000002" + hex("ab"));

  Writer none;
  ASSERT_EQ(none.dest->sendRichClipboardDataMessage(4, nullptr, nullptr, nullptr), kZResultOK);
  EXPECT_EQ(hex(none.out->all()), "8500000000000004" "00000000" "00000000" "00000000");
}

TEST(RFBNetworkDestTest, ScrapMessagesCarryOneZlibStream) {
  // The scrap is 100000 + 50000 = 150000 bytes, which the message states as 000249f0 ahead of the
  // compressed length and the stream itself.
  std::string scrap = rfbTestText(100000) + std::string(50000, 'a');
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, scrap.data(), scrap.size());
  Writer w;
  ASSERT_EQ(w.dest->sendAppleClipboardSendMessage(data, true), kZResultOK);
  std::string all = w.out->all();
  ASSERT_GT(all.size(), 16u);
  EXPECT_EQ(hex(all.substr(0, 8)), "1f00010000000000");
  EXPECT_EQ(hex(all.substr(8, 4)), "000249f0");
  uint32_t compressed = rfbGet32(reinterpret_cast<const uint8_t*>(all.data()) + 12);
  ASSERT_EQ(all.size(), 16u + compressed);
  // Flushed, not finished: the server inflates it with a sync flush.
  ZSmartPtr<ZZLibHelper> zlib = new ZZLibHelper;
  // The 16 spare bytes let an inflated result that is too long show up as a mismatch instead of
  // being cut off at the expected size. The call moves the pointers and reduces the counts, so
  // room ends as the unused part and the resize below leaves just what was produced.
  std::string inflated(scrap.size() + 16, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(all.data()) + 16;
  uint32_t inLength = compressed;
  auto* out = reinterpret_cast<uint8_t*>(inflated.data());
  auto room = static_cast<uint32_t>(inflated.size());
  ASSERT_EQ(zlib->decompressBufferPart(&in, &inLength, &out, &room, true, kZZLibFramingZLib),
            kZResultOK);
  // Nothing may be left over: the compressed length in the header has to cover the stream and no
  // trailing bytes.
  EXPECT_EQ(inLength, 0u);
  inflated.resize(inflated.size() - room);
  EXPECT_EQ(inflated, scrap);

  Writer drop;
  // Without a scrap both lengths are 0 and the message ends after its 16-byte header.
  ASSERT_EQ(drop.dest->sendAppleDropEventMessage(0x77, nullptr), kZResultOK);
  EXPECT_EQ(hex(drop.out->all()), "20000000000000770000000000000000");
}

// The refusals share one writer, and the check that its list of writes is empty stands for all of
// them. Additions that do write must come after that check.
TEST(RFBNetworkDestTest, RefusesWhatCannotBeSent) {
  Writer w;
  // A null list and a zero count are refused together and each on its own.
  EXPECT_EQ(w.dest->sendSetEncodingsMessage(nullptr, 0), kZResultFail);
  const int32_t one[] = {16};
  EXPECT_EQ(w.dest->sendSetEncodingsMessage(nullptr, 1), kZResultFail);
  EXPECT_EQ(w.dest->sendSetEncodingsMessage(one, 0), kZResultFail);
  // Encrypted events without the logon's cryptor.
  EXPECT_EQ(w.dest->sendAppleEncryptedKeyEventMessage(nullptr, 0x61, true, 7, true, 40, 0),
            kZResultFail);
  EXPECT_EQ(w.dest->sendAppleEncryptedPointerEventMessage(nullptr, 1, 300, 2, 7), kZResultFail);
  // Lengths without the bytes, and more encodings than the count field holds.
  EXPECT_EQ(w.dest->sendClientCutTextMessage(nullptr, 3), kZResultInvalidArguments);
  EXPECT_EQ(w.dest->sendAppleFileCopyMessage(1, 5, 9, nullptr, 3), kZResultInvalidArguments);
  // Lengths past the 32-bit length fields; nothing is read for them.
  EXPECT_EQ(w.dest->sendClientCutTextMessage("x", size_t{1} << 32), kZResultInvalidArguments);
  // The length field also counts the 8 bytes of version, command and session id. UINT32_MAX - 7 +
  // 8 is 2^32, the smallest total that no longer fits, although the payload length alone would.
  EXPECT_EQ(w.dest->sendAppleFileCopyMessage(1, 5, 9, "x", size_t{UINT32_MAX} - 7),
            kZResultInvalidArguments);
  std::vector<int32_t> encodings(65536, 7);
  EXPECT_EQ(w.dest->sendSetEncodingsMessage(encodings.data(), encodings.size()), kZResultFail);
  EXPECT_TRUE(w.out->writes.empty());
  Writer most;
  // 65535 is the largest value of the 16-bit count and must still be sent: 4 header bytes and 4
  // for each encoding.
  ASSERT_EQ(most.dest->sendSetEncodingsMessage(encodings.data(), 65535), kZResultOK);
  EXPECT_EQ(most.out->all().size(), 4u + 4 * 65535);
  EXPECT_EQ(hex(most.out->all().substr(0, 8)), "0200ffff00000007");
  // No output stream at all.
  ZSmartPtr<RFBNetworkDest> detached = new RFBNetworkDest(nullptr);
  EXPECT_EQ(detached->sendKeyEventMessage(0x61, true), kZResultFail);
  // From here the stream takes one write and then refuses. The header lands, the text fails, and
  // the single recorded write also relies on the refusals above having written nothing.
  w.out->failAfter = 1;
  EXPECT_EQ(w.dest->sendClientCutTextMessage("abc", 3), kZResultSocketBrokenPipe);
  EXPECT_EQ(w.out->writes.size(), 1u);
}

// Only a buffered output can hold unsent bytes.
TEST(RFBNetworkDestTest, SendBufferIsEmptyOnceEverythingLeftIt) {
  Writer plain;
  ASSERT_EQ(plain.dest->sendKeyEventMessage(0x61, true), kZResultOK);
  EXPECT_TRUE(plain.dest->isSendBufferEmpty());

  // The buffer holds what it takes until it has a destination.
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZDestStreamingBuffer::create(buffer, nullptr, 64);
  ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(buffer);
  EXPECT_TRUE(dest->isSendBufferEmpty());
  // The 8-byte message is accepted and reported as sent although it has not left the buffer, which
  // is why a caller needs isSendBufferEmpty besides the send's result.
  ASSERT_EQ(dest->sendKeyEventMessage(0x61, true), kZResultOK);
  EXPECT_FALSE(dest->isSendBufferEmpty());
  ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;
  buffer->setDestination(out);
  ASSERT_EQ(buffer->flush(), kZResultOK);
  EXPECT_TRUE(dest->isSendBufferEmpty());
  EXPECT_EQ(hex(out->all()), "0401000000000061");
  ignoreResult(buffer->cancel(), "only the cancellation matters here");
}

// An output whose one write fails; the writes before and after it land.
class FailingOnceStream : public ZOutputStream {
 public:
  static constexpr const char kName[] = "FailingOnceStream";
  explicit FailingOnceStream(int failing) : m_failing(failing) {}
  const char* className() const override { return kName; }
  ZResult write(const void* bytes, uint64_t length) override {
    // Counting starts at 0, so 0 fails the first write. Later calls succeed and are recorded,
    // which exposes a sender that carries on after a failure.
    if (m_calls++ == m_failing) return kZResultTimeout;
    writes.emplace_back(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::vector<std::string> writes;

 private:
  int m_failing;
  int m_calls = 0;
};

// A message in parts stops at its first failing write: no later part goes
// out without what comes before it.
TEST(RFBNetworkDestTest, MessagesInPartsStopAtTheFirstFailingWrite) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "ab", 2);
  struct Case {
    const char* name;
    std::function<ZResult(RFBNetworkDest&)> send;
    // The number of writes the message makes. A value above the real number would leave a round
    // without a failure, and the send would return OK; one below it would leave the last writes
    // untested.
    int parts;
  } cases[] = {
      {"ClientCutText", [](auto& d) { return d.sendClientCutTextMessage("abc", 3); }, 2},
      {"ChangeSessionVisibility",
       [](auto& d) { return d.sendAppleChangeSessionVisibilityMessage(1, str("x")); }, 2},
      {"FileCopy", [](auto& d) { return d.sendAppleFileCopyMessage(1, 5, 9, "abc", 3); }, 2},
      {"RichClipboardAvailable",
       [](auto& d) { return d.sendRichClipboardAvailableMessage(1, str("P"), nullptr); }, 4},
      {"RichClipboardData",
       [&](auto& d) { return d.sendRichClipboardDataMessage(3, str("P"), str("T"), data); }, 7},
      {"ClipboardSend", [&](auto& d) { return d.sendAppleClipboardSendMessage(data, false); },
       2},
  };
  for (const Case& c : cases) {
    for (int failing = 0; failing < c.parts; ++failing) {
      ZSmartPtr<FailingOnceStream> out = new FailingOnceStream(failing);
      ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(out);
      EXPECT_EQ(c.send(*dest), kZResultTimeout) << c.name << " failing write " << failing;
      // With write number 1 failing, only write 0 may be recorded. A sender that skipped the
      // failed part and went on would leave more entries here, even if it returned the right
      // result.
      EXPECT_EQ(out->writes.size(), static_cast<size_t>(failing))
          << c.name << " failing write " << failing;
    }
  }
}

// The packets as the peer sees them, opened with an independent cipher.
struct EncryptedWriter : Writer {
  // One cipher serves the writer's whole life, as one cryptor serves dest. CBC ties each block to
  // the ciphertext before it, so open each packet once and in the order it was written to keep the
  // two in step.
  RFBTestCipher peer{false};
  EncryptedWriter() { dest->enableEncryption(rfbTestCryptor()); }
  // Decrypts one written packet and returns its a bytes.
  std::string open(const std::string& packet) {
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_GE(packet.size(), 2u);
    // The packet starts with its length in the clear, 16 bits that do not count themselves; only
    // what follows is encrypted.
    size_t a = rfbGet16(reinterpret_cast<const uint8_t*>(packet.data()));
    EXPECT_EQ(packet.size(), a + 2);
    std::string body = packet.substr(2);
    peer.run(reinterpret_cast<uint8_t*>(body.data()), body.size());
    return body;
  }
};

TEST(RFBNetworkDestTest, EncryptedPacketsHaveTheLengthsAndDigestThePeerExpects) {
  // The encrypted part holds a 2-byte plaintext length, the plaintext, padding and a 20-byte
  // digest, rounded up to a multiple of 16. 11 bytes give 2 + 11 + 20 = 33, one past 32, so 48; 27
  // give 49, so 64; 1 gives 23, so 32. The largest packet, 32768, gives 32790 and so 32800.
  struct Case {
    size_t plain;
    size_t a;
  } cases[] = {{11, 48}, {12, 48}, {27, 64}, {1, 32}, {32768, 32800}};
  // Shared by all cases on purpose: the sequence number has to go up from packet to packet,
  // starting at 0. It is not part of the packet, so both sides have to count it.
  EncryptedWriter w;
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    std::string plain = rfbTestText(c.plain, static_cast<unsigned>(c.plain));
    w.out->writes.clear();
    ASSERT_EQ(w.dest->write(plain.data(), plain.size()), kZResultOK);
    ASSERT_EQ(w.out->writes.size(), 1u) << c.plain;
    std::string body = w.open(w.out->writes[0]);
    ASSERT_EQ(body.size(), c.a) << c.plain;
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    EXPECT_EQ(rfbGet16(b), c.plain);
    EXPECT_EQ(body.substr(2, c.plain), plain);
    // Digest over the sequence number and everything before it.
    uint8_t s[4] = {0, 0, 0, static_cast<uint8_t>(sequence++)};
    uint8_t digest[20];
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    EVP_DigestInit_ex(sha, EVP_sha1(), nullptr);
    EVP_DigestUpdate(sha, s, 4);
    // The digest covers the plaintext length and the padding too. For 11 bytes of plaintext that
    // is 48 - 20 = 28 bytes: 2 + 11 and 15 of padding.
    EVP_DigestUpdate(sha, b, c.a - 20);
    EVP_DigestFinal_ex(sha, digest, nullptr);
    EVP_MD_CTX_free(sha);
    EXPECT_EQ(hex(body.substr(c.a - 20)), hex(std::string(reinterpret_cast<char*>(digest), 20)))
        << c.plain;
  }
}

TEST(RFBNetworkDestTest, LargeEncryptedWritesSplitIntoPacketsTheReaderTakes) {
  // An Apple file-transfer block: 14-byte header and 65,526 bytes of data.
  std::string payload = rfbTestText(65526);
  EncryptedWriter w;
  ASSERT_EQ(w.dest->sendAppleFileCopyMessage(1, 2, 3, payload.data(), payload.size()),
            kZResultOK);
  // The header, then the payload as 32,768 and 32,758 bytes.
  EXPECT_EQ(w.out->writes.size(), 3u);

  // The recorded packets are played back to the session's own reader with a fresh test cryptor,
  // which checks that writer and reader agree on packet limits, digests and sequence numbers.
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  wire->push(w.out->all());
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  ASSERT_EQ(source->enableAppleEncryption(rfbTestCryptor()), kZResultOK);
  // The read spans all three packets at once, so the reader must join them without a gap. The
  // length fffe in the header is 65534, the payload's 65526 bytes plus 8.
  std::string got(14 + payload.size(), '\0');
  ASSERT_EQ(source->readExactly(got.data(), got.size()), kZResultOK);
  EXPECT_EQ(hex(got.substr(0, 14)), "2200" "0000fffe" "0001" "0002" "00000003");
  EXPECT_EQ(got.substr(14), payload);
}

// A packet the output refuses ends the write with its failure, whichever
// packet of a large write it is.
TEST(RFBNetworkDestTest, EncryptedWritesReturnTheFirstFailure) {
  // 40000 bytes need two packets, 32768 and 7232. Accepting none makes the first one fail and
  // accepting one makes the second fail, and the recorded count shows that nothing was written
  // past the failure.
  const std::string plain = rfbTestText(40000);
  for (int accepted : {0, 1}) {
    EncryptedWriter w;
    w.out->failAfter = accepted;
    EXPECT_EQ(w.dest->write(plain.data(), plain.size()), kZResultSocketBrokenPipe) << accepted;
    EXPECT_EQ(w.out->writes.size(), static_cast<size_t>(accepted));
  }
}

}  // namespace
