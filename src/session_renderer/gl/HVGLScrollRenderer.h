// The render tree that shows the remote screen inside a session view: a
// scroll tree (scroll offset, zoom with its bounds, drags and pinches) with
// what a session needs on top: an update mask that batches the session
// renderer's layout work into one call per frame, four edge-pull docks,
// edge auto-scrolling while the pointer rests near a view edge, the screen
// modes (normal, stretched to the view, windowed), and the routing of
// pointer, gesture and tablet input to its delegate, the session renderer.
// Its children are, in drawing order, the docks (made when it gets its
// render manager), then what the session renderer adds: the layer holder
// and the cursor.
//
// Properties 41 to 64 (HVGLScrollRendererKey); the update mask bits are
// HVGLUpdateMaskBit. Property 58 adds bits to the mask; each frame a
// non-empty mask goes to the delegate's layoutForUpdateMask, after which
// the mask holds kHVGLUpdateLayers, so that the layers update every frame.
//
// Threading: the property setters and getters on any thread (through the
// render manager); setObserveMode, setDelegate, the direct accessors, the
// frame transform and the event handlers on the main thread. The delegate
// is not owned: the session renderer clears it before it goes. Its
// layoutForUpdateMask runs with the render manager's lock held, since the
// flush must land inside the current frame; every other delegate call is
// made without the lock.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"

class HVGLDock;
class HVGLScrollRendererDelegate;

enum HVGLScrollRendererKey : uint32_t {
  kHVGLScrollKeyEdgeAutoScroll = 41,
  kHVGLScrollKeyEdgeAutoScrollAllowed = 42,
  kHVGLScrollKeyLeftDragScrolls = 43,
  kHVGLScrollKeyLeftDragScrolling = 44,
  kHVGLScrollKeyWheelZooms = 45,
  kHVGLScrollKeyHovering = 46,
  kHVGLScrollKeyEnteredFromEdge = 47,
  kHVGLScrollKeyAutoScrollSuppressed = 48,
  kHVGLScrollKeyPointerLocation = 49,
  kHVGLScrollKeyOneToOne = 50,
  kHVGLScrollKeyZoomChanged = 51,
  kHVGLScrollKeyScreenMode = 52,
  kHVGLScrollKeyFocusSettings = 53,
  kHVGLScrollKeyFocusPoint = 54,
  kHVGLScrollKeyResizeAnchor = 55,
  kHVGLScrollKeyFollowMode = 56,
  kHVGLScrollKeyResizeAnchorVariant = 57,
  kHVGLScrollKeyUpdateMask = 58,
  kHVGLScrollKeyFlushUpdateMask = 59,
  kHVGLScrollKeyScaleReporting = 60,
  kHVGLScrollKeyPulledEdge = 61,
  kHVGLScrollKeySuperZoom = 62,
  kHVGLScrollKeyFitCappedAtOne = 63,
  kHVGLScrollKeyKeepZoomOnResize = 64,
};

// What the session renderer lays out for each bit of the mask.
enum HVGLUpdateMaskBit : uint32_t {
  kHVGLUpdateScreenLayout = 0x1,
  kHVGLUpdateReconnectScreen = 0x2,
  kHVGLUpdateStatusNotifier = 0x4,
  kHVGLUpdateConnectionInfoPanel = 0x8,
  kHVGLUpdateNotifier = 0x10,
  kHVGLUpdateCombiningNotifier = 0x20,
  kHVGLUpdateCursor = 0x40,
  kHVGLUpdateRecordingNotifier = 0x80,
  kHVGLUpdateNothing = 0x100,
  kHVGLUpdateAlert = 0x200,
  kHVGLUpdateCentreOnCursor = 0x800,
  kHVGLUpdateLayers = 0x1000,
  kHVGLUpdateKeepFitZoom = 0x2000,
  kHVGLUpdateRefit = 0x4000,
};

// Screen modes (property 52).
enum HVGLScreenMode : int32_t {
  kHVGLScreenModeNormal = 0,
  kHVGLScreenModeStretch = 2,
  kHVGLScreenModeWindowed = 3,
};

