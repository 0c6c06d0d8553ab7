// The VNC session the rfb_* fuzz targets drive the server message reader
// through: a delegate that acts as the connection does (resizes the
// framebuffer on DesktopSize, takes every cursor, user picture and display
// list, drains an UltraVNC clipboard) and a server kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "settings/MRFBClientSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/MRFBClientDelegate.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBNetworkSource.h"

namespace wzfuzz {

// Each byte of a picture the reader hands out is read: a bitmap whose size
// and rows disagree with its buffer shows up under the sanitizer.
inline volatile uint8_t g_sink;

// Checks a bitmap by its geometry. For each row it reads the first and last byte, enough to touch
// both ends of what the size claims. A null bitmap, an empty one or one without pixels is accepted
// and skipped, so callers pass on what they were given.
inline void touchBitmap(ZBitmap* bitmap) {
  if (!bitmap) return;
  const ZIntSize size = bitmap->size();
  if (size.width <= 0 || size.height <= 0 || !bitmap->pixels()) return;
  const int64_t rowLength = size.width * bitmap->bytesPerPixel();
  // A row's pixels must fit in its stride: 10 pixels of 4 bytes need rowBytes of at least 40, and
  // the last byte read below is then row[39].
  if (rowLength > bitmap->rowBytes()) std::abort();
  for (int64_t y = 0; y < size.height; ++y) {
    const uint8_t* row = bitmap->rowPointer(y);
    // The sink is volatile, so the compiler cannot drop the store and the two reads that feed it.
    g_sink = static_cast<uint8_t>(row[0] ^ row[rowLength - 1]);
  }
}

// The callbacks that carry a bitmap, a data block or a list read from it, so that a wrong length
// or type shows up during the run; most others are empty.
class RFBFuzzSession : public ZObject, public MRFBClientDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(RFBFuzzSession, ZObject, MRFBClientDelegate)

 public:
  // Both pointers start out null and are filled in by RFBFuzzClient. The resize callback uses them
  // unchecked, so they must be set before it can run.
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> layer;

  void rfbClientDidUpdateFramebuffer(RFBClient*, bool, int64_t, int64_t, int64_t,
                                     int64_t) override {}
  // As the connection does; larger sizes are left out to keep runs short.
  ZResult rfbClientDidResizeDesktop(RFBClient*, int64_t, int64_t, int64_t width,
                                    int64_t height) override {
    // A size outside 0 to 512 is reported as success while the framebuffer keeps its old size: 512
    // x 512 is applied, 513 x 10 is not. Ruling out negatives here also keeps the unsigned casts
    // below from turning them into huge sizes.
    if (width < 0 || height < 0 || width > 512 || height > 512) return kZResultOK;
    // Held until return, so the new size, the layer's rectangles and the fill appear as one change
    // to whoever takes this mutex.
    ZLockGuard guard(layer->mutex());
    const ZResult sized =
        framebuffer->setPhysicalSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    // Leaving here keeps the layer's rectangles as they were, and the caller gets the error.
    if (sized.failed()) return sized;
    const ZIntRect rect{{0, 0}, {width, height}};
    layer->setPhysicalRect(rect);
    layer->setFrameRect(rect);
    const uint32_t black = 0xFF000000;
    framebuffer->fillRect32(&black, rect);
    return kZResultOK;
  }
  void rfbClientDidMoveCursor(RFBClient*, int64_t, int64_t) override {}
  void rfbClientDidChangeCursor(RFBClient*, ZBitmap* cursor, int64_t, int64_t, bool) override {
    touchBitmap(cursor);
  }
  void rfbClientDidReceiveDisplayInfo(RFBClient*, int64_t, int64_t, const ZArray* displays, bool,
                                      int64_t, int64_t, int64_t) override {
    // A missing list is accepted, but an entry that is not a dictionary ends the run.
    if (!displays) return;
    for (uint64_t i = 0; i < displays->count(); ++i) {
      auto* display = zCast<ZDictionary>(displays->objectAtIndexUnretained(i));
      if (!display) std::abort();
      ZSmartPtr<ZString> text;
      display->description(text);
    }
  }
  void rfbClientDidReceiveUserInfo(RFBClient*, const ZString*, ZBitmap* picture) override {
    touchBitmap(picture);
  }
  void rfbClientWillReceiveClipboard(RFBClient*) override {}
  void rfbClientDidReceiveClipboard(RFBClient*, uint32_t, const ZData* data) override {
    // Reading the last byte tests the claimed length: for 5 bytes it is index 4. Empty data has no
    // last byte, hence the length test first.
    if (data && data->length()) g_sink = data->bytes()[data->length() - 1];
  }
  void rfbClientDidReceiveDragData(RFBClient*, uint32_t, const ZData* data) override {
    if (data && data->length()) g_sink = data->bytes()[data->length() - 1];
  }
  void rfbClientDidReceiveCutText(RFBClient*, const ZString*) override {}
  // The payload leaves the stream, as the connection drains it.
  void rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t, RFBNetworkSource* source,
                                         uint32_t remaining) override {
    uint8_t scrap[4096];
    // The payload is drained in pieces through a fixed buffer, so the announced size never decides
    // how much memory is used: 10000 bytes go as 4096, 4096 and 1808. Bytes left behind would be
    // taken for the start of the next message.
    uint64_t left = remaining;
    while (left > 0) {
      const uint64_t n = left < sizeof scrap ? left : sizeof scrap;
      // This callback returns nothing, so a failed read just ends the draining.
      if (source->readExactly(scrap, n).failed()) return;
      left -= n;
    }
  }
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient*, uint32_t, const ZString*,
                                                 const std::vector<std::string>&) override {}
  void rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t, const ZString*,
                                               const ZString*) override {}
  void rfbClientWillReceiveRichClipboardData(RFBClient*) override {}
  void rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString*, const ZString*,
                                            const ZData* data) override {
    if (data && data->length()) g_sink = data->bytes()[data->length() - 1];
  }
  void rfbClientDidRingBell(RFBClient*) override {}
  void rfbClientDidCloseByLocalUser(RFBClient*) override {}
  void rfbClientDidReceiveTickle(RFBClient*) override {}
  void rfbClientDidChangeDisplaySleep(RFBClient*, bool) override {}
  void rfbClientPasteboardDidChange(RFBClient*) override {}
  void rfbClientPasteboardDataNeeded(RFBClient*) override {}
  void rfbClientDidChangeCursorVisibility(RFBClient*, bool) override {}
  void rfbClientDidChangeLockState(RFBClient*, bool) override {}
  void rfbClientDidReceiveFileRequest(RFBClient*, const ZString*) override {}
  void rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t, uint16_t,
                                          const ZData* payload) override {
    if (payload && payload->length()) g_sink = payload->bytes()[payload->length() - 1];
  }
};

