// codec_tool mode over bitmaps, the software canvas and the framebuffer
// (see pixels_crosscheck.py).
//
//   codec_tool pixels   lines in, answers out. Numbers are decimal, blobs
//                       hex ("-" when empty); rects are x y w h.
//     new F W H HEX                canvas over a generic bitmap of that size
//     fbnew F W H HEX              framebuffer (mode 0) with format F, size W H
//     src F W H FLIPPED PAD HEX    the source bitmap (rows padded by PAD bytes)
//     dump                         P and the target's rows, tightly packed
//     fill KIND C RECT             KIND rgba native bgr 8 565 555
//     blit KIND W H RB FLIP X Y HEX  KIND rgba bgra p32 p24 p8 g4 555 565
//     mono W H RB FG BG DRAW X Y HEX
//     two32|two16 W H STRIDE SET CLEAR X Y MASK
//     mask8|mask32 W H STRIDE X Y MASK PIXELS   answers U and the count
//     copyrect DX DY RECT | block SX SY DX DY
//     draw X Y | inrect SRECT DRECT | nine L T BW BH | blend X Y PRE
//     get KIND RECT                answers G and the rows (0xEE outside)
//     sub RECT                     answers S F W H and the rows
//     alpha RB W H HEX | clamp RECT (answers C x y w h)
//     fbfill KIND VALUE RECT       KIND 8 16 32 color
//     fbput KIND RECT HEX          KIND 1 4 8 16 24 32 rgba
//     fbputs KIND STRIDE RECT HEX  KIND rgba bgra
//     fbblock SX SY DX DY | fbabove X Y   (16-bit values)
//     fbformat F | fbsize W H (answers R rc) | fbinfo (answers I F W H)
//     geom F W H [RB]              setSize on an empty bitmap (with RB: the
//                                  pitch form): Z rowBytes byteSize, and
//                                  whether a second equal call kept the pixels
//     wrap F W H RB COPY           createWithPixels: Z rowBytes byteSize
//     cg                           the source's image: K layout pitch W H rows
//     fbdirty RECT (answers D x y w h) | fbclear | fblogical SCALE MW MH
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZResult.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "platform/coregraphics/CGImage.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return n ? out : "-";
}

std::string rows(const ZBitmap* b) {
  std::string out;
  const ZIntSize s = b->size();
  const size_t n = static_cast<size_t>(s.width * b->bytesPerPixel());
  for (int64_t y = 0; y < s.height; ++y) {
    const std::string r = hex(b->rowPointer(y), n);
    if (r != "-") out += r;
  }
  return out.empty() ? "-" : out;
}

ZIntRect readRect(std::istringstream& in) {
  ZIntRect r;
  in >> r.origin.x >> r.origin.y >> r.size.width >> r.size.height;
  return r;
}

// A generic bitmap of the format and size holding the tight rows given.
void makeBitmap(ZSmartPtr<ZBitmapGeneric>& out, int32_t format, int64_t w, int64_t h,
                const std::vector<uint8_t>& data, bool flipped, int64_t pad) {
  const int64_t n = zBitmapBytesPerPixel(format);
  const int64_t pitch = w * n + pad;
  std::vector<uint8_t> buf(static_cast<size_t>(pitch * h + 1), 0xA5);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < w * n; ++i)
      buf[static_cast<size_t>(y * pitch + i)] = data[static_cast<size_t>(y * w * n + i)];
  ZBitmapGeneric::createWithPixels(out, format, w, h, pitch, flipped, buf.data(), true);
}

}  // namespace

