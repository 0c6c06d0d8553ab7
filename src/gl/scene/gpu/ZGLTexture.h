// The abstract GPU texture of the toolkit; the backends implement it and
// every drawable that shows an image reaches the GPU through it. A texture
// is made only by its state manager's factories, registers with the manager
// when attached and unregisters in its destructor, so that the manager can
// release, restore or recreate every live texture together. A texture keeps
// enough of its content (the backends keep the last bitmap or the empty
// size) to rebuild its GPU object without its owner noticing.
//
// Results: 0 success, kZResultFail (an unsupported format or an empty size),
// kZResultInvalidArguments (a region outside the image), kZResultNotReady
// (no GPU object yet), kZResultNotImplemented (a form the backend lacks).
//
// Threading: main thread only (the GPU context is current there). Owners
// never drop a texture elsewhere: they hand it to the render manager's
// release, which drops it on the rendering side. Unregistering is locked
// all the same.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZBitmap;

// Texture filters; both clamp to the edge.
enum : int32_t {
  kZGLTextureFilterPoint = 0,
  kZGLTextureFilterSmooth = 1,
};

class ZGLTexture : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLTexture, ZGLPlatformObject)

 public:
  ~ZGLTexture() override;

  // Keeps the manager and registers with it; a previous manager's entry is
  // removed first, so one texture has one entry.
  void setStateManager(ZGLStateManager* stateManager) override;
  // An empty image of the size in 8-bit RGBA, remembered as allocated
  // empty; hasImage becomes true.
  virtual int32_t allocate(const ZIntSize& size) = 0;
  // Keeps the bitmap and uploads its pixels with its format, row length and
  // row-flip flag through uploadPixels, locked meanwhile. Null: no image.
  virtual int32_t uploadBitmap(ZBitmap* bitmap) = 0;
  // Creates the GPU object if needed, applies the filter and uploads. Rows
  // of another length than width × bytes per pixel are repacked; flipRows
  // uploads them bottom up.
  virtual int32_t uploadPixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                               uint64_t rowBytes, bool flipRows) = 0;
  // As uploadPixels, re-specifying an existing GPU object.
  virtual int32_t replacePixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                                uint64_t rowBytes, bool flipRows) = 0;
  // Writes a sub-rectangle: kZResultNotReady without a GPU object,
  // kZResultInvalidArguments for an empty rectangle or one leaving the
  // image, kZResultFail for a format other than the texture's.
  virtual int32_t updateRegion(const void* data, const ZIntRect& rect, int32_t pixelFormat,
                               uint64_t rowBytes, bool flipRows) = 0;
  // A cube map from six faces; kZResultFail when one is missing.
  virtual int32_t uploadCubeBitmaps(ZBitmap* const bitmaps[6]) = 0;
  virtual int32_t uploadCubePixels(const void* const data[6], const ZIntSize& size,
                                   int32_t pixelFormat, uint64_t rowBytes, bool flipRows) = 0;
  // Stores the format code of the content (the bitmap codes).
  virtual void setPixelFormat(int32_t pixelFormat);
  // False in the base.
  virtual bool supportsFeature() const;
  // Stores the filter (kZGLTextureFilter*); a backend applies it to an
  // existing GPU object when it differs.
  virtual void setFilter(int32_t filter);
  // Forgets the GPU handle without deleting it (the context that made it is
  // gone) and rebuilds as restore does.
  virtual int32_t recreate() = 0;

  const ZIntSize& size() const { return m_size; }
  // An image or an allocation is present; a texture without one draws
  // nothing.
  bool hasImage() const { return m_hasImage != 0; }
  int32_t pixelFormat() const { return m_pixelFormat; }
  int32_t filter() const { return m_filter; }

 protected:
  ZGLTexture();
  void setSize(const ZIntSize& size) { m_size = size; }
  void setHasImage(bool hasImage) { m_hasImage = hasImage ? 1 : 0; }

 private:
  ZIntSize m_size;
  uint8_t m_hasImage = 0;
  int32_t m_pixelFormat = 0;
  int32_t m_filter = kZGLTextureFilterSmooth;
};
