// The RFB message modes of codec_tool: the client's messages as written by
// RFBNetworkDest, and the server messages as RFBClient reads and reports
// them.
//
//   rfbmsg-write  one operation number (1) and its arguments, fixed-width
//                 big-endian (floats as their bits, blobs and strings with a
//                 32-bit length, absent strings as length FFFFFFFF); answers
//                 the 32-bit result code and the bytes written; operations
//                 36 to 38 go through an RFBClient (see clientSend)
//   rfbmsg-read   a server stream for a 32 bpp client over a 64x48
//                 framebuffer; answers one text line per report and, for
//                 every message processed, "= update displayInfo code",
//                 until one fails or the input ends
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/MRFBClientDelegate.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

#include "ToolBytes.h"

namespace {

// Typed readers over the input. Each call consumes the next field, so the order of calls in send
// and clientSend is itself the input layout. No reader returns an error of its own: writeMessage
// asks ok() once, after the message has been built.
class Args : public crosscheck::FieldReader {
 public:
  using FieldReader::FieldReader;
  uint16_t u16() { return static_cast<uint16_t>(be(2)); }
  uint32_t u32() { return static_cast<uint32_t>(be(4)); }
  // The bits are reinterpreted, not converted: 3F800000 gives 1.0. This lets an input carry values
  // that have no exact decimal text.
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(be(8)); }
  // A 32-bit length and that many bytes. There is no absent form here: unlike in string() and
  // data(), FFFFFFFF is taken as an ordinary length.
  std::string blob() { return take(u32()); }
  // Null for the length FFFFFFFF.
  ZSmartPtr<ZString> string() {
    const uint32_t n = u32();
    ZSmartPtr<ZString> s;
    // Returns before any take, so no bytes follow the absent marker in the input. A length of 0 is
    // a different case and still goes through stringWithBytes.
    if (n == 0xFFFFFFFF) return s;
    const std::string bytes = take(n);
    ZString::stringWithBytes(s, bytes.data(), bytes.size(), kZStringEncodingUTF8);
    return s;
  }
  // Same layout and same absent marker as string(), but the bytes are kept raw, with no encoding
  // applied.
  ZSmartPtr<ZData> data() {
    const uint32_t n = u32();
    ZSmartPtr<ZData> d;
    if (n == 0xFFFFFFFF) return d;
    const std::string bytes = take(n);
    ZData::dataWithBytes(d, bytes.data(), bytes.size());
    return d;
  }
};

using Capture = crosscheck::RecordingOutput;
using crosscheck::putBigEndian;