ZResult pixelsProgram(const std::string& in, std::string& out) {
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZSmartPtr<RFBFramebuffer> fb;
  ZSmartPtr<ZBitmapGeneric> source;
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream a(line);
    std::string op;
    a >> op;
    ZBitmapCanvas* c = fb ? fb.get() : canvas.get();
    if (op == "new" || op == "fbnew") {
      int32_t f = 0;
      int64_t w = 0, h = 0;
      std::string data;
      a >> f >> w >> h >> data;
      const std::vector<uint8_t> bytes = unhex(data);
      if (op == "new") {
        fb = nullptr;
        ZSmartPtr<ZBitmapGeneric> b;
        ZBitmapGeneric::create(b, f);
        ignoreResult(b->setSize(w, h), "the cross-check compares what this produces");
        ZBitmapCanvas::create(canvas, b.get());
      } else {
        fb = new RFBFramebuffer(0);
        ignoreResult(fb->setPhysicalSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h)),
                     "the cross-check compares what this produces");
        fb->setInternalFormat(f);
      }
      ZBitmap* b = fb ? fb->bitmap() : canvas->bitmap();
      const size_t n = static_cast<size_t>(w * b->bytesPerPixel());
      for (int64_t y = 0; y < h && n; ++y)
        std::copy_n(bytes.data() + y * static_cast<int64_t>(n), n, b->rowPointer(y));
      // Pixels written straight into a framebuffer are marked as changed,
      // as a decoder does, so a later format change keeps them; the mark
      // itself is not part of the starting state.
      if (fb) {
        fb->addDirtyRect(ZIntRect{{0, 0}, {w, h}});
        fb->clearDirtyRect();
      }
    } else if (op == "src") {
      int32_t f = 0, flipped = 0;
      int64_t w = 0, h = 0, pad = 0;
      std::string data;
      a >> f >> w >> h >> flipped >> pad >> data;
      makeBitmap(source, f, w, h, unhex(data), flipped != 0, pad);
    } else if (op == "dump") {
      out += "P " + rows(c->bitmap()) + "\n";
    } else if (op == "fill") {
      std::string kind;
      uint32_t v = 0;
      a >> kind >> v;
      const ZIntRect r = readRect(a);
      if (kind == "rgba") c->fillRect(v, r);
      if (kind == "native") c->fillRectNative(v, r);
      if (kind == "bgr") c->fillRectBGR(v, r);
      if (kind == "8") c->fillRect8(static_cast<uint8_t>(v), r);
      if (kind == "565") c->fillRect565(static_cast<uint16_t>(v), r);
      if (kind == "555") c->fillRect555(static_cast<uint16_t>(v), r);
    } else if (op == "blit") {
      std::string kind, data;
      int64_t w = 0, h = 0, rb = 0, x = 0, y = 0;
      int flip = 0;
      a >> kind >> w >> h >> rb >> flip >> x >> y >> data;
      const std::vector<uint8_t> p = unhex(data);
      const uint8_t* d = p.data();
      if (kind == "rgba") c->drawPixelsRGBA(d, w, h, rb, flip != 0, x, y);
      if (kind == "bgra") c->drawPixelsBGRA(d, w, h, rb, flip != 0, x, y);
      if (kind == "555") c->putPixelsRGB555(d, w, h, rb, flip != 0, x, y);
      if (kind == "565") c->putPixelsRGB565(d, w, h, rb, flip != 0, x, y);
      if (kind == "p32") c->putPixels32(d, w, h, rb, {x, y});
      if (kind == "p24") c->putPixels24(d, w, h, rb, {x, y});
      if (kind == "p8") c->putPixels8(d, w, h, rb, {x, y});
      if (kind == "g4") c->putGray4(d, w, h, rb, {x, y});
    } else if (op == "mono") {
      int64_t w = 0, h = 0, rb = 0, x = 0, y = 0;
      uint32_t fg = 0, bg = 0;
      int draw = 0;
      std::string data;
      a >> w >> h >> rb >> fg >> bg >> draw >> x >> y >> data;
      const std::vector<uint8_t> p = unhex(data);
      c->putMonoBitmap(p.data(), w, h, rb, fg, {x, y}, bg, draw != 0);
    } else if (op == "two32" || op == "two16") {
      int64_t w = 0, h = 0, stride = 0, x = 0, y = 0;
      uint32_t set = 0, clear = 0;
      std::string data;
      a >> w >> h >> stride >> set >> clear >> x >> y >> data;
      const std::vector<uint8_t> m = unhex(data);
      if (op == "two32") c->putTwoColorMask32(m.data(), set, clear, w, h, stride, {x, y});
      else
        c->putTwoColorMask16(m.data(), static_cast<uint16_t>(set), static_cast<uint16_t>(clear),
                             w, h, stride, {x, y});
    } else if (op == "mask8" || op == "mask32") {
      int64_t w = 0, h = 0, stride = 0, x = 0, y = 0, used = -1;
      std::string mask, pix;
      a >> w >> h >> stride >> x >> y >> mask >> pix;
      const std::vector<uint8_t> m = unhex(mask), p = unhex(pix);
      if (op == "mask8") c->putMaskedPixels8(m.data(), p.data(), w, h, stride, {x, y}, &used);
      else c->putMaskedPixels32(m.data(), p.data(), w, h, stride, {x, y}, &used);
      out += "U " + std::to_string(used) + "\n";
    } else if (op == "copyrect") {
      int64_t x = 0, y = 0;
      a >> x >> y;
      const ZIntRect r = readRect(a);
      if (fb) fb->copyRect({x, y}, r);
      else c->copyRect({x, y}, r);
    } else if (op == "block") {
      int64_t sx = 0, sy = 0, x = 0, y = 0;
      a >> sx >> sy >> x >> y;
      c->copyBlock8x8(sx, sy, x, y);
    } else if (op == "draw") {
      int64_t x = 0, y = 0;
      a >> x >> y;
      c->drawBitmap(source.get(), x, y);
    } else if (op == "inrect") {
      const ZIntRect s = readRect(a);
      const ZIntRect d = readRect(a);
      c->drawBitmapInRect(source.get(), s, d);
    } else if (op == "nine") {
      double l = 0, t = 0, bw = 0, bh = 0;
      a >> l >> t >> bw >> bh;
      c->drawNinePatch(source.get(), l, t, bw, bh);
    } else if (op == "blend") {
      int64_t x = 0, y = 0;
      int pre = 0;
      a >> x >> y >> pre;
      c->blendBitmap(source.get(), x, y, pre != 0);
    } else if (op == "get") {
      std::string kind;
      a >> kind;
      const ZIntRect r = readRect(a);
      const int64_t n = (kind == "565" || kind == "555") ? 2 : 4;
      std::vector<uint8_t> buf(static_cast<size_t>(r.size.width * r.size.height * n) + 1, 0xEE);
      const int64_t pitch = r.size.width * n;
      if (kind == "rgba") c->getPixelsRGBA(buf.data(), pitch, r);
      if (kind == "bgra") c->getPixelsBGRA(buf.data(), pitch, r);
      if (kind == "565") c->getPixels565(buf.data(), pitch, r);
      if (kind == "555") c->getPixels555(buf.data(), pitch, r);
      out += "G " + hex(buf.data(), buf.size() - 1) + "\n";
    } else if (op == "sub") {
      ZSmartPtr<ZBitmapGeneric> b;
      c->copySubBitmap(b, readRect(a));
      if (!b) {
        out += "S null\n";
      } else {
        out += "S " + std::to_string(b->format()) + " " + std::to_string(b->size().width) + " " +
               std::to_string(b->size().height) + " " + rows(b.get()) + "\n";
      }
    } else if (op == "alpha") {
      int64_t rb = 0, w = 0, h = 0;
      std::string data;
      a >> rb >> w >> h >> data;
      const std::vector<uint8_t> p = unhex(data);
      c->setAlphaFromMask(p.data(), rb, w, h);
    } else if (op == "clamp") {
      const ZIntRect r = c->clampRect(readRect(a));
      out += "C " + std::to_string(r.origin.x) + " " + std::to_string(r.origin.y) + " " +
             std::to_string(r.size.width) + " " + std::to_string(r.size.height) + "\n";
    } else if (op == "fbfill") {
      std::string kind;
      uint32_t v = 0;
      a >> kind >> v;
      const ZIntRect r = readRect(a);
      const uint8_t v8 = static_cast<uint8_t>(v);
      const uint16_t v16 = static_cast<uint16_t>(v);
      if (kind == "8") fb->fillRect8(&v8, r);
      if (kind == "16") fb->fillRect16(&v16, r);
      if (kind == "32") fb->fillRect32(&v, r);
      if (kind == "color") fb->fillRectColor(&v, r);
    } else if (op == "fbput" || op == "fbputs") {
      std::string kind, data;
      int32_t stride = 0;
      a >> kind;
      if (op == "fbputs") a >> stride;
      const ZIntRect r = readRect(a);
      a >> data;
      const std::vector<uint8_t> p = unhex(data);
      const uint8_t* d = p.data();
      if (op == "fbputs") {
        if (kind == "rgba") fb->putPixelsRGBAWithStride(d, stride, r);
        if (kind == "bgra") fb->putPixelsBGRAWithStride(d, stride, r);
      } else {
        if (kind == "1") fb->putPixels1(d, r);
        if (kind == "4") fb->putPixels4(d, r);
        if (kind == "8") fb->putPixels8(d, r);
        if (kind == "16") fb->putPixels16(d, r);
        if (kind == "24") fb->putPixels24(d, r);
        if (kind == "32") fb->putPixels32(d, r);
        if (kind == "rgba") fb->putPixelsRGBA(d, r);
      }
    } else if (op == "fbblock") {
      int sx = 0, sy = 0, x = 0, y = 0;
      a >> sx >> sy >> x >> y;
      fb->copyBlock8x8(static_cast<int16_t>(sx), static_cast<int16_t>(sy),
                       static_cast<int16_t>(x), static_cast<int16_t>(y));
    } else if (op == "fbabove") {
      int x = 0, y = 0;
      a >> x >> y;
      fb->copyBlockFromAbove(static_cast<int16_t>(x), static_cast<int16_t>(y));
    } else if (op == "fbformat") {
      int32_t f = 0;
      a >> f;
      fb->setInternalFormat(f);
    } else if (op == "fbsize") {
      uint64_t w = 0, h = 0;
      a >> w >> h;
      out += "R " + std::to_string(fb->setPhysicalSize(w, h) == kZResultOK ? 0 : -1) + "\n";
    } else if (op == "fbinfo") {
      const ZIntSize s = fb->size();
      out += "I " + std::to_string(fb->internalFormat()) + " " + std::to_string(s.width) + " " +
             std::to_string(s.height) + "\n";
    } else if (op == "fbdirty" || op == "fblogical") {
      ZIntRect r;
      if (op == "fbdirty") {
        fb->addDirtyRect(readRect(a));
        r = fb->dirtyRect();
      } else {
        double scale = 1;
        int64_t mw = 0, mh = 0;
        a >> scale >> mw >> mh;
        fb->setScale(scale);
        r = fb->logicalDirtyRect(mw, mh);
      }
      out += std::string(op == "fbdirty" ? "D " : "L ") + std::to_string(r.origin.x) + " " +
             std::to_string(r.origin.y) + " " + std::to_string(r.size.width) + " " +
             std::to_string(r.size.height) + "\n";
    } else if (op == "geom") {
      int32_t f = 0;
      int64_t w = 0, h = 0, rb = -1;
      a >> f >> w >> h;
      a >> rb;
      ZSmartPtr<ZBitmapGeneric> b;
      ZBitmapGeneric::create(b, f);
      const ZResult first = rb >= 0 ? b->setSize(w, h, rb) : b->setSize(w, h);
      uint8_t* p = b->pixels();
      if (p && b->byteSize() > 0) p[0] = 0x5A;
      const ZResult again = rb >= 0 ? b->setSize(w, h, rb) : b->setSize(w, h);
      const bool kept = b->pixels() == p && (!p || b->byteSize() <= 0 || p[0] == 0x5A);
      out += "Z " + std::to_string(first == kZResultOK && again == kZResultOK ? 0 : -1) + " " +
             std::to_string(b->rowBytes()) + " " + std::to_string(b->byteSize()) + " " +
             std::to_string(kept ? 1 : 0) + "\n";
    } else if (op == "wrap") {
      int32_t f = 0, copy = 0;
      int64_t w = 0, h = 0, rb = 0;
      a >> f >> w >> h >> rb >> copy;
      std::vector<uint8_t> mem(static_cast<size_t>(rb * h + 1), 0x33);
      ZSmartPtr<ZBitmapGeneric> b;
      ZBitmapGeneric::createWithPixels(b, f, w, h, rb, false, mem.data(), copy != 0);
      if (!b) {
        out += "Z null\n";
      } else {
        const bool same = b->pixels() == mem.data();
        out += "Z " + std::to_string(b->rowBytes()) + " " + std::to_string(b->byteSize()) + " " +
               std::to_string(same ? 1 : 0) + "\n";
      }
    } else if (op == "cg") {
      ZSmartPtr<CGImage> image;
      source->createCGImage(image);
      if (!image) {
        out += "K null\n";
      } else {
        std::string px;
        for (int64_t y = 0; y < image->height(); ++y)
          px += hex(image->pixels() + y * image->bytesPerRow(), static_cast<size_t>(image->width() * 4));
        out += "K " + std::to_string(image->layout()) + " " + std::to_string(image->bytesPerRow()) +
               " " + std::to_string(image->width()) + " " + std::to_string(image->height()) + " " +
               (px.empty() ? "-" : px) + "\n";
      }
    } else if (op == "fbclear") {
      fb->clearDirtyRect();
    } else if (!op.empty()) {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return kZResultInvalidArguments;
    }
  }
  return kZResultOK;
}
