// codec_tool modes over colours, the image decoders and encoders, the
// thumbnailer and fonts (see images_crosscheck.py).
//
//   codec_tool images-decode F    the file on stdin through the platform
//                                 decoder into a bitmap of format F (5: none)
//   codec_tool images-any F       the same through decodeWithAny
//       out: result (int32), then W, H, format (int32 each), flipped (byte)
//       and the rows, tightly packed, when the result is 0
//   codec_tool images-encode FMT  in: format, W, H (int32 each), flipped
//       (byte), tight rows; out: result of encodeWithAny, then the file
//   codec_tool images-thumb MW MH  in: calls on one thumbnailer, each
//       format, W, H, mode, fill (int32 each), a rect flag (byte) and the
//       rect (4 x int32) when set, then the tight rows; out per call the
//       data length (FFFFFFFF for null) and the data
//   codec_tool images-color       lines in, lines out; floats as the hex of
//       their single-precision bits
//     hex TEXT | hexnull | rgba R G B A | floats R G B A | comp V
//     sethsv V H S VV A | fit W H MW MH | eq V1 V2
//   codec_tool images-font        lines in, lines out
//     sys SIZE | bold SIZE | name TRAITS FIXED SIZE NAME | again SIZE
//     (again: fontWithSize of the last font made) | same (isEqual and hash
//     of the last two fonts)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ToolBytes.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/imaging/ZThumbnailer.h"

namespace {

// A decoder tried in the second round only: it accepts "XLATE" (a 1 x 1
// opaque red picture) and answers -33 to everything else, so a failure of
// every decoder shows whose code decodeWithAny passes on.
class LateTestDecoder : public ZImageDecoder {
  Z_DECLARE_CLASS(LateTestDecoder, ZImageDecoder)

 public:
  bool isPreferred() const override { return false; }
  ZResult decode(const ZData* data, ZBitmap* bitmap) override {
    if (data->length() != 5 || memcmp(data->bytes(), "XLATE", 5) != 0) return ZResult(-33);
    if (bitmap->format() == 5) bitmap->setFormat(0);
    if (ZResult r = bitmap->setSize(1, 1); r.failed()) return r;
    const uint32_t red = 0xFF0000FF;
    if (bitmap->bytesPerPixel() == 4)
      memcpy(bitmap->rowPointer(0), &red, 4);
    else
      memset(bitmap->rowPointer(0), 0, 2);
    return kZResultOK;
  }
};
Z_CLASS_NAME_DEF(LateTestDecoder);
const ZClassRegistration gLate(LateTestDecoder::kClassName, ZImageDecoder::kClassName,
                               [] { return static_cast<ZObject*>(new LateTestDecoder()); });

void put32(std::string& out, int64_t v) {
  crosscheck::putBigEndian(out, static_cast<uint32_t>(v));
}

void putRows(std::string& out, const ZBitmap* b) {
  const ZIntSize s = b->size();
  const size_t n = static_cast<size_t>(s.width * b->bytesPerPixel());
  for (int64_t y = 0; y < s.height; ++y)
    out.append(reinterpret_cast<const char*>(b->rowPointer(y)), n);
}

// A generic bitmap from format, W, H, flipped and tight rows; null when the
// record is short.
ZSmartPtr<ZBitmapGeneric> readBitmap(crosscheck::FieldReader& in, int32_t format, int64_t w,
                                     int64_t h, bool flipped) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, format);
  if (w <= 0 || h <= 0 || b->setSize(w, h).failed()) return nullptr;
  b->setFlipped(flipped);
  const size_t n = static_cast<size_t>(w * b->bytesPerPixel());
  for (int64_t y = 0; y < h; ++y) {
    const std::string row = in.take(n);
    memcpy(b->rowPointer(y), row.data(), n);
  }
  return in.ok() ? b : nullptr;
}

ZResult decodeMode(bool any, int32_t format, const std::string& in, std::string& out) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, in.data(), in.size());
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, format);
  ZResult r = kZResultFail;
  if (any) {
    r = ZImageDecoder::decodeWithAny(data, bitmap);
  } else {
    ZSmartPtr<ZClassFactory> factory;
    ZClassFactory::sharedInstance(factory);
    ZSmartPtr<ZObject> object;
    factory->createImplementation(object, ZClassFactory::kCompareCharacters,
                                  "ZImageDecoderImageIO", 0);
    ZSmartPtr<ZImageDecoder> decoder = object.cast<ZImageDecoder>();
    if (!decoder) return kZResultNotFound;
    r = decoder->decode(data, bitmap);
  }
  put32(out, static_cast<int32_t>(r));
  if (r.failed()) return kZResultOK;
  const ZIntSize s = bitmap->size();
  put32(out, s.width);
  put32(out, s.height);
  put32(out, bitmap->format());
  out.push_back(bitmap->isFlipped() ? 1 : 0);
  putRows(out, bitmap);
  return kZResultOK;
}

