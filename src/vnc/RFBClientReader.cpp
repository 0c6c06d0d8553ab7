// The running session's half of RFBClient: one server message per
// processServerMessage() call, rectangles into the framebuffer through the
// decoders, everything else to the delegate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZZLibHelper.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/MRFBClientDelegate.h"
#include "settings/MRFBClientSettings.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBDecoderCursor.h"
#include "vnc/RFBDecoderHextile.h"
#include "vnc/RFBDecoderMVS.h"
#include "vnc/RFBDecoderRRE.h"
#include "vnc/RFBDecoderRaw.h"
#include "vnc/RFBDecoderTight.h"
#include "vnc/RFBDecoderZRLE.h"
#include "vnc/RFBDecoderZlib.h"
#include "vnc/RFBDecoderZlibHex.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

// Reads a running session's server messages from the source stream and turns them into framebuffer
// changes or delegate calls. processServerMessage() takes the type byte and hands over to one
// handler, which must consume exactly that message, because the next type byte follows directly.
// Framebuffer updates go through fbUpdate() and decodeRectangle() to decoders kept for later
// rectangles. State shared with other threads is guarded by m_mutex; where the layer's mutex is
// needed as well, it is taken second. The delegate is called with neither held.
Z_CLASS_NAME_DEF(MRFBClientDelegate);

namespace {

constexpr const char* kTag = "RFBClient";

// Signed because the wire value is read as a 32-bit signed number: 0xFFFFFF21 arrives as -223, and
// 0xFFFF0008 has to be cast to compare equal.
enum : int32_t {
  kEncRaw = 0,
  kEncCopyRect = 1,
  kEncRRE = 2,
  kEncCoRRE = 4,
  kEncHextile = 5,
  kEncZlib = 6,
  kEncTight = 7,
  kEncZlibHex = 8,
  kEncZRLE = 16,
  kEncAppleZlib0 = 1000,
  kEncAppleZlib1 = 1001,
  kEncAppleZlib2 = 1002,
  kEncAppleMVS = 1011,
  kEncAppleCursorPos = 1100,
  kEncAppleDisplayInfo = 1101,
  kEncAppleUserInfo = 1102,
  kEncAppleEncryptionInfo = 1103,
  kEncAppleCursor = 1104,
  kEncAppleDisplayInfo2 = 1105,
  kEncUltraZip = static_cast<int32_t>(0xFFFF0008),
  kEncDesktopSize = -223,
  kEncLastRect = -224,
  kEncCursorPos = -232,
  kEncCursor = -239,
};

// Compressed clipboard and drag payloads taken in: zlib never grows data
// by more than a small fraction.
constexpr uint64_t kMaxCompressedClipboard =
    RFBClipboard::kMaxClipboardSize + RFBClipboard::kMaxClipboardSize / 64 + 1024;
// Largest Apple DisplayInfo picture or name part.
constexpr uint32_t kMaxUserInfoSide = 1024;
// Limits the byte count the server states for the picture as sent, here 2,097,151. A 1024x1024
// picture of four-byte pixels is 4,194,304 bytes, so one of that size passes only when compressed.
constexpr uint32_t kMaxUserInfoImage = 0x1FFFFF;

void key(ZSmartPtr<ZString>& out, const char* name) { ZString::stringWithLiteral(out, name); }

void setInteger(ZMutableDictionary* d, const char* name, int64_t value) {
  ZSmartPtr<ZString> k;
  key(k, name);
  d->setIntegerForKey(value, k);
}

void setDouble(ZMutableDictionary* d, const char* name, double value) {
  ZSmartPtr<ZString> k;
  key(k, name);
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  d->setObjectForKey(n, k);
}

// The eight bytes are assembled as an integer first and the bit pattern is then copied, since
// reading a double through a cast pointer would break the aliasing and alignment rules.
double doubleFrom(const uint8_t* p) {
  const uint64_t bits = rfbGet64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Separates encodings that carry pixels from those that only report something. decodeRectangle()
// asks for a decoder only when this is true, so a new pixel encoding has to be added both here and
// in decoderFor().
bool isDrawingEncoding(int32_t e) {
  switch (e) {
    case kEncRaw: case kEncCopyRect: case kEncRRE: case kEncCoRRE: case kEncHextile:
    case kEncZlib: case kEncTight: case kEncZlibHex: case kEncZRLE: case kEncAppleZlib0:
    case kEncAppleZlib1: case kEncAppleZlib2: case kEncAppleMVS: case kEncUltraZip:
      return true;
    default:
      return false;
  }
}

// Returns null for an encoding without a text of its own; the caller then logs just its general
// failure line.
const char* failureText(int32_t e) {
  switch (e) {
    case kEncZlib: return "fbUpdate: zlib fail";
    case kEncTight: return "fbUpdate: tight fail";
    case kEncZlibHex: return "fbUpdate: zlibhex fail";
    case kEncZRLE: return "fbUpdate: zrle fail";
    case kEncAppleZlib0: return "zlib1000 fail";
    case kEncAppleZlib1: return "fbUpdate: zlib1001 fail";
    case kEncAppleZlib2: return "fbUpdate: zlib1002 fail";
    case kEncAppleMVS: return "fbUpdate: apple codec fail";
    case kEncUltraZip: return "fbUpdate: sol mono zip fail";
    default: return nullptr;
  }
}

}  // namespace

// The lock covers the read of the pointer and is released on return, so callers reach the delegate
// without holding m_mutex.
MRFBClientDelegate* RFBClient::delegate() {
  ZLockGuard guard(&m_mutex);
  return m_delegate;
}

void RFBClient::setDelegate(MRFBClientDelegate* delegate) {
  ZLockGuard guard(&m_mutex);
  m_delegate = delegate;
}

int32_t RFBClient::clientFormatId() {
  ZLockGuard guard(&m_mutex);
  return m_clientFormatId;
}

bool RFBClient::isFramebufferComplete() {
  ZLockGuard guard(&m_mutex);
  return m_complete;
}

// Either value also drops the validated mark and the collected dirty area, so fbUpdate() starts
// gathering coverage from nothing. The flag is set even when there is no layer or framebuffer yet.
void RFBClient::setFramebufferComplete(bool complete) {
  ZLockGuard guard(&m_mutex);
  m_complete = complete;
  if (!m_layer || !m_framebuffer) return;
  // The layer's mutex comes after m_mutex, as in fbUpdate(); taking the two in the opposite order
  // could deadlock the threads.
  ZLockGuard layer(m_layer->mutex());
  m_framebuffer->setValidated(false);
  m_framebuffer->clearDirtyRect();
}

ZResult RFBClient::waitForServerData(double seconds, const ZWakeEvent& wake) {
  ZSmartPtr<RFBNetworkSource> source;
  {
    ZLockGuard guard(&m_mutex);
    // Takes a reference under the lock and waits without it. The source stays alive for the whole
    // wait, and other threads can still take m_mutex to send.
    source = m_source;
  }
  if (!source) return kZResultFail;
  return source->waitForDataOrWake(seconds, wake);
}

ZResult RFBClient::cancel() {
  ZSmartPtr<RFBNetworkSource> source;
  ZSmartPtr<RFBNetworkDest> dest;
  {
    // Uses the streams' own mutex because the send methods hold m_mutex while they write. A cancel
    // that needed m_mutex would have to wait for the very write it is meant to interrupt. Code
    // that replaces the streams therefore has to hold both mutexes.
    ZLockGuard guard(&m_streamsMutex);
    source = m_source;
    dest = m_dest;
  }
  // Only the result of cancelling the source is returned; with no source there is nothing to
  // cancel and the answer is OK.
  ZResult r = kZResultOK;
  if (source && source->inner()) r = source->inner()->cancel();
  if (dest) ignoreResult(dest->cancel(), "cancelling reports nothing the caller acts on");
  return r;
}

// The renderer's desktop rectangle wins over the framebuffer's size, and without either the result
// is 0x0. It takes no lock itself: both callers here already hold m_mutex.
void RFBClient::rendererSize(int64_t& width, int64_t& height) {
  if (m_renderer) {
    const HVDesktopRect r = m_renderer->desktopRect();
    width = r.width;
    height = r.height;
    return;
  }
  const ZIntSize size = m_framebuffer ? m_framebuffer->size() : ZIntSize{};
  width = size.width;
  height = size.height;
}

ZResult RFBClient::sendFramebufferUpdateRequest(bool incremental, int64_t x, int64_t y,
                                                int64_t width, int64_t height) {
  ZLockGuard guard(&m_mutex);
  if (!m_dest) return kZResultFail;
  // A request of 0x0 means the whole desktop, whatever x and y were passed. If only one side is
  // zero, the request goes out as given.
  if (width == 0 && height == 0) {
    x = y = 0;
    rendererSize(width, height);
  }
  // The wire fields are 16 bits wide. Clamping turns 70000 into 65535 and -5 into 0, where a plain
  // cast would turn 70000 into 4464.
  const auto clamp16 = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); };
  return m_dest->sendFramebufferUpdateRequestMessage(clamp16(x), clamp16(y), clamp16(width),
                                                     clamp16(height), incremental);
}

