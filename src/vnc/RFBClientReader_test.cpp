// The server message reader: dispatch, FramebufferUpdate with its
// completion rule, CopyRect, the Apple pseudo-rectangles and the other
// server messages, as reports to a recording delegate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "vnc/MRFBClientDelegate.h"
#include "settings/MRFBClientSettings.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBDecoderTesting_test.h"
#include "vnc/RFBTestPackets_test.h"

namespace {

// Each callback appends one line of text to events in the order the client calls it, so a test
// that compares the whole vector also catches a missing, extra or reordered report. The texts
// carry the arguments, so they are part of what the tests fix: changing a wording here means
// changing the expected lists below.
class Recorder : public ZObject, public MRFBClientDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Recorder, ZObject, MRFBClientDelegate)

 public:
  std::vector<std::string> events;
  void add(const std::string& s) { events.push_back(s); }
  // A null string shows as "(none)", which keeps it apart from an empty one. RichClipboardMessages
  // relies on this: a string sent with length zero reaches the delegate as null and is expected as
  // "(none)".
  static std::string text(const ZString* s) { return s ? s->stdString() : "(none)"; }
  // Null data means that a report was made but its payload was not taken in, and it shows as
  // "(refused)". The text is built from pointer and length, so zero bytes inside the data do not
  // cut it short.
  static std::string bytesOf(const ZData* d) {
    return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : "(refused)";
  }

  void rfbClientDidUpdateFramebuffer(RFBClient*, bool final, int64_t x, int64_t y, int64_t w,
                                     int64_t h) override {
    add(std::string(final ? "final " : "update ") + std::to_string(x) + "," + std::to_string(y) +
        " " + std::to_string(w) + "x" + std::to_string(h));
  }
  // What the connection answers to a new size.
  ZResult resizeAnswer = kZResultOK;
  // The call is recorded before the answer is given, so a refused size still leaves its "resize"
  // event. That lets a test tell a size refused by the connection from one the client rejected
  // without asking.
  ZResult rfbClientDidResizeDesktop(RFBClient*, int64_t w, int64_t h, int64_t, int64_t) override {
    add("resize " + std::to_string(w) + "x" + std::to_string(h));
    return resizeAnswer;
  }
  void rfbClientDidMoveCursor(RFBClient*, int64_t x, int64_t y) override {
    add("move " + std::to_string(x) + "," + std::to_string(y));
  }
  // The bitmap is used without a null check, so a cursor report has to come with a bitmap. The
  // last word shows the rich flag, which separates cursors of encoding -239 from those of encoding
  // 1104 in the expected lists.
  void rfbClientDidChangeCursor(RFBClient*, ZBitmap* cursor, int64_t hx, int64_t hy,
                                bool rich) override {
    add("cursor " + std::to_string(cursor->size().width) + "x" +
        std::to_string(cursor->size().height) + " at " + std::to_string(hx) + "," +
        std::to_string(hy) + (rich ? " rich" : " apple"));
  }
  // The number after "n" is the length of the list, which is one more than the number of display
  // records in the message: one record gives n2 and two records give n3, because an entry for the
  // desktop as a whole comes first.
  void rfbClientDidReceiveDisplayInfo(RFBClient*, int64_t w, int64_t h, const ZArray* displays,
                                      bool v2, int64_t sw, int64_t sh, int64_t id) override {
    add("displays " + std::to_string(w) + "x" + std::to_string(h) + " n" +
        std::to_string(displays->count()) + (v2 ? " v2 " : " v1 ") + std::to_string(sw) + "x" +
        std::to_string(sh) + " id " + std::to_string(id));
    // Without clearing, a second display message would append to the first one's entries, and the
    // comparison with a single list would fail.
    displayEntries.clear();
    for (uint64_t i = 0; i < displays->count(); ++i)
      displayEntries.push_back(entry(zCast<ZDictionary>(displays->objectAtIndexUnretained(i))));
  }
  // The last display list, each entry as "key=value" in a fixed key order,
  // absent keys left out.
  std::vector<std::string> displayEntries;
  // Walking a fixed key list instead of the dictionary makes the text independent of the
  // dictionary's own order. A key added to the client's entries stays invisible to the tests until
  // it is added here.
  static std::string entry(const ZDictionary* one) {
    // A null entry turns into text, so a wrong list element shows up in the comparison instead of
    // crashing the test.
    if (!one) return "(not a dictionary)";
    std::string s;
    for (const char* k : {"displayId", "x", "y", "width", "height", "scaledX", "scaledY",
                          "scaledWidth", "scaledHeight", "displayScale", "scale"}) {
      // The pointer is declared inside the loop so that each key starts with an empty one; a
      // number found for one key cannot be printed again for a key that is absent.
      ZSmartPtr<ZNumber> n;
      one->numberForKey(n, str(k).get());
      if (!n) continue;
      // The two scale factors can be fractions, so they are printed with %g: 2.0 becomes "2" and
      // 0.5 stays "0.5". The other keys go through long long, which keeps an id such as 4294967295
      // from turning negative.
      const bool real = std::string(k) == "displayScale" || std::string(k) == "scale";
      char v[64];
      if (real)
        std::snprintf(v, sizeof v, "%g", n->doubleValue());
      else
        std::snprintf(v, sizeof v, "%lld", static_cast<long long>(n->longLongValue()));
      s += (s.empty() ? "" : " ") + std::string(k) + "=" + v;
    }
    return s;
  }
  void rfbClientDidReceiveUserInfo(RFBClient*, const ZString* name, ZBitmap* picture) override {
    add("user " + text(name) + (picture ? " picture" : " no picture"));
  }
  void rfbClientWillReceiveClipboard(RFBClient*) override { add("will clipboard"); }
  void rfbClientDidReceiveClipboard(RFBClient*, uint32_t id, const ZData* data) override {
    add("clipboard " + std::to_string(id) + " " + bytesOf(data));
  }
  // Unlike the clipboard callback, this one uses the data without a null check. A drag above the
  // size limit is expected to produce no call at all, while a refused clipboard is reported with
  // null data.
  void rfbClientDidReceiveDragData(RFBClient*, uint32_t id, const ZData* data) override {
    add("drag " + std::to_string(id) + " " +
        std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
  }
  void rfbClientDidReceiveCutText(RFBClient*, const ZString* t) override { add("cut " + text(t)); }
  // Here the delegate takes part in reading the message: the client has consumed the length and
  // the flags, and the n bytes that remain must be taken from the source in this call. Leaving
  // them would put the next message out of step.
  void rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t flags, RFBNetworkSource* source,
                                         uint32_t n) override {
    std::string rest(n, '\0');
    // The result is dropped on purpose, so the delegate does not tell the client about a failed
    // read. CutUltraClipboardPayloadFailsTheMessage depends on this: the client has to notice the
    // failure by itself.
    ignoreResult(source->readExactly(rest.data(), n), "the test checks the outcome, not this call");
    add("ultra " + std::to_string(flags) + " " + rest);
  }
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient*, uint32_t seq, const ZString* name,
                                                 const std::vector<std::string>& types) override {
    // Each type is put in its own brackets, so the text shows where the client split the list and
    // not just which characters it held.
    std::string s = "rich offer " + std::to_string(seq) + " " + text(name);
    for (auto& t : types) s += " [" + t + "]";
    add(s);
  }
  void rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t seq, const ZString* a,
                                               const ZString* b) override {
    add("rich request " + std::to_string(seq) + " " + text(a) + " " + text(b));
  }
  void rfbClientWillReceiveRichClipboardData(RFBClient*) override { add("will rich data"); }
  void rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString* a, const ZString* b,
                                            const ZData* data) override {
    add("rich data " + text(a) + " " + text(b) + " " + bytesOf(data));
  }
  void rfbClientDidRingBell(RFBClient*) override { add("bell"); }
  void rfbClientDidCloseByLocalUser(RFBClient*) override { add("closed"); }
  void rfbClientDidReceiveTickle(RFBClient*) override { add("tickle"); }
  void rfbClientDidChangeDisplaySleep(RFBClient*, bool asleep) override {
    add(asleep ? "sleep" : "wake");
  }
  void rfbClientPasteboardDidChange(RFBClient*) override { add("pasteboard changed"); }
  void rfbClientPasteboardDataNeeded(RFBClient*) override { add("pasteboard needed"); }
  void rfbClientDidChangeCursorVisibility(RFBClient*, bool v) override {
    add(v ? "cursor visible" : "cursor hidden");
  }
  void rfbClientDidChangeLockState(RFBClient*, bool locked) override {
    add(locked ? "locked" : "unlocked");
  }
  void rfbClientDidReceiveFileRequest(RFBClient*, const ZString* path) override {
    add("file request " + text(path));
  }
  void rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t session, uint16_t command,
                                          const ZData* payload) override {
    add("file copy " + std::to_string(session) + " " + std::to_string(command) + " " +
        std::string(reinterpret_cast<const char*>(payload->bytes()), payload->length()));
  }
};
Z_CLASS_NAME_DEF(Recorder);

