// A platform image: a read-only view of 32-bit pixels with the layout facts
// a drawing or upload back end needs. Stands in for Core Graphics' image;
// cairo consumes it through cairoSurface().
//
// Threading: immutable after creation; may be read on any thread.
#pragma once
#include <cstdint>

#include "foundation/ZObject.h"

typedef struct _cairo_surface cairo_surface_t;

class CGImage : public ZObject {
  Z_DECLARE_CLASS(CGImage, ZObject)

 public:
  // Byte order of the four channels in memory.
  enum PixelLayout : int32_t {
    kLayoutRGBA = 0,  // R, G, B, A bytes, alpha last
    kLayoutBGRA = 1,  // B, G, R, A bytes (little-endian word, alpha first)
  };

  // Wraps pixels. With ownsPixels the image frees them (zFree) when it goes;
  // otherwise the caller keeps them alive for the image's lifetime.
  static void create(ZSmartPtr<CGImage>& out, int64_t width, int64_t height, int64_t bytesPerRow,
                     PixelLayout layout, uint8_t* pixels, bool ownsPixels);
  ~CGImage() override;

  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }
  int64_t bytesPerRow() const { return m_bytesPerRow; }
  int32_t bitsPerComponent() const { return 8; }
  int32_t bitsPerPixel() const { return 32; }
  PixelLayout layout() const { return m_layout; }
  const uint8_t* pixels() const { return m_pixels; }

  // A new cairo ARGB32 surface (premultiplied) holding a copy of the image;
  // the caller destroys it. Null when the size is out of cairo's range.
  cairo_surface_t* cairoSurface() const;

 private:
  CGImage() = default;
  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_bytesPerRow = 0;
  PixelLayout m_layout = kLayoutRGBA;
  uint8_t* m_pixels = nullptr;
  bool m_ownsPixels = false;
};