// Edge codes (property 61).
enum HVGLDockEdge : int32_t {
  kHVGLEdgeNone = 0,
  kHVGLEdgeLeft = 1,
  kHVGLEdgeRight = 2,
  kHVGLEdgeBottom = 3,
  kHVGLEdgeTop = 4,
};

// The duration of the next centring on the cursor and whether it tells the
// delegate where the pointer went (property 53).
//
// Threading: immutable after creation; any thread.
class HVGLFocusSettings : public ZObject {
  Z_DECLARE_CLASS(HVGLFocusSettings, ZObject)

 public:
  static void create(ZSmartPtr<HVGLFocusSettings>& out, float duration, bool notify);

  float duration() const { return m_duration; }
  bool notify() const { return m_notify; }

 private:
  HVGLFocusSettings(float duration, bool notify) : m_duration(duration), m_notify(notify) {}

  const float m_duration;
  const bool m_notify;
};

class HVGLScrollRenderer : public ZGLScrollRenderTree {
  Z_DECLARE_CLASS(HVGLScrollRenderer, ZGLScrollRenderTree)

 public:
  // Docks in this order in docks() and among the children.
  enum DockIndex { kDockLeft = 0, kDockRight, kDockBottom, kDockTop, kDockCount };
  // Pointer distance from an edge within which the view scrolls by itself.
  static constexpr int64_t kEdgeZone = 60;
  // Overshoot in points a drag may make before a dock moves.
  static constexpr double kDockDeadZone = 20.0;

  static void create(ZSmartPtr<HVGLScrollRenderer>& out, ZGLRenderManager* manager);
  ~HVGLScrollRenderer() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The base's, then the four docks (once), attached to the same manager.
  void setRenderManager(ZGLRenderManager* manager) override;
  // The frame transform: flushes the update mask, runs edge auto-scroll,
  // the spring-back test, the layer filtering choice and the dock pull,
  // then the base's motion and the screen mode's matrix for the children.
  void prepareTree(ZGLPrepareInfo* info) override;
  // Multi-touch is neither handled nor passed on.
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  void handleHiLevel(ZGLHiLevelEvent* event) override;
  // The base's, then the docks' resting frames, then the whole layout (and,
  // with property 64, keep-fit) into the mask.
  void setBoundingRect(const ZRect& rect) override;
  void beginDragging() override;
  // Velocity components below 50 in magnitude become 0, above 3000 3000.
  void dragBy(const ZPoint& translation, const ZPoint& velocity) override;
  void endDragging() override;

  void setDelegate(HVGLScrollRendererDelegate* delegate) { m_delegate = delegate; }
  HVGLScrollRendererDelegate* delegate() const { return m_delegate; }
  // Shows the docks only while observe mode is off.
  void setObserveMode(bool observe);
  bool observeMode() const { return m_observeMode; }
  // left, right, bottom, top; null leaves a dock without an image.
  void setDockBitmaps(ZBitmap* left, ZBitmap* right, ZBitmap* bottom, ZBitmap* top);
  HVGLDock* dock(int index) const;

  // Named setters of the views.
  void setEdgeAutoScroll(bool on) { setBoolProperty(on, kHVGLScrollKeyEdgeAutoScroll); }
  void setSuperZoomEnabled(bool on) { setBoolProperty(on, kHVGLScrollKeySuperZoom); }
  void setViewAttached(bool on) { setBoolProperty(on, kHVGLScrollKeyFitCappedAtOne); }

