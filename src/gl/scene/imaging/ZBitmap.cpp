/*
 * Creates bitmaps, manages the pixel memory of the generic ones and converts bitmaps to CGImage.
 * createPlatform prefers the implementation registered with the class factory and falls back to
 * ZBitmapGeneric. Memory that a generic bitmap owns comes from allocate, and freePixels uses
 * m_ownsPixels and m_mappedBytes to choose between munmap, zFree and leaving borrowed pixels
 * alone. A byte size of -1 marks a bitmap whose last sizing failed, which keeps setSize from
 * taking it as already sized.
 */
#include "gl/scene/imaging/ZBitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "platform/coregraphics/CGImage.h"

Z_CLASS_NAME_DEF(ZBitmap);
Z_CLASS_NAME_DEF(ZBitmapGeneric);
Z_CLASS_NAME_DEF(ZBitmapPlatform);

namespace {

const char kTag[] = "ZBitmap";

// For values from 0 up: 13 gives 20 / 8 * 8 = 16, while 16 stays 16.
int64_t roundUp8(int64_t v) { return (v + 7) / 8 * 8; }

// Once the process has freed a large block, glibc serves blocks up to that
// size from its heap and keeps them resident after they are freed: a
// framebuffer replaced by one of another format or size would go on costing
// its size. Buffers this large get a mapping of their own, which goes back
// to the system when freed.
constexpr int64_t kOwnMappingBytes = int64_t{1} << 20;

// The padded layout of setSize: rows of whole groups of 8 pixels, the height
// rounded up to 8 plus 8 spare rows. False when out of range.
bool paddedLayout(int64_t width, int64_t height, int32_t bpp, int64_t& rowBytes,
                  int64_t& byteSize) {
  if (width < 0 || height < 0 || width > ZBitmap::kMaxDimension ||
      height > ZBitmap::kMaxDimension)
    return false;
  // 10x10 at 4 bytes per pixel gives rows of 16 * 4 = 64 bytes and 64 * (16 + 8) = 1536 bytes in
  // all. A height of 0 still gets the 8 spare rows; a width of 0 gives 0 bytes.
  rowBytes = roundUp8(width) * bpp;
  byteSize = rowBytes * (roundUp8(height) + 8);
  return byteSize <= ZBitmap::kMaxByteSize;
}

}  // namespace

const char* ZBitmap::formatName(int32_t format) {
  switch (format) {
    case kZBitmapFormatRGBA32: return "RGBA32";
    case kZBitmapFormatRGB555: return "RGB555";
    case kZBitmapFormatBGRA32: return "BGRA32";
    case kZBitmapFormatRGB565: return "RGB565";
    default: return "unknown";
  }
}

void ZBitmap::createPlatform(ZSmartPtr<ZBitmap>& out, int32_t format, void* context) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  ZSmartPtr<ZObject> object;
  factory->createImplementation(object, ZClassFactory::kCompareAddress,
                                ZBitmapPlatform::kClassName, 0);
  ZSmartPtr<ZBitmapPlatform> platform = object.cast<ZBitmapPlatform>();
  // Null when the factory made nothing or an object of another class. The generic bitmap used then
  // takes no context, so the argument is dropped.
  if (platform) {
    platform->setContext(context);
    platform->setFormat(format);
    out = platform.get();
    return;
  }
  ZSmartPtr<ZBitmapGeneric> generic;
  ZBitmapGeneric::create(generic, format);
  out = generic.get();
}

void ZBitmap::description(ZSmartPtr<ZString>& out) const {
  ZIntSize s = size();
  ZString::stringWithCFormat(out, "<ZBitmap %s %dx%d %d>", formatName(m_format),
                             static_cast<int>(s.width), static_cast<int>(s.height),
                             static_cast<int>(rowBytes()));
}