// Answers from two flags fixed for the run. The setters do nothing, so what the client reports
// while reading cannot switch the kind of server being tested.
class RFBFuzzServerKind : public ZObject, public MRFBClientSettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(RFBFuzzServerKind, ZObject, MRFBClientSettings)

 public:
  bool apple = false;
  bool realVNC = false;
  bool isAppleServer() override { return apple; }
  void setServerType(const char*) override {}
  bool isRealVNCServer() override { return realVNC; }
  void setHostOS(const char*) override {}
  void setSupportedEncodings(const int32_t*, size_t) override {}
  void setAppleDisplayTypeSupported(bool) override {}
  void setAppleServer10_4(bool) override {}
};

// Each fuzz target is one translation unit that includes this once.
Z_CLASS_NAME_DEF(RFBFuzzSession);
Z_CLASS_NAME_DEF(RFBFuzzServerKind);

// A client over the input, at depth bits per pixel (8, 16 or 32) in the
// first or the other framebuffer layouts, on a width x height framebuffer.
struct RFBFuzzClient {
  // Members are destroyed in reverse order, so this struct lets go of the client before the kind
  // and the session it was given.
  ZSmartPtr<RFBFuzzSession> session = new RFBFuzzSession;
  ZSmartPtr<RFBFuzzServerKind> kind = new RFBFuzzServerKind;
  ZSmartPtr<RFBClient> client;
  ZSmartPtr<ZMutableData> sent;

  RFBFuzzClient(ZInputStream* input, int32_t depth, bool otherLayouts, int64_t width,
                int64_t height, bool apple, bool realVNC) {
    // Set before the client is built, because the client receives this object in its constructor.
    kind->apple = apple;
    kind->realVNC = realVNC;
    ZMutableData::data(sent);
    ZSmartPtr<ZDataOutputStream> output;
    ZDataOutputStream::streamWithData(output, sent);
    session->framebuffer = new RFBFramebuffer(0);
    HVGLFrameBufferLayer::create(session->layer, session->framebuffer);
    // One flag picks both formats: RGB555 with BGRA32, or RGB565 with RGBA32.
    client = new RFBClient(otherLayouts ? kZBitmapFormatRGB555 : kZBitmapFormatRGB565,
                           otherLayouts ? kZBitmapFormatBGRA32 : kZBitmapFormatRGBA32,
                           session->layer, nullptr, kind);
    client->setDelegate(session);
    client->attachStreams(input, output);
    client->setFramebufferBpp(depth);
    // Gives the framebuffer its first size by the same path a server's resize takes, so the limit
    // of 512 holds here too.
    session->rfbClientDidResizeDesktop(client, width, height, width, height);
    // Comes after attachStreams, since what it sends needs the output stream.
    client->sendPixelFormatForBpp(depth);
  }
  // Detaches the session while both objects are still held, so the client makes no callback into
  // it during teardown.
  ~RFBFuzzClient() { client->setDelegate(nullptr); }

  // Reads up to count messages; false once one fails.
  bool read(int count) {
    // With a count of 8 and a failure on the third message, two have been handled and the rest are
    // not tried. A count of 0 reads nothing and returns true.
    for (int i = 0; i < count; ++i) {
      bool update = false, displayInfo = false;
      if (client->processServerMessage(update, displayInfo).failed()) return false;
    }
    return true;
  }
};

}  // namespace wzfuzz
