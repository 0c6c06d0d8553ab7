/*
 * Turns a cursor message into a picture and a hot spot, either drawn from built-in shapes,
 * inflated from the wire or fetched from a cache. decodeRect reads the id first, and the id and
 * the rectangle decide how many more bytes belong to the message; each successful path must
 * consume exactly those, or the next message would start at the wrong place. Pictures pass through
 * setPicture into one bitmap that is resized in place. The cache is a dictionary plus a queue of
 * ids and a byte total, which must change together.
 */
#include "vnc/RFBDecoderAppleCursor.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBDecoderAppleCursor);

namespace {

constexpr const char* kTag = "RFBDecoderAppleCursor";
// The top byte is alpha, so kHalfGrey is also half transparent while the others are opaque.
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kGrey = 0xFF808080u,
                   kHalfGrey = 0x80808080u, kShade = 0xFFD0D0D0u;

struct Predefined {
  int64_t width, height, hotX, hotY;
};
// Indexed by cursor id; each row gives width, height and then the hot spot.
constexpr Predefined kPredefined[RFBDecoderAppleCursor::kPredefinedCount] = {
    {24, 24, 4, 4}, {16, 16, 4, 5}, {16, 16, 4, 5}, {16, 16, 1, 1}, {16, 16, 1, 1}, {16, 16, 1, 1},
};

// An arrow pointing up-left from (ox, oy): rows grow one pixel wider down
// to the tail.
void drawArrow(std::vector<uint32_t>& px, int64_t w, int64_t ox, int64_t oy, int64_t size,
               uint32_t fill, uint32_t outline) {
  for (int64_t j = 0; j < size; ++j) {
    // The first three quarters of the rows widen by one pixel each, and the rest form a narrow
    // tail. With size 18, rows 0 to 12 are 1 to 13 pixels wide, row 13 drops to (18 - 13) / 2 + 1
    // = 3, and row 17 is 1. Nothing is clipped, so the arrow has to fit the picture: from (4, 4)
    // it reaches row 21 and column 16 of 24.
    const int64_t width = j < size * 3 / 4 ? j + 1 : (size - j) / 2 + 1;
    for (int64_t i = 0; i < width; ++i) {
      const bool edge = i == 0 || i == width - 1 || j == size - 1;
      px[static_cast<size_t>((oy + j) * w + ox + i)] = edge ? outline : fill;
    }
  }
}

// The id indexes the table unchecked, so callers must bring it into 0 to 5 first.
std::vector<uint32_t> predefinedColours(int32_t id) {
  const Predefined& p = kPredefined[id];
  std::vector<uint32_t> px(static_cast<size_t>(p.width * p.height), 0);
  switch (id) {
    case 0: drawArrow(px, p.width, 4, 4, 18, kShade, kBlack); break;
    case 1:
      // A vertical bar in column 4, the hot spot's column, with a half-grey edge at its right; the
      // next loop adds short crossbars in rows 1 and 14.
      for (int64_t j = 1; j < 15; ++j) {
        px[static_cast<size_t>(j * 16 + 4)] = kBlack;
        px[static_cast<size_t>(j * 16 + 5)] = kHalfGrey;
      }
      for (int64_t i = 2; i < 7; ++i) {
        px[static_cast<size_t>(1 * 16 + i)] = i == 4 ? kBlack : kHalfGrey;
        px[static_cast<size_t>(14 * 16 + i)] = i == 4 ? kBlack : kHalfGrey;
      }
      break;
    // Every pixel stays 0, which makes this cursor fully transparent.
    case 2: break;
    default:
      drawArrow(px, p.width, 1, 1, 12, id == 5 ? kWhite : kBlack, id == 5 ? kBlack : kWhite);
      if (id == 3 || id == 4) {
        // The badge at the lower right: a link bar or a plus.
        for (int64_t k = 10; k < 15; ++k) {
          px[static_cast<size_t>(12 * 16 + k)] = id == 3 ? kGrey : kBlack;
          if (id == 4) px[static_cast<size_t>(k * 16 + 12)] = kBlack;
        }
      }
  }
  return px;
}

ZSmartPtr<ZNumber> number(int64_t v) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, v);
  return n;
}
ZSmartPtr<ZString> name(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, text);
  return s;
}

}  // namespace

RFBDecoderAppleCursor::RFBDecoderAppleCursor(int32_t bitmapFormat) : m_bitmapFormat(bitmapFormat) {
  // The canvas is created on this bitmap, so later pictures resize the bitmap and do not replace
  // it.
  ZBitmapGeneric::create(m_picture, bitmapFormat);
  ZBitmapCanvas::create(m_canvas, m_picture);
  ZMutableDictionary::dictionary(m_cache);
}

