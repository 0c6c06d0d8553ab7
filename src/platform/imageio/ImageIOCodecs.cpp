#include "platform/imageio/ImageIOCodecs.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"

Z_CLASS_NAME_DEF(ZImageDecoderImageIO);
Z_CLASS_NAME_DEF(ZImageEncoderImageIO);

namespace {

const char kTag[] = "ZImageDecoder";
const ZClassRegistration gDecoder(ZImageDecoderImageIO::kClassName, ZImageDecoder::kClassName,
                                  [] { return static_cast<ZObject*>(new ZImageDecoderImageIO()); });
const ZClassRegistration gEncoder(ZImageEncoderImageIO::kClassName, ZImageEncoder::kClassName,
                                  [] { return static_cast<ZObject*>(new ZImageEncoderImageIO()); });

// The format a decode leaves in the bitmap: one without a format gets
// RGBA32; -1 for a format no decode produces.
int32_t targetFormat(const ZBitmap* bitmap) {
  const int32_t format = bitmap->format();
  if (format == kZBitmapFormatNone) return kZBitmapFormatRGBA32;
  return format >= kZBitmapFormatRGBA32 && format <= kZBitmapFormatRGB565 ? format : -1;
}

// Whether a picture of the size the file claims fits the decode budget.
// Each pixel costs its RGBA working copy, its place in the bitmap and
// decoderBytes for the codec's own buffers. The sizes come from the file,
// so every product is checked.
bool withinBudget(int64_t width, int64_t height, int32_t format, int64_t decoderBytes) {
  if (width <= 0 || height <= 0 || width > ZBitmap::kMaxDimension ||
      height > ZBitmap::kMaxDimension)
    return false;
  int64_t pixels = 0, bytes = 0;
  return !__builtin_mul_overflow(width, height, &pixels) && pixels <= ZImageDecoder::kMaxPixels &&
         !__builtin_mul_overflow(pixels, 4 + zBitmapBytesPerPixel(format) + decoderBytes,
                                 &bytes) &&
         bytes <= ZImageDecoder::kMaxBytes;
}

// Bytes per pixel libjpeg keeps for the whole picture before it gives out
// the first row: 2 per component sample when the file has more than one
// scan (progressive, or one scan per component), none for a single
// interleaved scan. Read from the segments before the first scan; a file
// this walk cannot follow counts as the costly kind.
int64_t jpegStoreBytes(const uint8_t* bytes, size_t length) {
  size_t at = 2;
  int64_t components = 0;
  bool sequential = false;
  while (length >= 4 && at <= length - 4 && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    const size_t segment = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (segment < 2 || segment > length - at - 2) break;
    const uint8_t* body = bytes + at + 4;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (segment < 8) break;
      components = body[5];
      sequential = marker == 0xC0 || marker == 0xC1;
    } else if (marker == 0xDA) {
      if (segment < 3 || components == 0) break;
      return sequential && body[0] == components ? 0 : 2 * components;
    }
    at += 2 + segment;
  }
  return 2 * std::max<int64_t>(components, 4);
}

// Room for a decoded picture, left unwritten: a short file that claims a
// large picture fails when its data runs out, and must not pay for the
// pixels it never had.
std::unique_ptr<uint32_t[]> pictureRoom(int64_t width, int64_t height) {
  return std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(width * height));
}

// Sizes the bitmap and stores tightly packed RGBA rows into it.
ZResult storeRGBA(ZBitmap* bitmap, const uint32_t* rgba, int64_t width, int64_t height) {
  const int32_t format = targetFormat(bitmap);
  if (format < 0) return kZResultFail;
  bitmap->setFormat(format);
  if (bitmap->setSize(width, height) != kZResultOK || bitmap->pixels() == nullptr)
    return kZResultFail;
  bitmap->setFlipped(false);
  for (int64_t y = 0; y < height; ++y)
    zRowFromRGBA(format, rgba + y * width, bitmap->rowPointer(y), width);
  return kZResultOK;
}