// Reads the operation number, then its fields, and passes them to the matching method of d. C++
// leaves the evaluation order of call arguments open, so each call holds at most one read among
// its arguments and the earlier fields go into locals first. Keep to that when adding an
// operation, or fields may be swapped depending on the compiler. Declarators separated by commas
// are evaluated left to right, so x, y, w, h on one line are in order.
ZResult send(RFBNetworkDest& d, Args& a) {
  const uint32_t op = a.u32();
  switch (op) {
    case 0: {
      const std::string f = a.take(RFBPixelFormat::kSize);
      return d.sendSetPixelFormatMessage(
          RFBPixelFormat::read(reinterpret_cast<const uint8_t*>(f.data())));
    }
    case 1: {
      std::vector<int32_t> e(a.u32());
      // Entries travel as unsigned words and become signed by two's complement: FFFFFF11 turns
      // into -239.
      for (auto& v : e) v = static_cast<int32_t>(a.u32());
      return d.sendSetEncodingsMessage(e.data(), e.size());
    }
    case 2: {
      const uint16_t x = a.u16(), y = a.u16(), w = a.u16(), h = a.u16();
      // Flags take a full 16-bit field in the input, and any nonzero value counts as true.
      return d.sendFramebufferUpdateRequestMessage(x, y, w, h, a.u16() != 0);
    }
    case 3: {
      const uint32_t key = a.u32();
      return d.sendKeyEventMessage(key, a.u16() != 0);
    }
    case 4: {
      // The field is 16 bits wide but only its low 8 bits are kept, so 0104 gives 4.
      const uint8_t b = static_cast<uint8_t>(a.u16());
      const uint16_t x = a.u16();
      return d.sendPointerEventMessage(b, x, a.u16());
    }
    case 5: {
      const std::string t = a.blob();
      return d.sendClientCutTextMessage(t.data(), t.size());
    }
    case 6: return d.sendAppleSetServerScalingMessage(a.f64());
    case 7: {
      const int32_t mode = static_cast<int32_t>(a.u32());
      const uint16_t x = a.u16(), y = a.u16(), w = a.u16();
      return d.sendAppleAutoFramebufferUpdateMessage(mode, x, y, w, a.u16());
    }
    case 8: return d.sendAppleSetModeMessage(a.u16());
    case 9: {
      const bool only = a.u16() != 0;
      return d.sendAppleClipboardRequestMessage(only, a.u32());
    }
    case 10: {
      const uint16_t action = a.u16();
      // The temporary smart pointer lives until the end of the full expression, so the raw pointer
      // stays valid for the whole call. The same holds for the other inline get() calls on
      // string() and data().
      return d.sendAppleChangeSessionVisibilityMessage(action, a.string().get());
    }
    case 11: {
      const uint32_t id = a.u32();
      return d.sendAppleSetDisplayMessage(id, a.u16() != 0);
    }
    case 12: return d.sendAppleDragEventMessage(a.u32());
    case 13: {
      const uint16_t command = a.u16();
      return d.sendAppleSetEncryptionMessage(command, a.u16());
    }
    case 14: return d.sendAppleChangeSessionVisibility2Message(a.u16());
    case 15: return d.sendAppleAutoPasteboardMessage(a.u16());
    case 16: {
      // The data comes before the flag in the input, so it has to be read into a local ahead of
      // the call.
      ZSmartPtr<ZData> scrap = a.data();
      return d.sendAppleClipboardSendMessage(scrap.get(), a.u16() != 0);
    }
    case 17: {
      const uint32_t id = a.u32();
      return d.sendAppleDropEventMessage(id, a.data().get());
    }
    case 18: {
      const uint16_t value = a.u16();
      // Seven words in a row: the first four fill one array and the next three the other, before
      // the length-prefixed types.
      uint32_t first[4], second[3];
      for (auto& v : first) v = a.u32();
      for (auto& v : second) v = a.u32();
      const std::string types = a.blob();
      return d.sendAppleViewerInfoMessage(value, first, second,
                                          reinterpret_cast<const uint8_t*>(types.data()),
                                          types.size());
    }
    case 19: {
      const uint16_t version = a.u16(), command = a.u16();
      const uint32_t id = a.u32();
      const std::string payload = a.blob();
      return d.sendAppleFileCopyMessage(version, command, id, payload.data(), payload.size());
    }
    case 20:
    // Operations that share a field layout share a case, and op then only selects the method. The
    // pairs 22 and 24, and 23 and 26, work the same way.
    case 21: {
      const uint32_t subtype = a.u32();
      const uint16_t x = a.u16(), y = a.u16();
      return op == 20 ? d.sendAppleGestureStartMessage(subtype, x, y)
                      : d.sendAppleGestureEndMessage(subtype, x, y);
    }
    case 22:
    case 24: {
      const double v = a.f64();
      const uint16_t x = a.u16(), y = a.u16();
      return op == 22 ? d.sendAppleGestureMagnifyMessage(v, x, y)
                      : d.sendAppleGestureRotationMessage(v, x, y);
    }
    case 23:
    case 26: {
      const uint16_t x = a.u16(), y = a.u16();
      return op == 23 ? d.sendAppleGestureSmartMagnifyMessage(x, y)
                      : d.sendAppleGestureLookupMessage(x, y);
    }
    case 25: {
      // The input order is two integers, six floats, two more integers, then x and y. The loops
      // below must stay in that order even though ints and tail have the same type.
      int32_t ints[2], tail[2];
      float floats[6];
      for (auto& v : ints) v = static_cast<int32_t>(a.u32());
      for (auto& v : floats) v = a.f32();
      for (auto& v : tail) v = static_cast<int32_t>(a.u32());
      const uint16_t x = a.u16(), y = a.u16();
      return d.sendAppleGesturePageSwipeMessage(ints, floats, tail, x, y);
    }
    case 27: {
      float floats[4];
      int32_t ints[2];
      for (auto& v : floats) v = a.f32();
      for (auto& v : ints) v = static_cast<int32_t>(a.u32());
      const uint16_t x = a.u16(), y = a.u16();
      return d.sendAppleGestureKind8Message(floats, ints, x, y);
    }
    case 28: {
      uint16_t shorts[3];
      uint32_t words[8];
      int32_t ints[2];
      for (auto& v : shorts) v = a.u16();
      for (auto& v : words) v = a.u32();
      for (auto& v : ints) v = static_cast<int32_t>(a.u32());
      const uint16_t x = a.u16(), y = a.u16();
      return d.sendAppleGestureKind11Message(shorts, words, ints, x, y);
    }
    case 29: {
      const uint32_t seq = a.u32();
      ZSmartPtr<ZString> name = a.string();
      ZSmartPtr<ZMutableArray> types;
      ZMutableArray::create(types);
      // Testing ok() as well as the count ends the loop soon after the input runs out, however
      // large the count claims to be.
      for (uint32_t n = a.u32(); n && a.ok(); --n) types->addObject(a.string().get());
      return d.sendRichClipboardAvailableMessage(seq, name.get(), types.get());
    }
    case 30:
    case 31: {
      const uint32_t seq = a.u32();
      ZSmartPtr<ZString> first = a.string();
      ZSmartPtr<ZString> second = a.string();
      // Operation 30 returns here with its fields used up; operation 31 has one more, the data,
      // read in the next statement.
      if (op == 30) return d.sendRichClipboardRequestMessage(seq, first.get(), second.get());
      return d.sendRichClipboardDataMessage(seq, first.get(), second.get(), a.data().get());
    }
    case 32: return d.sendUltraSetScaleFactorMessage(static_cast<uint8_t>(a.u16()));
    case 33: {
      const uint32_t flags = a.u32();
      return d.sendUltraExtendedClipboardMessage(flags, a.data().get());
    }
    case 34:
    case 35: {
      // The key is raw, with no length in front. Its 16 bytes are the 128 bits named in the create
      // call.
      const std::string key = a.take(16);
      ZSmartPtr<ZAESCryptorECB> ecb;
      ZAESCryptorECB_Apple::create(ecb, key.data(), 128);
      if (op == 34) {
        const uint32_t sym = a.u32();
        const bool down = a.u16() != 0;
        const uint32_t time = a.u32();
        const bool hasType = a.u16() != 0;
        // The type is read whether or not hasType is set, so the fields have the same positions in
        // both cases.
        const uint16_t type = a.u16();
        return d.sendAppleEncryptedKeyEventMessage(ecb.get(), sym, down, time, hasType, type,
                                                   a.u16());
      }
      const uint8_t buttons = static_cast<uint8_t>(a.u16());
      const uint16_t x = a.u16(), y = a.u16();
      return d.sendAppleEncryptedPointerEventMessage(ecb.get(), buttons, x, y, a.u32());
    }
    // An unknown number is still answered: writeMessage puts out this code with no message bytes
    // after it.
    default: return kZResultInvalidArguments;
  }
}

