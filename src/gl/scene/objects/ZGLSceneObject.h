// The node of the retained scene: owns its children (property 1), knows its
// parent, and carries a local transform, a bounding box, visibility flags,
// three scale factors and layout state. Drawables, trees and widgets derive
// from it and reach the prepare, render, layout and event hooks through it.
//
// Properties: 1 children (a difference to the current list), 2 children
// replaced wholesale, 3 layout-visible, 4 visible, 5 local transform, 6-8
// content, bitmap and font scale, 9 bounding box.
//
// Threading: the non-virtual setters and getters may be called on any
// thread; they go through the render manager. Members are written only by
// applyProperty(), the prepare pass and the layout step, on the main thread
// under the manager's lock; the hooks (layout, prepare, render, hit tests,
// handlers) run on the main thread.
#pragma once

#include <cstdint>

#include "gl/scene/math/ZGLBBox.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "gl/scene/objects/ZGLLayouter.h"
#include "gl/scene/objects/ZGLObject.h"

class ZArray;
class ZMutableArray;
class ZGLEvent;
class ZGLGestureRecognizer;
class ZGLHiLevelEvent;
class ZGLMouseEvent;
class ZGLPrepareInfo;
class ZGLRenderInfo;
class ZGLMultiTouchEvent;
class ZGLTabletEvent;
class ZGLTouch;

enum ZGLSceneObjectKey : uint32_t {
  kZGLKeyChildren = 1,
  kZGLKeyChildrenReplaced = 2,
  kZGLKeyLayoutVisible = 3,
  kZGLKeyVisible = 4,
  kZGLKeyTransform = 5,
  kZGLKeyContentScale = 6,
  kZGLKeyBitmapScale = 7,
  kZGLKeyFontScale = 8,
  kZGLKeyBoundingBox = 9,
};

// A size in three dimensions; a zero component means none.
struct ZGLSize3 {
  double width = 0, height = 0, depth = 0;
};

class ZGLSceneObject : public ZGLObject {
  Z_DECLARE_CLASS(ZGLSceneObject, ZGLObject)

 public:
  ZGLSceneObject();
  ~ZGLSceneObject() override;