struct PNGSource {
  const uint8_t* bytes;
  size_t left;
};

void readPNGSource(png_structp png, png_bytep out, size_t n) {
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  if (n > source->left) png_error(png, "data ends early");
  memcpy(out, source->bytes, n);
  source->bytes += n;
  source->left -= n;
}

void pngFailed(png_structp png, png_const_charp message) {
  zLog(kTag, nullptr, 3, "png data: %s", message);
  png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

// libpng's simplified reader puts the rows of 16-bit interlaced files in the
// wrong places when it narrows them to 8 bits; these go through the row
// reader instead, samples scaled to 8 bits and taken as sRGB like the rest.
// Plain C data only: libpng leaves by longjmp.
bool readInterlaced16(const uint8_t* bytes, size_t length, uint32_t* rgba, int64_t width,
                      int64_t height) {
  PNGSource source{bytes, length};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, readPNGSource);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
      png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    png_error(png, "unexpected row layout");
  for (int pass = 0; pass < passes; ++pass)
    for (int64_t y = 0; y < height; ++y)
      png_read_row(png, reinterpret_cast<png_bytep>(rgba + y * width), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

ZResult decodePNG(const uint8_t* bytes, size_t length, ZBitmap* bitmap) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, length)) {
    zLog(kTag, nullptr, 3, "png header: %s", image.message);
    return kZResultFail;
  }
  if (!withinBudget(image.width, image.height, targetFormat(bitmap), 0)) {
    zLog(kTag, nullptr, 3, "png size %ux%u over the decode budget", image.width, image.height);
    png_image_free(&image);
    return kZResultFail;
  }
  image.format = PNG_FORMAT_RGBA;
  // Without this libpng takes 16-bit samples for linear light and brightens
  // them on the way to 8 bits; files without a gamma are sRGB.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  std::unique_ptr<uint32_t[]> rgba = pictureRoom(image.width, image.height);
  // Header fields at fixed offsets; the header itself was checked above.
  if (length > 28 && bytes[24] == 16 && bytes[28] == 1) {
    png_image_free(&image);
    if (!readInterlaced16(bytes, length, rgba.get(), image.width, image.height))
      return kZResultFail;
    return storeRGBA(bitmap, rgba.get(), image.width, image.height);
  }
  if (!png_image_finish_read(&image, nullptr, rgba.get(), 0, nullptr)) {
    zLog(kTag, nullptr, 3, "png data: %s", image.message);
    png_image_free(&image);
    return kZResultFail;
  }
  return storeRGBA(bitmap, rgba.get(), image.width, image.height);
}

ZResult decodeJPEG(const uint8_t* bytes, size_t length, ZBitmap* bitmap) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return kZResultFail;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  ZResult result = kZResultFail;
  if (length > ULONG_MAX ||
      tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(length), &width, &height,
                          &subsampling, &colorspace) != 0) {
    zLog(kTag, nullptr, 3, "jpeg header: %s", tjGetErrorStr2(handle));
  } else if (!withinBudget(width, height, targetFormat(bitmap), jpegStoreBytes(bytes, length))) {
    zLog(kTag, nullptr, 3, "jpeg size %dx%d over the decode budget", width, height);
    result = kZResultFail;
  } else {
    std::unique_ptr<uint32_t[]> rgba = pictureRoom(width, height);
    // A truncated or damaged stream only warns in libjpeg; treat it as bad.
    if (tjDecompress2(handle, bytes, static_cast<unsigned long>(length),
                      reinterpret_cast<unsigned char*>(rgba.get()), width, width * 4, height,
                      TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
      zLog(kTag, nullptr, 3, "jpeg data: %s", tjGetErrorStr2(handle));
    } else {
      result = storeRGBA(bitmap, rgba.get(), width, height);
    }
  }
  tjDestroy(handle);
  return result;
}