void ZBitmap::createCGImage(ZSmartPtr<CGImage>& out) const {
  out = nullptr;
  const int32_t fmt = format();
  const ZIntSize s = size();
  const uint8_t* src = pixels();
  if (src == nullptr || s.width <= 0 || s.height <= 0) return;
  const int64_t pitch = rowBytes();
  if (fmt == kZBitmapFormatRGBA32 || fmt == kZBitmapFormatBGRA32) {
    const auto layout = fmt == kZBitmapFormatRGBA32 ? CGImage::kLayoutRGBA : CGImage::kLayoutBGRA;
    if (!isFlipped()) {
      // The image reads the bitmap's own memory: the bitmap must outlive it.
      CGImage::create(out, s.width, s.height, pitch, layout, const_cast<uint8_t*>(src), false);
      return;
    }
    const int64_t total = byteSize();
    auto* copy = static_cast<uint8_t*>(zAlloc(static_cast<size_t>(total)));
    if (copy == nullptr) return;
    // Reverses the row order: with a height of 3, row 0 of the copy comes from source row 2. Whole
    // pitches are copied, so the copy keeps the row length passed to the image.
    for (int64_t y = 0; y < s.height; ++y)
      memcpy(copy + y * pitch, src + (s.height - 1 - y) * pitch, static_cast<size_t>(pitch));
    // The copy is not freed here: the final true hands it to the image, where the unflipped case
    // passes false for memory the bitmap keeps.
    CGImage::create(out, s.width, s.height, pitch, layout, copy, true);
    return;
  }
  if (fmt != kZBitmapFormatRGB555 && fmt != kZBitmapFormatRGB565) {
    zLog(kTag, this, 3, "unsupported format %d", fmt);
    return;
  }
  const int64_t start = static_cast<int64_t>(monotonicMicroseconds());
  auto* rgba = static_cast<uint8_t*>(zAlloc(static_cast<size_t>(s.width * 4 * s.height)));
  if (rgba == nullptr) return;
  for (int64_t y = 0; y < s.height; ++y) {
    const auto* row = reinterpret_cast<const uint16_t*>(src + y * pitch);
    uint8_t* d = rgba + y * s.width * 4;
    for (int64_t x = 0; x < s.width; ++x, d += 4) {
      const uint32_t p = row[x];
      if (fmt == kZBitmapFormatRGB565) {
        const uint32_t g6 = (p >> 5) & 63;
        // The top bits of each channel are repeated in its low bits, so that full intensity
        // reaches 255: red 31 gives 31 * 8 + 7 = 255 and green 63 gives 63 * 4 + 3 = 255. Red 16
        // gives 128 + 4 = 132.
        d[0] = static_cast<uint8_t>((p >> 11) * 8 + (p >> 13));
        d[1] = static_cast<uint8_t>(g6 * 4 + (g6 >> 4));
        d[2] = static_cast<uint8_t>((p & 31) * 8 + ((p >> 2) & 7));
      } else {
        // Red lies in bits 10 to 14; the mask keeps bit 15 out of it.
        d[0] = static_cast<uint8_t>(((p >> 10) & 31) * 8);
        d[1] = static_cast<uint8_t>(((p >> 5) & 31) * 8);
        d[2] = static_cast<uint8_t>((p & 31) * 8);
      }
      // Neither 16-bit conversion reads an alpha value, so every pixel becomes opaque.
      d[3] = 255;
    }
  }
  CGImage::create(out, s.width, s.height, s.width * 4, CGImage::kLayoutRGBA, rgba, true);
  zLog(kTag, this, 3, "conversion time %d",
       static_cast<int>((static_cast<int64_t>(monotonicMicroseconds()) - start) / 1000));
}

void ZBitmapGeneric::create(ZSmartPtr<ZBitmapGeneric>& out, int32_t format) {
  ZBitmapGeneric* bitmap = new ZBitmapGeneric();
  bitmap->setFormat(format);
  out = bitmap;
}

void ZBitmapGeneric::createWithPixels(ZSmartPtr<ZBitmapGeneric>& out, int32_t format,
                                      int64_t width, int64_t height, int64_t rowBytes,
                                      bool flipped, uint8_t* pixels, bool copy) {
  out = nullptr;
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension ||
      rowBytes < 0 || rowBytes > kMaxByteSize)
    return;
  ZSmartPtr<ZBitmapGeneric> bitmap;
  create(bitmap, format);
  bitmap->setFlipped(flipped);
  // Borrowed pixels: the caller must keep them alive while the bitmap uses them. The byte size is
  // exactly height * rowBytes, without the spare rows of an owned buffer.
  if (!copy) {
    bitmap->m_width = width;
    bitmap->m_height = height;
    bitmap->m_rowBytes = rowBytes;
    bitmap->m_byteSize = height * rowBytes;
    bitmap->m_pixels = pixels;
    bitmap->m_ownsPixels = false;
    out = bitmap;
    return;
  }
  // Keeps the caller's row length but adds the spare rows of paddedLayout: 10 rows of 40 bytes
  // allocate 40 * (16 + 8) = 960 bytes, of which 400 are copied and the rest stay zero. With null
  // pixels the whole buffer stays zero.
  const int64_t byteSize = rowBytes * (roundUp8(height) + 8);
  if (byteSize > kMaxByteSize) return;
  if (bitmap->allocate(width, height, rowBytes, byteSize) != kZResultOK) return;
  if (pixels != nullptr && height > 0)
    memcpy(bitmap->m_pixels, pixels, static_cast<size_t>(height * rowBytes));
  out = bitmap;
}

