// A render tree whose children live in a content plane that the user pans
// and zooms. It keeps a content rectangle, the content point shown at the
// centre of its viewport (the offset), a zoom with elastic bounds and an
// optional zoom anchor; turns pan and zoom gesture events into drags and
// pinches; runs inertia and the elastic return once per prepare pass; and
// composes offset and zoom into the matrix its children are prepared
// under. Two optional scroll indicators (made through the class registry
// as MGLScrollIndicator sprites, the widgets' scroll bars) fade in while
// the user drags and out when the motion ends; the tree lays them out,
// prepares and draws them itself, over its content. It owns them.
//
// Properties 29 to 40: dragging, zooming, content rectangle, zoom anchor,
// offset, velocity, zoom, minimum and maximum zoom, indicator margins,
// bounces and bounces-zoom. Subclasses number theirs from 41.
//
// A zoom of 0 or below, or not a number, is ignored wherever it would be
// stored: the offset and indicator arithmetic divides by it.
//
// Threading: setters and getters on any thread through the render manager;
// the apply forms, the frame step, the drag and pinch operations, the
// handlers and the indicator bitmap setters on the main thread.
#pragma once

#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/objects/ZGLRenderTree.h"

class ZBitmap;
class MGLScrollIndicator;

enum ZGLScrollRenderTreeKey : uint32_t {
  kZGLScrollKeyDragging = 29,
  kZGLScrollKeyZooming = 30,
  kZGLScrollKeyContentRect = 31,
  kZGLScrollKeyZoomAnchor = 32,
  kZGLScrollKeyContentOffset = 33,
  kZGLScrollKeyVelocity = 34,
  kZGLScrollKeyZoomScale = 35,
  kZGLScrollKeyMinimumZoomScale = 36,
  kZGLScrollKeyMaximumZoomScale = 37,
  kZGLScrollKeyScrollBarMargins = 38,
  kZGLScrollKeyBounces = 39,
  kZGLScrollKeyBouncesZoom = 40,
};

class ZGLScrollRenderTree : public ZGLRenderTree {
  Z_DECLARE_CLASS(ZGLScrollRenderTree, ZGLRenderTree)

 public:
  ZGLScrollRenderTree();
  ~ZGLScrollRenderTree() override;

