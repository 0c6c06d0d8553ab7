/*
 * Scrolls and zooms content inside a view and shows docks at its four edges when the content is
 * pulled past its limits. Input handlers change properties or call the drag and zoom methods.
 * prepareTree then turns that state into a picture in a fixed order: pending layout, edge
 * auto-scroll, spring-back, docks, inertia, content matrix, children and last the scroll bars.
 * Code inside the frame writes properties through setLockedProperty, while input code uses the
 * ordinary setters. Pointer, tap and pull events go on to m_delegate, which may be null.
 */
#include "session_renderer/gl/HVGLScrollRenderer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "session_renderer/gl/HVGLDock.h"
#include "session_renderer/gl/HVGLScrollRendererDelegate.h"

Z_CLASS_NAME_DEF(HVGLScrollRenderer);
Z_CLASS_NAME_DEF(HVGLFocusSettings);
Z_CLASS_NAME_DEF(HVGLScrollRendererDelegate);

namespace {

const char* const kTag = "HVGLScrollRenderer";

// Every bit from the screen layout to the alert, and the layers.
constexpr uint32_t kBoundsChangeMask = 0x13FF;

// Single bits, because a pointer in a corner is in two zones at once.
enum EdgeZone : uint8_t { kZoneBottom = 1, kZoneTop = 2, kZoneLeft = 4, kZoneRight = 8 };

// Drag velocities below this are noise; above the cap they are clamped.
constexpr double kVelocityFloor = 50.0;
constexpr double kVelocityCap = 3000.0;
// Auto-scroll steps smaller than this move nothing.
constexpr double kMinimumStep = 0.5;
// A dock pulled less than this vanishes at once.
constexpr double kDockVanish = 0.9;
// Largest auto-scroll step, in view points per frame.
constexpr float kEdgeSpeed = 30.0f;

// Cuts toward zero, so -2.7 gives -2. The negated comparison also catches NaN, and the limit stays
// below the int64_t maximum, since casting a value out of range is undefined.
int64_t truncated(double v) {
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<int64_t>(v);
}

double roundAway(double v) { return std::round(v); }

// Keeps the sign: 49 becomes 0, 50 passes unchanged and -4000 becomes -3000.
double limitVelocity(double v) {
  const double m = std::fabs(v);
  if (m < kVelocityFloor) return 0.0;
  if (m > kVelocityCap) return v > 0 ? kVelocityCap : -kVelocityCap;
  return v;
}

// Guards the divisions by zoom in the scrolling code.
bool usableZoom(float z) { return std::isfinite(z) && z > 0; }

}  // namespace

void HVGLFocusSettings::create(ZSmartPtr<HVGLFocusSettings>& out, float duration, bool notify) {
  out = new HVGLFocusSettings(duration, notify);
}

HVGLScrollRenderer::HVGLScrollRenderer() {
  // The session tree settles inertia on velocity, not on per-frame steps;
  // its own pixel alignment follows m_pixelAlign.
  m_snapsToPixels = false;
}

HVGLScrollRenderer::~HVGLScrollRenderer() = default;

void HVGLScrollRenderer::create(ZSmartPtr<HVGLScrollRenderer>& out, ZGLRenderManager* manager) {
  out = new HVGLScrollRenderer();
  out->attach(manager);
}

void HVGLScrollRenderer::setIntProperty(int32_t value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, value);
  setProperty(n.get(), key);
}

// A missing value and one that is not a number both read as 0, the same as a stored 0.
int32_t HVGLScrollRenderer::intProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* n = zCast<ZNumber>(value.get());
  return n ? n->intValue() : 0;
}

// The setter for code that runs inside the frame. Such code reads the fields straight afterwards,
// as runAutoScroll does with m_contentOffset, so the value must be in place on return. With no
// manager there is no lock to respect and the value is applied directly.
void HVGLScrollRenderer::setLockedProperty(ZObject* value, uint32_t key) {
  if (ZGLRenderManager* manager = renderManager())
    manager->setPropertyLocked(this, value, key);
  else
    applyProperty(value, key);
}

void HVGLScrollRenderer::setLockedBool(bool value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  setLockedProperty(n.get(), key);
}

// Duration and notify travel in one object, so they are applied together.
void HVGLScrollRenderer::setFocusSettings(float duration, bool notify) {
  ZSmartPtr<HVGLFocusSettings> settings;
  HVGLFocusSettings::create(settings, duration, notify);
  setProperty(settings.get(), kHVGLScrollKeyFocusSettings);
}

void HVGLScrollRenderer::focusSettings(ZSmartPtr<HVGLFocusSettings>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLScrollKeyFocusSettings);
  out = zCast<HVGLFocusSettings>(value.get());
}

// The point (-1, 0) stands for no anchor; applyProperty stores the same point when it is given
// null.
ZPoint HVGLScrollRenderer::resizeAnchor() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLScrollKeyResizeAnchor);
  auto* p = zCast<ZGLZPointValue>(value.get());
  return p ? p->point() : ZPoint{-1.0, 0};
}

