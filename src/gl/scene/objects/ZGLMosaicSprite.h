// A sprite that repeats its texture at the texture's own pixel size over its
// frame instead of stretching it: a mesh of tiles from the frame's
// bottom-left, the top-left of the picture at each tile's top-left, the
// partial tiles of the bottom row and the right column cut from the
// picture. The mesh is made anew at the next prepare after a bitmap or
// frame change. Property 12 (the model) is ignored: the mesh is its own.
//
// Threading: as ZGLSprite: setters and getters on any thread through the
// render manager; the mesh is built in prepare and drawn on the main thread
// under the manager's lock.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class ZGLMosaicSprite : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLMosaicSprite, ZGLSprite)

 public:
  ZGLMosaicSprite();
  ~ZGLMosaicSprite() override;

  static void create(ZSmartPtr<ZGLMosaicSprite>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  // The render manager and the premultiplied texturing effect; no model.
  void attach(ZGLRenderManager* manager) override;
  // The sprite's prepare, then the mesh when due.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void applyBitmap(ZBitmap* bitmap) override;
  void setBoundingRect(const ZRect& rect) override;

  // Whether the mesh is made anew at the next prepare (main thread).
  bool needsMeshNow() const { return m_needsMesh; }

 private:
  void buildMesh();

  bool m_needsMesh = false;
};