ZResult RFBClient::sendSetEncodingsMessage(const std::vector<int32_t>& encodings,
                                           bool appleExtras) {
  ZLockGuard guard(&m_mutex);
  if (!m_dest) return kZResultFail;
  // Works on a copy and appends at the end, so the caller's order is kept; servers read the order
  // of the list as the client's preference.
  std::vector<int32_t> list = encodings;
  // Keeps an encoding the caller already listed in its place instead of naming it twice.
  const auto addMissing = [&](int32_t e) {
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  };
  if (appleExtras) {
    addMissing(kEncAppleDisplayInfo);
    addMissing(kEncAppleUserInfo);
  }
  addMissing(kEncDesktopSize);
  list.push_back(-23);
  return m_dest->sendSetEncodingsMessage(list.data(), list.size());
}

// Maps a depth to a wire format and to the id under which clientFormatId() reports it. Depths
// other than 8, 16 and 32 fail before anything is changed or sent. The 16 and 32 bit layouts
// follow the formats chosen in m_format16 and m_format32.
ZResult RFBClient::sendPixelFormatForBpp(int32_t depth) {
  ZLockGuard guard(&m_mutex);
  RFBPixelFormat f;
  f.trueColour = 1;
  const char* text = nullptr;
  int32_t id = 0;
  if (depth == 8) {
    // Red takes the three lowest bits, green the next three and blue the top two: the pixel 0xC7
    // is red 7, green 0, blue 3.
    f.bitsPerPixel = 8, f.depth = 8, f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
    f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
    id = 5, text = "setting 8bpp pixel format.";
  } else if (depth == 16 && m_format16 == kZBitmapFormatRGB555) {
    f.bitsPerPixel = 16, f.depth = 16, f.redMax = 31, f.greenMax = 31, f.blueMax = 31;
    f.redShift = 10, f.greenShift = 5, f.blueShift = 0;
    id = 1, text = "setting 555 pixel format.";
  } else if (depth == 16) {
    // Green has six bits here against five for the others, so full green is 63 << 5, or 0x07E0,
    // and full red is 31 << 11, or 0xF800.
    f.bitsPerPixel = 16, f.depth = 16, f.redMax = 31, f.greenMax = 63, f.blueMax = 31;
    f.redShift = 11, f.greenShift = 5, f.blueShift = 0;
    id = 3, text = "setting 565 pixel format.";
  } else if (depth == 32) {
    f.bitsPerPixel = 32, f.depth = 24, f.redMax = 255, f.greenMax = 255, f.blueMax = 255;
    const bool rgba = m_format32 == kZBitmapFormatRGBA32;
    // The two 32 bit layouts differ only in which end holds red: bits 0 to 7 for RGBA, bits 16 to
    // 23 for BGRA. Green stays in the middle.
    f.redShift = rgba ? 0 : 16, f.greenShift = 8, f.blueShift = rgba ? 16 : 0;
    id = rgba ? 0 : 2;
    text = rgba ? "setting 32bpp RGBA pixel format." : "setting 32bpp BGRA pixel format.";
  } else {
    return kZResultFail;
  }
  zLog(kTag, this, 2, "%s", text);
  m_clientFormatId = id;
  if (!m_dest) return kZResultFail;
  ZResult r = m_dest->sendSetPixelFormatMessage(f);
  // The decoders read rectangles by m_pixelFormat, so it changes only once the message has been
  // sent; after a failed send they go on with the previous format.
  if (r.succeeded()) m_pixelFormat = f;
  return r;
}

void RFBClient::setFramebufferBpp(int32_t depth) {
  ZLockGuard guard(&m_mutex);
  if (!m_layer || !m_framebuffer) return;
  // Only depth 16 selects the 16 bit format; any other depth, 8 included, is held in the 32 bit
  // one.
  const int32_t format = depth == 16 ? m_format16 : m_format32;
  ZLockGuard layer(m_layer->mutex());
  // An unchanged format is left alone, so a repeated call does not disturb the framebuffer.
  if (m_framebuffer->internalFormat() != format) m_framebuffer->setInternalFormat(format);
}

// Reads and drops a payload so that the stream stands at the next message. It goes in pieces of at
// most kInitialBufferSize, so a large length stated by the server never asks for a buffer of that
// size. A length of zero reads nothing.
ZResult RFBClient::skip(uint64_t length) {
  while (length > 0) {
    const uint64_t n = std::min<uint64_t>(length, RFBNetworkSource::kInitialBufferSize);
    if (ZResult r = m_source->readIntoBuffer(n, false); r.failed()) return r;
    length -= n;
  }
  return kZResultOK;
}

