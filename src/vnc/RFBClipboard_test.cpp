/*
 * Checks how RFBClipboard builds and reads the UltraVNC extended clipboard's payloads, and which
 * rich clipboard types it accepts as promises. A payload is a zlib stream of items, one for each
 * format bit in the flags, each item a four-byte big-endian length followed by its bytes. The
 * writing tests inflate what writeUltraProvide() made and compare bytes; the reading tests deflate
 * hand-made items and pass them through a scripted stream with a marker behind them. The helpers
 * at the top build, damage and unpack such payloads.
 */
#include "vnc/RFBClipboard.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZStreamTesting.h"
#include "foundation/ZString.h"
#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"
#include "vnc/RFBTestPackets_test.h"
#include "vnc/RFBZlibTesting_test.h"

namespace {

// Null and empty data both come out as an empty string, so a test that must tell them apart has to
// check the pointer first.
std::string bytesOf(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "";
}

// One item as it stands in the inflated payload: item("abc") gives 00 00 00 03 followed by the
// three letters. A terminating zero is not added; a caller that wants one puts it into bytes,
// where it counts in the length.
std::string item(const std::string& bytes) {
  std::string size(4, '\0');
  rfbPut32(reinterpret_cast<uint8_t*>(size.data()), static_cast<uint32_t>(bytes.size()));
  return size + bytes;
}

// The stream with its last byte (part of the check value) changed.
std::string damaged(std::string stream) {
  stream.back() = static_cast<char>(stream.back() ^ 0x01);
  return stream;
}

// A failed inflate is recorded with EXPECT, so the calling test goes on and compares whatever was
// unpacked.
std::string inflated(const ZData* data) {
  ZByteStorage plain;
  EXPECT_EQ(ZZLibHelper::decompressBytes(data->bytes(), data->length(), kZZLibFramingZLib, plain),
            kZResultOK);
  return std::string(reinterpret_cast<const char*>(plain.bytes), plain.length);
}

// A clipboard with its own scripted connection. The members are built in the order they are
// declared, so wire has to stay above source, which is made from it.
struct Received {
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, false);
  // The bytes "tail" follow the payload, so that a read which takes too much or too little can be
  // seen afterwards. A negative length stands for the payload's real size; another value announces
  // a length the data does not have.
  ZResult read(uint32_t flags, const std::string& payload, int64_t length = -1) {
    wire->push(payload + "tail");
    wire->finish();
    source->setTimeout(5);
    return clipboard->readUltraProvide(
        flags, source, length < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(length));
  }
};

TEST(RFBClipboardTest, CapsPayloadAnnouncesLimitsOnlyWithAutoSync) {
  ZSmartPtr<RFBClipboard> c = new RFBClipboard(false, false);
  ZSmartPtr<ZMutableData> payload;
  EXPECT_EQ(c->ultraCapsPayload(false, payload), 0x1B000003u);
  EXPECT_EQ(hex(bytesOf(payload)), "0000000000000000");
  c->ultraCapsPayload(true, payload);
  // Two sizes of four bytes, one for each of the two low bits in the flags: 00100000 is 1,048,576
  // bytes, or 1 MiB. Without auto sync the same eight bytes are there but zero.
  EXPECT_EQ(hex(bytesOf(payload)), "0010000000100000");
}

TEST(RFBClipboardTest, ProvideSendsWhatTheServerCapsAllowWithWindowsLineEnds) {
  ZSmartPtr<RFBClipboard> c = new RFBClipboard(false, false);
  c->setText(str("a\nb"));
  ZSmartPtr<ZData> html;
  ZData::dataWithBytes(html, "<b>", 3);
  c->setHTML(html);
  uint32_t flags = 0;
  ZSmartPtr<ZMutableData> payload;

  // Before the server's caps: nothing may go.
  ASSERT_EQ(c->writeUltraProvide(flags, payload), kZResultOK);
  EXPECT_EQ(flags, 0x10000000u);
  EXPECT_EQ(inflated(payload), "");

  const uint32_t sizes[4] = {1 << 20, 0, 1 << 20, 0};
  // The low bits 0x5 allow text (0x1) and HTML (0x4), and the sizes stand in slots 0 and 2 to
  // match. Text "a\nb" grows to four bytes with its carriage return and to five with the ending
  // zero; "<b>" comes to four.
  c->setUltraCaps(0x1000000 | 0x5, sizes);
  ASSERT_EQ(c->writeUltraProvide(flags, payload), kZResultOK);
  EXPECT_EQ(flags, 0x10000005u);
  EXPECT_EQ(hex(inflated(payload)), "00000005" + hex(std::string("a\r\nb", 4)) + "00" +
                                        "00000004" + hex("<b>") + "00");
}

