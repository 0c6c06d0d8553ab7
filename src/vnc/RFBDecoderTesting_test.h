// Test helpers of the decoders: a framebuffer fed by a scripted wire, and
// the expected picture made by putting a plain pixel grid into a second
// framebuffer of the same kind, so that each encoding is checked against
// its raw equivalent pixel by pixel. Used by *_test.cpp only.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZStreamTesting.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBDecoder.h"
#include "vnc/RFBNetworkSource.h"

// The client's pixel formats as the reader sends them; bgra: the 32-bit one
// over a framebuffer that keeps bytes B, G, R, A (red at shift 16).
inline RFBPixelFormat rfbTestFormat(int bpp, bool bgra = false) {
  RFBPixelFormat f;
  f.bitsPerPixel = static_cast<uint8_t>(bpp);
  f.trueColour = 1;
  if (bpp == 8) {
    f.depth = 8, f.redMax = 7, f.greenMax = 7, f.blueMax = 3;
    f.redShift = 0, f.greenShift = 3, f.blueShift = 6;
  } else if (bpp == 16) {
    f.depth = 16, f.redMax = 31, f.greenMax = 63, f.blueMax = 31;
    f.redShift = 11, f.greenShift = 5, f.blueShift = 0;
  } else {
    f.depth = 24, f.redMax = 255, f.greenMax = 255, f.blueMax = 255;
    f.redShift = bgra ? 16 : 0, f.greenShift = 8, f.blueShift = bgra ? 0 : 16;
  }
  return f;
}

inline ZSmartPtr<RFBFramebuffer> rfbTestFramebuffer(int bpp, int64_t w, int64_t h,
                                                    bool bgra = false) {
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(bpp == 16  ? kZBitmapFormatRGB565
                        : bgra     ? kZBitmapFormatBGRA32
                                   : kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->setPhysicalSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h)), kZResultOK);
  // New bitmaps are not cleared.
  const uint32_t black = 0xFF000000u;
  fb->fillRectColor(&black, {{0, 0}, {w, h}});
  return fb;
}

// A wire pixel of bpp bits as its little-endian bytes.
inline std::string rfbTestPixel(int bpp, uint32_t v) {
  std::string s;
  for (int k = 0; k < bpp / 8; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
  return s;
}
inline std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A grid of wire pixels: the picture a rectangle should leave.
struct RFBTestGrid {
  int bpp;
  int64_t w, h;
  std::vector<uint32_t> px;
  bool bgra = false;  // see rfbTestFormat
  RFBTestGrid(int bpp_, int64_t w_, int64_t h_, uint32_t fill = 0)
      : bpp(bpp_), w(w_), h(h_), px(static_cast<size_t>(w_ * h_), fill) {}
  uint32_t& at(int64_t x, int64_t y) { return px[static_cast<size_t>(y * w + x)]; }
  void fill(int64_t x, int64_t y, int64_t fw, int64_t fh, uint32_t v) {
    for (int64_t j = y; j < y + fh && j < h; ++j)
      for (int64_t i = x; i < x + fw && i < w; ++i) at(i, j) = v;
  }
  std::string bytes(int64_t x, int64_t y, int64_t bw, int64_t bh) const {
    std::string s;
    for (int64_t j = y; j < y + bh; ++j)
      for (int64_t i = x; i < x + bw; ++i)
        s += rfbTestPixel(bpp, px[static_cast<size_t>(j * w + i)]);
    return s;
  }
};

// The decoder under test with its wire and framebuffer.
struct RFBDecoderRig {
  ZSmartPtr<ZScriptedInputStream> wire = new ZScriptedInputStream;
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  ZSmartPtr<RFBFramebuffer> fb;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  int bpp;
  bool bgra;

  RFBDecoderRig(RFBDecoder* decoder, int bpp_, int64_t w, int64_t h, bool bgra_ = false)
      : bpp(bpp_), bgra(bgra_) {
    source->setTimeout(5);
    fb = rfbTestFramebuffer(bpp, w, h, bgra);
    HVGLFrameBufferLayer::create(layer, fb);
    EXPECT_EQ(decoder->init(source, layer), kZResultOK);
  }
  // Pushes the bytes and a marker, decodes, and checks that exactly the
  // rectangle's bytes were read.
  ZResult decode(RFBDecoder* decoder, const std::string& bytes, uint16_t x, uint16_t y,
                 uint16_t w, uint16_t h, bool checkConsumed = true) {
    wire->push(bytes + "END!");
    ZResult r = decoder->decodeRect(rfbTestFormat(bpp, bgra), x, y, w, h);
    if (r.succeeded() && checkConsumed) {
      char tail[4] = {};
      EXPECT_EQ(source->readExactly(tail, 4), kZResultOK);
      EXPECT_EQ(std::string(tail, 4), "END!") << "the decoder read too few or too many bytes";
    }
    return r;
  }
};

// The grid put as raw pixels into a fresh framebuffer like the rig's.
inline ZSmartPtr<RFBFramebuffer> rfbTestExpected(const RFBTestGrid& g) {
  ZSmartPtr<RFBFramebuffer> fb = rfbTestFramebuffer(g.bpp, g.w, g.h, g.bgra);
  std::string b = g.bytes(0, 0, g.w, g.h);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const ZIntRect all{{0, 0}, {g.w, g.h}};
  if (g.bpp == 8)
    fb->putPixels8(p, all);
  else if (g.bpp == 16)
    fb->putPixels16(p, all);
  else
    fb->putPixels32(p, all);
  return fb;
}

// Compares two framebuffers pixel by pixel (colour channels of 32-bit ones).
inline ::testing::AssertionResult rfbSamePicture(RFBFramebuffer* actual, RFBFramebuffer* expected) {
  const ZIntSize size = actual->size();
  if (size.width != expected->size().width || size.height != expected->size().height)
    return ::testing::AssertionFailure() << "sizes differ";
  std::vector<uint8_t> a(static_cast<size_t>(size.width * size.height * 4));
  std::vector<uint8_t> e(a.size());
  actual->getPixelsRGBA(a.data(), size.width * 4, {{0, 0}, size});
  expected->getPixelsRGBA(e.data(), size.width * 4, {{0, 0}, size});
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    if (a[i] != e[i]) {
      const auto pixel = static_cast<int64_t>(i / 4);
      return ::testing::AssertionFailure()
             << "pixel (" << pixel % size.width << ", " << pixel / size.width << ") channel "
             << i % 4 << ": " << int{a[i]} << " != " << int{e[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// zlib framing, continued across calls like a server's per-encoding stream.
class RFBTestDeflater {
 public:
  RFBTestDeflater() { deflateInit(&m_z, 6); }
  ~RFBTestDeflater() { deflateEnd(&m_z); }
  RFBTestDeflater(const RFBTestDeflater&) = delete;
  RFBTestDeflater& operator=(const RFBTestDeflater&) = delete;
  // A new stream, as after the server resets it.
  void reset() { deflateReset(&m_z); }
  std::string compress(const std::string& in) {
    std::string out(in.size() + in.size() / 100 + 64, '\0');
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    m_z.avail_in = static_cast<uInt>(in.size());
    m_z.next_out = reinterpret_cast<Bytef*>(out.data());
    m_z.avail_out = static_cast<uInt>(out.size());
    deflate(&m_z, Z_SYNC_FLUSH);
    out.resize(out.size() - m_z.avail_out);
    return out;
  }

 private:
  z_stream m_z{};
};