// Puts a property value into its field. The value is read as a number and as a point up front, so
// null or a wrong type turns a flag off rather than failing. Keys not listed go to the base class.
// A new key needs a case here and one in propertyValue.
bool HVGLScrollRenderer::applyProperty(ZObject* value, uint32_t key) {
  auto* n = zCast<ZNumber>(value);
  auto* p = zCast<ZGLZPointValue>(value);
  const bool flag = n && n->boolValue();
  switch (key) {
    case kHVGLScrollKeyEdgeAutoScroll: m_edgeAutoScroll = flag; return true;
    case kHVGLScrollKeyEdgeAutoScrollAllowed: m_edgeAutoScrollAllowed = flag; return true;
    case kHVGLScrollKeyLeftDragScrolls: m_leftDragScrolls = flag; return true;
    case kHVGLScrollKeyLeftDragScrolling: m_leftDragScrolling = flag; return true;
    case kHVGLScrollKeyWheelZooms: m_wheelZooms = flag; return true;
    case kHVGLScrollKeyHovering: m_hovering = flag; return true;
    case kHVGLScrollKeyEnteredFromEdge: m_enteredFromEdge = flag; return true;
    case kHVGLScrollKeyAutoScrollSuppressed: m_autoScrollSuppressed = flag; return true;
    case kHVGLScrollKeyPointerLocation: {
      // Null or a value that is no point keeps the last location, unlike the other points, which
      // fall back to a default.
      if (!p) return true;
      const ZPoint q = p->point();
      m_pointerLocationChanged = q.x != m_pointerLocation.x || q.y != m_pointerLocation.y;
      m_pointerLocation = q;
      return true;
    }
    case kHVGLScrollKeyOneToOne: m_oneToOne = flag; return true;
    case kHVGLScrollKeyZoomChanged: m_zoomChanged = flag; return true;
    case kHVGLScrollKeyScreenMode: m_screenMode = n ? n->intValue() : 0; return true;
    case kHVGLScrollKeyFocusSettings: {
      auto* settings = zCast<HVGLFocusSettings>(value);
      m_focusDuration = settings ? settings->duration() : 0.0f;
      m_focusNotify = settings && settings->notify();
      // Even a null value raises this bit, so the next drawn frame runs a layout with it.
      m_updateMask |= kHVGLUpdateCentreOnCursor;
      return true;
    }
    case kHVGLScrollKeyFocusPoint: m_focusPoint = p ? p->point() : ZPoint{}; return true;
    case kHVGLScrollKeyResizeAnchor: m_resizeAnchor = p ? p->point() : ZPoint{-1.0, 0}; return true;
    case kHVGLScrollKeyFollowMode: m_followMode = flag; return true;
    case kHVGLScrollKeyResizeAnchorVariant: m_resizeAnchorVariant = flag; return true;
    case kHVGLScrollKeyUpdateMask:
      // Bits are added, never replaced, so several requests before a frame merge into one layout.
      if (n) m_updateMask |= n->unsignedIntValue();
      return true;
    case kHVGLScrollKeyFlushUpdateMask: {
      // Applied under the manager's lock: the layout must land in this frame.
      if (m_delegate) {
        // The value is ignored: this key is an order to lay out now with the bits gathered so far.
        // The mask stays set here, and prepareTree resets it afterwards.
        const ZGLBBox& box = boundingBox();
        m_delegate->layoutForUpdateMask(ZRect{{box.x, box.y}, {box.width, box.height}},
                                        m_updateMask);
      }
      return true;
    }
    case kHVGLScrollKeyScaleReporting: m_scaleReporting = flag; return true;
    case kHVGLScrollKeyPulledEdge: {
      const int32_t edge = n ? n->intValue() : 0;
      // The first edge pulled holds until 0 is set. If left is stored and top arrives, left stays,
      // so the edge reported on release is the one the pull began with.
      if (edge == 0 || m_pulledEdge == 0) m_pulledEdge = edge;
      return true;
    }
    case kHVGLScrollKeySuperZoom:
      m_superZoom = flag;
      m_updateMask |= kHVGLUpdateScreenLayout;
      return true;
    case kHVGLScrollKeyFitCappedAtOne: m_fitCappedAtOne = flag; return true;
    case kHVGLScrollKeyKeepZoomOnResize: m_keepZoomOnResize = flag; return true;
    default: return ZGLScrollRenderTree::applyProperty(value, key);
  }
}

