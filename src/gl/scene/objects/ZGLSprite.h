// The two-dimensional drawable: a textured unit quad scaled to its frame
// (property 16), drawn with an alpha (17), placed by its ancestors and hit
// tested through the world matrix and offset the prepare pass publishes
// (18, 19) and an optional alpha mask (20). Layers, render trees and the
// widgets derive from it.
//
// Threading: setters and getters on any thread through the render manager;
// hitTestPoint() and the conversions read only what the prepare pass
// published and may run beside it; prepare, render and the Now forms run on
// the main thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLShadedObject.h"

class ZGLVertexBuffer;

enum ZGLSpriteKey : uint32_t {
  kZGLKeyFrame = 16,
  kZGLKeyAlpha = 17,
  kZGLKeyWorldTransform = 18,
  kZGLKeyOffset = 19,
  kZGLKeyHitMask = 20,
};

class ZGLSprite : public ZGLTexturedObject {
  Z_DECLARE_CLASS(ZGLSprite, ZGLTexturedObject)

 public:
  ZGLSprite();
  ~ZGLSprite() override;

  // A plain sprite attached to the manager.
  static void create(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Also chooses the unit quad (model 2) and the premultiplied texturing
  // effect (3).
  void attach(ZGLRenderManager* manager) override;
  ZGLLayoutBounds computeLayoutBounds() override;
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  ZGLBBox localBoundingBox() const override;
  ZGLBBox worldBoundingBox() const override;
  void applyBitmap(ZBitmap* bitmap) override;
  // The touch's or the event's location through hitTestPoint(); a
  // high-level event for every candidate hits at once.
  bool hitTestTouch(ZGLTouch* touch) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  bool hitTestHiLevel(ZGLHiLevelEvent* event) override;

  // Window coordinates, through the published values (event side).
  virtual bool hitTestPoint(const ZPoint& point);
  // The same from the members (rendering side).
  virtual bool hitTestPointNow(const ZPoint& point);
  virtual void setFrame(const ZRect& rect);
  virtual void setBoundingRect(const ZRect& rect);
  virtual void applyAlpha(float alpha);
  virtual void bitmapPixelSize(int32_t& width, int32_t& height) const;

  ZRect frame() const;
  float alpha() const;
  void setAlpha(float alpha);
  void animateAlpha(float to, float duration, float delay);
  void animateAlphaFromTo(float from, float to, float duration, float delay);
  void setAlphaRecursive(float alpha);
  void animateAlphaRecursive(float to, float duration, float delay);
  void hitMaskValue(ZSmartPtr<ZBitmap>& out) const;
  void setHitMask(ZBitmap* mask);
  ZPoint localPointToWindow(const ZPoint& point) const;
  ZPoint windowPointToLocal(const ZPoint& point) const;
  ZPoint windowPointToPixel(const ZPoint& point) const;
  ZRect frameInWindow() const;
  ZRect frameInWindowNow() const;

  float alphaNow() const { return m_alpha; }
  ZRect frameNow() const;
  const ZPoint& accumulatedOffset() const { return m_accumulatedOffset; }
  const ZPoint& viewOrigin() const { return m_viewOrigin; }

 protected:
  // Where render places the model: the unit quad scaled to the frame at
  // its corner and offsets. A sprite whose model is already in points
  // overrides it.
  virtual ZGLMatrix4 modelMatrix() const;

  // The textured draw every sprite kind shares: the effect's program with
  // the transform, the alpha, one pixel's size on a quad of width x height
  // points and the texture (none when null), then the buffer's triangles.
  void drawTextured(ZGLEffect* fx, const ZGLMatrix4& mvp, float alpha, double width,
                    double height, ZGLTexture* texture, ZGLVertexBuffer* buffer) const;
  // The tail of any draw, the program in use with its values set: binds
  // the buffer and draws its triangles in the program's draw bracket.
  static void drawTriangles(ZGLEffect* fx, ZGLVertexBuffer* buffer);

 private:
  bool hitTest(const ZPoint& point, float alpha, bool animating, const ZRect& frame,
               const ZGLMatrix4& world, const ZPoint& offset);
  ZGLMatrix4 publishedWorldMatrix() const;
  void publishedPlacement(ZGLMatrix4& world, ZPoint& offset) const;
  ZPoint publishedOffset() const;

  float m_alpha = 1.0f;
  ZGLMatrix4 m_publishedWorldMatrix;
  ZPoint m_accumulatedOffset;
  ZPoint m_publishedOffset;
  ZPoint m_viewOrigin;
  ZSmartPtr<ZBitmap> m_hitMask;
};