ZResult RFBClient::processServerMessage(bool& isFramebufferUpdate, bool& displayInfoReceived) {
  isFramebufferUpdate = false;
  displayInfoReceived = false;
  ZSmartPtr<RFBNetworkSource> source;
  {
    ZLockGuard guard(&m_mutex);
    source = m_source;
    // Once the server has reported the close in MiscStatus(), no further message is read and the
    // caller gets that reason instead of a read error.
    if (m_closedByRemoteUser) return kZResultRFBClosedByRemoteUser;
  }
  if (!source) return kZResultFail;
  uint8_t type = 0;
  if (ZResult r = source->readExactly(&type, 1); r.failed()) return r;
  // The switch runs inside a lambda so that its many returns meet in one place, where two of the
  // result codes are translated below.
  const ZResult result = [&]() -> ZResult {
    switch (type) {
      case 0: {
        // Set before the update is read, so the caller sees true even when the update then fails.
        isFramebufferUpdate = true;
        ZResult r = fbUpdate(displayInfoReceived);
        if (r.failed()) zLog(kTag, this, 2, "fb update failed");
        return r;
      }
      case 1:
        // The client always asks for true colour.
        zLog(kTag, this, 2, "unsupported SetColourMapEntries message");
        return kZResultFBInvalidMessageFormat;
      case 2:
        zLog(kTag, this, 3, "Bell message.");
        if (MRFBClientDelegate* d = delegate()) d->rfbClientDidRingBell(this);
        return kZResultOK;
      case 3: return serverCutText();
      case 4: {
        // The first of the five bytes is not used; width and height follow as 16 bit numbers.
        uint8_t b[5];
        if (ZResult r = source->readExactly(b, 5); r.failed()) return r;
        zLog(kTag, this, 2, "Ultra ResizeFrameBuffer Message");
        return desktopResize(rfbGet16(b + 1), rfbGet16(b + 3));
      }
      case 15:
        zLog(kTag, this, 2, "unsupported ResizeFrameBuffer message");
        return kZResultFBInvalidMessageFormat;
      case 20: return MiscStatus();
      case 30: return ServerFileRequest();
      case 31: return ServerClipboardResponse();
      case 32: return ServerDragEvent();
      case 34: return appleFileCopy();
      case 131: return RichClipboardAvailable();
      case 132: return RichClipboardRequest();
      case 133: return RichClipboardData();
      default:
        // The message types share no common length field, so an unknown one cannot be stepped
        // over: there is no telling where the next message begins.
        zLog(kTag, this, 2, "unknown server message of type %d, failing", type);
        return kZResultFBInvalidMessageFormat;
    }
  }();
  // A length beyond what the client takes in, or a payload that stops
  // short of its own count, is the server's fault like any malformed
  // message: the person reads that its data was invalid.
  if (result == kZResultOverflow || result == kZResultIncomplete) {
    zLog(kTag, this, 1, "server message of type %d does not hold together: %s.", type,
         resultCodeText(result));
    return kZResultFBInvalidMessageFormat;
  }
  return result;
}

// Creates a decoder at the first use of an encoding and returns the same one from then on. Reuse
// matters for the zlib based encodings, whose compressed stream runs on from one rectangle to the
// next. m_decoders keeps ownership; the caller gets a plain pointer.
RFBDecoder* RFBClient::decoderFor(int32_t encoding) {
  ZLockGuard guard(&m_mutex);
  auto found = m_decoders.find(encoding);
  if (found != m_decoders.end()) return found->second.get();
  ZSmartPtr<RFBDecoder> decoder;
  switch (encoding) {
    case kEncRaw: decoder = new RFBDecoderRaw; break;
    case kEncRRE: decoder = new RFBDecoderRRE; break;
    case kEncCoRRE: decoder = new RFBDecoderCoRRE; break;
    case kEncHextile: decoder = new RFBDecoderHextile; break;
    case kEncTight: decoder = new RFBDecoderTight; break;
    case kEncZlibHex: decoder = new RFBDecoderZlibHex; break;
    case kEncZRLE: decoder = new RFBDecoderZRLE; break;
    case kEncAppleMVS: {
      ZSmartPtr<RFBDecoderMVS> mvs = new RFBDecoderMVS;
      mvs->mvs()->setStrictCacheIndex(false);
      decoder = mvs.get();
      break;
    }
    case kEncZlib:
    case kEncAppleZlib0:
    case kEncAppleZlib1:
    case kEncAppleZlib2:
    case kEncUltraZip: {
      // Five encodings share this class but not an instance, because the map is keyed by encoding
      // and each has a stream of its own. Plain zlib keeps the default mode; for the others the
      // mode is set before init().
      ZSmartPtr<RFBDecoderZlib> zlib = new RFBDecoderZlib;
      if (encoding == kEncAppleZlib0) zlib->setMode(RFBDecoderZlib::kModeAppleMono);
      if (encoding == kEncAppleZlib1) zlib->setMode(RFBDecoderZlib::kModeAppleGray);
      if (encoding == kEncAppleZlib2) zlib->setMode(RFBDecoderZlib::kModeApple16);
      if (encoding == kEncUltraZip) zlib->setMode(RFBDecoderZlib::kModeUltraZip);
      decoder = zlib.get();
      break;
    }
    default: return nullptr;
  }
  // A decoder that fails to start is not stored, so a broken one is never handed out later. The
  // caller treats the null like an unsupported encoding.
  if (decoder->init(m_source, m_layer).failed()) return nullptr;
  m_decoders[encoding] = decoder;
  return decoder.get();
}

// The rectangle's header gives the target and the size; the four payload bytes give only the
// source corner. They are read before the framebuffer is checked.
ZResult RFBClient::copyRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint16_t sx = rfbGet16(b), sy = rfbGet16(b + 2);
  if (!m_layer || !m_framebuffer) return kZResultFail;
  ZLockGuard layer(m_layer->mutex());
  zLog(kTag, this, 3, "CopyRect %d:%d:%d:%d to %d:%d", sx, sy, w, h, x, y);
  // An area may end exactly on the edge: in a framebuffer 320 wide, x = 300 with w = 20 passes and
  // w = 21 is refused.
  const ZIntSize size = m_framebuffer->size();
  // Both areas must lie wholly inside: the copy moves whole rows.
  if (int64_t{x} + w > size.width || int64_t{y} + h > size.height ||
      int64_t{sx} + w > size.width || int64_t{sy} + h > size.height) {
    zLog(kTag, this, 2, "CopyRect %d:%d %dx%d to %d:%d lies outside the framebuffer %lldx%lld.",
         sx, sy, w, h, x, y, static_cast<long long>(size.width),
         static_cast<long long>(size.height));
    return kZResultFBInvalidMessageFormat;
  }
  // The target corner is the first argument and the source rectangle the second.
  m_framebuffer->copyRect({x, y}, {{sx, sy}, {w, h}});
  return kZResultOK;
}

// Serves both the resize message of type 4 and the DesktopSize rectangle. It changes no
// framebuffer itself: the delegate does what is needed, and its result becomes the result of the
// message, so a failure there ends the update.
ZResult RFBClient::desktopResize(int64_t width, int64_t height) {
  zLog(kTag, this, 2, "DesktopResize message, %lld:%lld.", static_cast<long long>(width),
       static_cast<long long>(height));
  // As in ServerInit: an empty desktop leaves nothing to show or ask for.
  if (width <= 0 || height <= 0) {
    zLog(kTag, this, 1, "bad desktop size %lld:%lld", static_cast<long long>(width),
         static_cast<long long>(height));
    return kZResultRFBInvalidData;
  }
  int64_t currentWidth = 0, currentHeight = 0;
  {
    ZLockGuard guard(&m_mutex);
    rendererSize(currentWidth, currentHeight);
  }
  // Servers may repeat the current size, and the delegate is not bothered with it.
  if (currentWidth == width && currentHeight == height) return kZResultOK;
  zLog(kTag, this, 2, "display size changed, notifying");
  // For a DesktopSize rectangle this call happens in the middle of an update. Rectangles that
  // follow in the same update are drawn into whatever the delegate has set up by the time it
  // returns.
  MRFBClientDelegate* d = delegate();
  return d ? d->rfbClientDidResizeDesktop(this, width, height, width, height) : kZResultOK;
}