// The reading side of applyProperty: it wraps each field in a new object, so the caller cannot
// change the field through it.
void HVGLScrollRenderer::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  auto boolean = [&out](bool b) {
    ZSmartPtr<ZNumber> v;
    ZNumber::numberWithBool(v, b);
    out = v.get();
  };
  auto integer = [&out](int32_t i) {
    ZSmartPtr<ZNumber> v;
    ZNumber::numberWithInt(v, i);
    out = v.get();
  };
  auto point = [&out](const ZPoint& p) {
    ZSmartPtr<ZGLZPointValue> v;
    ZGLZPointValue::create(v, p);
    out = v.get();
  };
  switch (key) {
    case kHVGLScrollKeyEdgeAutoScroll: return boolean(m_edgeAutoScroll);
    case kHVGLScrollKeyEdgeAutoScrollAllowed: return boolean(m_edgeAutoScrollAllowed);
    case kHVGLScrollKeyLeftDragScrolls: return boolean(m_leftDragScrolls);
    case kHVGLScrollKeyLeftDragScrolling: return boolean(m_leftDragScrolling);
    case kHVGLScrollKeyWheelZooms: return boolean(m_wheelZooms);
    case kHVGLScrollKeyHovering: return boolean(m_hovering);
    case kHVGLScrollKeyEnteredFromEdge: return boolean(m_enteredFromEdge);
    case kHVGLScrollKeyAutoScrollSuppressed: return boolean(m_autoScrollSuppressed);
    case kHVGLScrollKeyPointerLocation: return point(m_pointerLocation);
    case kHVGLScrollKeyOneToOne: return boolean(m_oneToOne);
    case kHVGLScrollKeyZoomChanged: return boolean(m_zoomChanged);
    case kHVGLScrollKeyScreenMode: return integer(m_screenMode);
    case kHVGLScrollKeyFocusSettings: {
      ZSmartPtr<HVGLFocusSettings> v;
      HVGLFocusSettings::create(v, m_focusDuration, m_focusNotify);
      out = v.get();
      return;
    }
    case kHVGLScrollKeyFocusPoint: return point(m_focusPoint);
    case kHVGLScrollKeyResizeAnchor: return point(m_resizeAnchor);
    case kHVGLScrollKeyFollowMode: return boolean(m_followMode);
    case kHVGLScrollKeyResizeAnchorVariant: return boolean(m_resizeAnchorVariant);
    case kHVGLScrollKeyUpdateMask: return integer(static_cast<int32_t>(m_updateMask));
    // An order, not a state, so there is nothing to read back.
    case kHVGLScrollKeyFlushUpdateMask: out = nullptr; return;
    case kHVGLScrollKeyScaleReporting: return boolean(m_scaleReporting);
    case kHVGLScrollKeyPulledEdge: return integer(m_pulledEdge);
    case kHVGLScrollKeySuperZoom: return boolean(m_superZoom);
    case kHVGLScrollKeyFitCappedAtOne: return boolean(m_fitCappedAtOne);
    case kHVGLScrollKeyKeepZoomOnResize: return boolean(m_keepZoomOnResize);
    default: ZGLScrollRenderTree::propertyValue(out, key);
  }
}

// Structure.

void HVGLScrollRenderer::setRenderManager(ZGLRenderManager* manager) {
  ZGLScrollRenderTree::setRenderManager(manager);
  // The docks need a manager, so they are made when the first one arrives. The loop fills them all
  // together, so the first dock stands for the rest, and a later manager does not create a second
  // set.
  if (!manager || m_docks[0]) return;
  for (auto& dock : m_docks) {
    HVGLDock::create(dock, manager);
    dock->applyVisible(!m_observeMode);
    addChildNow(dock.get());
  }
}

HVGLDock* HVGLScrollRenderer::dock(int index) const {
  // Also null for a valid index until a manager has been set.
  return index >= 0 && index < kDockCount ? m_docks[index].get() : nullptr;
}

// The flag is kept for docks that do not exist yet: setRenderManager reads it when it creates
// them. It also makes handleMouse stop passing on moves, buttons, wheel and zoom.
void HVGLScrollRenderer::setObserveMode(bool observe) {
  m_observeMode = observe;
  for (auto& dock : m_docks)
    if (dock) dock->setVisible(!observe);
}

void HVGLScrollRenderer::setDockBitmaps(ZBitmap* left, ZBitmap* right, ZBitmap* bottom,
                                        ZBitmap* top) {
  // The order must match the kDock indices used in layoutDocks and pullDocks; it differs from the
  // usual top-first order.
  ZBitmap* bitmaps[kDockCount] = {left, right, bottom, top};
  for (int i = 0; i < kDockCount; ++i)
    if (m_docks[i]) m_docks[i]->setBitmap(bitmaps[i]);
}

// Rests each dock just outside the view's box, centred along its edge. With a box of 800 by 600 at
// the origin, a left dock of 40 by 200 rests at x = -40, y = (600 - 200) / 2 = 200. The y axis
// points up, so the bottom dock lies below y.
void HVGLScrollRenderer::layoutDocks() {
  const ZGLBBox& box = boundingBox();
  const int64_t x = truncated(box.x), y = truncated(box.y);
  const int64_t w = truncated(box.width), h = truncated(box.height);
  for (int i = 0; i < kDockCount; ++i) {
    HVGLDock* dock = m_docks[i].get();
    if (!dock) continue;
    const ZIntSize size = dock->dockSize();
    const int64_t dw = size.width, dh = size.height;
    int64_t dx = 0, dy = 0;
    switch (i) {
      case kDockLeft: dx = x - dw; dy = y + (h - dh) / 2; break;
      case kDockRight: dx = x + w; dy = y + (h - dh) / 2; break;
      case kDockBottom: dx = x + (w - dw) / 2; dy = y - dh; break;
      default: dx = x + (w - dw) / 2; dy = y + h; break;
    }
    const ZRect rest{{static_cast<double>(dx), static_cast<double>(dy)},
                     {static_cast<double>(dw), static_cast<double>(dh)}};
    // prepareTree calls this for each drawn frame, so a dock already in place is left alone.
    const ZRect now = dock->frameNow();
    if (now.origin.x != rest.origin.x || now.origin.y != rest.origin.y ||
        now.size.width != rest.size.width || now.size.height != rest.size.height)
      dock->setBoundingRect(rest);
  }
}