  static void create(ZSmartPtr<ZGLScrollRenderTree>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Steps inertia, prepares the children under the scrolled and zoomed
  // matrix, then lays out and prepares the indicators.
  void prepareTree(ZGLPrepareInfo* info) override;
  // The tree, then the indicators over it (not in the picking pass).
  void render(ZGLRenderInfo* info) override;
  void applyContentScale(float scale) override;
  void applyBitmapScale(float scale) override;
  // Pan and zoom events of states 0 to 2; everything else is left alone,
  // neither handled nor passed up.
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // Lays out the indicators; an empty content rectangle becomes the bounds.
  void setBoundingRect(const ZRect& rect) override;

  // Inertia and elastic return for one frame; true while anything moves.
  virtual bool stepInertia(double viewWidth, double viewHeight, double dt);
  virtual void beginDragging();
  virtual void dragBy(const ZPoint& translation, const ZPoint& velocity);
  virtual void endDragging();
  virtual void beginZooming();
  virtual void zoomBy(float factor, float velocity);
  virtual void endZooming();
  virtual void applyContentRect(const ZRect& rect);
  virtual void setContentRect(const ZRect& rect);
  virtual void applyContentOffset(const ZPoint& offset);
  // The offset held for the requested zoom, then the zoom clamped to the
  // bounds, both through the manager.
  virtual void setZoomScale(float scale);
  // Keeps the zoom anchor in place on the screen while anchorFollowsZoom.
  virtual void applyZoomScale(float scale);

  // Through the manager (pending values included).
  ZRect contentRect() const;
  // (contentOffset() is the layout offset of every scene node.)
  ZPoint contentOffsetValue() const;
  float zoomScale() const;
  float minimumZoomScale() const;
  float maximumZoomScale() const;
  ZPoint zoomAnchor() const;
  ZGLMargins scrollBarMargins() const;
  bool bounces() const;
  bool bouncesZoom() const;
  bool isDragging() const;
  bool isZooming() const;
  bool hasZoomAnchor() const;

  void setContentOffset(const ZPoint& offset);
  void setMinimumZoomScale(float scale);
  void setMaximumZoomScale(float scale);
  void setScrollBarMargins(double m1, double m2, double m3, double m4);
  void setBounces(bool on);
  void setBouncesZoom(bool on);
  void animateContentOffset(const ZPoint& offset, float duration, float delay);
  void animateZoomScale(float scale, float duration, float delay);
  // The content point under a point in the tree's coordinates becomes the
  // anchor; outside the content the anchor is cleared.
  void setZoomAnchorAtViewPoint(const ZPoint& point);
  void clearZoomAnchor();
  void setHorizontalScrollBarBitmap(ZBitmap* bitmap);
  void setVerticalScrollBarBitmap(ZBitmap* bitmap);
  // Animates the frame and the offset together; with keepPosition and
  // content at least as large as the old frame, the offset jumps at once.
  void animateFrame(const ZRect& frame, bool keepPosition, float duration, float delay);

  // One axis of the offset held to the content (elastic: halfway), never
  // more than 90 % of the extent from its centre.
  static double clampAxis(double offset, bool elastic, double origin, double extent,
                          double viewport, float zoom);
  // One axis pulled back after release; true while it still moves back.
  bool settleAxis(double& offset, double& velocity, bool elastic, double origin, double extent,
                  double viewport, float zoom, double dt) const;
  float clampZoomScale(float scale, float minimum, float maximum) const;
  static void scaleAroundAnchor(ZPoint& offset, ZPoint* second, ZPoint* moved,
                                const ZPoint& anchor, double newScale, double oldScale);
  // Knob geometry and fading of one indicator.
  void updateScrollIndicator(ZGLSprite* indicator, bool moving, double corner);

  // Applied state (main thread).
  const ZRect& contentRectNow() const { return m_contentRect; }
  const ZPoint& contentOffsetNow() const { return m_contentOffset; }
  const ZPoint& velocityNow() const { return m_velocity; }
  float zoomScaleNow() const { return m_zoomScale; }
  bool draggingNow() const { return m_dragging; }
  bool zoomingNow() const { return m_zooming; }
  bool atRest() const { return m_atRest; }
  bool anchorFollowsZoom() const { return m_anchorFollowsZoom; }
  const ZPoint& zoomAnchorNow() const { return m_zoomAnchor; }
  ZGLSprite* horizontalScrollBar() const { return m_horizontalBar.get(); }
  ZGLSprite* verticalScrollBar() const { return m_verticalBar.get(); }

  // Set by subclasses before use.
  bool m_snapsToPixels = true;
  bool m_horizontalDragAlways = true;
  bool m_verticalDragAlways = true;

 protected:
  void setBoolProperty(bool value, uint32_t key);
  void setFloatProperty(float value, uint32_t key);
  void setPointProperty(const ZPoint& point, uint32_t key);
  bool boolProperty(uint32_t key) const;
  float floatProperty(uint32_t key) const;
  ZPoint pointProperty(uint32_t key) const;
  void animatePointProperty(const ZPoint& to, uint32_t key, float duration, float delay);
  void animateFloatProperty(float to, uint32_t key, float duration, float delay);

  ZRect m_contentRect;
  ZPoint m_contentOffset;
  ZPoint m_dragStartOffset;
  ZPoint m_velocity;
  float m_zoomScale = 1.0f;
  float m_minimumZoomScale = 0.1f;
  float m_maximumZoomScale = 10.0f;
  float m_pinchStartZoomScale = 1.0f;
  bool m_bounces = true;
  bool m_bouncesZoom = true;
  bool m_atRest = true;
  bool m_dragging = false;
  bool m_zooming = false;
  bool m_anchorFollowsZoom = true;
  ZPoint m_zoomAnchor{-1.0, 0};
  ZPoint m_dragStartContentOrigin;

 private:
  void makeIndicator(ZSmartPtr<ZGLSprite>& bar, bool vertical);
  void layoutIndicators();
  static double barExtent(const ZGLSprite* bar, bool vertical);

  ZSmartPtr<ZGLSprite> m_horizontalBar;
  ZSmartPtr<ZGLSprite> m_verticalBar;
  ZGLMargins m_scrollBarMargins{5.0, 5.0, 5.0, 5.0};
  bool m_verticalIndicatorShown = false;
  bool m_horizontalIndicatorShown = false;
};
