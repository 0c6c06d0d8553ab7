/*
 * Turns pixel memory or bitmaps into OpenGL texture objects and builds them again after they were
 * dropped. An upload looks up the format code, checks the memory, has bindObject make or keep the
 * object, sets filter and swizzle, lets unpack prepare the rows and passes them to glTexImage2D.
 * That order counts, because the OpenGL calls act on whatever texture is bound. m_textureName is 0
 * while no object exists, and m_stamp is asked whether the object still lives before its name is
 * deleted. The kept bitmap, size and render-target flag outlive the object and feed restore and
 * recreate.
 */
#include "gl/backends/opengl/ZGLOpenGLTexture.h"

#include "gl/backends/opengl/ZGLOpenGLStateManager.h"

#include <epoxy/gl.h>

#include <cstring>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "gl/scene/imaging/ZBitmap.h"

Z_CLASS_NAME_DEF(ZGLOpenGLTexture);

namespace {

const ZClassRegistration gRegistration(ZGLOpenGLTexture::kClassName, ZGLTexture::kClassName,
                                       &ZGLOpenGLTexture::createInstance);

// One row of the upload table: how OpenGL stores the texels, how the caller's bytes are laid out,
// and how many bytes a pixel takes. A bytesPerPixel of 0 marks a refused format.
struct PixelFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
  int32_t bytesPerPixel;
  // One or two channels read as luminance (and alpha) through a swizzle:
  // core profiles have no luminance formats.
  bool luminance;
};

// Null for a refused format.
const PixelFormat* pixelFormat(int32_t code) {
  // BGRA asks for the unsized GL_RGBA: the driver then stores texels close
  // to what arrives, eight bits a channel in BGRA order, and copies each
  // upload's rows. Asked for RGBA8, Mesa stores RGBA and reorders every
  // pixel of every upload, many times slower.
  static const PixelFormat kFormats[] = {
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false},
      {0, 0, 0, 0, false},  // RGB555: no OpenGL upload format
      {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, 4, false},
      {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false},
      {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, true},
      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, true},
  };
  // The code is the index into the table, so the rows must stay in the order of the format codes.
  // Code 6 is past the end and code 1 hits the zero row; both give null.
  if (code < 0 || code >= static_cast<int32_t>(std::size(kFormats))) return nullptr;
  return kFormats[code].bytesPerPixel ? &kFormats[code] : nullptr;
}

// epoxy gives versions as ten times the major plus the minor number, so 33 means 3.3. An older
// desktop context still passes when it lists the extension.
bool hasSwizzle() {
  if (!epoxy_is_desktop_gl()) return epoxy_gl_version() >= 30;
  return epoxy_gl_version() >= 33 || epoxy_has_gl_extension("GL_ARB_texture_swizzle");
}