void HVGLScrollRenderer::setBoundingRect(const ZRect& rect) {
  // The base class goes first because layoutDocks reads the new bounding box. The delegate's
  // layout is only marked here and runs in the next drawn frame.
  ZGLScrollRenderTree::setBoundingRect(rect);
  layoutDocks();
  m_updateMask |= kBoundsChangeMask;
  if (m_keepZoomOnResize) m_updateMask |= kHVGLUpdateKeepFitZoom;
}

// The frame.

void HVGLScrollRenderer::viewport(const ZGLPrepareInfo* info, double view[4]) const {
  const ZRect f = frameNow();
  view[0] = 0;
  view[1] = 0;
  view[2] = f.size.width;
  view[3] = f.size.height;
  // Without a target of its own the renderer draws into the viewport handed down, so that origin
  // and size replace the frame's.
  if (!usesOwnTarget(info->picking))
    for (int i = 0; i < 4; ++i) view[i] = info->viewport[i];
}

// Prepares one frame, or one picking pass. Picking must leave the state as it is, so layout,
// auto-scroll, docks, inertia and scroll bars are skipped and only the matrix and the children are
// worked out.
void HVGLScrollRenderer::prepareTree(ZGLPrepareInfo* info) {
  double view[4];
  viewport(info, view);
  if (!info->picking) {
    if (m_updateMask != 0) {
      // Layout comes before everything else because the delegate may change the offset, zoom or
      // bounds that the later steps read.
      setLockedProperty(nullptr, kHVGLScrollKeyFlushUpdateMask);
      // Not zero: the layers bit stays set, so the layout runs again in each following drawn
      // frame, with other bits added as they are requested.
      m_updateMask = kHVGLUpdateLayers;
    }
    if (!m_zooming && m_zoomScale >= m_minimumZoomScale && m_edgeAutoScroll &&
        m_edgeAutoScrollAllowed) {
      // The zones are worked out again only after the pointer has moved. The stored velocity is
      // used in each frame, so a pointer resting near an edge keeps scrolling.
      if (m_pointerLocationChanged) evaluateEdgeZones(view);
      if (!m_wheelZooms) runAutoScroll(view);
    }
  }
  // A running animation of the frame or the offset owns the position, so content outside its
  // limits does not count as springing back meanwhile.
  if (info->picking || hasTimedTransaction(kZGLKeyFrame) ||
      hasTimedTransaction(kZGLScrollKeyContentOffset)) {
    m_springBack = false;
  } else {
    m_springBack = !m_dragging && outOfBounds(view);
  }
  m_wasDragging = m_dragging;
  if (!info->picking) {
    // Filtering is turned off at exactly 1 and 2, where content pixels fall on whole view pixels.
    if (m_delegate) m_delegate->setLayerFiltering(!(m_zoomScale == 1.0f || m_zoomScale == 2.0f));
    // The resting places come before the pulls, which are offsets from them.
    layoutDocks();
    pullDocks(view);
  }

  bool moving = false;
  if (!info->picking && !hasTimedTransaction(kZGLKeyFrame) &&
      !hasTimedTransaction(kZGLScrollKeyContentOffset)) {
    // Inertia moves m_contentOffset, so it must run before contentMatrix reads it. It waits while
    // an animation drives the frame or offset, as both would move the same value.
    moving = stepInertia(view[2], view[3], info->frameTime);
    info->needsFrame = info->needsFrame || moving;
  }
  ZSmartPtr<ZGLPrepareInfo> children;
  // The children get a copy with the scrolled and zoomed matrix, so the caller's info keeps its
  // own. A child's request for another frame therefore has to be carried back by hand.
  ZGLPrepareInfo::copy(children, *info);
  children->accumulatedMatrix = contentMatrix(info, view);
  ZGLRenderTree::prepareTree(children.get());
  info->needsFrame = info->needsFrame || children->needsFrame;
  // Given the original info, so the bars do not scroll or zoom with the content.
  if (!info->picking) prepareIndicators(info, moving);
}