// Settings that claim a RealVNC server and ignore what they are told. The cut text test uses them
// to reach the Windows-1251 fallback, which a client without settings does not take.
class RealVNCSettings : public ZObject, public MRFBClientSettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(RealVNCSettings, ZObject, MRFBClientSettings)

 public:
  bool isAppleServer() override { return false; }
  void setServerType(const char*) override {}
  bool isRealVNCServer() override { return true; }
  void setHostOS(const char*) override {}
  void setSupportedEncodings(const int32_t*, size_t) override {}
  void setAppleDisplayTypeSupported(bool) override {}
  void setAppleServer10_4(bool) override {}
};
Z_CLASS_NAME_DEF(RealVNCSettings);

// A client at 32 bits per pixel over a 32x24 framebuffer, fed by a script.
struct Reader {
  // 32x24 is the size the rest of the tests calculate with: whether a rectangle lies outside,
  // whether the screen is complete and what a whole-screen request asks for.
  ZSmartPtr<RFBFramebuffer> fb = rfbTestFramebuffer(32, 32, 24);
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<RFBClient> client;
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;
  ZSmartPtr<Recorder> recorder = new Recorder;

  // The default of null settings gives a client that knows nothing special about its server. The
  // second argument picks the 16-bit layout, which matters for tests that switch the client to 16
  // bits or set that framebuffer depth.
  explicit Reader(MRFBClientSettings* settings = nullptr,
                  int32_t format16 = kZBitmapFormatRGB565) {
    HVGLFrameBufferLayer::create(layer, fb);
    client = new RFBClient(format16, kZBitmapFormatRGBA32, layer, nullptr, settings);
    // The streams have to be attached before the pixel format is sent, because that call already
    // writes to the output. The delegate is set before the first message, so no report is lost.
    client->attachStreams(wire, out);
    client->source()->setTimeout(5);
    client->setDelegate(recorder);
    // From here on a pixel of a raw rectangle takes four bytes, which the tests count on when they
    // build data. The message also lands in the recorded output, so tests that compare output
    // clear the writes first.
    EXPECT_EQ(client->sendPixelFormatForBpp(32), kZResultOK);
  }
  // Pushes one message and its end marker, processes it, and checks that
  // exactly the message was read.
  ZResult message(const std::string& bytes, bool* update = nullptr, bool* display = nullptr) {
    // The marker directly follows the message in the stream, so a client that reads one byte too
    // many takes it from the marker, and one that stops early leaves a message byte in front of
    // it.
    wire->push(bytes + "END!");
    bool u = false, d = false;
    ZResult r = client->processServerMessage(u, d);
    if (update) *update = u;
    if (display) *display = d;
    // The position is checked after a success. After a failure the marker and perhaps part of the
    // message are still in the stream, so a message that is expected to fail must be the last one
    // given to that Reader.
    if (r.succeeded()) {
      char tail[4] = {};
      EXPECT_EQ(client->source()->readExactly(tail, 4), kZResultOK);
      EXPECT_EQ(std::string(tail, 4), "END!") << "read too few or too many bytes";
    }
    return r;
  }
};

// Builds the 12-byte rectangle header: four 16-bit values and a 32-bit encoding, all big-endian.
// Pseudo-encodings are negative and go out in two's complement, so -223 is sent as FF FF FF 21.
std::string rect(int x, int y, int w, int h, int32_t encoding) {
  return be16(x) + be16(y) + be16(w) + be16(h) + be32(static_cast<uint32_t>(encoding));
}
// Type 0, one padding byte and the rectangle count. The explicit length 2 is needed because a
// string built from the literal alone would end at its first zero byte and come out empty.
std::string update(int count) { return std::string("\0\0", 2) + be16(count); }

TEST(RFBClientReaderTest, EmptyUpdateReadsThreeBytesAndReportsNothing) {
  Reader r;
  bool isUpdate = false;
  ASSERT_EQ(r.message(update(0), &isUpdate), kZResultOK);
  // The flag tells the caller which kind of message was read, not that something was drawn: it is
  // set although the count was zero.
  EXPECT_TRUE(isUpdate);
  EXPECT_TRUE(r.recorder->events.empty());
}

TEST(RFBClientReaderTest, CompletionRuleAndProgressReports) {
  struct Case {
    // A rectangle completes the picture if it starts at 0,0 and ends at most two pixels short of
    // the right and bottom edges. On 32x24 a 30x22 rectangle passes and a width of 29 fails. The
    // one at 1,0 with width 31 reaches the right edge and still fails because of where it starts.
    const char* name;
    int x, y, w, h;
    bool complete;
  } cases[] = {
      {"whole screen", 0, 0, 32, 24, true},
      {"two short of each edge", 0, 0, 30, 22, true},
      {"three short", 0, 0, 29, 24, false},
      {"starting at 1,0", 1, 0, 31, 24, false},
  };
  for (const Case& c : cases) {
    // A new Reader for each case, since completeness is state the client keeps from one message to
    // the next and a complete case would change the reports of the following one.
    Reader r;
    const std::string raw(static_cast<size_t>(c.w * c.h * 4), '\x11');
    ASSERT_EQ(r.message(update(1) + rect(c.x, c.y, c.w, c.h, 0) + raw), kZResultOK) << c.name;
    EXPECT_EQ(r.client->isFramebufferComplete(), c.complete) << c.name;
    const std::string progress = "update " + std::to_string(c.x) + "," + std::to_string(c.y) +
                                 " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    std::vector<std::string> expected = {progress};
    // The update that completes the picture reports twice: first the rectangle as progress, then
    // the whole framebuffer as final. For the 30x22 case the final report therefore still says
    // 32x24.
    if (c.complete) expected.push_back("final 0,0 32x24");
    EXPECT_EQ(r.recorder->events, expected) << c.name;
    // The framebuffer becomes valid together with the client's completeness, so a partly drawn
    // picture does not count as valid.
    EXPECT_EQ(r.fb->isValidated(), c.complete) << c.name;
  }
}

// New streams (as when TLS starts) are read by new decoders: a rectangle
// after the switch comes from the new stream, not the old one.
TEST(RFBClientReaderTest, DecodersFollowNewStreams) {
  Reader r;
  // This first rectangle makes the client use its raw decoder on the old stream, so that there is
  // a decoder in use when the streams are exchanged.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 1, 1, 0) + std::string(4, '\x11')), kZResultOK);
  ZSmartPtr<ZScriptedInputStream> second = new ZScriptedInputStream;
  r.client->attachStreams(second, r.out);
  second->push(update(1) + rect(1, 0, 1, 1, 0) + std::string(4, '\x22'));
  // These four bytes wait in the old stream as a trap. A decoder that still held that stream would
  // read them and paint pixel 1,0 as 0x33333333 instead of 0x22222222.
  r.wire->push(std::string(4, '\x33'));
  bool u = false, d = false;
  ASSERT_EQ(r.client->processServerMessage(u, d), kZResultOK);
  RFBTestGrid g(32, 32, 24);
  // The pixel drawn before the switch has to survive it, so both are compared: 0,0 from the old
  // stream and 1,0 from the new one.
  g.at(0, 0) = 0x11111111, g.at(1, 0) = 0x22222222;
  EXPECT_TRUE(rfbSamePicture(r.fb, rfbTestExpected(g)));
}