  // Every property through the manager (pending values first).
  bool edgeAutoScroll() const { return boolProperty(kHVGLScrollKeyEdgeAutoScroll); }
  bool edgeAutoScrollAllowed() const { return boolProperty(kHVGLScrollKeyEdgeAutoScrollAllowed); }
  void setEdgeAutoScrollAllowed(bool on) {
    setBoolProperty(on, kHVGLScrollKeyEdgeAutoScrollAllowed);
  }
  bool leftDragScrolls() const { return boolProperty(kHVGLScrollKeyLeftDragScrolls); }
  void setLeftDragScrolls(bool on) { setBoolProperty(on, kHVGLScrollKeyLeftDragScrolls); }
  bool leftDragScrolling() const { return boolProperty(kHVGLScrollKeyLeftDragScrolling); }
  void setLeftDragScrolling(bool on) { setBoolProperty(on, kHVGLScrollKeyLeftDragScrolling); }
  bool wheelZooms() const { return boolProperty(kHVGLScrollKeyWheelZooms); }
  void setWheelZooms(bool on) { setBoolProperty(on, kHVGLScrollKeyWheelZooms); }
  bool hovering() const { return boolProperty(kHVGLScrollKeyHovering); }
  void setHovering(bool on) { setBoolProperty(on, kHVGLScrollKeyHovering); }
  bool enteredFromEdge() const { return boolProperty(kHVGLScrollKeyEnteredFromEdge); }
  void setEnteredFromEdge(bool on) { setBoolProperty(on, kHVGLScrollKeyEnteredFromEdge); }
  bool autoScrollSuppressed() const { return boolProperty(kHVGLScrollKeyAutoScrollSuppressed); }
  void setAutoScrollSuppressed(bool on) {
    setBoolProperty(on, kHVGLScrollKeyAutoScrollSuppressed);
  }
  ZPoint pointerLocation() const { return pointProperty(kHVGLScrollKeyPointerLocation); }
  void setPointerLocation(const ZPoint& p) { setPointProperty(p, kHVGLScrollKeyPointerLocation); }
  bool oneToOne() const { return boolProperty(kHVGLScrollKeyOneToOne); }
  void setOneToOne(bool on) { setBoolProperty(on, kHVGLScrollKeyOneToOne); }
  bool zoomChanged() const { return boolProperty(kHVGLScrollKeyZoomChanged); }
  void setZoomChanged(bool on) { setBoolProperty(on, kHVGLScrollKeyZoomChanged); }
  int32_t screenMode() const { return intProperty(kHVGLScrollKeyScreenMode); }
  void setScreenMode(int32_t mode) { setIntProperty(mode, kHVGLScrollKeyScreenMode); }
  void setFocusSettings(float duration, bool notify);
  // A queued value first, else the applied duration and flag.
  void focusSettings(ZSmartPtr<HVGLFocusSettings>& out) const;
  ZPoint focusPoint() const { return pointProperty(kHVGLScrollKeyFocusPoint); }
  void setFocusPoint(const ZPoint& p) { setPointProperty(p, kHVGLScrollKeyFocusPoint); }
  ZPoint resizeAnchor() const;
  void setResizeAnchor(const ZPoint& p) { setPointProperty(p, kHVGLScrollKeyResizeAnchor); }
  bool followMode() const { return boolProperty(kHVGLScrollKeyFollowMode); }
  void setFollowMode(bool on) { setBoolProperty(on, kHVGLScrollKeyFollowMode); }
  bool resizeAnchorVariant() const { return boolProperty(kHVGLScrollKeyResizeAnchorVariant); }
  void setResizeAnchorVariant(bool on) {
    setBoolProperty(on, kHVGLScrollKeyResizeAnchorVariant);
  }
  // Adds the bits to the mask at the next frame.
  void addToUpdateMask(uint32_t bits) {
    setIntProperty(static_cast<int32_t>(bits), kHVGLScrollKeyUpdateMask);
  }
  bool scaleReporting() const { return boolProperty(kHVGLScrollKeyScaleReporting); }
  void setScaleReporting(bool on) { setBoolProperty(on, kHVGLScrollKeyScaleReporting); }
  int32_t pulledEdge() const { return intProperty(kHVGLScrollKeyPulledEdge); }
  void setPulledEdge(int32_t edge) { setIntProperty(edge, kHVGLScrollKeyPulledEdge); }
  bool superZoom() const { return boolProperty(kHVGLScrollKeySuperZoom); }
  bool fitCappedAtOne() const { return boolProperty(kHVGLScrollKeyFitCappedAtOne); }
  bool keepZoomOnResize() const { return boolProperty(kHVGLScrollKeyKeepZoomOnResize); }
  void setKeepZoomOnResize(bool on) { setBoolProperty(on, kHVGLScrollKeyKeepZoomOnResize); }