ZGLMatrix4 HVGLScrollRenderer::contentMatrix(const ZGLPrepareInfo* info,
                                             const double view[4]) const {
  const ZGLBBox& box = boundingBox();
  ZGLMatrix4 m = info->accumulatedMatrix;
  ZGLMatrix4::translate(m, static_cast<float>(box.x), static_cast<float>(box.y), 0);
  const float z = m_zoomScale;
  if (m_screenMode == kHVGLScreenModeWindowed) {
    // Unscaled content hanging from the view's top left corner.
    ZGLMatrix4::translate(m, 0, static_cast<float>(box.height - m_contentRect.size.height), 0);
    ZGLMatrix4::scale(m, z, z, z);
    return m;
  }
  // Puts the content point at m_contentOffset in the middle of the view. In a view 800 wide at
  // origin 0 with offset 100, tx is 300. The steps below map point p to z * (p - 100) + 100 + 300,
  // so point 100 lands at 400 for every zoom, and point 150 at zoom 2 lands at 500.
  double tx = view[2] / 2 - m_contentOffset.x - view[0];
  double ty = view[3] / 2 - m_contentOffset.y - view[1];
  double ox = m_contentOffset.x;
  double oy = m_contentOffset.y;
  // Rounding happens only at rest; while the content moves, whole-pixel steps would make slow
  // motion jerky.
  if (m_pixelAlign && m_atRest && !hasTimedTransaction(kZGLKeyFrame)) {
    tx = roundAway(tx);
    ty = roundAway(ty);
    ox = roundAway(ox);
    oy = roundAway(oy);
  }
  float sx = z, sy = z;
  if (m_screenMode == kHVGLScreenModeStretch) {
    // Stretched to the view on both axes, whatever the zoom.
    if (m_contentRect.size.width > 0)
      sx = static_cast<float>(box.width / m_contentRect.size.width);
    // An empty axis keeps the zoom as its scale, which avoids dividing by zero.
    if (m_contentRect.size.height > 0)
      sy = static_cast<float>(box.height / m_contentRect.size.height);
  }
  ZGLMatrix4::translate(m, static_cast<float>(tx), static_cast<float>(ty), 0);
  ZGLMatrix4::translate(m, static_cast<float>(ox), static_cast<float>(oy), 0);
  ZGLMatrix4::scale(m, sx, sy, z);
  ZGLMatrix4::translate(m, static_cast<float>(-ox), static_cast<float>(-oy), 0);
  return m;
}

// Works in two passes: both bars are updated before either is prepared. The vertical bar is given
// the horizontal bar's height and the horizontal bar the vertical bar's width, or 0 when the other
// has no bitmap.
void HVGLScrollRenderer::prepareIndicators(ZGLPrepareInfo* info, bool moving) {
  ZGLSprite* bars[2] = {verticalScrollBar(), horizontalScrollBar()};
  auto extent = [](ZGLSprite* bar, bool width) {
    ZBitmap* bitmap = bar ? bar->bitmapNow() : nullptr;
    if (!bitmap) return 0.0;
    return static_cast<double>(width ? bitmap->size().width : bitmap->size().height);
  };
  for (int i = 0; i < 2; ++i) {
    ZGLSprite* bar = bars[i];
    if (!bar || !bar->bitmapNow()) continue;
    updateScrollIndicator(bar, moving, extent(bars[1 - i], i == 1));
  }
  for (ZGLSprite* bar : bars) {
    if (!bar || !bar->bitmapNow()) continue;
    bar->prepare(info);
    // A bar with a running animation needs further frames even when the content is still.
    info->needsFrame = info->needsFrame || bar->hasAnyTimedTransaction();
  }
}

// Edge auto-scroll.

void HVGLScrollRenderer::evaluateEdgeZones(const double view[4]) {
  // Cleared here, so the zones are not worked out again until applyProperty sees a new location.
  m_pointerLocationChanged = false;
  const int64_t x = truncated(m_pointerLocation.x), y = truncated(m_pointerLocation.y);
  const int64_t w = truncated(view[2]), h = truncated(view[3]);
  // A pointer outside the view on either axis is in no zone.
  const bool acrossX = x >= 0 && x <= w;
  const bool acrossY = y >= 0 && y <= h;
  uint8_t zones = 0;
  float dx = 0, dy = 0;
  if (acrossX && y >= 0 && y <= kEdgeZone) {
    zones |= kZoneBottom;
    // Full speed at the very edge, falling evenly to nothing at the zone's inner side: y = 0 gives
    // -30 and half way in gives -15.
    dy = (1.0f - static_cast<float>(y) / kEdgeZone) * -kEdgeSpeed;
  }
  // In a view lower than two zones the pointer can be in both; this later test then sets the
  // direction.
  if (acrossX && y >= h - kEdgeZone && y <= h) {
    zones |= kZoneTop;
    dy = (1.0f - static_cast<float>(h - y) / kEdgeZone) * kEdgeSpeed;
  }
  if (acrossY && x >= 0 && x <= kEdgeZone) {
    zones |= kZoneLeft;
    // Positive to the left, because autoScrollTarget subtracts x but adds y.
    dx = (1.0f - static_cast<float>(x) / kEdgeZone) * kEdgeSpeed;
  }
  if (acrossY && x >= w - kEdgeZone && x <= w) {
    zones |= kZoneRight;
    dx = (1.0f - static_cast<float>(w - x) / kEdgeZone) * -kEdgeSpeed;
  }
  // m_enteredFromEdge is set when a hover begins and holds auto-scroll back. Moving to a different
  // set of zones lifts it, as does being in none.
  if (zones != m_previousEdgeZones) setLockedBool(false, kHVGLScrollKeyEnteredFromEdge);
  if (zones == 0) {
    setLockedBool(false, kHVGLScrollKeyEnteredFromEdge);
    // Outside the zones the suppression ends too, unless a left drag or wheel zoom is still under
    // way.
    if (!m_leftDragScrolling && !m_wheelZooms)
      setLockedBool(false, kHVGLScrollKeyAutoScrollSuppressed);
  }
  m_previousEdgeZones = zones;
  const ZPoint step{dx, dy};
  ZPoint target;
  // A step that could not move the content is stored as zero, so runAutoScroll does not start on
  // it.
  m_autoScrollVelocity = autoScrollTarget(step, view, target) ? step : ZPoint{};
}

