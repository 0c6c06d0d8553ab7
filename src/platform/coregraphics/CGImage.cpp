/*
 * Describes a block of 32-bit pixels and converts it on request into a cairo surface. create
 * stores the pointer as given, and cairoSurface copies the pixels, so the surface does not depend
 * on the image afterwards.
 */
#include "platform/coregraphics/CGImage.h"

#include <cairo.h>

#include <climits>

Z_CLASS_NAME_DEF(CGImage);

void CGImage::create(ZSmartPtr<CGImage>& out, int64_t width, int64_t height, int64_t bytesPerRow,
                     PixelLayout layout, uint8_t* pixels, bool ownsPixels) {
  CGImage* image = new CGImage();
  image->m_width = width;
  image->m_height = height;
  image->m_bytesPerRow = bytesPerRow;
  image->m_layout = layout;
  image->m_pixels = pixels;
  image->m_ownsPixels = ownsPixels;
  out = image;
}

CGImage::~CGImage() {
  if (m_ownsPixels) zFree(m_pixels);
}

cairo_surface_t* CGImage::cairoSurface() const {
  if (m_width <= 0 || m_height <= 0 || m_width > INT_MAX / 4 || m_height > INT_MAX ||
      m_pixels == nullptr)
    return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                        static_cast<int>(m_width),
                                                        static_cast<int>(m_height));
  // cairo reports a failed creation with an error surface, not null, and that surface has to be
  // destroyed too.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  uint8_t* dst = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int64_t y = 0; y < m_height; ++y) {
    // Source and target rows advance by their own strides, since either may carry padding.
    const uint8_t* s = m_pixels + y * m_bytesPerRow;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + y * stride);
    for (int64_t x = 0; x < m_width; ++x, s += 4) {
      uint32_t r = m_layout == kLayoutRGBA ? s[0] : s[2];
      uint32_t g = s[1];
      uint32_t b = m_layout == kLayoutRGBA ? s[2] : s[0];
      uint32_t a = s[3];
      // cairo keeps premultiplied native-endian ARGB words.
      d[x] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}