  // Applied state and direct fields (main thread).
  uint32_t updateMaskNow() const { return m_updateMask; }
  int32_t pulledEdgeNow() const { return m_pulledEdge; }
  int32_t screenModeNow() const { return m_screenMode; }
  bool superZoomNow() const { return m_superZoom; }
  bool fitCappedAtOneNow() const { return m_fitCappedAtOne; }
  bool oneToOneNow() const { return m_oneToOne; }
  bool zoomChangedNow() const { return m_zoomChanged; }
  bool scaleReportingNow() const { return m_scaleReporting; }
  bool followModeNow() const { return m_followMode; }
  const ZPoint& focusPointNow() const { return m_focusPoint; }
  const ZPoint& autoScrollVelocity() const { return m_autoScrollVelocity; }
  bool springBackNow() const { return m_springBack; }
  float minimumZoomScaleNow() const { return m_minimumZoomScale; }
  float maximumZoomScaleNow() const { return m_maximumZoomScale; }
  // The centring on the cursor reads the focus settings and resets them
  // here, without the mask bit that property 53 adds.
  float focusDurationNow() const { return m_focusDuration; }
  bool focusNotifyNow() const { return m_focusNotify; }
  void setFocusDurationNow(float duration) { m_focusDuration = duration; }
  void setFocusNotifyNow(bool notify) { m_focusNotify = notify; }
  // Stored by the session renderer's screen layout.
  float fitScaleNow() const { return m_fitScale; }
  void setFitScaleNow(float scale) { m_fitScale = scale; }
  // The views write it before every frame: true exactly when the zoom
  // differs from the minimum zoom.
  bool m_pixelAlign = true;

 protected:
  HVGLScrollRenderer();

  void setIntProperty(int32_t value, uint32_t key);
  int32_t intProperty(uint32_t key) const;

 private:
  void layoutDocks();
  // The viewport the frame draws into: x, y, width, height.
  void viewport(const ZGLPrepareInfo* info, double view[4]) const;
  void evaluateEdgeZones(const double view[4]);
  // Whether a step (dx, dy) in view points moves the offset; the offset it
  // moves to.
  bool autoScrollTarget(const ZPoint& step, const double view[4], ZPoint& target) const;
  void runAutoScroll(const double view[4]);
  bool outOfBounds(const double view[4]) const;
  void pullDocks(const double view[4]);
  ZGLMatrix4 contentMatrix(const ZGLPrepareInfo* info, const double view[4]) const;
  void prepareIndicators(ZGLPrepareInfo* info, bool moving);
  void deliverPointerMoved(ZPoint point);
  void setLockedProperty(ZObject* value, uint32_t key);
  void setLockedBool(bool value, uint32_t key);

  uint32_t m_updateMask = 0;
  ZSmartPtr<HVGLDock> m_docks[kDockCount];
  int32_t m_pulledEdge = 0;
  HVGLScrollRendererDelegate* m_delegate = nullptr;
  ZPoint m_pointerLocation;
  bool m_pointerLocationChanged = false;
  ZPoint m_autoScrollVelocity;
  bool m_hovering = false;
  bool m_enteredFromEdge = false;
  bool m_observeMode = true;
  bool m_springBack = false;
  uint8_t m_previousEdgeZones = 0;
  bool m_oneToOne = false;
  bool m_zoomChanged = false;
  int32_t m_screenMode = 0;
  bool m_edgeAutoScroll = false;
  bool m_edgeAutoScrollAllowed = true;
  bool m_scaleReporting = true;
  float m_fitScale = 0.0f;
  bool m_superZoom = false;
  bool m_fitCappedAtOne = false;
  bool m_wasDragging = false;
  bool m_keepZoomOnResize = false;
  // Stored properties that nothing in the system sets.
  bool m_leftDragScrolls = false;
  bool m_leftDragScrolling = false;
  bool m_wheelZooms = false;
  bool m_autoScrollSuppressed = false;
  float m_focusDuration = 0.0f;
  bool m_focusNotify = false;
  ZPoint m_focusPoint;
  ZPoint m_resizeAnchor{-1.0, 0};
  bool m_followMode = false;
  bool m_resizeAnchorVariant = false;
};