// Handles one rectangle after its header has been read. The three flags are only ever set here,
// never cleared, so the caller initialises them. drew reports pixels written by a decoder; a
// CopyRect returns without setting it and fbUpdate() accounts for that.
ZResult RFBClient::decodeRectangle(int32_t encoding, uint16_t x, uint16_t y, uint16_t w,
                                   uint16_t h, bool& drew, bool& displayInfo, bool& lastRect) {
  MRFBClientDelegate* d = delegate();
  switch (encoding) {
    case kEncCopyRect: return copyRect(x, y, w, h);
    case kEncAppleCursorPos:
    case kEncCursorPos:
      // These rectangles have no payload: the header's x and y are the position itself.
      if (d) d->rfbClientDidMoveCursor(this, x, y);
      return kZResultOK;
    case kEncAppleDisplayInfo:
      displayInfo = true;
      return appleDisplayInfo(w, h);
    case kEncAppleDisplayInfo2:
      displayInfo = true;
      return appleDisplayInfo2(x, y, w, h);
    case kEncAppleUserInfo: return appleUserInfo(w, h);
    case kEncAppleEncryptionInfo: return appleEncryptionInfo();
    case kEncDesktopSize: return desktopResize(w, h);
    case kEncLastRect:
      // Tells fbUpdate() to stop, whatever number of rectangles it was promised.
      lastRect = true;
      return kZResultOK;
    case kEncCursor: {
      // A missing cursor decoder is a failure and not a rectangle to ignore, because its payload
      // would stay unread in the stream.
      ZResult r = m_cursorDecoder ? m_cursorDecoder->decodeRect(m_pixelFormat, x, y, w, h)
                                  : kZResultFail;
      if (r.failed()) {
        zLog(kTag, this, 2, "fbUpdate: decoder fail");
        return r;
      }
      ZBitmapGeneric* picture = m_cursorDecoder->picture();
      const ZIntSize size = picture->size();
      // A cursor without any area is decoded, to keep the stream in step, but not passed on. The
      // last argument tells the delegate which kind of cursor this is: true here, false for the
      // Apple one.
      if (d && size.width > 0 && size.height > 0)
        d->rfbClientDidChangeCursor(this, picture, m_cursorDecoder->hotSpotX(),
                                    m_cursorDecoder->hotSpotY(), true);
      return kZResultOK;
    }
    case kEncAppleCursor: {
      ZResult r = m_appleCursorDecoder
                      ? m_appleCursorDecoder->decodeRect(m_pixelFormat, x, y, w, h)
                      : kZResultFail;
      if (r.failed()) {
        zLog(kTag, this, 2, "fbUpdate: decoder fail");
        return r;
      }
      if (d)
        d->rfbClientDidChangeCursor(this, m_appleCursorDecoder->picture(),
                                    m_appleCursorDecoder->hotSpotX(),
                                    m_appleCursorDecoder->hotSpotY(), false);
      return kZResultOK;
    }
    default: break;
  }
  // Encodings that carry no pixels and were not handled above get no decoder. They end the update,
  // since the size of their payload is unknown.
  RFBDecoder* decoder = isDrawingEncoding(encoding) ? decoderFor(encoding) : nullptr;
  if (!decoder) {
    zLog(kTag, this, 2, "fbUpdate: error: unsupported encoding 0x%x.",
         static_cast<uint32_t>(encoding));
    return kZResultFBInvalidMessageFormat;
  }
  ZResult r = decoder->decodeRect(m_pixelFormat, x, y, w, h);
  if (r.failed()) {
    if (const char* text = failureText(encoding)) zLog(kTag, this, 2, "%s", text);
    zLog(kTag, this, 2, "fbUpdate: decoder fail");
    return r;
  }
  drew = true;
  return kZResultOK;
}

// Decodes an update rectangle by rectangle and then decides how to report it. Until the
// framebuffer has been covered once, each drawn rectangle is reported as partial; from then on the
// delegate gets one complete report per update that drew something.
ZResult RFBClient::fbUpdate(bool& displayInfoReceived) {
  uint8_t head[3];
  if (ZResult r = m_source->readExactly(head, 3); r.failed()) return r;
  // The byte before the count is padding.
  const uint16_t count = rfbGet16(head + 1);
  displayInfoReceived = false;
  bool drewAny = false, lastRect = false;
  // The view is woken once for the whole update, not per rectangle.
  RFBFramebufferNoteHold hold(m_framebuffer.get());
  // A server that does not know the count in advance can announce 65535 and finish with a LastRect
  // rectangle, so the count is only an upper bound.
  for (uint32_t i = 0; i < count && !lastRect; ++i) {
    uint8_t b[12];
    if (ZResult r = m_source->readExactly(b, 12); r.failed()) return r;
    const uint16_t x = rfbGet16(b), y = rfbGet16(b + 2), w = rfbGet16(b + 4),
                   h = rfbGet16(b + 6);
    // The cast back to signed is what lets the negative pseudo encodings match their constants.
    const auto encoding = static_cast<int32_t>(rfbGet32(b + 8));
    bool drew = false;
    ZResult r = decodeRectangle(encoding, x, y, w, h, drew, displayInfoReceived, lastRect);
    if (r.failed()) return r;
    if (encoding == kEncCopyRect) drew = true;
    // Rectangles that only carried information, such as a cursor or a display list, leave the
    // dirty area untouched.
    if (!drew || !m_layer || !m_framebuffer) continue;
    drewAny = true;
    ZIntRect dirty;
    bool complete;
    {
      // Both locks are held just long enough to extend the dirty area and copy what the report
      // needs. They are released before the delegate is called.
      ZLockGuard guard(&m_mutex);
      ZLockGuard layer(m_layer->mutex());
      m_framebuffer->addDirtyRect({{x, y}, {w, h}});
      dirty = m_framebuffer->dirtyRect();
      complete = m_complete;
    }
    if (!complete)
      if (MRFBClientDelegate* d = delegate())
        d->rfbClientDidUpdateFramebuffer(this, false, dirty.origin.x, dirty.origin.y,
                                         dirty.size.width, dirty.size.height);
  }
  // An update made up of information alone is not reported as a change of the framebuffer.
  if (!drewAny || !m_layer || !m_framebuffer) return kZResultOK;
  ZIntRect dirty;
  bool complete;
  {
    ZLockGuard guard(&m_mutex);
    ZLockGuard layer(m_layer->mutex());
    dirty = m_framebuffer->dirtyRect();
    if (!m_complete) {
      // The first full picture may come in pieces, so the dirty area is measured against the whole
      // framebuffer with two pixels to spare on each side length. At 320x200 an area from 0:0 of
      // 318x198 counts as full, while 317x200 does not.
      const ZIntSize size = m_framebuffer->size();
      if (dirty.origin.x == 0 && dirty.origin.y == 0 && dirty.size.width >= size.width - 2 &&
          dirty.size.height >= size.height - 2) {
        zLog(kTag, this, 2, "initial fbUpdates: FB FULL.");
        m_complete = true;
        m_framebuffer->setValidated(true);
        // Widens the dirty area to the exact size, so the first complete report covers any edge
        // the tolerance let through.
        m_framebuffer->addDirtyRect({{0, 0}, size});
        dirty = m_framebuffer->dirtyRect();
      } else {
        zLog(kTag, this, 2, "initial fbUpdates: partial, %lld:%lld.",
             static_cast<long long>(dirty.size.width), static_cast<long long>(dirty.size.height));
      }
    }
    complete = m_complete;
  }
  // Uses the copy made under the lock. The update that completes the picture is itself already
  // reported as complete.
  if (complete)
    if (MRFBClientDelegate* d = delegate())
      d->rfbClientDidUpdateFramebuffer(this, true, dirty.origin.x, dirty.origin.y,
                                       dirty.size.width, dirty.size.height);
  return kZResultOK;
}

// Both display info messages report here. The first flags are passed on whatever their bit, since
// the delegate knows nothing yet; later ones only when the bit differs. Flags 0, 0, 1 in a row
// give the reports false, none, true.
void RFBClient::reportLockBit(uint32_t flags) {
  const bool bit = flags & 1;
  bool changed;
  {
    ZLockGuard guard(&m_mutex);
    changed = !m_displayFlagKnown || m_lockBit != bit;
    m_displayFlagKnown = true;
    m_lockBit = bit;
  }
  if (changed)
    if (MRFBClientDelegate* d = delegate()) d->rfbClientDidChangeLockState(this, bit);
}