// An item above the size the server announced for its format is left out,
// and so is a text with no UTF-8 form (sent empty, it would clear the
// server's clipboard).
TEST(RFBClipboardTest, ProvideLeavesOutWhatTheServerCannotTake) {
  ZSmartPtr<ZData> html;
  ZData::dataWithBytes(html, "<b>", 3);
  // The limit counts the terminating zero: 100 letters need 101 bytes and fail a limit of 50,
  // while 49 letters need exactly 50 and pass. The HTML bit 0x4 stays set in all three cases.
  struct Case {
    const char* what;
    ZSmartPtr<ZString> text;
    uint32_t textLimit;
    uint32_t flags;
  } cases[] = {
      {"text above its limit", str(std::string(100, 'x')), 50, 0x10000004u},
      {"text at its limit", str(std::string(49, 'x')), 50, 0x10000005u},
      {"lone surrogate", nullptr, 0, 0x10000004u},
  };
  // 0xD800 is the first half of a surrogate pair and u'b' cannot complete it, so no valid UTF-8
  // exists for this text. The final 0 only ends the array.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  ZString::stringWithCharacters(cases[2].text, lone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<RFBClipboard> clipboard = new RFBClipboard(false, false);
    clipboard->setText(c.text);
    clipboard->setHTML(html);
    const uint32_t sizes[4] = {c.textLimit, 0, 1 << 20, 0};
    clipboard->setUltraCaps(0x1000000 | 0x5, sizes);
    uint32_t flags = 0;
    ZSmartPtr<ZMutableData> payload;
    ASSERT_EQ(clipboard->writeUltraProvide(flags, payload), kZResultOK);
    EXPECT_EQ(flags, c.flags);
    const std::string items = inflated(payload);
    // The HTML item comes last in any case.
    ASSERT_GE(items.size(), 8u);
    EXPECT_EQ(items.substr(items.size() - 8), std::string("\x00\x00\x00\x04<b>\x00", 8))
        << hex(items);
  }
}

