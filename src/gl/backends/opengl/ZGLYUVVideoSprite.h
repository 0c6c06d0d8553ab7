// The video sprite of the OpenGL backend. Frames in memory become rectangle
// textures: bi-planar 4:2:0 as a GL_R8 luma and a GL_RG8 chroma texture,
// packed 4:2:2 (Cb Y0 Cr Y1) as an RGBA8 texture of half the width that the
// shader unpacks. Packed pixel buffers are read from their memory; the
// pixel-buffer stand-in has one plane, so bi-planar pixel buffers are
// dropped. The four video effects are built on first use and added to the
// manager's shader repository.
//
// Registered as "ZGLYUVVideoSprite", an implementation of "ZGLVideoSprite";
// supports ZGLOpenGLContext.
//
// Threading: as ZGLVideoSprite; uploads, draws and releases on the
// rendering thread with the context current.
#pragma once

#include <cstdint>

#include "gl/scene/ZGLUniformLocation.h"
#include "gl/scene/objects/ZGLVideoSprite.h"

class ZGLOpenGLStateManager;

class ZGLYUVVideoSprite : public ZGLVideoSprite {
  Z_DECLARE_CLASS(ZGLYUVVideoSprite, ZGLVideoSprite)

 public:
  ZGLYUVVideoSprite();
  ~ZGLYUVVideoSprite() override;

  bool supportsContext(ZGLContext* context) override;
  void applyIntegerHint(int32_t hint) override;
  void presentSample(ZMediaSample* sample) override;
  // Also resolves the sprite's own uniforms in the effect's program.
  void applyEffect(ZGLEffect* effect) override;
  void render(ZGLRenderInfo* info) override;

  // 0 nothing uploaded, 1 one packed texture, 2 two plane textures.
  int32_t mode() const { return m_mode; }

 private:
  ZGLOpenGLStateManager* openGLStateManager() const;
  void uploadBiPlanar(const uint8_t* bytes, const ZGLVideoFrameLayout& layout);
  void uploadPacked(const uint8_t* bytes, const ZGLVideoFrameLayout& layout);
  // Makes the texture on first use, else binds it; true when it is new.
  bool makeOrBind(ZGLOpenGLStateManager* stateManager, uint32_t& name);
  void enterMode(int32_t mode);
  void releaseTextures();
  void chooseEffect();

  int32_t m_mode = 0;
  uint32_t m_planeTextures[2] = {0, 0};
  uint32_t m_packedTexture = 0;
  // Sizes of what the textures hold, to re-specify only on a change.
  ZIntSize m_planeSizes[2];
  ZIntSize m_packedSize;
  ZGLVideoColorConversion m_conversion{};
  ZGLUniformLocation m_mapLocation0;
  ZGLUniformLocation m_mapLocation1;
  ZGLUniformLocation m_rectLocation;
  ZGLUniformLocation m_matrixLocation;
  ZGLUniformLocation m_offsetLocation;
  ZSmartPtr<ZMediaSample> m_pendingSample;
};