// Before a full request the picture is no longer complete, and the
// framebuffer no longer valid, until a whole screen arrives again.
TEST(RFBClientReaderTest, AFullRequestStartsThePictureAgain) {
  Reader r;
  const std::string whole = update(1) + rect(0, 0, 32, 24, 0) + std::string(32 * 24 * 4, '\x11');
  ASSERT_EQ(r.message(whole), kZResultOK);
  ASSERT_TRUE(r.fb->isValidated());
  // Clearing the flag on the client also takes away the framebuffer's validity; the two checks
  // that follow fix that coupling.
  r.client->setFramebufferComplete(false);
  EXPECT_FALSE(r.client->isFramebufferComplete());
  EXPECT_FALSE(r.fb->isValidated());
  // A 4x4 rectangle ends far from the edges of a 32x24 screen, so it is drawn without making the
  // picture complete again.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 4, 4, 0) + std::string(4 * 4 * 4, '\x22')),
            kZResultOK);
  EXPECT_FALSE(r.fb->isValidated());
  ASSERT_EQ(r.message(whole), kZResultOK);
  EXPECT_TRUE(r.client->isFramebufferComplete());
  EXPECT_TRUE(r.fb->isValidated());
}

TEST(RFBClientReaderTest, LastRectEndsTheLoopAndTheUpdateStillEnds) {
  Reader r;
  // With the picture marked complete by hand, the small rectangle below is reported as final with
  // its own area. On an incomplete picture it would give an "update" event and no final one.
  r.client->setFramebufferComplete(true);
  const std::string raw(4 * 4 * 4, '\x22');
  // The header announces five rectangles but two follow, one raw and one with encoding -224. If
  // the loop went by the count alone, it would take the end marker for the next rectangle header.
  ASSERT_EQ(r.message(update(5) + rect(0, 0, 4, 4, 0) + raw + rect(0, 0, 0, 0, -224)),
            kZResultOK);
  EXPECT_EQ(r.recorder->events, std::vector<std::string>{"final 0,0 4x4"});
}

// A message the client cannot take fails with the code whose sentence says
// the server's data was invalid, before anything is reported and without
// taking in what a length promises beyond the limit.
TEST(RFBClientReaderTest, MalformedServerDataFailsAsInvalidData) {
  const std::string pad3(3, '\0');
  const std::string notZlib = "this is not a zlib stream";
  // The two oversized cases promise 536870912 and 4294967295 bytes that are not in the stream. The
  // length itself has to be rejected; a client that tried to read them first would report a read
  // failure. The zlib cases state their true size, so their bytes can be read and the failure
  // comes from inflating them.
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"colour map", std::string(1, 1) + std::string(1, '\0') + be16(0) + be16(1) + be16(0xFFFF) +
                         be16(0) + be16(0)},
      {"old resize", std::string(1, 15) + std::string(5, '\0')},
      {"unknown message type", std::string(1, static_cast<char>(200)) + std::string(8, '\x55')},
      {"unknown encoding", update(1) + rect(0, 0, 1, 1, 12345) + std::string(4, '\0')},
      {"file request path beyond the limit",
       std::string(1, 30) + pad3 + be32(1) + be32(0x20000000u)},
      {"file copy beyond the limit",
       std::string(1, 34) + std::string(1, '\0') + be32(0xFFFFFFFFu) + be16(1) + be16(3) + be32(77)},
      {"Apple clipboard not zlib", std::string(1, 31) + pad3 + be32(9) + be32(5) +
                                       be32(static_cast<uint32_t>(notZlib.size())) + notZlib},
      {"Apple drag not zlib", std::string(1, 32) + pad3 + be32(4) + be32(5) +
                                  be32(static_cast<uint32_t>(notZlib.size())) + notZlib},
  };
  for (const Case& c : cases) {
    Reader r;
    EXPECT_EQ(r.message(c.message), kZResultFBInvalidMessageFormat) << c.what;
    // Finding "will " at position 0 is a test for the start of the text. A notice that clipboard
    // data is on its way may already have gone out when the data turns out to be bad; a report
    // with content may not.
    for (const std::string& e : r.recorder->events)
      EXPECT_EQ(e.rfind("will ", 0), 0u) << c.what << ": " << e;
  }
}

// Rectangles outside the framebuffer and CopyRect sources outside it fail
// the update with kZResultFBInvalidMessageFormat before anything is drawn.
TEST(RFBClientReaderTest, RectanglesOutsideTheFramebufferFailTheUpdate) {
  // A rectangle is outside when its origin plus its size passes the edge: 30 + 3 = 33 exceeds 32,
  // and 23 + 2 = 25 exceeds 24. The source at 65535 checks the width of that sum, since 65535 + 4
  // would wrap to 3 in 16 bits and look valid. The hextile, ZRLE, tight and zlib cases carry no
  // data, so the bounds must be checked before a decoder starts to read.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"raw past the right edge", rect(30, 0, 3, 1, 0) + std::string(12, 'a')},
      {"raw past the bottom", rect(0, 23, 1, 2, 0) + std::string(8, 'a')},
      {"copy destination outside", rect(31, 0, 2, 2, 1) + be16(0) + be16(0)},
      {"copy source outside", rect(0, 0, 4, 4, 1) + be16(30) + be16(0)},
      {"copy source far outside", rect(0, 0, 4, 4, 1) + be16(65535) + be16(65535)},
      {"hextile outside", rect(0, 0, 64, 64, 5)},
      {"zrle outside", rect(16, 16, 17, 1, 16)},
      {"tight outside", rect(0, 20, 1, 5, 7)},
      {"zlib outside", rect(32, 0, 1, 1, 6)},
  };
  for (const Case& c : cases) {
    Reader r;
    EXPECT_EQ(r.message(update(1) + c.bytes), kZResultFBInvalidMessageFormat) << c.name;
    // An "update" event would mean that the rectangle had been handed on as drawn.
    EXPECT_TRUE(r.recorder->events.empty()) << c.name;
  }
}

TEST(RFBClientReaderTest, CopyRectScrollsWithoutSmearing) {
  Reader r;
  RFBTestGrid g(32, 32, 24);
  // A factor of 40 with columns below 32 gives each pixel a value of its own, for example 39 is
  // unused and 40 is row 1, column 0. Any pixel copied from the wrong place therefore changes the
  // picture.
  for (int64_t j = 0; j < 24; ++j)
    for (int64_t i = 0; i < 32; ++i) g.at(i, j) = static_cast<uint32_t>(j * 40 + i);
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 0) + g.bytes(0, 0, 32, 24)), kZResultOK);
  // Scroll down by one line: rows 0-22 move to 1-23.
  ASSERT_EQ(r.message(update(1) + rect(0, 1, 32, 23, 1) + be16(0) + be16(0)), kZResultOK);
  RFBTestGrid expected = g;
  // The expected rows come from the untouched grid g, not from the one being written. Source and
  // destination overlap here, and a copy from top to bottom in place would repeat row 0 all the
  // way down.
  for (int64_t j = 1; j < 24; ++j)
    for (int64_t i = 0; i < 32; ++i) expected.at(i, j) = g.at(i, j - 1);
  EXPECT_TRUE(rfbSamePicture(r.fb, rfbTestExpected(expected)));
  // And up by one line.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 23, 1) + be16(0) + be16(1)), kZResultOK);
  // Here the grid can be shifted in place, because row j + 1 is read before the loop gets to
  // overwrite it. Row 23 is outside the copied rectangle and keeps its content.
  for (int64_t j = 0; j < 23; ++j)
    for (int64_t i = 0; i < 32; ++i) expected.at(i, j) = expected.at(i, j + 1);
  EXPECT_TRUE(rfbSamePicture(r.fb, rfbTestExpected(expected)));
}