// The header's w and h are the scaled size handed to the delegate, not an area to draw. The
// payload is ten fixed bytes and then 28 bytes for each display.
ZResult RFBClient::appleDisplayInfo(uint16_t w, uint16_t h) {
  zLog(kTag, this, 2, "Apple DisplayInfo message %d:%d.", w, h);
  uint8_t b[10];
  if (ZResult r = m_source->readExactly(b, 10); r.failed()) return r;
  const uint16_t width = rfbGet16(b), height = rfbGet16(b + 2), count = rfbGet16(b + 8);
  const uint32_t flags = rfbGet32(b + 4);
  zLog(kTag, this, 2, "Apple DisplayInfo width = %d, height = %d, displayCount = %d, flags %x.",
       width, height, count, flags);
  // The count has 16 bits, so the records take at most 65535 * 28 = 1,834,980 bytes.
  std::vector<uint8_t> records(size_t{count} * 28);
  if (ZResult r = m_source->readExactly(records.data(), records.size()); r.failed()) return r;
  // Checked only after the records were read: returning sooner would leave them in the stream, to
  // be taken for the next rectangle.
  if (w == 0 || h == 0) {
    zLog(kTag, this, 2, "apple shitty displayinfo, ignoring");
    return kZResultOK;
  }
  reportLockBit(flags);
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  const ZIntSize fbSize = m_framebuffer ? m_framebuffer->size() : ZIntSize{};
  ZSmartPtr<ZMutableDictionary> all;
  ZMutableDictionary::dictionary(all);
  // The first entry stands for the whole desktop, under an id of all ones. It is stored as the
  // positive number 4294967295, so it cannot be mistaken for the -1 that means no display matched.
  setInteger(all, "displayId", 0xFFFFFFFF);
  setInteger(all, "width", fbSize.width);
  setInteger(all, "height", fbSize.height);
  list->addObject(all);
  int64_t current = -1;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* p = records.data() + size_t{i} * 28;
    const uint32_t id = rfbGet32(p);
    const uint16_t dw = rfbGet16(p + 4), dh = rfbGet16(p + 6);
    const RFBPixelFormat f = RFBPixelFormat::read(p + 12);
    zLog(kTag, this, 2, "Apple DisplayInfo display %d: id = %8.8X, width = %d, height = %d, magic %x.",
         i, id, dw, dh, rfbGet32(p + 8));
    zLog(kTag, this, 2, "Apple DisplayInfo display %d pixelformat: %d bpp, truecolour %d, rm %d gm %d bm %d",
         i, f.bitsPerPixel, f.trueColour, f.redMax, f.greenMax, f.blueMax);
    ZSmartPtr<ZMutableDictionary> one;
    ZMutableDictionary::dictionary(one);
    setInteger(one, "displayId", id);
    setInteger(one, "width", dw);
    setInteger(one, "height", dh);
    list->addObject(one);
    // This message does not name the current display, so it is found by size. When two displays
    // have the reported size the later one wins; when none has, current stays -1.
    if (dw == width && dh == height) current = id;
  }
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveDisplayInfo(this, width, height, list, false, w, h, current);
  return kZResultOK;
}

// The newer form names the current display and gives each display's place and scale. A payload of
// 22 fixed bytes is followed by 56 bytes per display. The size and version fields are logged and
// decide nothing.
ZResult RFBClient::appleDisplayInfo2(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  zLog(kTag, this, 2, "Apple DisplayInfo2 message, %d %d %d %d.", x, y, w, h);
  uint8_t b[22];
  if (ZResult r = m_source->readExactly(b, 22); r.failed()) return r;
  const uint16_t size = rfbGet16(b), version = rfbGet16(b + 2), width = rfbGet16(b + 4),
                 height = rfbGet16(b + 6), scaledWidth = rfbGet16(b + 8),
                 scaledHeight = rfbGet16(b + 10), count = rfbGet16(b + 20);
  const uint32_t displayId = rfbGet32(b + 12), flags = rfbGet32(b + 16);
  zLog(kTag, this, 2,
       "Apple DisplayInfo2: width = %d, height = %d, scaledWidth = %d, scaledHeight = %d.", width,
       height, scaledWidth, scaledHeight);
  zLog(kTag, this, 2,
       "Apple DisplayInfo2: size = %d, version = %d, displayId = %8x, flags = %8.8x, displayCount = %d.",
       size, version, displayId, flags, count);
  reportLockBit(flags);
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  ZSmartPtr<ZMutableDictionary> all;
  ZMutableDictionary::dictionary(all);
  setInteger(all, "displayId", 0xFFFFFFFF);
  setInteger(all, "width", width);
  setInteger(all, "height", height);
  setInteger(all, "scaledWidth", scaledWidth);
  setInteger(all, "scaledHeight", scaledHeight);
  list->addObject(all);
  // These start as the size of the whole desktop and keep it when no record below carries
  // displayId, as when all displays are shown together.
  int64_t logicalWidth = width, logicalHeight = height;
  int64_t sizeWidth = scaledWidth, sizeHeight = scaledHeight;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t p[56];
    // A read that fails part way returns before the delegate is called, so it never gets a
    // shortened list.
    if (ZResult r = m_source->readExactly(p, 56); r.failed()) return r;
    const double displayScale = doubleFrom(p), scale = doubleFrom(p + 8);
    const uint32_t id = rfbGet32(p + 16), displayFlags = rfbGet32(p + 36);
    // The edges come in the order top, left, bottom, right and are widened to 64 bits for the
    // subtractions below. A display with left 1920 and right 3840 is entered with x = 1920 and
    // width 1920.
    const int64_t top = rfbGet16(p + 20), left = rfbGet16(p + 22), bottom = rfbGet16(p + 24),
                  right = rfbGet16(p + 26);
    const int64_t sTop = rfbGet16(p + 28), sLeft = rfbGet16(p + 30), sBottom = rfbGet16(p + 32),
                  sRight = rfbGet16(p + 34);
    zLog(kTag, this, 2, "Apple DisplayInfo2: display %d: id %8x, displayScale %lf, scale %lf, flags %8.8x.",
         i, id, displayScale, scale, displayFlags);
    zLog(kTag, this, 2, "Apple DisplayInfo2: display %d: rect %lld:%lld -> %lld:%lld.", i,
         static_cast<long long>(left), static_cast<long long>(top),
         static_cast<long long>(right), static_cast<long long>(bottom));
    zLog(kTag, this, 2, "Apple DisplayInfo2: display %d: scaled rect %lld:%lld -> %lld:%lld.", i,
         static_cast<long long>(sLeft), static_cast<long long>(sTop),
         static_cast<long long>(sRight), static_cast<long long>(sBottom));
    ZSmartPtr<ZMutableDictionary> one;
    ZMutableDictionary::dictionary(one);
    setInteger(one, "displayId", id);
    setInteger(one, "x", left);
    setInteger(one, "y", top);
    setInteger(one, "width", right - left);
    setInteger(one, "height", bottom - top);
    setDouble(one, "displayScale", displayScale);
    setDouble(one, "scale", scale);
    setInteger(one, "scaledX", sLeft);
    setInteger(one, "scaledY", sTop);
    setInteger(one, "scaledWidth", sRight - sLeft);
    setInteger(one, "scaledHeight", sBottom - sTop);
    list->addObject(one);
    if (id == displayId) {
      // For the current display the logical and the scaled size both come from its own record, so
      // the two always describe the same area.
      logicalWidth = right - left, logicalHeight = bottom - top;
      sizeWidth = sRight - sLeft, sizeHeight = sBottom - sTop;
    }
  }
  // The locals width and height hide the methods of the same name, which is why the calls spell
  // out the class.
  zLog(kTag, this, 2, "Current logical %lld:%lld initial %lld:%lld scaled %lld:%lld",
       static_cast<long long>(logicalWidth), static_cast<long long>(logicalHeight),
       static_cast<long long>(RFBClient::width()), static_cast<long long>(RFBClient::height()),
       static_cast<long long>(sizeWidth), static_cast<long long>(sizeHeight));
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveDisplayInfo(this, logicalWidth, logicalHeight, list, true, sizeWidth,
                                      sizeHeight, displayId);
  return kZResultOK;
}