// What the client itself sends: its pixel formats (format16 and format32
// ids, then the depth), its encodings list (apple extras flag, then the
// list) and its update request for a 64x48 framebuffer.
ZResult clientSend(uint32_t op, Args& a, std::string& written) {
  // Both format fields precede the fields of every operation handled here, so they are read before
  // op is looked at.
  const int32_t format16 = static_cast<int32_t>(a.u16());
  const int32_t format32 = static_cast<int32_t>(a.u16());
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  // This failure becomes the 32-bit code that writeMessage answers, with written left empty.
  if (fb->setPhysicalSize(64, 48).failed()) return kZResultFail;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<ZDataInputStream> none;
  // The operations here only send, so the client is attached to an input stream of zero length and
  // a sink that records the output.
  ZDataInputStream::streamWithBytes(none, "", 0);
  ZSmartPtr<Capture> sink = new Capture;
  ZSmartPtr<RFBClient> client = new RFBClient(format16, format32, layer, nullptr, nullptr);
  client->attachStreams(none, sink);
  // Stays in place for numbers above 38: 39, for example, is routed here by writeMessage but
  // matches no branch.
  ZResult r = kZResultInvalidArguments;
  if (op == 36) {
    r = client->sendPixelFormatForBpp(static_cast<int32_t>(a.u32()));
  } else if (op == 37) {
    const bool extras = a.u16() != 0;
    std::vector<int32_t> e(a.u32());
    for (auto& v : e) v = static_cast<int32_t>(a.u32());
    r = client->sendSetEncodingsMessage(e, extras);
  } else if (op == 38) {
    const bool incremental = a.u16() != 0;
    const int64_t x = a.u16(), y = a.u16(), w = a.u16();
    r = client->sendFramebufferUpdateRequest(incremental, x, y, w, a.u16());
  }
  // The sink is local, so its bytes are handed to the caller before it goes out of scope.
  written = sink->written();
  return r;
}