  static void create(ZSmartPtr<ZGLSceneObject>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Also copies the manager's three scale factors.
  void setRenderManager(ZGLRenderManager* manager) override;

  virtual void setParent(ZGLSceneObject* parent);
  virtual ZGLLayoutBounds computeLayoutBounds();
  virtual void layout();
  // worldMatrix = info's accumulated matrix × localTransform.
  virtual ZGLMatrix4 prepare(ZGLPrepareInfo* info);
  virtual void render(ZGLRenderInfo* info);
  virtual ZGLBBox localBoundingBox() const;
  virtual ZGLBBox worldBoundingBox() const;
  virtual void addChildNow(ZGLSceneObject* child);
  virtual ZGLSceneObject* childAt(uint64_t index) const;
  virtual bool isVisible() const;
  virtual void setVisible(bool visible);
  virtual void applyVisible(bool visible);
  virtual void applyLayoutVisible(bool visible);
  virtual void setAcceptsEvents(bool accepts);
  virtual void setContentScale(float scale);
  virtual void applyContentScale(float scale);
  virtual void setBitmapScale(float scale);
  virtual void applyBitmapScale(float scale);
  virtual void setFontScale(float scale);
  virtual void applyFontScale(float scale);
  virtual bool hitTestTouch(ZGLTouch* touch);
  virtual bool hitTestMouse(ZGLMouseEvent* event);
  virtual bool hitTestTablet(ZGLTabletEvent* event);
  virtual bool hitTestHiLevel(ZGLHiLevelEvent* event);
  // Not consumed: passed to the parent, or marked unhandled at the top.
  virtual void handleTouch(ZGLMultiTouchEvent* event);
  virtual void handleMouse(ZGLMouseEvent* event);
  virtual void handleTablet(ZGLTabletEvent* event);
  virtual void handleHiLevel(ZGLHiLevelEvent* event);
  virtual void layoutWillStart();
  virtual void trackingObjectChanged(ZGLSceneObject* newTrackingObject);
  virtual void layoutContent();
  virtual ZGLSize3 contentOffset() const;
  virtual float depthKey(const ZGLMatrix4& eye) const;
  // What a row layouter keeps free at the node's right end when its
  // children do not fit; a zero record in the base.
  virtual ZGLLayoutBounds overflowAccessoryBounds();

  ZGLMatrix4 localTransformValue() const;
  void setLocalTransform(const ZGLMatrix4& matrix);
  void animateLocalTransform(const ZGLMatrix4& matrix, float duration, float delay);
  // As the manager sees them: a queued list, else the applied one.
  void children(ZSmartPtr<ZArray>& out) const;
  void addChild(ZGLSceneObject* child);
  void addChildren(ZArray* children);
  void removeChild(ZGLSceneObject* child);
  void removeAllChildren();
  // At once, on the members.
  void detachAllChildren();
  void removeChildrenInRange(uint64_t first, uint64_t end);
  void setChildren(ZMutableArray* children);
  void removeFromParent();
  void parentNode(ZSmartPtr<ZGLSceneObject>& out) const;
  bool isDisplayed() const;
  bool isDisplayedNow() const { return m_visible && m_layoutVisible; }
  float contentScale() const;
  float bitmapScaleValue() const;
  float fontScaleValue() const;
  void setContentScaleRecursive(float scale);
  void setBitmapScaleRecursive(float scale);
  void setFontScaleRecursive(float scale);
  void setPropertyRecursive(ZObject* value, uint32_t key);
  void animatePropertyRecursive(ZObject* from, ZObject* to, uint32_t key, float duration,
                                float delay);
  void requestLayout();
  ZGLLayoutBounds layoutBounds();
  bool layoutBoundsValidRecursive() const;
  void addGestureRecognizer(ZGLGestureRecognizer* recognizer);
  void removeGestureRecognizer(ZGLGestureRecognizer* recognizer);
  void sortChildrenByDepth(const ZGLMatrix4& eye);
  // Each end-of-animation operation on the children first, then here.
  void completePropertyAnimationRecursive(uint32_t key);
  void revertPropertyAnimationRecursive(uint32_t key);
  void stopPropertyAnimationRecursive(uint32_t key);
  void completeAllPropertyAnimationsRecursive();
  void revertAllPropertyAnimationsRecursive();
  void stopAllPropertyAnimationsRecursive();
  void completePropertyAnimationNowRecursive(uint32_t key);
  void revertPropertyAnimationNowRecursive(uint32_t key);
  void stopPropertyAnimationNowRecursive(uint32_t key);
  void completeAllPropertyAnimationsNowRecursive();
  void revertAllPropertyAnimationsNowRecursive();
  void stopAllPropertyAnimationsNowRecursive();
  ZGLSize3 clampSize(ZGLSize3 size) const;
  // x, y, width, height of the bounding box.
  void boundingRect(double out[4]) const;

  // The applied state, for the passes (main thread).
  ZGLSceneObject* parent() const { return m_parent; }
  ZMutableArray* childrenNow() const { return m_children.get(); }
  const ZGLMatrix4& localTransform() const { return m_localTransform; }
  const ZGLMatrix4& worldMatrix() const { return m_worldMatrix; }
  const ZGLMatrix4& projectionMatrix() const { return m_projectionMatrix; }
  const ZGLBBox& boundingBox() const { return m_boundingBox; }
  bool visibleNow() const { return m_visible; }
  bool layoutVisibleNow() const { return m_layoutVisible; }
  bool acceptsEvents() const { return m_acceptsEvents; }
  float contentScaleNow() const { return m_contentScale; }
  float bitmapScaleNow() const { return m_bitmapScale; }
  float fontScaleNow() const { return m_fontScale; }
  bool needsLayout() const { return m_needsLayout; }
  void setNeedsLayoutFlag() { m_needsLayout = true; }
  void invalidateLayoutBounds() { m_layoutBoundsValid = false; }
  ZMutableArray* gestureRecognizers() const { return m_gestureRecognizers.get(); }
  void setLayouter(ZGLLayouter* layouter) { m_layouter = layouter; }
  ZGLLayouter* layouter() const { return m_layouter.get(); }

  bool m_drawnThisFrame = false;
  bool m_unionChildBounds = true;
  uint8_t m_layoutFlags[4] = {0, 0, 0, 0};
  ZGLSize3 m_minimumSize;
  ZGLSize3 m_maximumSize;
  int32_t m_tag = -1;
  bool m_wantsMultiTouch = false;
  bool m_sortChildrenByDepth = false;
  bool m_cullable = true;

 protected:
  void setBoundingBoxMember(const ZGLBBox& box) { m_boundingBox = box; }
  void setLocalTransformMember(const ZGLMatrix4& m) { m_localTransform = m; }
  void setWorldMatrixMember(const ZGLMatrix4& m) { m_worldMatrix = m; }
  void setProjectionMatrixMember(const ZGLMatrix4& m) { m_projectionMatrix = m; }

 private:
  template <class Op>
  void recurseThenSelf(Op op, bool membersOnly);
  void removeChildAt(uint64_t index);

  ZGLMatrix4 m_localTransform;
  ZGLMatrix4 m_worldMatrix;
  ZGLMatrix4 m_projectionMatrix;
  ZGLBBox m_boundingBox;
  ZSmartPtr<ZMutableArray> m_children;
  ZGLSceneObject* m_parent = nullptr;
  bool m_visible = true;
  bool m_layoutVisible = true;
  bool m_acceptsEvents = true;
  float m_contentScale = 1.0f;
  float m_bitmapScale = 1.0f;
  float m_fontScale = 1.0f;
  bool m_needsLayout = false;
  ZGLLayoutBounds m_layoutBoundsCache;
  bool m_layoutBoundsValid = false;
  ZSmartPtr<ZGLLayouter> m_layouter;
  ZSmartPtr<ZMutableArray> m_gestureRecognizers;
};