TEST(RFBClientReaderTest, DesktopSizeAndCursorPseudoRectangles) {
  Reader r;
  // Same size as the screen: nothing to report.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, -223)), kZResultOK);
  // This differs from the current 32x24 and so gives the first event in the list.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 64, 48, -223)), kZResultOK);
  // Two encodings, -232 and 1100, move the cursor. Both take the position from the rectangle's x
  // and y and have no data after the header, so two of them can follow each other directly in one
  // update.
  ASSERT_EQ(r.message(update(2) + rect(5, 6, 0, 0, -232) + rect(7, 8, 0, 0, 1100)), kZResultOK);
  // A 10-pixel-wide rich cursor has a mask of two bytes a row; 0x0 reports nothing.
  ASSERT_EQ(r.message(update(2) + rect(3, 4, 10, 2, -239) + std::string(10 * 2 * 4, '\x7F') +
                      std::string(4, '\xFF') + rect(0, 0, 0, 0, -239)),
            kZResultOK);
  // The smallest cursor, one pixel with a one-byte mask row, is still a cursor.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 1, 1, -239) + std::string(4, '\x7F') +
                      std::string(1, '\x80')),
            kZResultOK);
  // Ultra ResizeFrameBuffer.
  ASSERT_EQ(r.message(std::string(1, 4) + std::string(1, 0) + be16(100) + be16(50)), kZResultOK);
  // For cursor shapes x and y of the rectangle are the hot spot: the one at 3,4 with size 10x2 is
  // expected as "cursor 10x2 at 3,4". The message with the unchanged size and the 0x0 cursor leave
  // no trace in the list.
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"resize 64x48", "move 5,6", "move 7,8",
                                      "cursor 10x2 at 3,4 rich", "cursor 1x1 at 0,0 rich",
                                      "resize 100x50"}));
}

// An empty desktop is refused as in ServerInit, before the connection hears
// of it; a size the connection cannot take fails the message with its
// answer, a size beyond what it can hold as invalid server data.
TEST(RFBClientReaderTest, EmptyOrRefusedDesktopSizeFailsTheMessage) {
  // Type 4, one padding byte, then width and height as 16-bit values. This message reaches the
  // same delegate call as the DesktopSize rectangle, so both go through the same table.
  const auto ultra = [](int w, int h) {
    return std::string(1, 4) + std::string(1, 0) + be16(w) + be16(h);
  };
  // The field answer is what the delegate returns and expected is what the message must yield.
  // Overflow is turned into kZResultFBInvalidMessageFormat, while kZResultFail comes through
  // unchanged. One zero side is enough for a refusal, which is why 0x24 and 32x0 stand beside 0x0.
  struct Case {
    const char* name;
    std::string message;
    ZResult answer;
    ZResult expected;
    std::vector<std::string> events;
  } cases[] = {
      {"DesktopSize 0x0", update(1) + rect(0, 0, 0, 0, -223), kZResultOK,
       kZResultRFBInvalidData, {}},
      {"DesktopSize 0x24", update(1) + rect(0, 0, 0, 24, -223), kZResultOK,
       kZResultRFBInvalidData, {}},
      {"DesktopSize 32x0", update(1) + rect(0, 0, 32, 0, -223), kZResultOK,
       kZResultRFBInvalidData, {}},
      {"Ultra resize 0x0", ultra(0, 0), kZResultOK, kZResultRFBInvalidData, {}},
      {"DesktopSize refused", update(1) + rect(0, 0, 65535, 65535, -223), kZResultOverflow,
       kZResultFBInvalidMessageFormat, {"resize 65535x65535"}},
      {"Ultra resize refused", ultra(100, 50), kZResultFail, kZResultFail, {"resize 100x50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    r.recorder->resizeAnswer = c.answer;
    EXPECT_EQ(r.message(c.message), c.expected);
    // The empty sizes expect no event, so the client has to reject them before it calls the
    // delegate. The refused sizes expect exactly one, as the delegate is the one who refuses.
    EXPECT_EQ(r.recorder->events, c.events);
  }
}

TEST(RFBClientReaderTest, AppleCursorsPredefinedAndCached) {
  Reader r;
  // A 2x2 cursor is 2 * 2 * 4 = 16 bytes of pixels and four more bytes, compressed with a deflater
  // of its own. The result is a zlib stream from its beginning, so the same bytes can be sent in
  // two separate messages below.
  const std::string picture = [] {
    RFBTestDeflater z;
    return z.compress(std::string(2 * 2 * 4, '\x40') + std::string(4, '\xFF'));
  }();
  // Ids 2 and 7 stand for cursors the client has itself. Nothing follows the id, not even a
  // length, and the 0x0 size of the rectangle does not matter: the reported cursors are 16x16 and
  // 24x24.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1104) + be32(2)), kZResultOK);
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1104) + be32(7)), kZResultOK);
  ASSERT_EQ(r.message(update(1) + rect(1, 1, 2, 2, 1104) + be32(1000) +
                      be32(static_cast<uint32_t>(picture.size())) + picture),
            kZResultOK);
  // A reference to the cached cursor reads no length.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1104) + be32(1000)), kZResultOK);
  // An unknown reference: its data is read and dropped, the arrow shown.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1104) + be32(2000) +
                      be32(static_cast<uint32_t>(picture.size())) + picture),
            kZResultOK);
  // Data that does not inflate fails the rectangle.
  EXPECT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1104) + be32(2000) + be32(3) + "abc"),
            kZResultFail);
  // The fourth event repeats the third because id 1000 was remembered with its size and hot spot,
  // although the reference came in a rectangle of 0x0. The fifth is the same cursor as id 7, and
  // the message with bad data adds nothing.
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"cursor 16x16 at 4,5 apple", "cursor 24x24 at 4,4 apple",
                                      "cursor 2x2 at 1,1 apple", "cursor 2x2 at 1,1 apple",
                                      "cursor 24x24 at 4,4 apple"}));
}

TEST(RFBClientReaderTest, AppleDisplayInfoAndLockBit) {
  Reader r;
  // A record of this older form has 28 bytes: id, width and height, 32 bits of flags and 16 more
  // bytes. The id 0x42 appears as 66 in the expected events.
  const std::string display = be32(0x42) + be16(32) + be16(24) + be32(7) + std::string(16, '\0');
  bool isDisplay = false;
  // Zero-width rectangle: records consumed, nothing reported.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 0, 0, 1101) + be16(32) + be16(24) + be32(1) +
                          be16(1) + display,
                      nullptr, &isDisplay),
            kZResultOK);
  // The display flag is set even though the zero-width rectangle leads to no report; its lock bit
  // is not reported either.
  EXPECT_TRUE(isDisplay);
  EXPECT_TRUE(r.recorder->events.empty());
  // The same message is sent twice because the lock state is reported when it changes, while the
  // display list is reported each time. The expected list therefore has one "locked" and two equal
  // "displays" events.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 1101) + be16(32) + be16(24) + be32(1) +
                        be16(1) + display),
              kZResultOK);
  // With two records, the one of the message's size is the current display.
  const std::string other = be32(0x43) + be16(16) + be16(16) + be32(7) + std::string(16, '\0');
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 1101) + be16(32) + be16(24) + be32(1) +
                      be16(2) + display + other),
            kZResultOK);
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 1101) + be16(16) + be16(16) + be32(1) +
                      be16(2) + display + other),
            kZResultOK);
  // The last two messages hold the same two records and differ in the size at their start. 32x24
  // selects id 66, and 16x16 selects the second record, 0x43 or 67. The second size printed stays
  // 32x24 in both.
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"locked", "displays 32x24 n2 v1 32x24 id 66",
                                      "displays 32x24 n2 v1 32x24 id 66",
                                      "displays 32x24 n3 v1 32x24 id 66",
                                      "displays 16x16 n3 v1 32x24 id 67"}));
}

// The bits of the double go out with the high half first. They are copied with memcpy since
// reading a double through an integer pointer is undefined in C++. For 1.0 this gives 3F F0
// followed by six zero bytes.
std::string be64Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return be32(static_cast<uint32_t>(bits >> 32)) + be32(static_cast<uint32_t>(bits));
}