// Luminance formats spread their red channel over red, green and blue (and
// take alpha from green, or 1); the others read as stored.
void applySwizzle(GLenum target, const PixelFormat& format) {
  if (!hasSwizzle()) return;
  // The identity is set explicitly for plain formats too: a texture object may be uploaded again
  // in another format, and a former luminance swizzle would otherwise stay on it.
  GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  GLint luminance[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
  GLint luminanceAlpha[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
  const GLint* swizzle = identity;
  if (format.luminance) swizzle = format.bytesPerPixel == 1 ? luminance : luminanceAlpha;
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

// Above any texture size a GPU offers; keeps the byte counts far from
// overflowing.
constexpr int64_t kMaxDimension = 1 << 16;

// The checks every upload of caller memory makes before OpenGL reads it.
bool readableRows(const void* data, int64_t width, int64_t height, int32_t bytesPerPixel,
                  uint64_t rowBytes) {
  // Width and height are known to be positive and at most 65536 before they are multiplied, so the
  // casts and products cannot wrap. A row of 3 RGBA pixels needs rowBytes of at least 12; longer
  // rows are accepted as padding.
  if (!data || width <= 0 || height <= 0) return false;
  if (width > kMaxDimension || height > kMaxDimension) return false;
  return rowBytes >= static_cast<uint64_t>(width) * static_cast<uint64_t>(bytesPerPixel);
}

}  // namespace

ZGLOpenGLTexture::ZGLOpenGLTexture() : m_target(GL_TEXTURE_2D) {}

// The base class still exists while this runs, so dropObject can still reach the state manager and
// the stamp.
ZGLOpenGLTexture::~ZGLOpenGLTexture() { dropObject(); }

ZObject* ZGLOpenGLTexture::createInstance() { return new ZGLOpenGLTexture; }

int32_t ZGLOpenGLTexture::suspend() {
  // Only the OpenGL object goes. Bitmap, size and content flag stay, and restore depends on them.
  releaseGPUResources();
  return 0;
}

int32_t ZGLOpenGLTexture::restore() {
  // The temporary smart pointer holds the bitmap during the call, since uploadBitmap assigns
  // m_sourceBitmap while it works with the raw pointer.
  if (m_sourceBitmap) return uploadBitmap(ZSmartPtr<ZBitmap>(m_sourceBitmap));
  if (hasImage()) return allocate(size());
  return 0;
}

void ZGLOpenGLTexture::releaseGPUResources() { dropObject(); }

void ZGLOpenGLTexture::dropObject() {
  forgetBindings();
  // After a context loss the same number may name somebody else's texture in the new context, so
  // the name is deleted only while the stamp says the object lives. It is forgotten either way.
  if (m_textureName != 0 && m_stamp.objectsAlive(this)) glDeleteTextures(1, &m_textureName);
  m_textureName = 0;
}

bool ZGLOpenGLTexture::bindObject(uint32_t target) {
  // A texture object keeps the target it was first bound to.
  if (m_textureName != 0 && m_target != target) dropObject();
  m_target = target;
  bool made = false;
  if (m_textureName == 0) {
    glGenTextures(1, &m_textureName);
    // The stamp is taken with the fresh name, so that dropObject can later tell whether that name
    // is still ours to delete.
    m_stamp.stamp(this);
    made = true;
  }
  forgetBindings();
  glBindTexture(m_target, m_textureName);
  // True tells the caller to run applyFilter: filter and wrap modes belong to the texture object,
  // and a new one starts with OpenGL's defaults.
  return made;
}

void ZGLOpenGLTexture::forgetBindings() {
  // This binds or deletes behind the state manager's back.
  if (auto* manager = zCast<ZGLOpenGLStateManager>(stateManager())) manager->forgetTextureBindings();
}

// Works on the texture bound to m_target, so bindObject or glBindTexture must come first. The
// modes used need no mipmaps, as uploads fill level 0 only. The filter is noted in m_appliedFilter
// so that callers can skip a repeated call.
void ZGLOpenGLTexture::applyFilter() {
  int32_t filter = this->filter();
  if (filter == kZGLTextureFilterPoint || filter == kZGLTextureFilterSmooth) {
    GLint mode = filter == kZGLTextureFilterPoint ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, mode);
    glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, mode);
  }
  glTexParameteri(m_target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(m_target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m_appliedFilter = filter;
}

const void* ZGLOpenGLTexture::unpack(const void* data, int64_t width, int64_t height,
                                     int32_t bytesPerPixel, uint64_t rowBytes, bool flipRows) {
  // With the alignment equal to the pixel size (1, 2 or 4), OpenGL adds no padding of its own to a
  // row of whole pixels, so the row length alone sets the distance between rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, bytesPerPixel);
  // OpenGL counts row length in pixels. Two-byte pixels in 10-byte rows give a length of 5 and
  // need no copy; 9-byte rows cannot be expressed that way and are staged.
  if (!flipRows && rowBytes % static_cast<uint64_t>(bytesPerPixel) == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowBytes / bytesPerPixel));
    return data;
  }
  // Two-byte rows are padded to an even pixel count, so that every staging
  // row starts four-byte aligned.
  int64_t pad = bytesPerPixel == 2 ? width % 2 : 0;
  // For two-byte pixels at width 3, pad is 1 and a staging row takes 8 bytes, of which 6 are
  // copied from the source.
  size_t stagingRow = static_cast<size_t>((width + pad) * bytesPerPixel);
  size_t needed = stagingRow * static_cast<size_t>(height);
  // The buffer only grows here, so repeated uploads of one size reuse it. The returned pointer
  // holds until the next unpack or clearStaging.
  if (m_staging.size() < needed) m_staging.resize(needed);
  const auto* source = static_cast<const uint8_t*>(data);
  size_t rowLength = static_cast<size_t>(width * bytesPerPixel);
  for (int64_t i = 0; i < height; ++i) {
    // With height 2 and flipping, staging row 0 takes source row 1 and staging row 1 takes source
    // row 0.
    int64_t from = flipRows ? height - 1 - i : i;
    std::memcpy(m_staging.data() + static_cast<size_t>(i) * stagingRow,
                source + static_cast<uint64_t>(from) * rowBytes, rowLength);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width + pad));
  return m_staging.data();
}

void ZGLOpenGLTexture::clearStaging() {
  m_staging.clear();
  m_staging.shrink_to_fit();
}