ZResult encodeMode(int32_t fileFormat, const std::string& in, std::string& out) {
  crosscheck::FieldReader r(in);
  const auto format = static_cast<int32_t>(r.be(4));
  const auto w = static_cast<int32_t>(r.be(4)), h = static_cast<int32_t>(r.be(4));
  const bool flipped = r.be(1) != 0;
  if (!r.ok()) return kZResultFail;
  ZSmartPtr<ZBitmapGeneric> b = readBitmap(r, format, w, h, flipped);
  if (!b) return kZResultFail;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  const ZResult result = ZImageEncoder::encodeWithAny(b, data, fileFormat);
  ZSmartPtr<ZImageEncoder> found;
  ZImageEncoder::findForFormat(found, fileFormat);
  put32(out, static_cast<int32_t>(result));
  out.push_back(found ? 1 : 0);
  out.append(reinterpret_cast<const char*>(data->bytes()), data->length());
  return kZResultOK;
}

ZResult thumbMode(int64_t maxWidth, int64_t maxHeight, const std::string& in, std::string& out) {
  ZSmartPtr<ZImageEncoder> encoder;
  ZImageEncoder::findForFormat(encoder, kZImageFileFormatPNG);
  if (!encoder) return kZResultNotFound;
  ZSmartPtr<ZThumbnailer> thumbnailer;
  ZThumbnailer::create(thumbnailer, maxWidth, maxHeight, encoder);
  crosscheck::FieldReader r(in);
  while (true) {
    const auto format = static_cast<int32_t>(r.be(4));
    if (!r.ok()) break;
    const auto w = static_cast<int32_t>(r.be(4)), h = static_cast<int32_t>(r.be(4));
    const auto mode = static_cast<int32_t>(r.be(4));
    const auto fill = static_cast<uint32_t>(r.be(4));
    const bool hasRect = r.be(1) != 0;
    ZIntRect rect;
    if (hasRect) {
      rect.origin.x = static_cast<int32_t>(r.be(4));
      rect.origin.y = static_cast<int32_t>(r.be(4));
      rect.size.width = static_cast<int32_t>(r.be(4));
      rect.size.height = static_cast<int32_t>(r.be(4));
    }
    ZSmartPtr<ZBitmapGeneric> b = readBitmap(r, format, w, h, false);
    if (!b) return kZResultFail;
    ZSmartPtr<ZData> data;
    if (hasRect)
      thumbnailer->makeThumbnail(data, b, mode, fill, rect);
    else
      thumbnailer->makeThumbnail(data, b, mode, fill);
    if (!data) {
      put32(out, 0xFFFFFFFF);
      continue;
    }
    put32(out, static_cast<int64_t>(data->length()));
    out.append(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
  return kZResultOK;
}

float floatFromHex(const std::string& s) {
  const auto bits = static_cast<uint32_t>(std::stoul(s, nullptr, 16));
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

std::string hexOfFloat(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", bits);
  return buf;
}

std::string hex32(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string text(const ZString* s) { return s ? s->UTF8String() : "(null)"; }

ZResult colorMode(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string op;
    f >> op;
    ZSmartPtr<ZColor> c;
    if (op == "hex" || op == "hexnull") {
      ZSmartPtr<ZString> s;
      if (op == "hex") ZString::stringWithUTF8String(s, line.size() > 4 ? line.c_str() + 4 : "");
      ZColor::colorWithHexString(c, s);
      out += c ? hex32(c->value()) : "null";
    } else if (op == "rgba") {
      unsigned r, g, b, a;
      f >> r >> g >> b >> a;
      ZColor::colorWithRGBA(c, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(b), static_cast<uint8_t>(a));
      out += hex32(c->value());
    } else if (op == "floats") {
      std::string v[4];
      f >> v[0] >> v[1] >> v[2] >> v[3];
      ZColor::colorWithFloats(c, floatFromHex(v[0]), floatFromHex(v[1]), floatFromHex(v[2]),
                              floatFromHex(v[3]));
      out += hex32(c->value());
    } else if (op == "comp") {
      std::string v;
      f >> v;
      ZColor::colorWithValue(c, static_cast<uint32_t>(std::stoul(v, nullptr, 16)));
      float comps[4], pre[4];
      c->floatComponents(comps);
      c->premultipliedFloatComponents(pre);
      ZColorHSV hsv;
      c->getHSV(hsv);
      for (float x : comps) out += hexOfFloat(x) + " ";
      for (float x : pre) out += hexOfFloat(x) + " ";
      for (float x : {hsv.hue, hsv.saturation, hsv.value, hsv.alpha}) out += hexOfFloat(x) + " ";
      ZSmartPtr<ZString> s, d;
      c->hexString(s);
      c->description(d);
      ZSmartPtr<ZObject> copy;
      c->copy(copy);
      out += text(s) + "|" + text(d) + "|" + hex32(c->hash()) + "|" +
             (c->isEqual(copy) && copy != c.get() ? "1" : "0") + (c->isEqual(nullptr) ? "1" : "0");
    } else if (op == "sethsv") {
      std::string v, h, s, vv, a;
      f >> v >> h >> s >> vv >> a;
      ZColor::colorWithValue(c, static_cast<uint32_t>(std::stoul(v, nullptr, 16)));
      c->setHSV({floatFromHex(h), floatFromHex(s), floatFromHex(vv), floatFromHex(a)});
      out += hex32(c->value());
    } else if (op == "fit") {
      int64_t w, h, mw, mh;
      f >> w >> h >> mw >> mh;
      const ZIntSize s = ZThumbnailer::fitSize(w, h, mw, mh);
      out += std::to_string(s.width) + " " + std::to_string(s.height);
    } else if (op == "eq") {
      std::string a, b;
      f >> a >> b;
      ZSmartPtr<ZColor> other;
      ZColor::colorWithValue(c, static_cast<uint32_t>(std::stoul(a, nullptr, 16)));
      ZColor::colorWithValue(other, static_cast<uint32_t>(std::stoul(b, nullptr, 16)));
      out += c->isEqual(other) ? "1" : "0";
    } else {
      return kZResultInvalidArguments;
    }
    out += "\n";
  }
  return kZResultOK;
}

std::string fontLine(const ZFont* font) {
  if (!font) return "null";
  ZSmartPtr<ZString> name;
  font->name(name);
  ZSmartPtr<ZObject> descriptor;
  font->descriptor(descriptor);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s|%s|%d|%d|%.17g|%.17g|%.17g|%.17g|%.17g|%d",
                text(name).c_str(), hexOfFloat(font->size()).c_str(), font->traits(),
                font->isFixedPitch() ? 1 : 0, font->advance(), font->lineHeight(),
                font->descent(), font->capHeight(), font->xHeight(), descriptor ? 1 : 0);
  return buf;
}

ZResult fontMode(const std::string& in, std::string& out) {
  std::istringstream lines(in);
  std::string line;
  std::vector<ZSmartPtr<ZFont>> made;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string op;
    f >> op;
    ZSmartPtr<ZFont> font;
    if (op == "sys" || op == "bold" || op == "again") {
      std::string size;
      f >> size;
      if (op == "sys") ZFont::systemFont(font, floatFromHex(size));
      if (op == "bold") ZFont::boldSystemFont(font, floatFromHex(size));
      if (op == "again") ZFont::fontWithSize(font, made.empty() ? nullptr : made.back().get(),
                                             floatFromHex(size));
    } else if (op == "name") {
      int traits, fixed;
      std::string size, name;
      f >> traits >> fixed >> size;
      std::getline(f, name);
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      ZSmartPtr<ZString> s;
      ZString::stringWithUTF8String(s, name.c_str());
      ZFont::fontWithName(font, s, traits, fixed != 0, floatFromHex(size));
    } else if (op == "same") {
      if (made.size() < 2) return kZResultFail;
      const ZFont* a = made[made.size() - 2];
      const ZFont* b = made.back();
      out += std::string(a && a->isEqual(b) ? "1" : "0") + " " +
             (a && b && a->hash() == b->hash() ? "1" : "0") + "\n";
      continue;
    } else {
      return kZResultInvalidArguments;
    }
    out += fontLine(font) + "\n";
    if (font) made.push_back(font);
  }
  return kZResultOK;
}

}  // namespace

bool imagesModes(int argc, char** argv, const std::string& in, std::string& out,
                 ZResult* result) {
  const std::string mode = argv[0];
  if ((mode == "images-decode" || mode == "images-any") && argc >= 2)
    *result = decodeMode(mode == "images-any", std::atoi(argv[1]), in, out);
  else if (mode == "images-encode" && argc >= 2)
    *result = encodeMode(std::atoi(argv[1]), in, out);
  else if (mode == "images-thumb" && argc >= 3)
    *result = thumbMode(std::atoll(argv[1]), std::atoll(argv[2]), in, out);
  else if (mode == "images-color")
    *result = colorMode(in, out);
  else if (mode == "images-font")
    *result = fontMode(in, out);
  else
    return false;
  return true;
}