// One DisplayInfo2 record: scales, id, then the rectangle and the scaled
// rectangle as top, left, bottom, right, then flags and 16 unused bytes.
std::string display2(double displayScale, double scale, uint32_t id, int top, int left, int bottom,
                     int right, int sTop, int sLeft, int sBottom, int sRight) {
  // A record is 56 bytes long: two doubles, the id, eight 16-bit edges, the flags and the 16 bytes
  // at the end. The cut list further down is measured by this length.
  return be64Double(displayScale) + be64Double(scale) + be32(id) + be16(top) + be16(left) +
         be16(bottom) + be16(right) + be16(sTop) + be16(sLeft) + be16(sBottom) + be16(sRight) +
         be32(0) + std::string(16, '\0');
}

// The header's size and scaled size lead the list; the display named by the
// header's id gives the logical and scaled sizes reported, the header's
// own when none matches.
TEST(RFBClientReaderTest, AppleDisplayInfo2ListsEveryDisplay) {
  // The logical size 1000x700 and the scaled size 500x350 differ from those of both displays, so
  // the reported numbers reveal whether they came from the header or from a record. The zero
  // before the count holds the lock bit, here unlocked.
  const auto header = [](uint32_t displayId, int count) {
    return be16(22) + be16(1) + be16(1000) + be16(700) + be16(500) + be16(350) + be32(displayId) +
           be32(0) + be16(count);
  };
  // The edges have to be turned into position and size. Top 10, left 20, bottom 110 and right 220
  // become x 20, y 10, width 220 - 20 = 200 and height 110 - 10 = 100; the scaled edges 1, 2, 51,
  // 102 become 100x50 at 2,1.
  const std::string displays = display2(2.0, 0.5, 5, 10, 20, 110, 220, 1, 2, 51, 102) +
                               display2(1.0, 1.0, 9, 4, 300, 484, 940, 2, 150, 242, 470);
  // The first entry describes the whole desktop. Its id is 0xFFFFFFFF and it has no position and
  // no scale keys, so those are missing from its text.
  const std::vector<std::string> entries = {
      "displayId=4294967295 width=1000 height=700 scaledWidth=500 scaledHeight=350",
      "displayId=5 x=20 y=10 width=200 height=100 scaledX=2 scaledY=1 scaledWidth=100 "
      "scaledHeight=50 displayScale=2 scale=0.5",
      "displayId=9 x=300 y=4 width=640 height=480 scaledX=150 scaledY=2 scaledWidth=320 "
      "scaledHeight=240 displayScale=1 scale=1"};
  Reader r;
  bool isDisplay = false;
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 1105) + header(9, 2) + displays, nullptr,
                      &isDisplay),
            kZResultOK);
  EXPECT_TRUE(isDisplay);
  EXPECT_EQ(r.recorder->displayEntries, entries);
  // Id 7 matches neither record, so the event falls back to the header's 1000x700 and 500x350, yet
  // still names id 7. The list itself does not depend on the id and stays the same.
  ASSERT_EQ(r.message(update(1) + rect(0, 0, 32, 24, 1105) + header(7, 2) + displays), kZResultOK);
  EXPECT_EQ(r.recorder->displayEntries, entries);
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"unlocked", "displays 640x480 n3 v2 320x240 id 9",
                                      "displays 1000x700 n3 v2 500x350 id 7"}));
  // A list cut short fails the message with the read failure.
  Reader cut;
  // 80 bytes hold the first record of 56 and 24 bytes of the second, so the data ends inside a
  // record although the header announced two.
  cut.wire->push(update(1) + rect(0, 0, 32, 24, 1105) + header(9, 2) + displays.substr(0, 80));
  cut.wire->finish();
  bool u = false, d = false;
  EXPECT_EQ(cut.client->processServerMessage(u, d), kZResultEOF);
}

TEST(RFBClientReaderTest, AppleUserInfoLimits) {
  Reader r;
  // The width of 1025 alone is enough for the refusal. No name or picture follows, so the client
  // must decide from the rectangle header.
  EXPECT_EQ(r.message(update(1) + rect(0, 0, 1025, 10, 1102)), kZResultRFBInvalidData);
  Reader s;
  // A rectangle without area has no picture part at all: after the name there is no length and no
  // encoding to read.
  ASSERT_EQ(s.message(update(1) + rect(0, 0, 0, 5, 1102) + be16(3) + "bob"), kZResultOK);
  // After the name come the picture's length and its encoding, 0 for raw pixels. 2x1 pixels at 32
  // bits make the 8 bytes given here.
  ASSERT_EQ(s.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "amy" + be32(8) + be32(0) +
                      std::string(8, '\x10')),
            kZResultOK);
  // A zlib picture is inflated; another encoding is skipped whole and shows no picture.
  RFBTestDeflater z;
  const std::string packed = z.compress(std::string(8, '\x20'));
  ASSERT_EQ(s.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "zed" +
                      be32(static_cast<uint32_t>(packed.size())) + be32(6) + packed),
            kZResultOK);
  // The five bytes of the unknown picture encoding have to leave the stream, or the end marker
  // check would fail. The user is still reported, just without a picture.
  ASSERT_EQ(s.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "odd" + be32(5) + be32(3) +
                      "12345"),
            kZResultOK);
  // A raw picture of 9 bytes does not fit 2x1 pixels at 32 bits, which take 8. It is refused on
  // the length, before any picture byte is needed.
  EXPECT_EQ(s.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "amy" + be32(9) + be32(0)),
            kZResultRFBInvalidData);
  EXPECT_EQ(s.recorder->events,
            (std::vector<std::string>{"user bob no picture", "user amy picture",
                                      "user zed picture", "user odd no picture"}));
  // The picture takes the client's format: two bytes a pixel at 16 bits,
  // none at 8 bits, which has no picture format.
  for (int32_t format16 : {int32_t{kZBitmapFormatRGB555}, int32_t{kZBitmapFormatRGB565}}) {
    // The message states the same eight bytes at 16 and at 8 bits as at 32, although two 16-bit
    // pixels fill just four of them. All eight must be consumed each time, whether or not a
    // picture comes out.
    Reader sixteen(nullptr, format16);
    ASSERT_EQ(sixteen.client->sendPixelFormatForBpp(16), kZResultOK);
    ASSERT_EQ(sixteen.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "amy" + be32(8) +
                              be32(0) + std::string(8, '\x10')),
              kZResultOK);
    ASSERT_EQ(sixteen.client->sendPixelFormatForBpp(8), kZResultOK);
    ASSERT_EQ(sixteen.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "bob" + be32(8) +
                              be32(0) + std::string(8, '\x10')),
              kZResultOK);
    EXPECT_EQ(sixteen.recorder->events,
              (std::vector<std::string>{"user amy picture", "user bob no picture"}))
        << format16;
  }
  // Data that is not a zlib stream is a zlib failure.
  Reader t;
  // The code for bad zlib data depends on the message: kZResultZLibError here, kZResultFail for an
  // Apple cursor and kZResultFBInvalidMessageFormat for the Apple clipboard and drag.
  EXPECT_EQ(t.message(update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "bad" + be32(4) + be32(6) +
                      "\xFF\xFF\xFF\xFF"),
            kZResultZLibError);
  // The name was read correctly but is not reported either; a user comes as a whole or not at all.
  EXPECT_TRUE(t.recorder->events.empty());
}