// The bitmap as tightly packed RGBA words, or false when it has no pixels.
bool bitmapToRGBA(const ZBitmap* bitmap, std::vector<uint32_t>& out, int64_t& width,
                  int64_t& height) {
  const ZIntSize size = bitmap->size();
  const int32_t format = bitmap->format();
  // Our own pictures, not a file's claim: the decode budget does not apply,
  // but the RGBA copy stays bounded.
  constexpr int64_t kMaxEncodedPixels = int64_t{1} << 26;
  if (bitmap->pixels() == nullptr || size.width <= 0 || size.height <= 0 ||
      size.width > ZBitmap::kMaxDimension || size.height > ZBitmap::kMaxDimension ||
      size.width * size.height > kMaxEncodedPixels || format < kZBitmapFormatRGBA32 ||
      format > kZBitmapFormatRGB565)
    return false;
  width = size.width;
  height = size.height;
  out.resize(static_cast<size_t>(width * height));
  for (int64_t y = 0; y < height; ++y) {
    const int64_t srcRow = bitmap->isFlipped() ? height - 1 - y : y;
    zRowToRGBA(format, bitmap->rowPointer(srcRow), out.data() + y * width, width);
  }
  return true;
}

}  // namespace

ZResult ZImageDecoderImageIO::decode(const ZData* data, ZBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr || targetFormat(bitmap) < 0) return kZResultFail;
  const uint8_t* bytes = data->bytes();
  const size_t length = static_cast<size_t>(data->length());
  static const uint8_t kPNGMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length >= 8 && memcmp(bytes, kPNGMagic, 8) == 0) return decodePNG(bytes, length, bitmap);
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return decodeJPEG(bytes, length, bitmap);
  return kZResultFail;
}

bool ZImageEncoderImageIO::supportsFormat(int32_t format) const {
  return format == kZImageFileFormatPNG || format == kZImageFileFormatJPEG;
}

void ZImageEncoderImageIO::setQuality(float quality) {
  if (quality == quality) m_quality = std::clamp(quality, 0.0f, 1.0f);
}

ZResult ZImageEncoderImageIO::encode(const ZBitmap* bitmap, ZMutableData* data) {
  if (bitmap == nullptr || data == nullptr) return kZResultFail;
  std::vector<uint32_t> rgba;
  int64_t width = 0, height = 0;
  if (!bitmapToRGBA(bitmap, rgba, width, height)) return kZResultFail;
  if (m_format == kZImageFileFormatJPEG) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return kZResultFail;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const int rc = tjCompress2(handle, reinterpret_cast<const unsigned char*>(rgba.data()),
                               static_cast<int>(width), static_cast<int>(width * 4),
                               static_cast<int>(height), TJPF_RGBA, &jpeg, &jpegSize, TJSAMP_444,
                               std::max(1, static_cast<int>(std::lround(m_quality * 100))), 0);
    if (rc == 0) data->appendBytes(jpeg, jpegSize);
    tjFree(jpeg);
    tjDestroy(handle);
    return rc == 0 ? kZResultOK : kZResultFail;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Compressed once, into room for libpng's worst case: asking for the size
  // first compresses the whole picture twice. The room is left unwritten,
  // so only the pages the file fills are touched.
  png_alloc_size_t room = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::unique_ptr<uint8_t[]> png = std::make_unique_for_overwrite<uint8_t[]>(room);
  png_alloc_size_t size = room;
  if (!png_image_write_to_memory(&image, png.get(), &size, 0, rgba.data(), 0, nullptr)) {
    // Reports the size it needed when the room was short; the bound says it
    // never is, but a second pass beats a failure.
    if (size <= room) {
      zLog(kTag, nullptr, 3, "png encoding: %s", image.message);
      return kZResultFail;
    }
    room = size;
    png = std::make_unique_for_overwrite<uint8_t[]>(room);
    if (!png_image_write_to_memory(&image, png.get(), &size, 0, rgba.data(), 0, nullptr)) {
      zLog(kTag, nullptr, 3, "png encoding: %s", image.message);
      return kZResultFail;
    }
  }
  data->appendBytes(png.get(), size);
  return kZResultOK;
}