void RFBDecoderAppleCursor::setPicture(const uint32_t* colours, int64_t w, int64_t h) {
  if (m_picture->setSize(w, h).failed() || w == 0 || h == 0) return;
  m_canvas->drawPixelsRGBA(reinterpret_cast<const uint8_t*>(colours), w, h, w * 4, false, 0, 0);
}

void RFBDecoderAppleCursor::predefinedCursor(int32_t id, ZSmartPtr<ZBitmapGeneric>& out,
                                             int64_t& hotSpotX, int64_t& hotSpotY) const {
  if (id < 0 || id >= kPredefinedCount) id = 0;
  const Predefined& p = kPredefined[id];
  // The caller gets a bitmap of its own, so the decoder's current picture and hot spot stay as
  // they are.
  ZBitmapGeneric::create(out, m_bitmapFormat);
  if (out->setSize(p.width, p.height).failed()) return;
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, out);
  const std::vector<uint32_t> px = predefinedColours(id);
  canvas->drawPixelsRGBA(reinterpret_cast<const uint8_t*>(px.data()), p.width, p.height,
                         p.width * 4, false, 0, 0);
  hotSpotX = p.hotX;
  hotSpotY = p.hotY;
}

void RFBDecoderAppleCursor::usePredefined(int32_t id) {
  zLog(kTag, this, 3, "using predefined %d.", id);
  const Predefined& p = kPredefined[id];
  const std::vector<uint32_t> px = predefinedColours(id);
  setPicture(px.data(), p.width, p.height);
  m_hotSpotX = p.hotX;
  m_hotSpotY = p.hotY;
}

void RFBDecoderAppleCursor::cache(uint32_t id, ZDictionary* entry, uint64_t bytes) {
  // An id sent again first gives up its old place and bytes. It is then counted once and becomes
  // the youngest entry; the dictionary value is overwritten further down.
  for (auto it = m_cacheOrder.begin(); it != m_cacheOrder.end(); ++it) {
    if (it->first != id) continue;
    m_cacheBytes -= it->second;
    m_cacheOrder.erase(it);
    break;
  }
  // Room is made before the new entry goes in, hence >= for the count. A 1024 x 1024 picture takes
  // 4 MiB, so eight fill the 32 MiB exactly and a ninth drops the oldest. The empty test ends the
  // loop when the new picture alone exceeds the limit.
  while (!m_cacheOrder.empty() &&
         (m_cacheBytes + bytes > kCacheLimit || m_cacheOrder.size() >= kCacheEntries)) {
    const auto [oldest, size] = m_cacheOrder.front();
    zLog(kTag, this, 3, "cursor cache full, dropping cursor data with id %u.", oldest);
    m_cache->removeObjectForKey(number(oldest));
    m_cacheBytes -= size;
    m_cacheOrder.pop_front();
  }
  // The queue no longer lists this id, so a dictionary value left under it would never be evicted;
  // it is removed here.
  if (bytes > kCacheLimit) {
    m_cache->removeObjectForKey(number(id));
    return;
  }
  m_cache->setObjectForKey(entry, number(id));
  m_cacheOrder.emplace_back(id, bytes);
  m_cacheBytes += bytes;
}

ZResult RFBDecoderAppleCursor::decodeRect(const RFBPixelFormat&, uint16_t x, uint16_t y,
                                          uint16_t w, uint16_t h) {
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint32_t id = rfbGet32(b);
  if (id < static_cast<uint32_t>(kPredefinedCount)) {
    usePredefined(static_cast<int32_t>(id));
    return kZResultOK;
  }
  if (id < 1000) {
    zLog(kTag, this, 2, "unknown predefined cursor, using arrow cursor.");
    usePredefined(0);
    return kZResultOK;
  }
  const bool reference = x == 0 && y == 0 && w == 0 && h == 0;
  // A cached reference ends the message here. An uncached one goes on to read a length and data,
  // which are consumed although the arrow is shown.
  if (reference && useCachedCursor(id)) return kZResultOK;
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint32_t length = rfbGet32(b);
  const uint64_t pixels = uint64_t{w} * h;
  std::vector<uint32_t> colours;
  if (length != 0) {
    // The data is read before the size is judged, so that refusing a picture still leaves the
    // source at the next message.
    if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
    // A few bytes may announce a picture of up to 65535 x 65535 pixels.
    if (w > kMaxSide || h > kMaxSide) {
      zLog(kTag, this, 2, "cursor of %ux%u pixels is too large, using arrow cursor.",
           static_cast<unsigned>(w), static_cast<unsigned>(h));
      usePredefined(0);
      return kZResultOK;
    }
    if (ZResult r = inflateCursor(length, pixels, reference, colours); r.failed()) return r;
  }
  // colours is empty when the length was 0 or the picture has no pixels; neither is cached.
  if (reference || colours.empty()) {
    usePredefined(0);
    return kZResultOK;
  }
  zLog(kTag, this, 3, "caching cursor data with id %d.", id);
  ZSmartPtr<ZMutableDictionary> entry;
  ZMutableDictionary::dictionary(entry);
  ZSmartPtr<ZData> bitmap;
  ZData::dataWithBytes(bitmap, colours.data(), pixels * 4);
  entry->setObjectForKey(bitmap, name("bitmap"));
  entry->setObjectForKey(number(w), name("width"));
  entry->setObjectForKey(number(h), name("height"));
  entry->setObjectForKey(number(x), name("hotspotX"));
  entry->setObjectForKey(number(y), name("hotspotY"));
  cache(id, entry, pixels * 4);
  setPicture(colours.data(), w, h);
  m_hotSpotX = x;
  m_hotSpotY = y;
  return kZResultOK;
}