TEST(RFBClientReaderTest, CutTextAndItsDecodings) {
  // The length 5 in the next message counts bytes: h, the two bytes of the accented letter, and
  // two l. Valid UTF-8 is taken as it is even from a RealVNC server, so the fallback is tried
  // after the UTF-8 check.
  ZSmartPtr<RealVNCSettings> realVNC = new RealVNCSettings;
  Reader r(realVNC);
  ASSERT_EQ(r.message(std::string(1, 3) + std::string(3, '\0') + be32(5) + "h\xC3\xA9ll"),
            kZResultOK);
  // Invalid UTF-8 from a RealVNC server is Windows-1251.
  ASSERT_EQ(r.message(std::string(1, 3) + std::string(3, '\0') + be32(5) + "\xCF\xF0\xE8\xE2\xE5"),
            kZResultOK);
  // Neither UTF-8 nor from RealVNC: ISO 8859-1, the protocol's own.
  Reader latin1;
  ASSERT_EQ(latin1.message(std::string(1, 3) + std::string(3, '\0') + be32(5) + "caf\xE9!"),
            kZResultOK);
  // The single byte E9 has become the UTF-8 pair C3 A9, so the delegate gets UTF-8 whatever the
  // server sent.
  EXPECT_EQ(latin1.recorder->events, (std::vector<std::string>{"cut caf\xC3\xA9!"}));
  // Ultra extended form: the delegate reads the rest.
  ASSERT_EQ(r.message(std::string(1, 3) + std::string(3, '\0') + be32(0u - 7u) + be32(2) + "xyz"),
            kZResultOK);
  // Text above the item cap is dropped, the session goes on.
  ASSERT_EQ(r.message(std::string(1, 3) + std::string(3, '\0') +
                      be32(RFBClipboard::kMaxItemSize + 1) +
                      std::string(RFBClipboard::kMaxItemSize + 1, 'a')),
            kZResultOK);
  // Each of the five Windows-1251 bytes turns into two UTF-8 bytes, CF for instance into D0 9F.
  // The dropped text leaves no event, but its bytes must still be read to reach the end marker.
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"cut h\xC3\xA9ll", "cut \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5",
                                      "ultra 2 xyz"}));
}

// An extended clipboard payload the delegate could not read whole (the
// connection ended inside it) fails the message instead of leaving the
// stream in its middle, with the link's own failure (here the end of the
// stream), as any other message cut short.
TEST(RFBClientReaderTest, CutUltraClipboardPayloadFailsTheMessage) {
  Reader r;
  // The length is -7 as an unsigned number; the sign selects the extended form and 7 counts what
  // follows, four bytes of flags and three of payload. One payload byte arrives before the stream
  // ends.
  r.wire->push(std::string(1, 3) + std::string(3, '\0') + be32(0u - 7u) + be32(2) + "x");
  r.wire->finish();
  bool u = false, d = false;
  EXPECT_EQ(r.client->processServerMessage(u, d), kZResultEOF);
}

TEST(RFBClientReaderTest, MiscStatusAndClosedByRemoteUser) {
  Reader r;
  const auto misc = [](int code) {
    return std::string(1, 20) + std::string(5, '\0') + be16(static_cast<uint32_t>(code));
  };
  // The first seven codes give one event each, in the order of the expected list. Code 99 is
  // unknown and is accepted without a report, so a newer server does not end the session with it.
  for (int code : {2, 3, 4, 5, 6, 11, 12, 99}) ASSERT_EQ(r.message(misc(code)), kZResultOK);
  ASSERT_EQ(r.message(std::string(1, 2)), kZResultOK);
  // Code 1 is a valid message and succeeds. The close shows in the result of the next call, which
  // fails with its own code although no further message was pushed.
  ASSERT_EQ(r.message(misc(1)), kZResultOK);
  bool u = false, d = false;
  EXPECT_EQ(r.client->processServerMessage(u, d), kZResultRFBClosedByRemoteUser);
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"pasteboard changed", "pasteboard needed", "tickle", "sleep",
                                      "wake", "cursor hidden", "cursor visible", "bell",
                                      "closed"}));
}

TEST(RFBClientReaderTest, AppleDataMessages) {
  Reader r;
  // The clipboard arrives as one whole zlib stream.
  std::string scrap(64, '\0');
  // For compress, n is the room in the buffer on entry and the compressed size afterwards. The
  // string must be cut to it, since its size is sent as the length and leftover zeros would be
  // counted as data.
  uLongf n = scrap.size();
  compress(reinterpret_cast<Bytef*>(scrap.data()), &n, reinterpret_cast<const Bytef*>("scrap"), 5);
  scrap.resize(n);
  ASSERT_EQ(r.message(std::string(1, 31) + std::string(3, '\0') + be32(9) + be32(5) +
                      be32(static_cast<uint32_t>(scrap.size())) + scrap),
            kZResultOK);
  RFBTestDeflater z2;
  const std::string drag = z2.compress("drag!");
  ASSERT_EQ(r.message(std::string(1, 32) + std::string(3, '\0') + be32(4) + be32(5) +
                      be32(static_cast<uint32_t>(drag.size())) + drag),
            kZResultOK);
  ASSERT_EQ(r.message(std::string(1, 30) + std::string(3, '\0') + be32(1) + be32(4) + "/tmp"),
            kZResultOK);
  // The length 11 covers what comes after it: two 16-bit values, a 32-bit session number and three
  // payload bytes, 2 + 2 + 4 + 3. The payload size is thus the length less 8.
  ASSERT_EQ(r.message(std::string(1, 34) + std::string(1, '\0') + be32(11) + be16(1) + be16(3) +
                      be32(77) + "abc"),
            kZResultOK);
  // A length of 7 is smaller than the 8 bytes of fixed fields. It has to be refused before the
  // subtraction, as 7 - 8 in unsigned arithmetic would give a huge payload size.
  EXPECT_EQ(r.message(std::string(1, 34) + std::string(1, '\0') + be32(7) + be16(1) + be16(3) +
                      be32(77)),
            kZResultRFBInvalidData);
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"will clipboard", "clipboard 9 scrap", "drag 4 drag!",
                                      "file request /tmp", "file copy 77 3 abc"}));
}

TEST(RFBClientReaderTest, RichClipboardMessages) {
  Reader r;
  const auto str = [](const std::string& s) { return be32(static_cast<uint32_t>(s.size())) + s; };
  const std::string head(3, '\0');
  // An offer with sequence number 0 ends after that number: no name and no type list follow, and
  // the name is reported as null.
  ASSERT_EQ(r.message(std::string(1, static_cast<char>(131)) + head + be32(0)), kZResultOK);
  // The types come as one string with tabs between them and reach the delegate as separate items.
  ASSERT_EQ(r.message(std::string(1, static_cast<char>(131)) + head + be32(3) + str("pb") +
                      str("public.png\tpublic.utf8-plain-text")),
            kZResultOK);
  ASSERT_EQ(r.message(std::string(1, static_cast<char>(132)) + head + be32(4) + str("pb") +
                      str("")),
            kZResultOK);
  ASSERT_EQ(r.message(std::string(1, static_cast<char>(133)) + head + be32(4) + str("pb") +
                      str("t") + str("DATA")),
            kZResultOK);
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"rich offer 0 (none)",
                                      "rich offer 3 pb [public.png] [public.utf8-plain-text]",
                                      "rich request 4 pb (none)", "rich data pb t DATA"}));
  // A string of the item size is taken; one byte more is refused.
  const std::string full(RFBClipboard::kMaxItemSize, 'n');
  Reader limit;
  ASSERT_EQ(limit.message(std::string(1, static_cast<char>(132)) + head + be32(5) + str(full) +
                          str("")),
            kZResultOK);
  ASSERT_EQ(limit.recorder->events.size(), 1u);
  // The strings are compared with == inside EXPECT_TRUE so that a mismatch does not print a text
  // of the full item size, as EXPECT_EQ would.
  EXPECT_TRUE(limit.recorder->events[0] == "rich request 5 " + full + " (none)");
  EXPECT_EQ(limit.message(std::string(1, static_cast<char>(132)) + head + be32(6) +
                          str(full + "n") + str("")),
            kZResultRFBInvalidData);
}

