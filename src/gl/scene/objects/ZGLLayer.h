// A sprite whose picture is painted in software: it owns a bitmap the size
// of its frame in pixels, has a subclass paint it through a canvas whenever
// it is marked for redraw (property 21), and uploads it into its texture.
//
// Threading: requestRedraw() on any thread; painting runs in the prepare
// pass on the main thread under the render manager's lock.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class ZBitmapCanvas;

inline constexpr uint32_t kZGLKeyRedraw = 21;

class ZGLLayer : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLLayer, ZGLSprite)

 public:
  static void create(ZSmartPtr<ZGLLayer>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void applyContentScale(float scale) override;
  void applyBitmapScale(float scale) override;
  void applyFontScale(float scale) override;
  void setBoundingRect(const ZRect& rect) override;
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;

  // Paints the layer into the pixel rectangle; empty in the base.
  virtual void drawContent(const ZRect& pixels, ZBitmapCanvas* canvas);

  void requestRedraw();
  bool needsRedraw() const { return m_needsRedraw; }

 private:
  bool m_needsRedraw = false;
};
