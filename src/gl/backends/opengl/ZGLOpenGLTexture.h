// The OpenGL texture: a 2-D or cube-map texture object uploaded from pixel
// memory or bitmaps, or an empty RGBA render target. It keeps the last
// bitmap it was given so that it can upload it again after the context
// lost its objects (restore, recreate). Made by the OpenGL state manager
// through the class registry ("ZGLOpenGLTexture", interface "ZGLTexture").
//
// Pixel formats: 0 RGBA32, 2 BGRA32, 3 RGB565, 4 luminance (one byte),
// 5 luminance and alpha (two bytes); 1 (RGB555) and 6 and above are
// refused with kZResultFail. Flipped rows, and rows whose length is not a
// whole number of pixels, go through a staging copy; other uploads hand the
// caller's memory to OpenGL with a row length.
//
// Threading: rendering thread, with the OpenGL context current (see
// ZGLTexture).
#pragma once

#include <cstdint>
#include <vector>

#include "gl/backends/opengl/ZGLOpenGLObjects.h"
#include "gl/scene/gpu/ZGLTexture.h"

class ZGLOpenGLTexture : public ZGLTexture {
  Z_DECLARE_CLASS(ZGLOpenGLTexture, ZGLTexture)

 public:
  ZGLOpenGLTexture();
  ~ZGLOpenGLTexture() override;
  static ZObject* createInstance();

  // releaseGPUResources; 0.
  int32_t suspend() override;
  // Uploads the kept bitmap again; without one, a texture with content
  // becomes an empty RGBA texture of its size; otherwise 0.
  int32_t restore() override;
  void releaseGPUResources() override;
  int32_t allocate(const ZIntSize& size) override;
  int32_t uploadBitmap(ZBitmap* bitmap) override;
  int32_t uploadPixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                       uint64_t rowBytes, bool flipRows) override;
  int32_t replacePixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                        uint64_t rowBytes, bool flipRows) override;
  int32_t updateRegion(const void* data, const ZIntRect& rect, int32_t pixelFormat,
                       uint64_t rowBytes, bool flipRows) override;
  // The six faces in the order -X, +X, -Y, +Y, +Z, -Z; all of one size,
  // format and row length (kZResultInvalidArguments otherwise).
  int32_t uploadCubeBitmaps(ZBitmap* const bitmaps[6]) override;
  int32_t uploadCubePixels(const void* const data[6], const ZIntSize& size, int32_t pixelFormat,
                           uint64_t rowBytes, bool flipRows) override;
  // True.
  bool supportsFeature() const override;
  void setFilter(int32_t filter) override;
  // Replaces the texture object (the old one is deleted unless the context
  // was reported lost) and uploads the kept bitmap again, or makes the
  // render target again; otherwise only the old object goes.
  int32_t recreate() override;

  uint32_t textureName() const { return m_textureName; }
  // GL_TEXTURE_2D, or GL_TEXTURE_CUBE_MAP after a cube upload.
  uint32_t target() const { return m_target; }

 private:
  // Makes or keeps the object for target and binds it; true when new.
  bool bindObject(uint32_t target);
  // Deletes the object when it still lives, and forgets its name.
  void dropObject();
  void forgetBindings();
  void applyFilter();
  // Sets the unpack state for a width × height picture and answers the
  // memory to hand to OpenGL (the caller's, or the staging copy).
  const void* unpack(const void* data, int64_t width, int64_t height, int32_t bytesPerPixel,
                     uint64_t rowBytes, bool flipRows);
  void clearStaging();

  ZSmartPtr<ZBitmap> m_sourceBitmap;
  uint32_t m_target;
  uint32_t m_textureName = 0;
  ZGLOpenGLContextStamp m_stamp;
  std::vector<uint8_t> m_staging;
  int32_t m_appliedFilter = 0;
  bool m_renderTarget = false;
};
