// A drop shadow around the outside of a rectangle (a session layer's
// frame): four corner and four edge quads of the shadow frame model (6)
// whose inner edge is the sprite's rectangle, drawn with the shadow effect
// (11). The outer ring lies the margins outside, moved through the
// view-projection matrix alone, so the shadow keeps its width however the
// layer is scaled; each half of the image stretches along one edge and the
// corners keep their size.
//
// Threading: main thread (its owner sets bitmap, frame and visibility
// through the render manager). No callbacks.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class HVGLShadowSprite : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLShadowSprite, ZGLSprite)

 public:
  static constexpr int32_t kModelNumber = 6;

  static void create(ZSmartPtr<HVGLShadowSprite>& out, ZGLRenderManager* manager);
  // Puts the shadow frame model into the manager's vertex repository (the
  // session renderer does so when it is made).
  static void registerModel(ZGLRenderManager* manager);

  // Model 6 and effect 11.
  void attach(ZGLRenderManager* manager) override;
  // Also derives the margins and texture shifts from the bitmap's size.
  void applyBitmap(ZBitmap* bitmap) override;
  void render(ZGLRenderInfo* info) override;

  float marginX() const { return m_marginX; }
  float marginY() const { return m_marginY; }
  float texHalfX() const { return m_texHalfX; }
  float texHalfY() const { return m_texHalfY; }

 private:
  HVGLShadowSprite() = default;

  float m_marginX = 0.0f;
  float m_marginY = 0.0f;
  float m_texHalfX = 0.0f;
  float m_texHalfY = 0.0f;
};
