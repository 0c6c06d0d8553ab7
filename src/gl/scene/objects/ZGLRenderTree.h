// The root of one drawable tree. Each frame the render manager runs two
// passes over each displayed tree: the prepare pass computes matrices,
// decides which nodes are drawn and whether another frame is needed; the
// render pass draws them, straight into the current target or into a
// texture of the tree's own that it then draws as a sprite into its parent.
// Properties 21 to 28: projection, background, clip to bounds, own target,
// render scale, events, clear mask, capture.
//
// Threading: setters and getters on any thread through the render manager;
// both passes on the main thread.
#pragma once

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZColor;
class ZGLColorPickingCache;
class ZGLFrameBuffer;
class ZGLHiLevelEvent;

enum ZGLRenderTreeKey : uint32_t {
  kZGLKeyProjection = 21,
  kZGLKeyBackground = 22,
  kZGLKeyClipToBounds = 23,
  kZGLKeyOwnTarget = 24,
  kZGLKeyRenderScale = 25,
  kZGLKeyAcceptsEvents = 26,
  kZGLKeyClearMask = 27,
  kZGLKeyCapture = 28,
};

class ZGLRenderTree : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLRenderTree, ZGLSprite)

 public:
  ZGLRenderTree();
  ~ZGLRenderTree() override;

  static void create(ZSmartPtr<ZGLRenderTree>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Keeps the manager and copies only the content scale.
  void setRenderManager(ZGLRenderManager* manager) override;
  // Only setRenderManager: a tree picks its quad and effect when it first
  // needs its own target (model 3 on OpenGL, whose targets are not flipped).
  void attach(ZGLRenderManager* manager) override;
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void setBoundingRect(const ZRect& rect) override;

  virtual void prepareTarget();
  virtual void prepareTree(ZGLPrepareInfo* info);
  virtual void renderChildren(ZGLRenderInfo* info);
  virtual void renderObject(ZGLSceneObject* node, ZGLRenderInfo* info);
  virtual bool usesOwnTarget(bool picking) const;
  virtual ZRect pixelBounds() const;
  virtual bool acceptsEventsValue() const;
  virtual bool acceptsEventsNow() const { return m_acceptsTreeEvents; }

  // Colour picking: draws the tree in picking mode, reads the pixel under
  // the event and hands the event to the object it names (or to the tree).
  // True when an object was found.
  bool pickAt(ZGLHiLevelEvent* event);
  // Told (tree, picture) after a capture (property 28); takes over a
  // callback that nothing else holds.
  using CaptureObserver = ZSelectorBase<ZGLRenderTree*, ZGLColorPickingCache*>;
  void addCaptureObserver(CaptureObserver* observer);
  void requestCapture();

  // The frame entry points the render manager calls.
  virtual bool prepareFrame(float frameTime);
  virtual void renderFrame();

  void setProjectionMatrix(const ZGLMatrix4& matrix);
  void setPerspectiveProjection(float fieldOfView, float aspect, float front, float back);
  void setFrustumProjection(float left, float right, float bottom, float top, float front,
                            float back);
  void setOrthographicProjection(float left, float right, float bottom, float top, float front,
                                 float back);
  void setProjectionRect(const ZRect& rect);
  ZGLMatrix4 projectionValue() const;
  void backgroundColor(ZSmartPtr<ZColor>& out) const;
  void setBackgroundColor(ZColor* color);
  bool clipToBoundsValue() const;
  void setClipToBounds(bool clip);
  bool ownTargetValue() const;
  void setOwnTarget(bool own);
  float renderScaleValue() const;
  void setRenderScale(float scale);
  void applyRenderScale(float scale);
  void setAcceptsEventsValue(bool accepts);
  int32_t clearMaskValue() const;
  void setClearMask(int32_t mask);
  void setDepthBuffer(bool on);
  void setStencilBuffer(bool on);

  const ZGLMatrix4& drawingProjection() const { return m_drawingProjection; }
  const ZGLMatrix4& cullingProjection() const { return m_cullingProjection; }
  ZGLFrameBuffer* frameBuffer() const { return m_frameBuffer.get(); }
  bool targetDirty() const { return m_targetDirty; }
  float renderScaleNow() const { return m_renderScale; }
  const float* background() const { return m_background; }
  int32_t clearMask() const { return m_clearMask; }

  bool m_frustumCulling = false;
  bool m_projectionFollowsBounds = true;
  bool m_depthWrite = false;

 private:
  void runPickingPass();
  void capture();
  ZRect viewportRect(bool picking) const;
  void fillRenderInfo(ZGLRenderInfo* info, bool picking) const;
  void fillPrepareInfo(ZGLPrepareInfo* info, bool picking) const;
  void prepareChild(ZGLSceneObject* node, ZGLPrepareInfo* info);
  bool outsideFrustum(ZGLSceneObject* node) const;
  void computeFrustumPlanes();
  void setBool(bool value, uint32_t key);
  bool boolValue(uint32_t key) const;

  ZGLMatrix4 m_drawingProjection;
  ZGLMatrix4 m_cullingProjection;
  ZSmartPtr<ZGLFrameBuffer> m_frameBuffer;
  float m_background[4] = {0.2f, 0.3f, 0.5f, 1.0f};
  int32_t m_clearMask = 3;
  bool m_depthBuffer = false;
  bool m_stencilBuffer = false;
  bool m_acceptsTreeEvents = false;
  float m_frustumPlanes[6][4] = {};
  bool m_targetDirty = true;
  bool m_clipToBounds = false;
  bool m_ownTarget = false;
  float m_renderScale = 1.0f;
  ZSelectorList<ZGLRenderTree*, ZGLColorPickingCache*> m_captureObservers;
};