// Runs one operation and appends its result code and bytes to out. The returned result only says
// whether the input could be read; a send that fails is still an answer, with its code in the
// output.
ZResult writeMessage(const std::string& in, std::string& out) {
  Args a(in);
  std::string written;
  ZResult r;
  // Looks at the operation number without consuming it, because send reads the number itself while
  // clientSend receives it as an argument. Bytes 00 00 00 25 are 37 and go to clientSend; 00 00 00
  // 23 is 35 and goes to send.
  if (in.size() >= 4 && in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] >= 36) {
    const uint32_t op = a.u32();
    r = clientSend(op, a, written);
  } else {
    ZSmartPtr<Capture> sink = new Capture;
    ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(sink);
    r = send(*dest, a);
    written = sink->written();
  }
  // Checked after the send, so input that was too short gives no answer at all and out is left as
  // it was. Leftover bytes after the last field are not looked at.
  if (!a.ok()) return kZResultInvalidArguments;
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  out += written;
  return kZResultOK;
}

// Two lowercase digits per byte, so 0A FF gives 0aff. Empty input gives a dash, which keeps the
// field visible in a line split at spaces.
std::string hexOf(const void* bytes, size_t n) {
  std::string s;
  // Room for two digits and the terminator that snprintf writes.
  char h[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(h, sizeof h, "%02x", static_cast<const uint8_t*>(bytes)[i]);
    s += h;
  }
  return s.empty() ? "-" : s;
}
// Null gives (none) and an empty string gives a dash, so the two stay distinct in the report.
std::string hexOf(const ZString* s) {
  if (!s) return "(none)";
  const std::string t = s->stdString();
  return hexOf(t.data(), t.size());
}
std::string hexOf(const ZData* d) { return d ? hexOf(d->bytes(), d->length()) : "(none)"; }