// The header's w and h give the size of the user's picture. The name comes first with its 16 bit
// length, then the picture if there is one. Each length is checked before memory is set aside for
// it.
ZResult RFBClient::appleUserInfo(uint16_t w, uint16_t h) {
  zLog(kTag, this, 2, "Apple UserInfo message.");
  if (w > kMaxUserInfoSide || h > kMaxUserInfoSide) {
    zLog(kTag, this, 1, "image is too big: %d x %d.", w, h);
    return kZResultRFBInvalidData;
  }
  uint8_t b[8];
  if (ZResult r = m_source->readExactly(b, 2); r.failed()) return r;
  const uint16_t nameLength = rfbGet16(b);
  zLog(kTag, this, 2, "Apple UserInfo name length = %d.", nameLength);
  if (nameLength > kMaxUserInfoSide) {
    zLog(kTag, this, 1, "name is too big: %d.", nameLength);
    return kZResultRFBInvalidData;
  }
  std::string name(nameLength, '\0');
  if (ZResult r = m_source->readExactly(name.data(), nameLength); r.failed()) return r;
  zLog(kTag, this, 2, "Apple UserInfo name = \"%s\".", name.c_str());
  ZSmartPtr<ZBitmapGeneric> picture;
  // With either side zero the message ends after the name, so no picture header may be read. The
  // delegate then gets the name with a null picture.
  if (w != 0 && h != 0) {
    if (ZResult r = m_source->readExactly(b, 8); r.failed()) return r;
    const uint32_t imageSize = rfbGet32(b), encoding = rfbGet32(b + 4);
    zLog(kTag, this, 2, "Apple UserInfo image %dx%d, imageSize = %d, encoding = %d.", w, h,
         imageSize, encoding);
    if (imageSize > kMaxUserInfoImage) {
      zLog(kTag, this, 1, "image size is too big: %d.", imageSize);
      return kZResultRFBInvalidData;
    }
    // Four bytes per pixel is the widest format handled, so this buffer is large enough for the
    // two-byte formats as well. With both sides at their limit it is 4 MiB.
    const uint64_t pixelBytes = uint64_t{w} * h * 4;
    if (imageSize != 0) {
      std::vector<uint8_t> pixels(pixelBytes);
      if (encoding == 0) {
        if (imageSize > pixelBytes) {
          zLog(kTag, this, 1, "image size %d is larger than the picture.", imageSize);
          return kZResultRFBInvalidData;
        }
        if (ZResult r = m_source->readExactly(pixels.data(), imageSize); r.failed()) return r;
      } else if (encoding == 6) {
        if (ZResult r = m_source->readIntoBuffer(imageSize, true); r.failed()) return r;
        uint64_t produced = pixelBytes;
        ZResult r = ZZLibHelper::uncompress(m_source->buffer(), imageSize, pixels.data(),
                                            &produced);
        // A buffer error is accepted: what was unpacked up to then is kept, and the rest of the
        // picture stays zero as the vector was created.
        if (r.failed() && r != kZResultZLibBufError) return kZResultZLibError;
      } else {
        zLog(kTag, this, 2, "Apple UserInfo unsupported encoding");
        // An unknown encoding costs only the picture: its bytes are skipped, the emptied vector
        // marks it as absent, and the name is still delivered.
        if (ZResult r = skip(imageSize); r.failed()) return r;
        pixels.clear();
      }
      const int32_t id = clientFormatId();
      // The pixels are taken to be in the format last chosen by sendPixelFormatForBpp(). Ids 1 and
      // 3 are its 16 bit formats, 0 and 2 its 32 bit ones. The 8 bit id 5 gives 0 and so no
      // picture. A 64 pixel row in format 3 is 128 bytes.
      const int32_t bytesPerPixel = id == 1 || id == 3 ? 2 : id == 0 || id == 2 ? 4 : 0;
      if (!pixels.empty() && bytesPerPixel != 0)
        ZBitmapGeneric::createWithPixels(picture, id, w, h, int64_t{w} * bytesPerPixel, false,
                                         pixels.data(), true);
    }
  }
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, name.data(), name.size(), kZStringEncodingUTF8);
  if (MRFBClientDelegate* d = delegate()) d->rfbClientDidReceiveUserInfo(this, text, picture);
  return kZResultOK;
}

// Takes a new key and initialisation vector, both encrypted under the current ECB key, and
// switches the streams to them. The payload is four bytes of method, which is only logged, then 16
// bytes of each.
ZResult RFBClient::appleEncryptionInfo() {
  zLog(kTag, this, 2, "Apple EncryptionInfo message.");
  uint8_t b[36];
  if (ZResult r = m_source->readExactly(b, 36); r.failed()) return r;
  zLog(kTag, this, 2, "encryptionMethod %d.", rfbGet32(b));
  // Held to the end, so no other thread can send a message between the announcement and the
  // switch, where it would go out under the wrong settings.
  ZLockGuard guard(&m_mutex);
  if (!m_ecbCryptor || !m_dest) return kZResultFail;
  uint8_t key[16], iv[16];
  if (m_ecbCryptor->decrypt(b + 4, 16, key).failed() ||
      m_ecbCryptor->decrypt(b + 20, 16, iv).failed())
    return kZResultFail;
  // The answer has to leave before encryption is turned on below, so it still travels under the
  // settings the server expects at that point.
  if (ZResult r = m_dest->sendAppleSetEncryptionMessage(2, 1); r.failed()) return r;
  // The new key also replaces the one used for unwrapping, so a later message of this kind is
  // decrypted with the key received here.
  ZAESCryptorECB_Apple::create(m_ecbCryptor, key, 128);
  ZAESCryptorCBC_Apple::create(m_cbcCryptor, key, 128, iv);
  // Reading is switched before this rectangle is reported as done, because the bytes that follow
  // it are already taken as encrypted.
  if (ZResult r = m_source->enableAppleEncryption(m_cbcCryptor); r.failed()) return r;
  m_dest->enableEncryption(m_cbcCryptor);
  return kZResultOK;
}

