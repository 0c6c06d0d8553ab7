// Renders a bitmap into a bounded size and encodes the result, keeping the
// thumbnail bitmap for the next call while the source format stays.
//
// Threading: one thread at a time.
#pragma once
#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZBitmap;
class ZBitmapGeneric;
class ZData;
class ZImageEncoder;

class ZThumbnailer : public ZObject {
  Z_DECLARE_CLASS(ZThumbnailer, ZObject)

 public:
  enum Mode : int32_t {
    kModeFillAndCrop = 0,
    kModeStretch = 2,
    kModeFitShrink = 3,
    kModeFitWithBars = 1,  // and any other value
  };

  static void create(ZSmartPtr<ZThumbnailer>& out, int64_t maxWidth, int64_t maxHeight,
                     ZImageEncoder* encoder);
  ~ZThumbnailer() override;

  // The encoded thumbnail of the whole source (or of a rectangle of it);
  // null when the source has no pixels or encoding fails.
  void makeThumbnail(ZSmartPtr<ZData>& out, ZBitmap* source, int32_t mode, uint32_t fillColor);
  void makeThumbnail(ZSmartPtr<ZData>& out, ZBitmap* source, int32_t mode, uint32_t fillColor,
                     const ZIntRect& sourceRect);

  // The largest size with the ratio width : height inside the box.
  static ZIntSize fitSize(int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight);

 private:
  ZThumbnailer() = default;
  ZImageEncoder* m_encoder = nullptr;
  int64_t m_maxWidth = 0;
  int64_t m_maxHeight = 0;
  ZBitmapGeneric* m_bitmap = nullptr;
};