bool HVGLScrollRenderer::autoScrollTarget(const ZPoint& step, const double view[4],
                                          ZPoint& target) const {
  const float z = m_zoomScale;
  if (!usableZoom(z)) return false;
  // Both axes must be too small; one strong axis is enough to scroll. In this and the case above,
  // target is left unset.
  if (std::fabs(step.x) < kMinimumStep && std::fabs(step.y) < kMinimumStep) return false;
  const ZRect& c = m_contentRect;
  // An axis scrolls only if its zoomed content is larger than the view or dragging is always
  // allowed on it.
  const bool scrollX = m_horizontalDragAlways || c.size.width * z > view[2];
  const bool scrollY = m_verticalDragAlways || c.size.height * z > view[3];
  target = m_contentOffset;
  // The step is in view points and the offset in content units, hence the division: 30 at zoom 2
  // moves the offset by 15. clampAxis keeps the result within the limits.
  if (scrollX)
    target.x = clampAxis(m_contentOffset.x - step.x / z, false, c.origin.x, c.size.width,
                         view[2], z);
  if (scrollY)
    target.y = clampAxis(m_contentOffset.y + step.y / z, false, c.origin.y, c.size.height,
                         view[3], z);
  // False once the limit is reached, which is how auto-scroll comes to an end.
  return target.x != m_contentOffset.x || target.y != m_contentOffset.y;
}

void HVGLScrollRenderer::runAutoScroll(const double view[4]) {
  ZPoint target;
  // The target is worked out afresh each frame because the last step moved the offset.
  // m_springBack still holds the previous frame's value here, as prepareTree sets it later.
  const bool scrolls = autoScrollTarget(m_autoScrollVelocity, view, target) &&
                       !m_leftDragScrolls && !m_leftDragScrolling && m_hovering &&
                       !m_enteredFromEdge && !m_springBack && !m_autoScrollSuppressed;
  if (!scrolls) {
    // Auto-scroll uses the dragging flag as its own running mark. It does not end a finger's drag,
    // because beginDragging turns off m_edgeAutoScrollAllowed and prepareTree then does not call
    // this method.
    if (m_dragging) setLockedBool(false, kZGLScrollKeyDragging);
    return;
  }
  // Counting as a drag keeps prepareTree from taking the scroll for a spring-back.
  if (!m_dragging) setLockedBool(true, kZGLScrollKeyDragging);
  const ZPoint before = m_contentOffset;
  ZSmartPtr<ZGLZPointValue> offset;
  ZGLZPointValue::create(offset, target);
  setLockedProperty(offset.get(), kZGLScrollKeyContentOffset);
  if (m_contentOffset.x == before.x && m_contentOffset.y == before.y) return;
  // The remote pointer follows the content that scrolled under it.
  ZSmartPtr<ZSelector> call;
  bindSelector(call, this, &HVGLScrollRenderer::deliverPointerMoved, m_pointerLocation);
  // The delegate is called from the main thread's queue rather than from inside the frame.
  performOnMainThread(call.get(), false);
}

void HVGLScrollRenderer::deliverPointerMoved(ZPoint point) {
  // Tested when the call runs, as the delegate may have been cleared since it was queued.
  if (m_delegate) m_delegate->pointerMoved(point);
}

// Spring-back and docks.

bool HVGLScrollRenderer::outOfBounds(const double view[4]) const {
  const float z = m_zoomScale;
  if (!usableZoom(z)) return false;
  // A zoom outside its limits counts as out of bounds whatever the offset.
  if (z < m_minimumZoomScale || z > m_maximumZoomScale) return true;
  const ZRect& c = m_contentRect;
  const double x = clampAxis(m_contentOffset.x, false, c.origin.x, c.size.width, view[2], z);
  const double y = clampAxis(m_contentOffset.y, false, c.origin.y, c.size.height, view[3], z);
  return x != m_contentOffset.x || y != m_contentOffset.y;
}