bool RFBDecoderAppleCursor::useCachedCursor(uint32_t id) {
  ZSmartPtr<ZDictionary> entry;
  if (!m_cache->objectForKeyAs(entry, number(id))) {
    zLog(kTag, this, 2,
         "uncached cursor with id %d, received compressed cursor data is empty, so flushing "
         "compressed cursor data and using arrow cursor.",
         id);
    return false;
  }
  ZSmartPtr<ZData> bitmap;
  ZSmartPtr<ZNumber> width, height, hotX, hotY;
  entry->objectForKeyAs(bitmap, name("bitmap"));
  entry->objectForKeyAs(width, name("width"));
  entry->objectForKeyAs(height, name("height"));
  entry->objectForKeyAs(hotX, name("hotspotX"));
  entry->objectForKeyAs(hotY, name("hotspotY"));
  // setPicture reads width * height * 4 bytes from the data, so the stored length must match
  // before the pointer is handed over.
  if (bitmap && width && height && hotX && hotY &&
      bitmap->length() ==
          static_cast<uint64_t>(width->longLongValue() * height->longLongValue() * 4)) {
    zLog(kTag, this, 3, "using cached cursor data.");
    setPicture(reinterpret_cast<const uint32_t*>(bitmap->bytes()), width->longLongValue(),
               height->longLongValue());
    m_hotSpotX = hotX->longLongValue();
    m_hotSpotY = hotY->longLongValue();
    return true;
  }
  zLog(kTag, this, 2, "invalid cursor cache for id %d, using arrow cursor.", id);
  // Returning true even for a bad entry tells decodeRect that the message is finished and no
  // length should be read.
  usePredefined(0);
  return true;
}

ZResult RFBDecoderAppleCursor::inflateCursor(uint32_t length, uint64_t pixels, bool reference,
                                             std::vector<uint32_t>& colours) {
  // Each pixel needs five bytes, four of colour and one of alpha. The minimum of 1 keeps the
  // request above zero for an empty picture.
  if (ZResult r = m_source->growZlibBuffer(std::max<uint64_t>(pixels * 5, 1)); r.failed())
    return r;
  // A fresh stream for each cursor, so no inflate history carries over; the zeroed struct selects
  // zlib's default allocators.
  z_stream z{};
  if (int rc = inflateInit(&z); rc != Z_OK) {
    std::fprintf(stderr, "inflateInit error: %d.\n", rc);
    return kZResultFail;
  }
  z.next_in = m_source->buffer();
  z.avail_in = length;
  z.next_out = m_source->zlibBuffer();
  // decodeRect has already refused sides above 1024, so this is at most 5242880 and fits uInt.
  z.avail_out = static_cast<uInt>(pixels * 5);
  const int rc = inflate(&z, Z_SYNC_FLUSH);
  // The space used is the capacity less what is left: a 2 x 2 picture has 20 bytes, and if 16
  // remain, 4 were produced.
  const uint64_t produced = pixels * 5 - z.avail_out;
  // Released before the result is tested, so the error return does not leak the stream.
  inflateEnd(&z);
  if (rc != Z_OK && rc != Z_STREAM_END) {
    std::fprintf(stderr, "inflate error: %d.\n", rc);
    return kZResultFail;
  }
  if (reference || pixels == 0) return kZResultOK;
  // Short data leaves the rest transparent rather than stale.
  std::vector<uint8_t> plane(pixels * 5, 0);
  std::copy(m_source->zlibBuffer(), m_source->zlibBuffer() + produced, plane.begin());
  colours.resize(pixels);
  for (uint64_t i = 0; i < pixels; ++i) {
    // The colours come first and the alpha plane follows them. For 3 x 2 pixels, bytes 0 to 23 are
    // colours and 24 to 29 alpha, so pixel 4 takes bytes 16 to 18 and alpha byte 28. The fourth
    // colour byte is ignored.
    const uint8_t* p = plane.data() + 4 * i;
    colours[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                 uint32_t{plane[pixels * 4 + i]} << 24;
  }
  return kZResultOK;
}