ZBitmapGeneric::~ZBitmapGeneric() { freePixels(); }

void ZBitmapGeneric::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZBitmapGeneric> copy;
  // The copy owns its pixels even when this bitmap only borrows them. If the memory cannot be had,
  // out becomes null.
  createWithPixels(copy, format(), m_width, m_height, m_rowBytes, isFlipped(), m_pixels, true);
  out = copy.get();
}

void ZBitmapGeneric::freePixels() {
  // munmap needs the length of the mapping, so m_mappedBytes holds it; 0 means the pixels came
  // from zCalloc.
  if (m_ownsPixels && m_mappedBytes > 0)
    munmap(m_pixels, static_cast<size_t>(m_mappedBytes));
  else if (m_ownsPixels)
    zFree(m_pixels);
  m_pixels = nullptr;
  m_mappedBytes = 0;
  // Reset even after borrowed pixels, or the next buffer from allocate would never be freed.
  m_ownsPixels = true;
}

ZResult ZBitmapGeneric::allocate(int64_t width, int64_t height, int64_t rowBytes,
                                 int64_t byteSize) {
  // The old buffer goes first, so both never take up memory together; in return its content is
  // lost even if the new allocation fails.
  freePixels();
  // Cleared: rows not drawn yet would otherwise show what the memory held
  // before, which may be anything this process handled. A fresh mapping
  // comes cleared.
  if (byteSize >= kOwnMappingBytes) {
    void* mapped = mmap(nullptr, static_cast<size_t>(byteSize), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_pixels = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    if (m_pixels) m_mappedBytes = byteSize;
  } else {
    m_pixels =
        byteSize > 0 ? static_cast<uint8_t*>(zCalloc(static_cast<size_t>(byteSize))) : nullptr;
  }
  // Zero bytes is a success with null pixels, so only a positive size can fail here.
  if (byteSize > 0 && m_pixels == nullptr) {
    m_width = m_height = m_rowBytes = 0;
    // Without the -1, a later setSize(0, 0) would match the zeroed fields and answer OK without
    // doing anything.
    m_byteSize = -1;
    zLog(kTag, this, 1, "cannot allocate %lld bytes", static_cast<long long>(byteSize));
    return kZResultFail;
  }
  m_width = width;
  m_height = height;
  m_rowBytes = rowBytes;
  m_byteSize = byteSize;
  return kZResultOK;
}

// A refused size also drops the old image: the bitmap ends up empty, not at its former size.
ZResult ZBitmapGeneric::refuseSize(int64_t width, int64_t height) {
  freePixels();
  m_width = m_height = m_rowBytes = 0;
  m_byteSize = -1;
  zLog(kTag, this, 1, "refused size %lldx%lld", static_cast<long long>(width),
       static_cast<long long>(height));
  return kZResultOverflow;
}

ZResult ZBitmapGeneric::setSize(int64_t width, int64_t height) {
  // Kept only when the rows still hold the format's pixels: it may have
  // changed since they were made.
  if (width == m_width && height == m_height && m_byteSize >= 0 &&
      m_rowBytes >= width * bytesPerPixel())
    return kZResultOK;
  int64_t rowBytes = 0;
  int64_t byteSize = 0;
  if (!paddedLayout(width, height, bytesPerPixel(), rowBytes, byteSize))
    return refuseSize(width, height);
  return allocate(width, height, rowBytes, byteSize);
}

ZResult ZBitmapGeneric::setSize(int64_t width, int64_t height, int64_t rowBytes) {
  // Compares with the stored row length, which may have been raised below: asking twice for 10
  // pixels of 4 bytes with rowBytes 0 finds 40 stored, so it allocates and clears again.
  if (width == m_width && height == m_height && rowBytes == m_rowBytes && m_byteSize >= 0 &&
      m_rowBytes >= width * bytesPerPixel())
    return kZResultOK;
  const int64_t bpp = bytesPerPixel();
  if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension ||
      rowBytes > kMaxByteSize || height * std::max(rowBytes, width * bpp) > kMaxByteSize)
    return refuseSize(width, height);
  // rowBytes is a minimum: for 10 pixels of 4 bytes, 0 becomes 40 and 64 stays 64. Unlike the
  // two-argument form, this one adds no spare rows, so 10 rows of 64 take 640 bytes.
  const int64_t pitch = std::max(rowBytes, width * bpp);
  return allocate(width, height, pitch, height * pitch);
}