TEST(RFBClientReaderTest, SetEncodingsAndPixelFormats) {
  Reader r;
  // The constructor has already sent a pixel format; without clearing, its bytes would stand in
  // front of the encodings message.
  r.out->writes.clear();
  ASSERT_EQ(r.client->sendSetEncodingsMessage({16, 7}, true), kZResultOK);
  // The count is 6 because four encodings are appended to the two passed in: 1101, 1102, -223 and
  // -23. The caller's own come first and keep their order.
  EXPECT_EQ(hex(r.out->all()), hex(std::string("\x02\x00", 2) + be16(6) + be32(16) + be32(7) +
                                   be32(1101) + be32(1102) + be32(static_cast<uint32_t>(-223)) +
                                   be32(static_cast<uint32_t>(-23))));
  // 24 is not a depth the client can ask for, so the call fails. The accepted ones are 32, 16 and
  // 8.
  EXPECT_EQ(r.client->sendPixelFormatForBpp(24), kZResultFail);
  ASSERT_EQ(r.client->sendPixelFormatForBpp(16), kZResultOK);
  EXPECT_EQ(r.client->clientFormatId(), 3);
  ASSERT_EQ(r.client->sendPixelFormatForBpp(8), kZResultOK);
  EXPECT_EQ(r.client->clientFormatId(), 5);
  EXPECT_EQ(r.client->pixelFormat().bitsPerPixel, 8);
}

// Each Apple zlib encoding reaches its own mode: an 8x1 rectangle takes one
// byte of bits, four bytes of 4-bit grey or sixteen of 16-bit colour, and
// exactly those leave the stream.
TEST(RFBClientReaderTest, AppleZlibEncodingsReachTheirModes) {
  struct Case {
    int32_t encoding;
    std::string raw;
  } cases[] = {
      {1000, std::string(1, '\xA5')},
      {1001, std::string(4, '\x5A')},
      {1002, std::string(16, '\x11')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    Reader r;
    // The deflater is new for each case, as is the Reader, so both ends begin with a fresh zlib
    // stream.
    RFBTestDeflater z;
    const std::string packed = z.compress(c.raw);
    ASSERT_EQ(r.message(update(1) + rect(0, 0, 8, 1, c.encoding) +
                        be32(static_cast<uint32_t>(packed.size())) + packed),
              kZResultOK);
    // An 8x1 rectangle is far from completing the screen, so the progress report is the single
    // event.
    EXPECT_EQ(r.recorder->events, std::vector<std::string>{"update 0,0 8x1"});
  }
}

// The framebuffer takes the 16-bit layout for depth 16 and the 32-bit one
// for any other depth.
TEST(RFBClientReaderTest, FramebufferDepthFollowsTheClientFormats) {
  Reader r;
  r.client->setFramebufferBpp(16);
  EXPECT_EQ(r.fb->internalFormat(), kZBitmapFormatRGB565);
  r.client->setFramebufferBpp(32);
  EXPECT_EQ(r.fb->internalFormat(), kZBitmapFormatRGBA32);
  // The depth goes back to 16 before 24 is tried. Otherwise the 32-bit layout could simply be left
  // over from the call before and the check would prove nothing.
  r.client->setFramebufferBpp(16);
  r.client->setFramebufferBpp(24);
  EXPECT_EQ(r.fb->internalFormat(), kZBitmapFormatRGBA32);
}

// Every server message cut anywhere after its type byte fails with the
// read's failure (here the end of the stream), and reports nothing.
TEST(RFBClientReaderTest, MessagesCutShortFailWithTheReadFailure) {
  const std::string pad3(3, '\0');
  const auto str = [](const std::string& v) { return be32(static_cast<uint32_t>(v.size())) + v; };
  // One deflater for each payload, because the first output of a deflater begins a zlib stream and
  // each of these messages is read by a client that has inflated nothing yet.
  RFBTestDeflater cursorZ, userZ, dragZ;
  const std::string cursorPicture = cursorZ.compress(std::string(2 * 2 * 4, '\x40') + std::string(4, '\xFF'));
  const std::string userPicture = userZ.compress(std::string(8, '\x20'));
  const std::string drag = dragZ.compress("drag!");
  std::string scrap(64, '\0');
  uLongf n = scrap.size();
  compress(reinterpret_cast<Bytef*>(scrap.data()), &n, reinterpret_cast<const Bytef*>("scrap"), 5);
  scrap.resize(n);
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"raw rectangle", update(1) + rect(0, 0, 2, 1, 0) + std::string(8, '\x11')},
      {"copy", update(1) + rect(0, 0, 2, 2, 1) + be16(4) + be16(4)},
      {"rich cursor", update(1) + rect(0, 0, 2, 2, -239) + std::string(16, '\x7F') + "\xC0\xC0"},
      {"Apple cursor", update(1) + rect(1, 1, 2, 2, 1104) + be32(1000) +
                           be32(static_cast<uint32_t>(cursorPicture.size())) + cursorPicture},
      {"DisplayInfo", update(1) + rect(0, 0, 32, 24, 1101) + be16(32) + be16(24) + be32(1) +
                          be16(1) + be32(0x42) + be16(32) + be16(24) + be32(7) +
                          std::string(16, '\0')},
      {"DisplayInfo2", update(1) + rect(0, 0, 32, 24, 1105) + be16(22) + be16(1) + be16(32) +
                           be16(24) + be16(32) + be16(24) + be32(9) + be32(0) + be16(1) +
                           display2(1.0, 1.0, 9, 0, 0, 24, 32, 0, 0, 24, 32)},
      {"UserInfo, raw picture", update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "amy" + be32(8) +
                                    be32(0) + std::string(8, '\x10')},
      {"UserInfo, zlib picture", update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "zed" +
                                     be32(static_cast<uint32_t>(userPicture.size())) + be32(6) +
                                     userPicture},
      {"UserInfo, other picture", update(1) + rect(0, 0, 2, 1, 1102) + be16(3) + "odd" + be32(5) +
                                      be32(3) + "12345"},
      {"cut text", std::string(1, 3) + pad3 + be32(5) + "hello"},
      {"Ultra resize", std::string(1, 4) + std::string(1, 0) + be16(100) + be16(50)},
      {"MiscStatus", std::string(1, 20) + std::string(5, '\0') + be16(4)},
      {"file request", std::string(1, 30) + pad3 + be32(1) + be32(4) + "/tmp"},
      {"Apple clipboard", std::string(1, 31) + pad3 + be32(9) + be32(5) +
                              be32(static_cast<uint32_t>(scrap.size())) + scrap},
      {"Apple drag", std::string(1, 32) + pad3 + be32(4) + be32(5) +
                         be32(static_cast<uint32_t>(drag.size())) + drag},
      {"file copy", std::string(1, 34) + std::string(1, '\0') + be32(11) + be16(1) + be16(3) +
                        be32(77) + "abc"},
      {"rich offer", std::string(1, static_cast<char>(131)) + pad3 + be32(3) + str("pb") +
                         str("public.png")},
      {"rich request", std::string(1, static_cast<char>(132)) + pad3 + be32(4) + str("pb") +
                           str("t")},
      {"rich data", std::string(1, static_cast<char>(133)) + pad3 + be32(4) + str("pb") + str("t") +
                        str("DATA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole message is taken.
    Reader whole;
    // Taking the whole message first shows that the case is well formed, so a failure in the loop
    // below comes from the cut and not from a mistake in the table.
    ASSERT_EQ(whole.message(c.message), kZResultOK);
    // The cut starts at 1 to keep the type byte and ends one byte short of the whole message, so
    // each possible break inside a field, a length or compressed data is tried. A new Reader is
    // needed each time, as the finished stream cannot be continued.
    for (size_t cut = 1; cut < c.message.size(); ++cut) {
      Reader r;
      r.wire->push(c.message.substr(0, cut));
      r.wire->finish();
      bool u = false, d = false;
      EXPECT_EQ(r.client->processServerMessage(u, d), kZResultEOF) << "cut at " << cut;
      // A notice that data is coming, or the lock state from a DisplayInfo2
      // header read whole, is all that may have gone out.
      for (const std::string& e : r.recorder->events)
        EXPECT_TRUE(e.rfind("will ", 0) == 0 || e == "unlocked") << "cut at " << cut << ": " << e;
    }
  }
}

// Each depth and layout sends its own little-endian true-colour record and
// names the matching internal format.
TEST(RFBClientReaderTest, PixelFormatForEachDepthAndLayout) {
  // The shifts tell the layouts apart: red, green and blue sit at 0, 8 and 16 for RGBA and at 16,
  // 8 and 0 for BGRA. For 5-6-5 they are 11, 5 and 0 with a green maximum of 63. At 8 bits the
  // maxima 7, 7 and 3 take 3 + 3 + 2 bits. The 32-bit records state depth 24, as the fourth byte
  // holds no colour.
  struct Case {
    const char* name;
    int32_t format16, format32, depth;
    std::string record;  // bpp, depth, big-endian, true colour, maxima, shifts
    int32_t formatId;
  } cases[] = {
      {"32 RGBA", kZBitmapFormatRGB565, kZBitmapFormatRGBA32, 32,
       std::string("\x20\x18\x00\x01", 4) + be16(255) + be16(255) + be16(255) +
           std::string("\x00\x08\x10", 3),
       kZBitmapFormatRGBA32},
      {"32 BGRA", kZBitmapFormatRGB565, kZBitmapFormatBGRA32, 32,
       std::string("\x20\x18\x00\x01", 4) + be16(255) + be16(255) + be16(255) +
           std::string("\x10\x08\x00", 3),
       kZBitmapFormatBGRA32},
      {"16 as 5-5-5", kZBitmapFormatRGB555, kZBitmapFormatRGBA32, 16,
       std::string("\x10\x10\x00\x01", 4) + be16(31) + be16(31) + be16(31) +
           std::string("\x0A\x05\x00", 3),
       kZBitmapFormatRGB555},
      {"16 as 5-6-5", kZBitmapFormatRGB565, kZBitmapFormatBGRA32, 16,
       std::string("\x10\x10\x00\x01", 4) + be16(31) + be16(63) + be16(31) +
           std::string("\x0B\x05\x00", 3),
       kZBitmapFormatRGB565},
      {"8", kZBitmapFormatRGB555, kZBitmapFormatBGRA32, 8,
       std::string("\x08\x08\x00\x01", 4) + be16(7) + be16(7) + be16(3) +
           std::string("\x00\x03\x06", 3),
       5},
  };
  for (const Case& c : cases) {
    ZSmartPtr<RFBRecordingOutputStream> out = new RFBRecordingOutputStream;
    // Choosing a pixel format needs no framebuffer layer and no settings, just attached streams.
    ZSmartPtr<RFBClient> client = new RFBClient(c.format16, c.format32, nullptr, nullptr, nullptr);
    ZSmartPtr<ZScriptedInputStream> in = new ZScriptedInputStream;
    client->attachStreams(in, out);
    ASSERT_EQ(client->sendPixelFormatForBpp(c.depth), kZResultOK) << c.name;
    // The message has 20 bytes: type 0 with three padding bytes, 13 bytes of format fields and
    // three more of padding.
    EXPECT_EQ(hex(out->all()), hex(std::string(4, '\0') + c.record + std::string(3, '\0')))
        << c.name;
    EXPECT_EQ(client->clientFormatId(), c.formatId) << c.name;
    EXPECT_EQ(client->pixelFormat().bitsPerPixel, c.depth) << c.name;
  }
}

// A request names its rectangle, clamped to 16 bits; width and height both
// zero ask for the whole screen.
TEST(RFBClientReaderTest, UpdateRequestsForARectangleOrTheWholeScreen) {
  // Clamping differs from cutting to 16 bits: 65536 must go out as 65535, not as 0, and 70000 as
  // 65535, not as 4464. A negative x becomes 0. The whole-screen case also drops its origin 5,6,
  // while a single zero side is sent as given.
  struct Case {
    const char* name;
    bool incremental;
    int64_t x, y, w, h;
    std::string expected;
  } cases[] = {
      {"a rectangle", true, 1, 2, 3, 4,
       std::string("\x03\x01", 2) + be16(1) + be16(2) + be16(3) + be16(4)},
      {"the whole screen", false, 5, 6, 0, 0,
       std::string("\x03\x00", 2) + be16(0) + be16(0) + be16(32) + be16(24)},
      {"only the height zero", false, 0, 0, 7, 0,
       std::string("\x03\x00", 2) + be16(0) + be16(0) + be16(7) + be16(0)},
      {"only the width zero", true, 0, 0, 0, 7,
       std::string("\x03\x01", 2) + be16(0) + be16(0) + be16(0) + be16(7)},
      {"outside 16 bits", true, -5, 70000, 65536, 10,
       std::string("\x03\x01", 2) + be16(0) + be16(65535) + be16(65535) + be16(10)},
  };
  for (const Case& c : cases) {
    Reader r;
    r.out->writes.clear();
    ASSERT_EQ(r.client->sendFramebufferUpdateRequest(c.incremental, c.x, c.y, c.w, c.h),
              kZResultOK)
        << c.name;
    EXPECT_EQ(hex(r.out->all()), hex(c.expected)) << c.name;
  }
}

}  // namespace

