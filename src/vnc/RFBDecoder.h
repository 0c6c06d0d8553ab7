// The base of every RFB encoding decoder: a decoder reads one rectangle's
// payload from the session's RFBNetworkSource and draws it into the
// session's RFBFramebuffer. The message reader keeps one decoder per
// encoding for the life of a connection, so a decoder's own state (zlib
// streams, Hextile colours, palettes) carries from one rectangle to the next.
//
// Rectangles come from the server: every drawing rectangle is checked
// against the framebuffer in 64-bit arithmetic before anything is read or
// drawn, and one lying partly outside fails with
// kZResultFBInvalidMessageFormat and a log line.
//
// Threading: the connection thread only. Framebuffer operations take the
// framebuffer's mutex; the few paths that must be seen whole take the
// layer mutex around them (layer first, then framebuffer). No callbacks.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "session_renderer/layers/HVPLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

class RFBDecoder : public ZObject {
  Z_DECLARE_CLASS(RFBDecoder, ZObject)

 public:
  ~RFBDecoder() override;

  // Retains the source and the frame-buffer layer, and the framebuffer the
  // layer shows, replacing earlier ones: 0, or kZResultInvalidArguments
  // for a layer that is no HVPLayer answering MHVPFrameBufferLayer or has
  // no framebuffer.
  virtual ZResult init(RFBNetworkSource* source, ZObject* layer);

  // Decodes one rectangle in the pixel format in force: 0, or a negative
  // code: kZResultFBUnsupportedColorDepth for a bits-per-pixel value other
  // than 8, 16 and 32 (nothing read), kZResultFBInvalidMessageFormat for a
  // rectangle outside the framebuffer or malformed data, a read's failure.
  virtual ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                             uint16_t h);

  RFBNetworkSource* source() const { return m_source.get(); }
  RFBFramebuffer* framebuffer() const { return m_framebuffer.get(); }

  // kZResultFBInvalidMessageFormat with a log line under tag when the
  // rectangle does not lie wholly inside the framebuffer.
  ZResult checkRect(const char* tag, uint64_t x, uint64_t y, uint64_t w, uint64_t h);

  // Pixels of 1, 2 or 4 bytes as they come from the wire (little-endian),
  // handed to the framebuffer operation of their size.
  void fillPixel(int bytesPerPixel, uint32_t pixel, int64_t x, int64_t y, int64_t w, int64_t h);
  void putPixels(int bytesPerPixel, const uint8_t* pixels, int64_t x, int64_t y, int64_t w,
                 int64_t h);
  // Reads one wire pixel of 1, 2 or 4 bytes.
  ZResult readPixel(int bytesPerPixel, uint32_t& pixel);

 protected:
  RFBDecoder() = default;

  // Each returns kZResultFBUnsupportedColorDepth unless overridden.
  virtual ZResult decodeRect8(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  virtual ZResult decodeRect16(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  virtual ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h);

  // The layer's lock, taken around writes that must be seen whole.
  pthread_mutex_t* layerMutex() const;

  ZSmartPtr<RFBNetworkSource> m_source;
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVPLayer> m_layer;
};

// Pixel conversions shared by the decoders that build 32-bit colours (red in
// the low byte, alpha 0xFF in the high byte).
inline uint32_t rfbColorFrom332(uint8_t v) {
  return uint32_t{static_cast<uint8_t>((v & 7) << 5)} |
         uint32_t{static_cast<uint8_t>((v >> 3 & 7) << 5)} << 8 |
         uint32_t{static_cast<uint8_t>((v >> 6 & 3) << 6)} << 16 | 0xFF000000u;
}
inline uint32_t rfbColorFrom555(uint16_t v) {
  return uint32_t{(v >> 10 & 31u) << 3} | (v >> 5 & 31u) << 3 << 8 | (v & 31u) << 3 << 16 |
         0xFF000000u;
}
inline uint32_t rfbColorFrom565(uint16_t v) {
  const uint32_t r = v >> 11 & 31u, g = v >> 5 & 63u, b = v & 31u;
  return (r << 3 | r >> 2) | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2) << 16 | 0xFF000000u;
}
inline uint32_t rfbColorFrom24(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | 0xFF000000u;
}