// Turns each client callback into a line of text that starts with a short tag. Lines are appended
// in the order of the calls, and readMessages adds its own "=" lines to the same text, so the
// reports of a message stand above its "=" line.
class Reports : public ZObject, public MRFBClientDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Reports, ZObject, MRFBClientDelegate)

 public:
  std::string text;
  void line(const std::string& s) { text += s + "\n"; }
  // Bools widen to int64_t as well, so flags print as 0 or 1.
  static std::string n(int64_t v) { return std::to_string(v); }

  void rfbClientDidUpdateFramebuffer(RFBClient*, bool final, int64_t x, int64_t y, int64_t w,
                                     int64_t h) override {
    line("U " + n(final) + " " + n(x) + " " + n(y) + " " + n(w) + " " + n(h));
  }
  ZResult rfbClientDidResizeDesktop(RFBClient*, int64_t w, int64_t h, int64_t, int64_t) override {
    line("R " + n(w) + " " + n(h));
    return kZResultOK;
  }
  void rfbClientDidMoveCursor(RFBClient*, int64_t x, int64_t y) override {
    line("M " + n(x) + " " + n(y));
  }
  void rfbClientDidChangeCursor(RFBClient*, ZBitmap*, int64_t, int64_t, bool) override {
    line("C");
  }
  void rfbClientDidReceiveDisplayInfo(RFBClient*, int64_t w, int64_t h, const ZArray* displays,
                                      bool v2, int64_t sw, int64_t sh, int64_t id) override {
    line("D " + n(w) + " " + n(h) + " " + n(v2) + " " + n(sw) + " " + n(sh) + " " + n(id));
    // A null array gives the D line alone; otherwise one E line follows for each entry.
    for (uint64_t i = 0; displays && i < displays->count(); ++i) {
      const ZDictionary* one = zCast<ZDictionary>(displays->objectAtIndexUnretained(i));
      std::string s = "E";
      // The fixed key list sets the order of the output, so it does not depend on how the
      // dictionary is ordered. Keys without a number are left out.
      for (const char* k : {"displayId", "x", "y", "width", "height", "scaledX", "scaledY",
                            "scaledWidth", "scaledHeight", "displayScale", "scale"}) {
        ZSmartPtr<ZString> key;
        ZString::stringWithBytes(key, k, std::char_traits<char>::length(k),
                                 kZStringEncodingUTF8);
        ZSmartPtr<ZNumber> v;
        // An entry that is not a dictionary makes the cast null; all its keys are then skipped and
        // a bare E is reported.
        if (one) one->numberForKey(v, key.get());
        if (!v) continue;
        char buf[64];
        const std::string name(k);
        if (name == "displayScale" || name == "scale")
          std::snprintf(buf, sizeof buf, "%.17g", v->doubleValue());
        else
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->longLongValue()));
        s += " " + std::string(k) + "=" + buf;
      }
      line(s);
    }
  }
  void rfbClientDidReceiveUserInfo(RFBClient*, const ZString* name, ZBitmap* picture) override {
    // Only the presence of the picture is reported, as 0 or 1, not its pixels.
    line("I " + hexOf(name) + " " + n(picture != nullptr));
  }
  void rfbClientWillReceiveClipboard(RFBClient*) override { line("W"); }
  void rfbClientDidReceiveClipboard(RFBClient*, uint32_t id, const ZData* data) override {
    line("B " + n(id) + " " + hexOf(data));
  }
  void rfbClientDidReceiveDragData(RFBClient*, uint32_t id, const ZData* data) override {
    line("G " + n(id) + " " + hexOf(data));
  }
  void rfbClientDidReceiveCutText(RFBClient*, const ZString* t) override { line("T " + hexOf(t)); }
  void rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t flags, RFBNetworkSource* source,
                                         uint32_t remaining) override {
    // The callback gets the source and a byte count rather than the bytes, so the payload is read
    // from the stream here. The string is sized first to give readExactly room to write. The
    // callback returns nothing, so a failed read shows only as the word fail.
    std::string rest(remaining, '\0');
    const ZResult r = source->readExactly(rest.data(), remaining);
    line("X " + n(flags) + " " + n(remaining) + " " +
         (r.succeeded() ? hexOf(rest.data(), remaining) : "fail"));
  }
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient*, uint32_t, const ZString*,
                                                 const std::vector<std::string>&) override {
    // For the rich clipboard callbacks only the fact and order of the call are recorded, not the
    // arguments.
    line("RA");
  }
  void rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t, const ZString*,
                                               const ZString*) override {
    line("RR");
  }
  void rfbClientWillReceiveRichClipboardData(RFBClient*) override { line("RW"); }
  void rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString*, const ZString*,
                                            const ZData*) override {
    line("RD");
  }
  void rfbClientDidRingBell(RFBClient*) override { line("bell"); }
  void rfbClientDidCloseByLocalUser(RFBClient*) override { line("closed"); }
  void rfbClientDidReceiveTickle(RFBClient*) override { line("tickle"); }
  void rfbClientDidChangeDisplaySleep(RFBClient*, bool asleep) override {
    line("S " + n(asleep));
  }
  void rfbClientPasteboardDidChange(RFBClient*) override { line("pbchanged"); }
  void rfbClientPasteboardDataNeeded(RFBClient*) override { line("pbneeded"); }
  void rfbClientDidChangeCursorVisibility(RFBClient*, bool v) override { line("V " + n(v)); }
  void rfbClientDidChangeLockState(RFBClient*, bool locked) override { line("L " + n(locked)); }
  void rfbClientDidReceiveFileRequest(RFBClient*, const ZString* path) override {
    line("Q " + hexOf(path));
  }
  void rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t session, uint16_t command,
                                          const ZData* payload) override {
    line("F " + n(session) + " " + n(command) + " " + hexOf(payload));
  }
};
Z_CLASS_NAME_DEF(Reports);