// Handles plain cut text and the extended clipboard, which share one message type. The top bit of
// the length tells them apart: when set, the length is negative and its magnitude counts the flags
// and the payload.
ZResult RFBClient::serverCutText() {
  zLog(kTag, this, 2, "receiving ServerCutText message.");
  uint8_t b[7];
  if (ZResult r = m_source->readExactly(b, 7); r.failed()) return r;
  const uint32_t length = rfbGet32(b + 3);
  MRFBClientDelegate* d = delegate();
  if (length & 0x80000000u) {
    // Unsigned negation gives the magnitude without signed overflow: 0xFFFFFFF4 becomes 12, which
    // is four bytes of flags and eight of payload. Even 0x80000000 comes out right, as 2147483648.
    const uint32_t n = 0u - length;
    // Too short to hold the flags. The bytes are dropped and the session goes on.
    if (n < 4) return skip(n);
    uint8_t f[4];
    if (ZResult r = m_source->readExactly(f, 4); r.failed()) return r;
    const uint32_t flags = rfbGet32(f);
    // With no delegate to read it, the payload still has to be taken out of the stream; the four
    // flag bytes already read are subtracted.
    if (flags == 0xFFFFFFFFu || !d) return skip(n - 4);
    // The delegate reads the payload; one it could not read whole leaves
    // the stream inside the message, so the session cannot go on.
    const uint64_t before = m_source->bytesRead();
    // Remembers whether a failure was on record before the call, so that an old one is not given
    // as the cause of this short read.
    const bool failedBefore = m_source->lastReadFailure().failed();
    d->rfbClientDidReceiveUltraClipboard(this, flags, m_source, n - 4);
    const uint64_t taken = m_source->bytesRead() - before;
    if (taken != n - 4) {
      zLog(kTag, this, 1, "extended clipboard payload read %llu of %u bytes.",
           static_cast<unsigned long long>(taken), n - 4);
      // The link's own failure (closed, reset, timed out) is the reason
      // the session ends, as for any other message.
      const ZResult failure = m_source->lastReadFailure();
      // The incomplete result is turned into an invalid message by processServerMessage(); a
      // failure of the link passes through under its own code.
      return !failedBefore && failure.failed() ? failure : ZResult(kZResultIncomplete);
    }
    return kZResultOK;
  }
  if (length > RFBClipboard::kMaxItemSize) {
    zLog(kTag, this, 2, "ServerCutText of %u bytes is above the %u-byte limit, dropped.", length,
         RFBClipboard::kMaxItemSize);
    return skip(length);
  }
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  // The pointer leads into the source's own buffer, so nothing may be read from the stream until
  // the text has been built.
  const auto* bytes = m_source->buffer();
  ZSmartPtr<ZString> text;
  // UTF-8 is tried first because text in another encoding rarely happens to be valid UTF-8. The
  // fallbacks below run only while text is still null.
  ZString::stringWithBytes(text, bytes, length, kZStringEncodingUTF8);
  if (!text) {
    bool realVNC = false;
    {
      ZLockGuard guard(&m_mutex);
      realVNC = m_settings && m_settings->isRealVNCServer();
    }
    if (realVNC) ZString::stringWithBytes(text, bytes, length, kZStringEncodingWindowsCyrillic);
  }
  if (!text) {
    // Cut text is ISO 8859-1 on the wire (what TigerVNC and most servers
    // send); every byte is the character of that number.
    std::string units(size_t{length} * 2, '\0');
    // Each byte becomes the low half of a UTF-16 unit whose high half is already zero: 0xE9 turns
    // into E9 00, which is U+00E9.
    for (uint32_t i = 0; i < length; ++i) units[2 * i] = static_cast<char>(bytes[i]);
    ZString::stringWithBytes(text, units.data(), units.size(), kZStringEncodingUTF16LE);
  }
  if (text && d) d->rfbClientDidReceiveCutText(this, text);
  return kZResultOK;
}

// The message has a fixed length and is read whole before anything is decided, so an unknown code,
// or a missing delegate, leaves the stream in step.
ZResult RFBClient::MiscStatus() {
  uint8_t b[7];
  if (ZResult r = m_source->readExactly(b, 7); r.failed()) return r;
  const uint16_t code = rfbGet16(b + 5);
  MRFBClientDelegate* d = delegate();
  if (!d) return kZResultOK;
  switch (code) {
    case 1:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusLocalUserClosedConnection");
      {
        // The flag is set before the delegate is told, so a processServerMessage() call that
        // starts after the report already returns the closed result. The lock ends with this
        // block, before the call.
        ZLockGuard guard(&m_mutex);
        m_closedByRemoteUser = true;
      }
      d->rfbClientDidCloseByLocalUser(this);
      break;
    case 2:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusPasteboardChanged");
      d->rfbClientPasteboardDidChange(this);
      break;
    case 3:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusPasteboardDataNeeded");
      d->rfbClientPasteboardDataNeeded(this);
      break;
    case 4:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusTickle");
      d->rfbClientDidReceiveTickle(this);
      break;
    case 5:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusDisplaySleep");
      d->rfbClientDidChangeDisplaySleep(this, true);
      break;
    case 6:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusDisplayWake");
      d->rfbClientDidChangeDisplaySleep(this, false);
      break;
    case 11:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusCursorHidden");
      d->rfbClientDidChangeCursorVisibility(this, false);
      break;
    case 12:
      zLog(kTag, this, 2, "MiscStatus: rfbAppleServerMiscStatusCursorVisible");
      d->rfbClientDidChangeCursorVisibility(this, true);
      break;
    default:
      zLog(kTag, this, 2, "MiscStatus: unknown code %d.", code);
  }
  return kZResultOK;
}

// The session number and the first three bytes are only logged; what the delegate receives is the
// path.
ZResult RFBClient::ServerFileRequest() {
  zLog(kTag, this, 2, "Apple ServerFileRequest message.");
  uint8_t b[11];
  if (ZResult r = m_source->readExactly(b, 11); r.failed()) return r;
  const uint32_t session = rfbGet32(b + 3), pathLength = rfbGet32(b + 7);
  zLog(kTag, this, 2, "ServerFileRequest: p0 %d p1 %d p2 %d, sessionID %d, pathLen %d.", b[0],
       b[1], b[2], session, pathLength);
  if (pathLength == 0) return kZResultOK;
  if (ZResult r = m_source->readIntoBuffer(pathLength, true); r.failed()) return r;
  // Copied out of the source's buffer, which also gives the log line a terminated string.
  std::string path(reinterpret_cast<const char*>(m_source->buffer()), pathLength);
  zLog(kTag, this, 2, "ServerFileRequest: path %s.", path.c_str());
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, path.data(), path.size(), kZStringEncodingUTF8);
  // A path that did not convert, or came out empty, is not reported, yet the message counts as
  // handled.
  if (text && text->length() > 0)
    if (MRFBClientDelegate* d = delegate()) d->rfbClientDidReceiveFileRequest(this, text);
  return kZResultOK;
}

// Answers an earlier request, recognised by requestId. Size and compressed size are both checked
// before the payload is read, and the delegate receives the unpacked bytes.
ZResult RFBClient::ServerClipboardResponse() {
  zLog(kTag, this, 2, "receiving Apple ServerClipboardResponse message.");
  uint8_t b[15];
  if (ZResult r = m_source->readExactly(b, 15); r.failed()) return r;
  const uint32_t requestId = rfbGet32(b + 3), size = rfbGet32(b + 7),
                 compressedSize = rfbGet32(b + 11);
  zLog(kTag, this, 2,
       "ServerClipboardResponse: requestId 0x%8.8X, uncompressed size %d, compressed size %d.",
       requestId, size, compressedSize);
  if (size > RFBClipboard::kMaxClipboardSize || compressedSize > kMaxCompressedClipboard) {
    zLog(kTag, this, 1, "ServerClipboardResponse of %u (%u) bytes is above the limit, dropped.",
         size, compressedSize);
    if (ZResult r = skip(compressedSize); r.failed()) return r;
    // Whoever asked for it hears that it will not come.
    if (MRFBClientDelegate* d = delegate())
      d->rfbClientDidReceiveClipboard(this, requestId, nullptr);
    return kZResultOK;
  }
  MRFBClientDelegate* d = delegate();
  // Announced before the payload is read, since that read can take a while on a slow link. Neither
  // an empty clipboard nor one above the limit is announced.
  if (size != 0 && d) d->rfbClientWillReceiveClipboard(this);
  if (ZResult r = m_source->readIntoBuffer(compressedSize, true); r.failed()) return r;
  // Returns only after the compressed bytes have been taken from the stream, as there may be some
  // even when the unpacked size is zero.
  if (size == 0) return kZResultOK;
  ZByteStorage out;
  if (ZZLibHelper::decompressBytes(m_source->buffer(), compressedSize, kZZLibFramingZLib, out,
                                   size)
          .failed()) {
    zLog(kTag, this, 2, "ServerClipboardResponse: zlib error.");
    return kZResultFBInvalidMessageFormat;
  }
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, out.bytes, out.length);
  if (d) d->rfbClientDidReceiveClipboard(this, requestId, data);
  return kZResultOK;
}