int32_t ZGLOpenGLTexture::allocate(const ZIntSize& size) {
  if (size.width < 0 || size.height < 0 || size.width > kMaxDimension ||
      size.height > kMaxDimension)
    return kZResultInvalidArguments;
  setSize(size);
  setHasImage(true);
  m_renderTarget = true;
  setPixelFormat(kZBitmapFormatRGBA32);
  // bindObject stands first in the condition because it must always run: applyFilter and the calls
  // below need the texture bound.
  if (bindObject(GL_TEXTURE_2D) || filter() != m_appliedFilter) applyFilter();
  applySwizzle(m_target, *::pixelFormat(kZBitmapFormatRGBA32));
  // The null pointer asks for storage without any upload, so the texels are undefined until
  // something draws into them.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(size.width),
               static_cast<GLsizei>(size.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  return 0;
}

int32_t ZGLOpenGLTexture::uploadBitmap(ZBitmap* bitmap) {
  // The bitmap is kept even if the upload below fails, so a later restore or recreate tries it
  // again.
  m_sourceBitmap = bitmap;
  if (!bitmap) {
    setHasImage(false);
    return 0;
  }
  bitmap->lock();
  ZIntSize size = bitmap->size();
  // A negative row length becomes 0, which readableRows then refuses, instead of wrapping to a
  // huge unsigned value.
  uint64_t rowBytes = bitmap->rowBytes() > 0 ? static_cast<uint64_t>(bitmap->rowBytes()) : 0;
  int32_t result = uploadPixels(bitmap->pixels(), size, bitmap->pixelFormat(), rowBytes,
                                bitmap->isFlipped());
  bitmap->unlock();
  return result;
}

int32_t ZGLOpenGLTexture::uploadPixels(const void* data, const ZIntSize& size,
                                       int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  const PixelFormat* format = ::pixelFormat(pixelFormat);
  // Every refusal comes before bindObject, so a failed call leaves an existing texture and its
  // recorded size and format as they were.
  if (!format || size.width == 0 || size.height == 0) return kZResultFail;
  if (!readableRows(data, size.width, size.height, format->bytesPerPixel, rowBytes))
    return kZResultInvalidArguments;
  if (bindObject(GL_TEXTURE_2D) || filter() != m_appliedFilter) applyFilter();
  setPixelFormat(pixelFormat);
  applySwizzle(m_target, *format);
  const void* pixels =
      unpack(data, size.width, size.height, format->bytesPerPixel, rowBytes, flipRows);
  glTexImage2D(GL_TEXTURE_2D, 0, format->internalFormat, static_cast<GLsizei>(size.width),
               static_cast<GLsizei>(size.height), 0, format->format, format->type, pixels);
  // The staging memory is given back after a one-off upload; replacePixels and updateRegion keep
  // theirs for the next call.
  clearStaging();
  setSize(size);
  setHasImage(true);
  return 0;
}

int32_t ZGLOpenGLTexture::replacePixels(const void* data, const ZIntSize& size,
                                        int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  // Without a 2-D object there is nothing to replace, so the full upload makes one. Otherwise the
  // object and its name stay and only the storage is specified anew.
  if (m_textureName == 0 || m_target != GL_TEXTURE_2D)
    return uploadPixels(data, size, pixelFormat, rowBytes, flipRows);
  const PixelFormat* format = ::pixelFormat(pixelFormat);
  if (!format || size.width == 0 || size.height == 0) return kZResultFail;
  if (!readableRows(data, size.width, size.height, format->bytesPerPixel, rowBytes))
    return kZResultInvalidArguments;
  glBindTexture(GL_TEXTURE_2D, m_textureName);
  setPixelFormat(pixelFormat);
  applySwizzle(m_target, *format);
  const void* pixels =
      unpack(data, size.width, size.height, format->bytesPerPixel, rowBytes, flipRows);
  glTexImage2D(GL_TEXTURE_2D, 0, format->internalFormat, static_cast<GLsizei>(size.width),
               static_cast<GLsizei>(size.height), 0, format->format, format->type, pixels);
  setSize(size);
  return 0;
}

int32_t ZGLOpenGLTexture::updateRegion(const void* data, const ZIntRect& rect,
                                       int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  if (m_textureName == 0 || m_target != GL_TEXTURE_2D) return kZResultNotReady;
  int64_t x = rect.origin.x;
  int64_t y = rect.origin.y;
  int64_t width = rect.size.width;
  int64_t height = rect.size.height;
  // The width is subtracted from the size rather than added to x, so a huge x cannot overflow the
  // sum. In a texture 4 wide, a region 2 wide may start at x 2 but not at 3.
  if (x < 0 || width <= 0 || x > size().width - width) return kZResultInvalidArguments;
  if (y < 0 || height <= 0 || y > size().height - height) return kZResultInvalidArguments;
  // A partial update cannot change how the whole texture is stored and swizzled, so its format
  // must match the last upload's.
  if (pixelFormat != this->pixelFormat()) return kZResultFail;
  const PixelFormat* format = ::pixelFormat(pixelFormat);
  if (!format) return kZResultFail;
  if (!readableRows(data, width, height, format->bytesPerPixel, rowBytes))
    return kZResultInvalidArguments;
  glBindTexture(GL_TEXTURE_2D, m_textureName);
  const void* pixels = unpack(data, width, height, format->bytesPerPixel, rowBytes, flipRows);
  glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                  static_cast<GLsizei>(width), static_cast<GLsizei>(height), format->format,
                  format->type, pixels);
  return 0;
}

