// Bitmaps: a rectangle of pixels in one of four formats, the picture type of
// the whole system. ZBitmap is abstract; ZBitmapGeneric is the plain memory
// bitmap; a platform bitmap with vector drawing is found in the class
// registry under "ZBitmapPlatform".
//
// Threading: a bitmap has no lock of its own (lock/unlock do nothing); its
// owner serialises access. No operation checks coordinates: callers clip.
#pragma once
#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class CGImage;

// Pixel format codes.
enum : int32_t {
  kZBitmapFormatRGBA32 = 0,  // bytes R, G, B, A
  kZBitmapFormatRGB555 = 1,  // little-endian 16-bit, R in bits 10-14
  kZBitmapFormatBGRA32 = 2,  // bytes B, G, R, A
  kZBitmapFormatRGB565 = 3,  // little-endian 16-bit, R in bits 11-15
  kZBitmapFormatNone = 5,    // nothing chosen yet
};

// Bytes per pixel of a format code: 2 for the 16-bit formats, else 4.
inline int32_t zBitmapBytesPerPixel(int32_t format) { return (format & ~2) == 1 ? 2 : 4; }

class ZBitmap : public ZObject {
  Z_DECLARE_CLASS(ZBitmap, ZObject)

 public:
  // Largest width or height any bitmap takes; larger sizes fail.
  static constexpr int64_t kMaxDimension = 1 << 16;
  // Largest pixel buffer any bitmap allocates.
  static constexpr int64_t kMaxByteSize = int64_t{1} << 31;

  // A platform bitmap (format set, no size) when one is registered, else
  // an empty generic one. context is the GL context it is made for, or null.
  static void createPlatform(ZSmartPtr<ZBitmap>& out, int32_t format, void* context);

  void description(ZSmartPtr<ZString>& out) const override;

  virtual void setFormat(int32_t format) { m_format = format; }
  virtual void lock() {}
  virtual void unlock() {}
  // The bracket around direct pixel access, under the names the framebuffer
  // uses for it.
  void beginAccess() { lock(); }
  void endAccess() { unlock(); }
  // Resizes; a size equal to the current one keeps the pixels. Fails with
  // kZResultOverflow for a negative or oversized request, leaving the bitmap
  // empty (no pixels), and with kZResultFail when allocation fails.
  virtual ZResult setSize(int64_t width, int64_t height) = 0;
  virtual ZResult setSize(int64_t width, int64_t height, int64_t rowBytes) {
    (void)rowBytes;
    return setSize(width, height);
  }
  virtual int32_t bytesPerPixel() const = 0;
  virtual int64_t rowBytes() const = 0;
  virtual uint8_t* rowPointer(int64_t y) const = 0;
  virtual uint8_t* pixels() const = 0;
  virtual ZIntSize size() const = 0;
  virtual int32_t format() const { return m_format; }
  virtual int64_t byteSize() const = 0;
  // The format and size operations under the names the renderer code uses.
  void setPixelFormat(int32_t format) { setFormat(format); }
  int32_t pixelFormat() const { return format(); }
  int64_t byteCount() const { return byteSize(); }
  virtual void* nativeImage() const { return nullptr; }
  // A platform image of the pixels (see CGImage); null for unknown formats.
  virtual void createCGImage(ZSmartPtr<CGImage>& out) const;

  bool isFlipped() const { return m_flipped; }
  void setFlipped(bool flipped) { m_flipped = flipped; }

  static const char* formatName(int32_t format);

 protected:
  ZBitmap() = default;

 private:
  int32_t m_format = kZBitmapFormatNone;
  bool m_flipped = false;
};

class ZBitmapGeneric : public ZBitmap {
  Z_DECLARE_CLASS(ZBitmapGeneric, ZBitmap)

 public:
  // An empty bitmap (no pixels, byteSize -1) of the format.
  static void create(ZSmartPtr<ZBitmapGeneric>& out, int32_t format);
  // A bitmap over existing pixels: wrapped (the caller keeps them alive) or,
  // with copy, copied into an owned buffer with the usual spare rows. Null
  // when the size is invalid or the copy cannot be allocated.
  static void createWithPixels(ZSmartPtr<ZBitmapGeneric>& out, int32_t format, int64_t width,
                               int64_t height, int64_t rowBytes, bool flipped, uint8_t* pixels,
                               bool copy);
  ~ZBitmapGeneric() override;

  void copy(ZSmartPtr<ZObject>& out) const override;

  ZResult setSize(int64_t width, int64_t height) override;
  ZResult setSize(int64_t width, int64_t height, int64_t rowBytes) override;
  ZResult setSizeWithRowBytes(int64_t width, int64_t height, int64_t rowBytes) {
    return setSize(width, height, rowBytes);
  }
  int32_t bytesPerPixel() const override { return zBitmapBytesPerPixel(format()); }
  int64_t rowBytes() const override { return m_rowBytes; }
  uint8_t* rowPointer(int64_t y) const override { return m_pixels + y * m_rowBytes; }
  uint8_t* pixels() const override { return m_pixels; }
  ZIntSize size() const override { return {m_width, m_height}; }
  int64_t byteSize() const override { return m_byteSize; }

 private:
  ZBitmapGeneric() = default;
  void freePixels();
  ZResult allocate(int64_t width, int64_t height, int64_t rowBytes, int64_t byteSize);
  // Empties the bitmap and logs an out-of-range size.
  ZResult refuseSize(int64_t width, int64_t height);

  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_byteSize = -1;
  uint8_t* m_pixels = nullptr;
  // The length of the pixels' own mapping, or 0 when they are on the heap.
  int64_t m_mappedBytes = 0;
  int64_t m_rowBytes = 0;
  bool m_ownsPixels = true;
};

// The extra operation of the platform bitmap: it is told the GL context it
// is made for.
class ZBitmapPlatform : public ZBitmap {
  Z_DECLARE_CLASS(ZBitmapPlatform, ZBitmap)

 public:
  virtual void setContext(void* context) = 0;
};
