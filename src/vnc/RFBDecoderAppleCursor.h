// The Apple cursor pseudo-encoding (1104): a predefined cursor by id, or a
// compressed 32-bit picture with an alpha plane that is cached by its id
// (1000 and up) for the life of the connection; an unknown or incomplete
// entry falls back to the arrow. The rectangle's position is the hot spot.
// The cache is bounded (kCacheLimit bytes of pictures, kCacheEntries
// ids): a server sending ever new ids would otherwise grow it without
// end. The oldest entries go first; a reference to one gives the arrow.
// A picture wider or higher than kMaxSide gives the arrow too (its data is
// read and dropped): it would cost w x h x 5 bytes however little data came.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "foundation/ZDictionary.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderAppleCursor : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderAppleCursor, RFBDecoder)

 public:
  static constexpr int32_t kPredefinedCount = 6;
  static constexpr uint64_t kCacheLimit = 32u << 20;
  static constexpr size_t kCacheEntries = 1024;
  static constexpr uint16_t kMaxSide = 1024;

  // bitmapFormat: the 32-bit format the pictures are made in.
  explicit RFBDecoderAppleCursor(int32_t bitmapFormat);

  // Whatever the pixel format: 0, or -1 for compressed data that does not
  // inflate, or a read's failure.
  ZResult decodeRect(const RFBPixelFormat& format, uint16_t x, uint16_t y, uint16_t w,
                     uint16_t h) override;

  // A new bitmap of predefined cursor id (0 to 5; others give the arrow)
  // and its hot spot.
  void predefinedCursor(int32_t id, ZSmartPtr<ZBitmapGeneric>& out, int64_t& hotSpotX,
                        int64_t& hotSpotY) const;

  ZBitmapGeneric* picture() const { return m_picture.get(); }
  int64_t hotSpotX() const { return m_hotSpotX; }
  int64_t hotSpotY() const { return m_hotSpotY; }

 private:
  // Colours with red in the low byte; the picture's format is converted.
  void setPicture(const uint32_t* colours, int64_t w, int64_t h);
  void usePredefined(int32_t id);
  // A reference to a cached picture: shows it (the arrow when the entry is
  // bad) and is true, or false when the id is not cached.
  bool useCachedCursor(uint32_t id);
  // Inflates the length bytes read into the buffer; the colours of a
  // picture of that many pixels (none for a reference).
  ZResult inflateCursor(uint32_t length, uint64_t pixels, bool reference,
                        std::vector<uint32_t>& colours);
  // Caches the entry under id, dropping the oldest entries while the
  // cache would pass its bounds.
  void cache(uint32_t id, ZDictionary* entry, uint64_t bytes);

  int32_t m_bitmapFormat;
  ZSmartPtr<ZBitmapGeneric> m_picture;
  ZSmartPtr<ZBitmapCanvas> m_canvas;
  int64_t m_hotSpotX = 0;
  int64_t m_hotSpotY = 0;
  ZSmartPtr<ZMutableDictionary> m_cache;
  // The cached ids, oldest first, with their pictures' bytes.
  std::deque<std::pair<uint32_t, uint64_t>> m_cacheOrder;
  uint64_t m_cacheBytes = 0;
};