int32_t ZGLOpenGLTexture::uploadCubeBitmaps(ZBitmap* const bitmaps[6]) {
  // Null faces and unequal measures are both refused before the first lock, so these early returns
  // have nothing to unlock.
  for (int i = 0; i < 6; ++i) {
    if (!bitmaps[i]) {
      setHasImage(false);
      return kZResultFail;
    }
  }
  // The faces are read with the first one's measures.
  for (int i = 1; i < 6; ++i) {
    if (bitmaps[i]->size().width != bitmaps[0]->size().width ||
        bitmaps[i]->size().height != bitmaps[0]->size().height ||
        bitmaps[i]->pixelFormat() != bitmaps[0]->pixelFormat() ||
        bitmaps[i]->rowBytes() != bitmaps[0]->rowBytes())
      return kZResultInvalidArguments;
  }
  const void* faces[6];
  for (int i = 0; i < 6; ++i) {
    // The pixel pointers are fetched under the lock, and all six locks are held until the upload
    // has read them.
    bitmaps[i]->lock();
    faces[i] = bitmaps[i]->pixels();
  }
  uint64_t rowBytes =
      bitmaps[0]->rowBytes() > 0 ? static_cast<uint64_t>(bitmaps[0]->rowBytes()) : 0;
  int32_t result = uploadCubePixels(faces, bitmaps[0]->size(), bitmaps[0]->pixelFormat(),
                                    rowBytes, bitmaps[0]->isFlipped());
  for (int i = 0; i < 6; ++i) bitmaps[i]->unlock();
  return result;
}

int32_t ZGLOpenGLTexture::uploadCubePixels(const void* const data[6], const ZIntSize& size,
                                           int32_t pixelFormat, uint64_t rowBytes,
                                           bool flipRows) {
  // Entry i is where data[i] goes. OpenGL numbers its faces positive before negative on each axis,
  // so the target cannot be found by adding i to the first face.
  static const GLenum kFaces[6] = {
      GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
      GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
      GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
  };
  const PixelFormat* format = ::pixelFormat(pixelFormat);
  if (!format) return kZResultFail;
  // All six faces are checked before anything is uploaded, so a bad last face cannot leave the
  // cube half replaced.
  for (int i = 0; i < 6; ++i) {
    if (!readableRows(data[i], size.width, size.height, format->bytesPerPixel, rowBytes))
      return kZResultInvalidArguments;
  }
  if (bindObject(GL_TEXTURE_CUBE_MAP) || filter() != m_appliedFilter) applyFilter();
  setPixelFormat(pixelFormat);
  applySwizzle(m_target, *format);
  for (int i = 0; i < 6; ++i) {
    const void* pixels =
        unpack(data[i], size.width, size.height, format->bytesPerPixel, rowBytes, flipRows);
    glTexImage2D(kFaces[i], 0, format->internalFormat, static_cast<GLsizei>(size.width),
                 static_cast<GLsizei>(size.height), 0, format->format, format->type, pixels);
  }
  clearStaging();
  setSize(size);
  setHasImage(true);
  return 0;
}

bool ZGLOpenGLTexture::supportsFeature() const { return true; }

void ZGLOpenGLTexture::setFilter(int32_t filter) {
  ZGLTexture::setFilter(filter);
  // Without content the filter is merely stored by the base class; the next upload finds it
  // different from m_appliedFilter, or makes a new object, and applies it then.
  if (!hasImage() || m_textureName == 0 || filter == m_appliedFilter) return;
  glBindTexture(m_target, m_textureName);
  applyFilter();
}

int32_t ZGLOpenGLTexture::recreate() {
  // Dropping first makes the upload or allocation below generate a new object instead of reusing
  // the old name.
  dropObject();
  if (m_sourceBitmap) return uploadBitmap(ZSmartPtr<ZBitmap>(m_sourceBitmap));
  if (m_renderTarget) return allocate(size());
  return 0;
}