// Laid out like ServerClipboardResponse(), with a session number in place of the request id. Data
// above the limit is dropped without telling the delegate, and so is empty data.
ZResult RFBClient::ServerDragEvent() {
  zLog(kTag, this, 2, "Apple ServerDragEvent message.");
  uint8_t b[15];
  if (ZResult r = m_source->readExactly(b, 15); r.failed()) return r;
  const uint32_t session = rfbGet32(b + 3), size = rfbGet32(b + 7),
                 compressedSize = rfbGet32(b + 11);
  zLog(kTag, this, 2,
       "Apple ServerDragEvent: pasteboardSessionID 0x%8.8X, uncompressedSize %d, compressedSize %d",
       session, size, compressedSize);
  if (size > RFBClipboard::kMaxClipboardSize || compressedSize > kMaxCompressedClipboard) {
    zLog(kTag, this, 1, "ServerDragEvent of %u (%u) bytes is above the limit, dropped.", size,
         compressedSize);
    return skip(compressedSize);
  }
  if (ZResult r = m_source->readIntoBuffer(compressedSize, true); r.failed()) return r;
  if (size == 0) {
    zLog(kTag, this, 2, "received scrap data is empty.");
    return kZResultOK;
  }
  std::vector<uint8_t> out(size);
  // Goes in as the room available and comes back as the number of bytes written. If the server
  // states 100 and the stream unpacks to 80, the delegate gets 80 bytes.
  uint64_t produced = size;
  ZResult r = ZZLibHelper::uncompress(m_source->buffer(), compressedSize, out.data(), &produced);
  // As with the user picture, a buffer error keeps what was unpacked; any other zlib failure makes
  // the message invalid.
  if (r.failed() && r != kZResultZLibBufError) {
    zLog(kTag, this, 2, "error: inflate() %d.", static_cast<int>(r));
    return kZResultFBInvalidMessageFormat;
  }
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, out.data(), produced);
  if (MRFBClientDelegate* d = delegate()) d->rfbClientDidReceiveDragData(this, session, data);
  return kZResultOK;
}

// The stated length counts the eight bytes that follow it in the header as well as the payload, so
// a length of 20 leaves 12 bytes to read.
ZResult RFBClient::appleFileCopy() {
  uint8_t b[13];
  if (ZResult r = m_source->readExactly(b, 13); r.failed()) return r;
  const uint32_t length = rfbGet32(b + 1);
  const uint16_t command = rfbGet16(b + 7);
  const uint32_t session = rfbGet32(b + 9);
  // Without this check the unsigned subtraction below would wrap: 7 - 8 gives 4294967295.
  if (length < 8) {
    zLog(kTag, this, 2, "Apple FileCopy length %u is below its 8-byte header.", length);
    return kZResultRFBInvalidData;
  }
  if (ZResult r = m_source->readIntoBuffer(length - 8, true); r.failed()) return r;
  ZSmartPtr<ZData> payload;
  ZData::dataWithBytes(payload, m_source->buffer(), length - 8);
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveFileCopyMessage(this, session, command, payload);
  return kZResultOK;
}

// Reads one string with a 32 bit length in front, for the three rich clipboard messages. An empty
// string succeeds with out left null, so callers must allow for null. One above the limit fails
// and is not skipped, which ends the message.
ZResult RFBClient::readString(ZSmartPtr<ZString>& out) {
  out = nullptr;
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint32_t length = rfbGet32(b);
  if (length > RFBClipboard::kMaxItemSize) {
    zLog(kTag, this, 2, "rich clipboard string of %u bytes is too long.", length);
    return kZResultRFBInvalidData;
  }
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  if (length > 0) ZString::stringWithBytes(out, m_source->buffer(), length, kZStringEncodingUTF8);
  return kZResultOK;
}

ZResult RFBClient::RichClipboardAvailable() {
  uint8_t b[7];
  if (ZResult r = m_source->readExactly(b, 7); r.failed()) return r;
  const uint32_t sequence = rfbGet32(b + 3);
  ZSmartPtr<ZString> name, types;
  std::vector<std::string> list;
  // A sequence of zero comes without the two strings; trying to read them would eat into the next
  // message. The delegate is still called, with a null name and an empty list.
  if (sequence != 0) {
    if (ZResult r = readString(name); r.failed()) return r;
    if (ZResult r = readString(types); r.failed()) return r;
    const std::string all = types ? types->stdString() : std::string();
    // Splits the types at tabs. "a", tab, tab, "b" gives three entries with an empty one in the
    // middle, while a tab at the very end adds none, because start then equals the size.
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\t', start);
      if (end == std::string::npos) end = all.size();
      list.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveRichClipboardAvailable(this, sequence, name, list);
  return kZResultOK;
}

// Both strings are read before the delegate is called, so a message cut short is never reported in
// part. The sequence number sits in a local array, which the later reads leave alone.
ZResult RFBClient::RichClipboardRequest() {
  uint8_t b[7];
  if (ZResult r = m_source->readExactly(b, 7); r.failed()) return r;
  ZSmartPtr<ZString> first, second;
  if (ZResult r = readString(first); r.failed()) return r;
  if (ZResult r = readString(second); r.failed()) return r;
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveRichClipboardRequest(this, rfbGet32(b + 3), first, second);
  return kZResultOK;
}

// Two strings come first, then a length and the raw bytes. Unlike the Apple clipboard messages
// above, the data is not compressed, so one limit is enough.
ZResult RFBClient::RichClipboardData() {
  uint8_t b[7];
  if (ZResult r = m_source->readExactly(b, 7); r.failed()) return r;
  ZSmartPtr<ZString> first, second;
  if (ZResult r = readString(first); r.failed()) return r;
  if (ZResult r = readString(second); r.failed()) return r;
  uint8_t l[4];
  if (ZResult r = m_source->readExactly(l, 4); r.failed()) return r;
  const uint32_t length = rfbGet32(l);
  if (length > RFBClipboard::kMaxClipboardSize) {
    zLog(kTag, this, 1, "RichClipboardData of %u bytes is above the limit, dropped.", length);
    // The payload is skipped to keep the session going, and the delegate then gets both strings
    // with null data, so it learns that this item will not come.
    if (ZResult r = skip(length); r.failed()) return r;
    if (MRFBClientDelegate* d = delegate())
      d->rfbClientDidReceiveRichClipboardData(this, first, second, nullptr);
    return kZResultOK;
  }
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, m_source->buffer(), length);
  if (MRFBClientDelegate* d = delegate())
    d->rfbClientDidReceiveRichClipboardData(this, first, second, data);
  return kZResultOK;
}