// Moves one dock into view by how far the content is pulled past its limit, and records that edge
// for the report on release.
void HVGLScrollRenderer::pullDocks(const double view[4]) {
  ZSmartPtr<ZNumber> edge;
  if (hasAnyTimedTransaction() || (m_springBack && !m_wasDragging) || !usableZoom(m_zoomScale)) {
    for (auto& dock : m_docks) {
      if (!dock) continue;
      dock->setPull(ZPoint{});
      dock->resetCurrentOffset();
    }
    ZNumber::numberWithInt(edge, 0);
    // Setting 0 also frees the edge that applyProperty holds, so the next pull can choose a new
    // one.
    setLockedProperty(edge.get(), kHVGLScrollKeyPulledEdge);
    return;
  }
  const double z = m_zoomScale;
  const ZRect& c = m_contentRect;
  // The overshoot in view points: offset 120 with a limit of 100 at zoom 2 gives 40. Within the
  // limits it is 0.
  const double dx = z * (m_contentOffset.x - clampAxis(m_contentOffset.x, false, c.origin.x,
                                                       c.size.width, view[2], m_zoomScale));
  const double dy = z * (m_contentOffset.y - clampAxis(m_contentOffset.y, false, c.origin.y,
                                                       c.size.height, view[3], m_zoomScale));
  double amount[kDockCount];
  // The dead zone is taken off, so a dock starts from nothing once the pull passes it. At most one
  // of top and bottom, and one of left and right, can be above 0.
  amount[kDockTop] = std::max(dy - kDockDeadZone, 0.0);
  amount[kDockBottom] = std::max(-kDockDeadZone - dy, 0.0);
  amount[kDockLeft] = std::max(-kDockDeadZone - dx, 0.0);
  amount[kDockRight] = std::max(dx - kDockDeadZone, 0.0);
  const double top = amount[kDockTop], bottom = amount[kDockBottom];
  const double left = amount[kDockLeft], right = amount[kDockRight];
  // Right is also the choice when nothing is pulled; its pull is then zero. The comparisons are
  // strict, so a tie between top or bottom and a side goes to the side.
  int winner = kDockRight;
  if (top > bottom && top > left && top > right)
    winner = kDockTop;
  else if (bottom > left && bottom > right)
    winner = kDockBottom;
  else if (left > right)
    winner = kDockLeft;
  // Each pull points into the view, in the same order as the dock indices: the left dock moves
  // right and the top dock moves down.
  const ZPoint pulls[kDockCount] = {{left, 0}, {-right, 0}, {0, bottom}, {0, -top}};
  static constexpr int32_t kCodes[kDockCount] = {kHVGLEdgeLeft, kHVGLEdgeRight, kHVGLEdgeBottom,
                                                 kHVGLEdgeTop};
  int32_t code = kHVGLEdgeNone;
  for (int i = 0; i < kDockCount; ++i) {
    HVGLDock* dock = m_docks[i].get();
    if (!dock) continue;
    if (i == winner) {
      // The edge counts only if the dock accepts the pull; otherwise the code stays kHVGLEdgeNone.
      if (dock->setPull(pulls[i])) code = kCodes[i];
    } else {
      dock->setPull(ZPoint{});
    }
    // This applies to the winner as well, so a small pull hides its dock without an animation.
    if (amount[i] < kDockVanish) dock->resetCurrentOffset();
  }
  ZNumber::numberWithInt(edge, code);
  setLockedProperty(edge.get(), kHVGLScrollKeyPulledEdge);
}

// Input.

void HVGLScrollRenderer::handleTouch(ZGLMultiTouchEvent*) {}

void HVGLScrollRenderer::handleMouse(ZGLMouseEvent* event) {
  if (!event) return;
  const ZPoint location = event->location();
  // During a left drag that scrolls, the pointer moves the view, so nothing is sent on.
  const bool mayReport = !m_observeMode && m_delegate && !m_leftDragScrolling;
  switch (event->m_kind) {
    case ZGLMouseEvent::kMoved:
      // Stored even when nothing may be reported, because edge auto-scroll depends on it.
      setPointerLocation(location);
      if (mayReport) m_delegate->pointerMoved(location);
      return;
    case ZGLMouseEvent::kButton: {
      const int32_t button = event->m_button;
      if (button < ZGLMouseEvent::kLeft || button > ZGLMouseEvent::kFifth) return;
      if (mayReport) m_delegate->pointerButton(location, button, event->m_pressed, true);
      // A left release ends a pull, so the held edge is reported regardless of mayReport; it may
      // be kHVGLEdgeNone. Tracking is then dropped so that later events are not tied to this
      // object.
      if (button == ZGLMouseEvent::kLeft && !event->m_pressed) {
        if (m_delegate) m_delegate->edgePulled(m_pulledEdge);
        if (ZGLRenderManager* manager = renderManager()) manager->setTrackingObject(nullptr);
      }
      return;
    }
    case ZGLMouseEvent::kWheel:
      if (mayReport && !m_wheelZooms) m_delegate->scrollWheel(location, event->m_amount);
      return;
    case ZGLMouseEvent::kZoom:
      if (mayReport && !m_wheelZooms) m_delegate->magnify(location, event->m_amount);
      return;
    default: return;
  }
}