// Plays the whole input to one client, so state left by a message is still there for the next. The
// text of Reports is the answer.
ZResult readMessages(const std::string& in, std::string& out) {
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  if (fb->setPhysicalSize(64, 48).failed()) return kZResultFail;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<ZDataInputStream> wire;
  ZDataInputStream::streamWithBytes(wire, in.data(), in.size());
  ZSmartPtr<Capture> sink = new Capture;
  ZSmartPtr<RFBClient> client =
      new RFBClient(kZBitmapFormatRGB565, kZBitmapFormatRGBA32, layer, nullptr, nullptr);
  client->attachStreams(wire, sink);
  ZSmartPtr<Reports> reports = new Reports;
  client->setDelegate(reports);
  // Sets the client up for 32 bits per pixel before the first message. What this sends goes into
  // the sink, which is not part of the answer.
  if (client->sendPixelFormatForBpp(32).failed()) return kZResultFail;
  ZResult r = kZResultOK;
  // One more call than there can be messages: the last one meets the end.
  for (size_t i = 0; i <= in.size() && r.succeeded(); ++i) {
    // Declared inside the loop so that each "=" line shows the flags of its own message.
    bool update = false, displayInfo = false;
    r = client->processServerMessage(update, displayInfo);
    // Written for a failing call too, so the last line carries the code that ended the loop. Empty
    // input still gives one call and one such line.
    reports->line("= " + std::to_string(update) + " " + std::to_string(displayInfo) + " " +
                  std::to_string(static_cast<int32_t>(r)));
  }
  // The reports object is declared after the client and so is released first; clearing the
  // delegate here means the client no longer refers to it by then.
  client->setDelegate(nullptr);
  out = reports->text;
  // OK even when the last message failed, since that code is already in the text.
  return kZResultOK;
}

}  // namespace

// Selects the direction by mode. The write mode appends to out while the read mode replaces its
// content; an unknown mode leaves it untouched.
ZResult rfbMessageConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "rfbmsg-write") return writeMessage(in, out);
  if (mode == "rfbmsg-read") return readMessages(in, out);
  return kZResultInvalidArguments;
}