TEST(RFBClipboardTest, ProvideReadsItemsInFormatOrder) {
  Received r;
  std::string payload =
      rfbDeflated(item(std::string("a\r\nb\0", 5)) + item(std::string("<i>\0", 4)));
  ASSERT_EQ(r.read(0x10000005, payload), kZResultOK);
  ZSmartPtr<ZString> text;
  // Reading undoes what writing adds to text: the carriage return and the ending zero are gone.
  // HTML is handed on byte for byte, its zero included.
  r.clipboard->text(text);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->UTF8String(), "a\nb");
  ZSmartPtr<ZData> html;
  r.clipboard->htmlData(html);
  EXPECT_EQ(bytesOf(html), std::string("<i>\0", 4));
  // Exactly the payload was taken from the source.
  char tail[4];
  ASSERT_EQ(r.source->readExactly(tail, 4), kZResultOK);
  EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST(RFBClipboardTest, ProvideReadsAStreamThatIsOnlyFlushed) {
  // TigerVNC ends a provide payload with a sync flush, not a finished
  // stream; whatever its inflated size, around 16 KiB steps too.
  for (size_t length : {size_t{2}, size_t{16379}, size_t{16380}, size_t{32764}, size_t{40000}}) {
    // The item adds five bytes to the text, four for the length and one for the zero. So 16379
    // letters inflate to exactly 16384 bytes, 16380 to one more, and 32764 to 32769, one past two
    // steps of 16 KiB.
    SCOPED_TRACE(length);
    const std::string text = length == 2 ? std::string("hi") : std::string(length, 'h');
    const std::string plain = item(text + '\0');
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
    std::string out(compressBound(static_cast<uLong>(plain.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    // The stream was flushed but not finished, which zlib reports here as an error code; the call
    // is made only to free its memory, so the result is not checked.
    deflateEnd(&z);
    Received r;
    ASSERT_EQ(r.read(0x10000001, out), kZResultOK);
    ZSmartPtr<ZString> got;
    r.clipboard->text(got);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->stdString(), text);
  }
}

// Each format is held to the size the server announced for it, and to
// no other format's.
TEST(RFBClipboardTest, ProvideHoldsEachFormatToItsOwnLimit) {
  const uint32_t bits[4] = {0x1, 0x2, 0x4, 0x8};
  for (int tight = 0; tight < 4; ++tight) {
    SCOPED_TRACE(tight);
    ZSmartPtr<RFBClipboard> c = new RFBClipboard(false, false);
    c->setText(str("t"));
    c->setRTF(str("r"));
    ZSmartPtr<ZData> html, dib;
    ZData::dataWithBytes(html, "h", 1);
    ZData::dataWithBytes(dib, "d", 1);
    c->setHTML(html);
    c->setDIB(dib);
    // Every item is two bytes with its terminating zero: a limit of 1 is
    // too small, 0 is none.
    uint32_t sizes[4] = {0, 0, 0, 0};
    // With tight = 1 the sizes are {0, 1, 0, 0}: the RTF item is left out and the flags become
    // 0x1000000D. The three items that remain take six bytes each, four of length and two of
    // content, so 18 in all.
    sizes[tight] = 1;
    c->setUltraCaps(0x1000000 | 0xF, sizes);
    uint32_t flags = 0;
    ZSmartPtr<ZMutableData> payload;
    ASSERT_EQ(c->writeUltraProvide(flags, payload), kZResultOK);
    EXPECT_EQ(flags, 0x1000000Fu & ~bits[tight]);
    EXPECT_EQ(inflated(payload).size(), 3u * 6u);
  }
}

// The largest payload the client takes: every format at the full item size.
TEST(RFBClipboardTest, ProvideTakesFourItemsOfTheFullSize) {
  const uint32_t full = RFBClipboard::kMaxItemSize;
  // Text and RTF reach the full size with their ending zero, and lose it when read; HTML and DIB
  // fill the size with content and come back whole.
  const std::string text = std::string(full - 1, 't') + '\0';
  const std::string rtf = std::string(full - 1, 'r') + '\0';
  const std::string html(full, 'h'), dib(full, 'd');
  Received r;
  ASSERT_EQ(r.read(0x1000000F, rfbDeflated(item(text) + item(rtf) + item(html) + item(dib))),
            kZResultOK);
  ZSmartPtr<ZString> gotText, gotRTF;
  r.clipboard->text(gotText);
  r.clipboard->rtfText(gotRTF);
  ASSERT_NE(gotText, nullptr);
  ASSERT_NE(gotRTF, nullptr);
  EXPECT_EQ(gotText->stdString(), text.substr(0, full - 1));
  EXPECT_EQ(gotRTF->stdString(), rtf.substr(0, full - 1));
  ZSmartPtr<ZData> gotHTML, gotDIB;
  r.clipboard->htmlData(gotHTML);
  r.clipboard->dibData(gotDIB);
  EXPECT_EQ(bytesOf(gotHTML), html);
  EXPECT_EQ(bytesOf(gotDIB), dib);
}

TEST(RFBClipboardTest, ProvideRefusesSizesBeyondTheLimitsAndCutItems) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::string payload;
    int64_t length;
  } cases[] = {
      {"payload length over the cap", 1, rfbDeflated(item("x")),
       RFBClipboard::kMaxProvideLength + 1},
      {"item size over 1 MiB", 1,
       rfbDeflated(item(std::string(5, 'x')).replace(0, 4, "\x00\x20\x00\x00", 4)), -1},
      {"item size past the data", 1,
       rfbDeflated(item("abc").replace(0, 4, "\x00\x00\x00\x09", 4)), -1},
      {"size missing", 3, rfbDeflated(item("a")), -1},
      {"not zlib", 1, "garbage!", -1},
      {"check value damaged", 1, damaged(rfbDeflated(item(std::string("abc\0", 4)))), -1},
      {"item over 1 MiB", 1, rfbDeflated(item(std::string((1 << 20) + 1, 'x'))), -1},
  };
  // A fresh connection for each case, since a refused payload may leave the last stream part read.
  // The sizes written over the real ones are 2 MiB for five bytes present and 9 for three; flags 3
  // asks for two items where one was sent.
  for (const Case& c : cases) {
    Received r;
    EXPECT_EQ(r.read(c.flags, c.payload, c.length), kZResultRFBInvalidData) << c.what;
  }
}

TEST(RFBClipboardTest, RichPromisesKeepOnlyAcceptedTypes) {
  ZSmartPtr<RFBClipboard> c = new RFBClipboard(true, true);
  EXPECT_EQ(c->addRichPromises({"public.png", "com.example.private"}), kZResultOK);
  ASSERT_EQ(c->types()->count(), 1u);
  EXPECT_TRUE(c->isPromiseForType("public.png"));
  EXPECT_FALSE(c->isPromiseForType("public.utf8-plain-text"));
  ZSmartPtr<RFBClipboard> none = new RFBClipboard(true, true);
  // When no offered type is accepted the call fails and the clipboard stays empty; with one
  // accepted among several it succeeds and drops the rest.
  EXPECT_EQ(none->addRichPromises({"com.example.private"}), kZResultFail);
  EXPECT_TRUE(none->isEmpty());
}

}  // namespace