namespace {

TEST(RFBClientReaderTest, ClipboardAboveTheLimitIsDroppedWithoutEndingTheSession) {
  // One byte above the limit is the smallest size that must be refused.
  const uint32_t over = RFBClipboard::kMaxClipboardSize + 1;
  std::string small(16, '\0');
  uLongf n = small.size();
  const std::string text = "abc";
  compress(reinterpret_cast<Bytef*>(small.data()), &n,
           reinterpret_cast<const Bytef*>(text.data()), text.size());
  small.resize(n);
  // The declared size and the compressed bytes are separate arguments, so a message can claim a
  // large clipboard while carrying a few bytes, or the reverse. Both sizes have to be limited on
  // their own.
  const auto scrapMessage = [&](int type, uint32_t size, const std::string& compressed) {
    return std::string(1, static_cast<char>(type)) + std::string(3, '\0') + be32(7) + be32(size) +
           be32(static_cast<uint32_t>(compressed.size())) + compressed;
  };
  // The lengths 2 and 10 are those of "pb" and "public.rtf". The data length comes last, after
  // both names are known, which is why a refused item can still be reported by name.
  const auto richData = [](const std::string& data) {
    return std::string(1, static_cast<char>(133)) + std::string(3, '\0') + be32(1) + be32(2) +
           "pb" + be32(10) + "public.rtf" + be32(static_cast<uint32_t>(data.size())) + data;
  };
  // A clipboard someone may wait for is reported without its data.
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> events;
  } cases[] = {
      {"Apple clipboard declared above the limit", scrapMessage(31, over, small),
       {"clipboard 7 (refused)"}},
      {"Apple drag declared above the limit", scrapMessage(32, over, small), {}},
      {"Apple clipboard whose compressed bytes pass the limit",
       scrapMessage(31, 3, std::string(over + over / 32 + 2048, 'z')), {"clipboard 7 (refused)"}},
      {"rich clipboard data above the limit", richData(std::string(over, 'r')),
       {"rich data pb public.rtf (refused)"}},
  };
  for (const Case& c : cases) {
    Reader r;
    // In pieces, as a socket delivers it (the scripted stream copies a
    // whole piece on every read).
    for (size_t at = 0; at < c.message.size(); at += 64 * 1024) r.wire->push(c.message.substr(at, 64 * 1024));
    // Exactly the message leaves the stream, and no data is reported.
    EXPECT_EQ(r.message(""), kZResultOK) << c.what;
    // The message was pushed piece by piece beforehand, so the call with an empty string adds just
    // the end marker. Finding it proves that the refused bytes were read and thrown away, and that
    // the next message would start in the right place.
    EXPECT_EQ(r.recorder->events, c.events) << c.what;
  }
  // At the limit the same messages are taken in.
  Reader r;
  ASSERT_EQ(r.message(scrapMessage(32, 3, small)), kZResultOK);
  ASSERT_EQ(r.message(richData("x")), kZResultOK);
  EXPECT_EQ(r.recorder->events,
            (std::vector<std::string>{"drag 7 abc", "rich data pb public.rtf x"}));
}

}  // namespace