void HVGLScrollRenderer::handleTablet(ZGLTabletEvent* event) {
  if (!event) return;
  // Comes before the delegate test, so a pen also drives edge auto-scroll when no delegate is set.
  setPointerLocation(event->location());
  if (!m_delegate) return;
  if (auto* point = zCast<ZGLTabletPointEvent>(event))
    m_delegate->tabletPoint(point);
  else if (auto* proximity = zCast<ZGLTabletProximityEvent>(event))
    m_delegate->tabletProximity(proximity);
}

// Sorts recognised gestures by type: one finger scrolls, a pinch zooms, hovering arms edge
// auto-scroll, and two-finger pans and taps go to the delegate.
void HVGLScrollRenderer::handleHiLevel(ZGLHiLevelEvent* event) {
  if (auto* pan = zCast<ZGLPanEvent>(event)) {
    // Passed on in every state, including began and ended, without touching the scroll position.
    if (pan->m_touchCount == 2) {
      if (m_delegate) m_delegate->twoFingerPan(pan);
      return;
    }
    if (pan->m_touchCount != 1) return;
    switch (pan->m_state) {
      case kZGLEventBegan:
        // The anchor is set before the drag begins, and likewise before a zoom, so the gesture
        // starts from the point touched.
        setZoomAnchorAtViewPoint(pan->location());
        beginDragging();
        break;
      case kZGLEventChanged: dragBy(pan->m_translation, pan->m_velocity); break;
      case kZGLEventEnded:
        endDragging();
        // The same report as for a left mouse release.
        if (m_delegate) m_delegate->edgePulled(m_pulledEdge);
        break;
      default: break;
    }
  } else if (auto* zoom = zCast<ZGLZoomEvent>(event)) {
    switch (zoom->m_state) {
      case kZGLEventBegan:
        setZoomAnchorAtViewPoint(zoom->location());
        beginZooming();
        break;
      case kZGLEventChanged: zoomBy(zoom->m_scale, zoom->m_velocity); break;
      case kZGLEventEnded: {
        endZooming();
        if (!m_delegate) break;
        const float minimum = minimumZoomScale();
        // std::clamp is undefined when the lower bound exceeds the upper, so the maximum is raised
        // if needed: limits 2 and 1 become 2 and 2. With limits 1 and 4, a zoom of 4.5 is reported
        // as 4.
        const float maximum = std::max(minimum, maximumZoomScale());
        m_delegate->zoomEnded(std::clamp(zoomScale(), minimum, maximum));
        break;
      }
      default: break;
    }
  } else if (auto* hover = zCast<ZGLHoverEvent>(event)) {
    if (hover->m_state == kZGLEventBegan) {
      zLog(kTag, this, 3, "EVT: hover began.");
      setBoolProperty(true, kHVGLScrollKeyHovering);
      // Set together with hovering, so a pointer that has just come in does not scroll at once.
      setBoolProperty(true, kHVGLScrollKeyEnteredFromEdge);
    } else if (hover->m_state == kZGLEventEnded) {
      zLog(kTag, this, 3, "EVT: hover ended.");
      setBoolProperty(false, kHVGLScrollKeyHovering);
    }
  } else if (auto* tap = zCast<ZGLTapEvent>(event)) {
    // Taps during a drag are dropped.
    if (!m_delegate || isDragging()) return;
    const ZPoint location = tap->location();
    if (tap->m_touchCount == 1 && tap->m_tapCount == 2)
      m_delegate->doubleTap(location);
    else if (tap->m_touchCount == 1 && tap->m_tapCount == 1)
      m_delegate->singleTap(location);
    else if (tap->m_touchCount == 2 && tap->m_tapCount == 1)
      m_delegate->twoFingerTap(location);
  }
}

void HVGLScrollRenderer::beginDragging() {
  ZGLScrollRenderTree::beginDragging();
  // Edge auto-scroll stays off until endDragging; otherwise both would move the offset and
  // runAutoScroll could clear the dragging flag.
  setBoolProperty(false, kHVGLScrollKeyEdgeAutoScrollAllowed);
}

void HVGLScrollRenderer::dragBy(const ZPoint& translation, const ZPoint& velocity) {
  // Only the velocity is limited, each axis by itself: (20, 5000) becomes (0, 3000). The
  // translation passes unchanged, so slow drags still move the content.
  ZGLScrollRenderTree::dragBy(translation,
                              ZPoint{limitVelocity(velocity.x), limitVelocity(velocity.y)});
}

void HVGLScrollRenderer::endDragging() {
  ZGLScrollRenderTree::endDragging();
  // Must pair with beginDragging, or edge auto-scroll would stay off.
  setBoolProperty(true, kHVGLScrollKeyEdgeAutoScrollAllowed);
}
