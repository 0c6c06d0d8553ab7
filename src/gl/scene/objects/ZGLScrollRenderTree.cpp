/*
 * Gestures, setters and animations all end as keyed property values: handleHiLevel calls the drag
 * and pinch methods, these and the typed setters box values for setProperty, and applyProperty
 * unboxes them into the m_ fields. Getters go through getProperty, while the frame code reads the
 * fields directly. On each non-picking pass without a timed frame or offset animation, prepareTree
 * first lets stepInertia advance offset and zoom, then builds the children's matrix and the
 * indicators from the result. The dragging flag decides who moves the offset: while it is set,
 * stepInertia leaves offset and zoom to the gesture methods.
 */
#include "gl/scene/objects/ZGLScrollRenderTree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/ZClassFactory.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/MGLScrollIndicator.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLScrollRenderTree);

namespace {

// The single-precision constants of the motion rules, widened.
constexpr double kDecay = static_cast<double>(0.9f);
// An offset beyond its limit returns at 6.666 times its remaining distance per unit of dt, so it
// slows as it nears the edge. kMinimumReturn, a fraction of the larger content side, sets the
// lowest speed so that the return ends instead of creeping.
constexpr double kReturnRate = static_cast<double>(6.666f);
constexpr double kMinimumReturn = 0.0130208;

// Zoom is a divisor throughout the offset arithmetic, so zero, negative, infinite and NaN values
// are refused before they are used or stored.
bool usableZoom(float z) { return std::isfinite(z) && z > 0; }

// Stops exactly at the target however large the step is. settleAxis relies on this, because it
// ends the return with an equality test against the centre.
double moveTowards(double from, double to, double step) {
  return from < to ? std::min(from + step, to) : std::max(from - step, to);
}

}  // namespace

ZGLScrollRenderTree::ZGLScrollRenderTree() = default;
ZGLScrollRenderTree::~ZGLScrollRenderTree() = default;

void ZGLScrollRenderTree::create(ZSmartPtr<ZGLScrollRenderTree>& out,
                                 ZGLRenderManager* manager) {
  out = new ZGLScrollRenderTree();
  out->attach(manager);
}

void ZGLScrollRenderTree::setBoolProperty(bool value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  setProperty(n.get(), key);
}

void ZGLScrollRenderTree::setFloatProperty(float value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  setProperty(n.get(), key);
}

void ZGLScrollRenderTree::setPointProperty(const ZPoint& point, uint32_t key) {
  ZSmartPtr<ZGLZPointValue> v;
  ZGLZPointValue::create(v, point);
  setProperty(v.get(), key);
}

// A value that is not a ZNumber reads as false; floatProperty likewise falls back to 0 and
// pointProperty to an empty point.
bool ZGLScrollRenderTree::boolProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* n = zCast<ZNumber>(value.get());
  return n && n->boolValue();
}

float ZGLScrollRenderTree::floatProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* n = zCast<ZNumber>(value.get());
  return n ? n->floatValue() : 0.0f;
}

ZPoint ZGLScrollRenderTree::pointProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* p = zCast<ZGLZPointValue>(value.get());
  return p ? p->point() : ZPoint{};
}

// The start value is read through getProperty at the time of the call. Without a render manager
// nothing happens at all: the target is not set directly either.
void ZGLScrollRenderTree::animatePointProperty(const ZPoint& to, uint32_t key, float duration,
                                               float delay) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZGLZPointValue> from, target;
  ZGLZPointValue::create(from, pointProperty(key));
  ZGLZPointValue::create(target, to);
  manager->animateProperty(this, from.get(), target.get(), key, false, duration, delay, false);
}

void ZGLScrollRenderTree::animateFloatProperty(float to, uint32_t key, float duration,
                                               float delay) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZNumber> from, target;
  ZNumber::numberWithFloat(from, floatProperty(key));
  ZNumber::numberWithFloat(target, to);
  manager->animateProperty(this, from.get(), target.get(), key, false, duration, delay, false);
}

// Unboxes a value into its field. An object of the wrong type is not rejected: it resets the field
// to false, 0 or an empty value, and the key still counts as handled. Keys outside this class's
// range go to the base class. A new key needs a case here and in propertyValue.
bool ZGLScrollRenderTree::applyProperty(ZObject* value, uint32_t key) {
  auto* n = zCast<ZNumber>(value);
  auto* p = zCast<ZGLZPointValue>(value);
  switch (key) {
    case kZGLScrollKeyDragging:
      m_dragging = n && n->boolValue();
      // During a gesture zoomBy moves the offset around the anchor itself. If applyZoomScale
      // followed the anchor as well, the shift would be applied twice. stepInertia turns following
      // on again once dragging has ended.
      if (m_dragging) m_anchorFollowsZoom = false;
      return true;
    case kZGLScrollKeyZooming:
      m_zooming = n && n->boolValue();
      return true;
    case kZGLScrollKeyContentRect: {
      auto* r = zCast<ZGLRectValue>(value);
      applyContentRect(r ? r->rect() : ZRect());
      return true;
    }
    // An x below 0 is the mark for "no anchor", so resetting x alone is enough and y may keep an
    // old value.
    case kZGLScrollKeyZoomAnchor:
      if (p)
        m_zoomAnchor = p->point();
      else
        m_zoomAnchor.x = -1.0;
      return true;
    case kZGLScrollKeyContentOffset:
      applyContentOffset(p ? p->point() : ZPoint{});
      return true;
    case kZGLScrollKeyVelocity:
      m_velocity = p ? p->point() : ZPoint{};
      return true;
    case kZGLScrollKeyZoomScale:
      // The 0 used for a value that is not a number is refused by applyZoomScale, so the previous
      // zoom stays in force.
      applyZoomScale(n ? n->floatValue() : 0.0f);
      return true;
    case kZGLScrollKeyMinimumZoomScale:
      m_minimumZoomScale = n ? n->floatValue() : 0.0f;
      return true;
    case kZGLScrollKeyMaximumZoomScale:
      m_maximumZoomScale = n ? n->floatValue() : 0.0f;
      return true;
    case kZGLScrollKeyScrollBarMargins: {
      auto* m = zCast<ZGLMarginValue>(value);
      m_scrollBarMargins = m ? m->margins() : ZGLMargins{};
      return true;
    }
    case kZGLScrollKeyBounces:
      m_bounces = n && n->boolValue();
      return true;
    case kZGLScrollKeyBouncesZoom:
      m_bouncesZoom = n && n->boolValue();
      return true;
    default:
      return ZGLRenderTree::applyProperty(value, key);
  }
}

// The reverse of applyProperty: boxes the applied fields into new objects, key by key, and leaves
// unknown keys to the base class.
void ZGLScrollRenderTree::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  auto boolean = [&out](bool b) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithBool(n, b);
    out = n.get();
  };
  auto real = [&out](float f) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithFloat(n, f);
    out = n.get();
  };
  auto point = [&out](const ZPoint& p) {
    ZSmartPtr<ZGLZPointValue> v;
    ZGLZPointValue::create(v, p);
    out = v.get();
  };
  switch (key) {
    case kZGLScrollKeyDragging: return boolean(m_dragging);
    case kZGLScrollKeyZooming: return boolean(m_zooming);
    case kZGLScrollKeyContentRect: {
      ZSmartPtr<ZGLRectValue> v;
      ZGLRectValue::create(v, m_contentRect);
      out = v.get();
      return;
    }
    case kZGLScrollKeyZoomAnchor: return point(m_zoomAnchor);
    case kZGLScrollKeyContentOffset: return point(m_contentOffset);
    case kZGLScrollKeyVelocity: return point(m_velocity);
    case kZGLScrollKeyZoomScale: return real(m_zoomScale);
    case kZGLScrollKeyMinimumZoomScale: return real(m_minimumZoomScale);
    case kZGLScrollKeyMaximumZoomScale: return real(m_maximumZoomScale);
    case kZGLScrollKeyScrollBarMargins: {
      ZSmartPtr<ZGLMarginValue> v;
      ZGLMarginValue::create(v, m_scrollBarMargins);
      out = v.get();
      return;
    }
    case kZGLScrollKeyBounces: return boolean(m_bounces);
    case kZGLScrollKeyBouncesZoom: return boolean(m_bouncesZoom);
    default: ZGLRenderTree::propertyValue(out, key);
  }
}

// Getters and setters through the manager.

ZRect ZGLScrollRenderTree::contentRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLScrollKeyContentRect);
  auto* r = zCast<ZGLRectValue>(value.get());
  return r ? r->rect() : ZRect();
}

ZPoint ZGLScrollRenderTree::contentOffsetValue() const {
  return pointProperty(kZGLScrollKeyContentOffset);
}
float ZGLScrollRenderTree::zoomScale() const { return floatProperty(kZGLScrollKeyZoomScale); }
float ZGLScrollRenderTree::minimumZoomScale() const {
  return floatProperty(kZGLScrollKeyMinimumZoomScale);
}
float ZGLScrollRenderTree::maximumZoomScale() const {
  return floatProperty(kZGLScrollKeyMaximumZoomScale);
}

ZPoint ZGLScrollRenderTree::zoomAnchor() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLScrollKeyZoomAnchor);
  auto* p = zCast<ZGLZPointValue>(value.get());
  // The fallback needs x at -1 to mean "no anchor"; pointProperty's empty point would not carry
  // that mark, which is why it isn't used here.
  return p ? p->point() : ZPoint{-1.0, 0};
}

ZGLMargins ZGLScrollRenderTree::scrollBarMargins() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLScrollKeyScrollBarMargins);
  auto* m = zCast<ZGLMarginValue>(value.get());
  return m ? m->margins() : ZGLMargins{};
}

bool ZGLScrollRenderTree::bounces() const { return boolProperty(kZGLScrollKeyBounces); }
bool ZGLScrollRenderTree::bouncesZoom() const { return boolProperty(kZGLScrollKeyBouncesZoom); }
bool ZGLScrollRenderTree::isDragging() const { return boolProperty(kZGLScrollKeyDragging); }
bool ZGLScrollRenderTree::isZooming() const { return boolProperty(kZGLScrollKeyZooming); }
bool ZGLScrollRenderTree::hasZoomAnchor() const { return zoomAnchor().x >= 0; }

void ZGLScrollRenderTree::setContentOffset(const ZPoint& offset) {
  setPointProperty(offset, kZGLScrollKeyContentOffset);
}
void ZGLScrollRenderTree::setMinimumZoomScale(float scale) {
  setFloatProperty(scale, kZGLScrollKeyMinimumZoomScale);
}
void ZGLScrollRenderTree::setMaximumZoomScale(float scale) {
  setFloatProperty(scale, kZGLScrollKeyMaximumZoomScale);
}

void ZGLScrollRenderTree::setScrollBarMargins(double m1, double m2, double m3, double m4) {
  ZSmartPtr<ZGLMarginValue> v;
  ZGLMarginValue::create(v, ZGLMargins{m1, m2, m3, m4});
  setProperty(v.get(), kZGLScrollKeyScrollBarMargins);
}

void ZGLScrollRenderTree::setBounces(bool on) { setBoolProperty(on, kZGLScrollKeyBounces); }
void ZGLScrollRenderTree::setBouncesZoom(bool on) { setBoolProperty(on, kZGLScrollKeyBouncesZoom); }

void ZGLScrollRenderTree::setContentRect(const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> v;
  ZGLRectValue::create(v, rect);
  setProperty(v.get(), kZGLScrollKeyContentRect);
}

void ZGLScrollRenderTree::applyContentRect(const ZRect& rect) { m_contentRect = rect; }
void ZGLScrollRenderTree::applyContentOffset(const ZPoint& offset) { m_contentOffset = offset; }

// Moves the offset before the new zoom is stored, since the shift needs both the old and the new
// value. An unusable scale changes nothing.
void ZGLScrollRenderTree::applyZoomScale(float scale) {
  if (!usableZoom(scale)) return;
  if (m_zoomAnchor.x >= 0 && m_anchorFollowsZoom && usableZoom(m_zoomScale))
    scaleAroundAnchor(m_contentOffset, nullptr, nullptr, m_zoomAnchor, m_zoomScale, scale);
  m_zoomScale = scale;
}

void ZGLScrollRenderTree::animateContentOffset(const ZPoint& offset, float duration, float delay) {
  animatePointProperty(offset, kZGLScrollKeyContentOffset, duration, delay);
}

// The bounds are applied before the check, so an infinite request ends at the maximum, while NaN
// passes both comparisons and is then refused. The check also stops a target that became 0 through
// a bound of 0.
void ZGLScrollRenderTree::animateZoomScale(float scale, float duration, float delay) {
  const float minimum = minimumZoomScale();
  const float maximum = maximumZoomScale();
  float target = scale;
  if (target > maximum)
    target = maximum;
  else if (target < minimum)
    target = minimum;
  if (!usableZoom(target)) return;
  animateFloatProperty(target, kZGLScrollKeyZoomScale, duration, delay);
}

void ZGLScrollRenderTree::setZoomScale(float scale) {
  if (!usableZoom(scale)) return;
  ZPoint o = contentOffsetValue();
  const ZRect content = contentRect();
  double bounds[4];
  boundingRect(bounds);
  // Keeps half a viewport, measured in content units, between the offset and each content edge.
  // With content from 0 to 1000, a viewport of 400 and scale 2, h is 100 and the offset is held
  // between 100 and 900. Content that does not exceed the viewport is centred instead.
  auto hold = [scale](double offset, double a, double c, double v) {
    if (v < c * scale) {
      const double h = v / (2.0 * scale);
      return std::max(a + h, std::min(offset, a + c - h));
    }
    return a + c / 2;
  };
  o.x = hold(o.x, content.origin.x, content.size.width, bounds[2]);
  o.y = hold(o.y, content.origin.y, content.size.height, bounds[3]);
  setContentOffset(o);
  // The upper bound is raised to at least the minimum because std::clamp requires its low bound
  // not to exceed its high one.
  setFloatProperty(std::clamp(scale, minimumZoomScale(), std::max(minimumZoomScale(),
                                                                   maximumZoomScale())),
                   kZGLScrollKeyZoomScale);
}

void ZGLScrollRenderTree::setZoomAnchorAtViewPoint(const ZPoint& point) {
  double b[4];
  boundingRect(b);
  const float z = zoomScale();
  if (!usableZoom(z)) return;
  const ZPoint o = contentOffsetValue();
  // The offset lies at the centre of the bounds, so the distance from that centre divided by the
  // zoom gives the content point. With bounds 400 wide from 0, offset x 500 and zoom 2, a touch at
  // x 300 gives 500 + (300 - 200) / 2 = 550.
  const ZPoint p{o.x + (point.x - b[0] - b[2] / 2) / z, o.y + (point.y - b[1] - b[3] / 2) / z};
  if (contentRect().containsPoint(p))
    setPointProperty(p, kZGLScrollKeyZoomAnchor);
  else
    clearZoomAnchor();
}

void ZGLScrollRenderTree::clearZoomAnchor() {
  setPointProperty(ZPoint{-1.0, -1.0}, kZGLScrollKeyZoomAnchor);
}

// The motion rules.

double ZGLScrollRenderTree::clampAxis(double o, bool elastic, double a, double c, double v,
                                      float zoom) {
  const double z = zoom;
  if (z * c > v) {
    const double h = v / (2 * z);
    double target = o;
    bool held = true;
    if (a > o - h)
      target = a + h;
    else if (o + h > a + c)
      target = a + c - h;
    else
      held = false;
    if (held) o = elastic ? (target + o) / 2 : target;
  } else {
    const double target = a + c / 2;
    o = elastic ? (target + o) / 2 : target;
  }
  // This outer limit holds in the elastic case too: however far the drag goes, the offset stays
  // within 0.9 of the content length from the centre, from -400 to 1400 for content from 0 to
  // 1000.
  const double m = a + c / 2;
  const double limit = 0.9 * c;
  return std::clamp(o, m - limit, m + limit);
}

// Pulls one axis back by a time step and reports whether it was still on its way. Without
// elasticity it snaps to the limit and returns false, since no further frame is needed. With dt 0
// an elastic axis stays where it is, which zoomBy makes use of.
bool ZGLScrollRenderTree::settleAxis(double& o, double& u, bool elastic, double a, double c,
                                     double v, float zoom, double dt) const {
  const double z = zoom;
  const double floor = kMinimumReturn * std::max(m_contentRect.size.width,
                                                 m_contentRect.size.height);
  if (z * c > v) {
    const double h = v / (2 * z);
    if (!elastic) {
      if (a > o - h)
        o = a + h;
      else if (o + h > a + c)
        o = a + c - h;
      return false;
    }
    if (a > o - h) {
      // An offset 100 short of its limit, with a larger content side of 1000, gets max(13.02,
      // 666.6) as its speed, so a dt of 0.016 moves it by about 10.7. Near the edge the floor of
      // 13.02 takes over.
      const double s = std::max(floor, kReturnRate * std::fabs(a - o + h));
      o += dt * s;
      // The slide ends here; remaining velocity would push the offset out again against the
      // return.
      u = 0;
      // A long frame can carry the step past the edge, so the offset is cut back to the limit.
      if (o - h > a) o = a + h;
      return true;
    }
    if (o + h > a + c) {
      const double s = std::max(floor, kReturnRate * std::fabs(a + c - o - h));
      o -= dt * s;
      u = 0;
      if (o + h < a + c) o = a + c - h;
      return true;
    }
    return false;
  }
  // Content no larger than the viewport has a single resting place, its centre, so the offset is
  // drawn there from either side.
  const double m = a + c / 2;
  if (!elastic) {
    o = m;
    return false;
  }
  if (o == m) return false;
  const double s = std::max(floor, kReturnRate * std::fabs(o - m));
  o = moveTowards(o, m, dt * s);
  u = 0;
  return true;
}

// With elastic zoom, a value outside the bounds goes only halfway out and then meets a hard limit
// at a third of the minimum and three times the maximum. With a maximum of 10, a request of 20
// gives 15, and a request of 100 gives 55, cut to 30.
float ZGLScrollRenderTree::clampZoomScale(float z, float minimum, float maximum) const {
  if (!m_bouncesZoom) return std::clamp(z, minimum, std::max(minimum, maximum));
  if (z < minimum)
    z = (z + minimum) / 2;
  else if (z > maximum)
    z = (z + maximum) / 2;
  return std::clamp(z, minimum / 3, std::max(minimum / 3, 3 * maximum));
}

// Keeps p at the same place on the screen when the zoom goes from a to b: the distance from p is
// multiplied by a / b, so distance times zoom stays constant. With p at 100, the offset at 200 and
// zoom 1 to 2, the offset becomes 150, and 100 * 1 equals 50 * 2. The point q gets the same
// mapping, while r is only moved by the shift that o received.
void ZGLScrollRenderTree::scaleAroundAnchor(ZPoint& o, ZPoint* q, ZPoint* r, const ZPoint& p,
                                            double a, double b) {
  const ZPoint before = o;
  const double k = a / b;
  o = ZPoint{(o.x - p.x) * k + p.x, (o.y - p.y) * k + p.y};
  if (q) *q = ZPoint{(q->x - p.x) * k + p.x, (q->y - p.y) * k + p.y};
  if (r) *r = ZPoint{r->x + o.x - before.x, r->y + o.y - before.y};
}

bool ZGLScrollRenderTree::stepInertia(double viewWidth, double viewHeight, double dt) {
  // The gesture sets offset and zoom while the finger is down. Returning true keeps frames coming
  // and delays the fading of the indicators.
  if (m_dragging) return true;
  ZGLRenderManager* manager = renderManager();
  ZPoint o = m_contentOffset;
  float z = m_zoomScale;
  const bool anchored = m_zoomAnchor.x >= 0;
  bool inertia = false;
  // While an anchored zoom is still returning to its minimum, the slide pauses: the velocity is
  // neither used nor decayed in this block, so the return around the anchor is not disturbed by
  // it.
  if (!(anchored && z < m_minimumZoomScale)) {
    for (int axis = 0; axis < 2; ++axis) {
      double& u = axis == 0 ? m_velocity.x : m_velocity.y;
      if (u == 0) continue;
      // The decay is per call and does not depend on dt. A velocity of 600 becomes 540, and with
      // zoom 1 and a dt of 1/60 the offset moves by 9.
      u *= kDecay;
      const double d = dt * u / z;
      (axis == 0 ? o.x : o.y) += d;
      // With pixel snapping the slide ends once a step is 1 content unit or less, as smaller steps
      // would hardly show after rounding; otherwise the velocity itself decides. The last small
      // step has already been added.
      if (m_snapsToPixels ? std::fabs(d) <= 1 : std::fabs(u) <= 1)
        u = 0;
      else
        inertia = true;
    }
  }
  const ZRect& c = m_contentRect;
  bool settling = settleAxis(o.x, m_velocity.x, m_bounces, c.origin.x, c.size.width, viewWidth,
                             z, dt);
  settling |= settleAxis(o.y, m_velocity.y, m_bounces, c.origin.y, c.size.height, viewHeight, z,
                         dt);
  bool bounced = false;
  if (m_bouncesZoom) {
    if (z < m_minimumZoomScale) {
      // Grows by 10 * dt of its own size, so 0.05 with a dt of 0.016 becomes 0.058. Taking the
      // minimum lands exactly on the bound, which ends the bounce on the next pass.
      z = std::min(static_cast<float>(z + 10 * dt * z), m_minimumZoomScale);
      bounced = true;
    } else if (z > m_maximumZoomScale) {
      z = std::max(m_maximumZoomScale, static_cast<float>(z - 10 * dt * z));
      // Zooming out enlarges the visible part of the content, which can uncover space past an
      // edge, so the offset is held again for the new zoom. With an anchor, applyZoomScale derives
      // the offset instead.
      if (!anchored) {
        o.x = clampAxis(o.x, false, c.origin.x, c.size.width, viewWidth, z);
        o.y = clampAxis(o.y, false, c.origin.y, c.size.height, viewHeight, z);
      }
      bounced = true;
    }
  } else {
    z = std::clamp(z, m_minimumZoomScale, std::max(m_minimumZoomScale, m_maximumZoomScale));
  }
  // Must come before the zoom is written below, because applyZoomScale reads this flag to decide
  // whether the offset follows the anchor.
  m_anchorFollowsZoom = true;
  if (manager) {
    ZSmartPtr<ZGLZPointValue> offset;
    ZGLZPointValue::create(offset, o);
    // The offset is written before the zoom. Applying the zoom may shift the offset around the
    // anchor, and an offset written afterwards would overwrite that shift.
    manager->setPropertyLocked(this, offset.get(), kZGLScrollKeyContentOffset);
    ZSmartPtr<ZNumber> zoom;
    ZNumber::numberWithFloat(zoom, z);
    manager->setPropertyLocked(this, zoom.get(), kZGLScrollKeyZoomScale);
  }
  // Only the slide counts here, not an elastic return or a zoom bounce; prepareTree uses the flag
  // to choose whole-point positions.
  m_atRest = !inertia;
  return inertia || bounced || settling;
}

// Drags and pinches.

void ZGLScrollRenderTree::beginDragging() {
  m_dragStartOffset = contentOffsetValue();
  m_dragStartContentOrigin = contentRect().origin;
  setBoolProperty(true, kZGLScrollKeyDragging);
}

// The translation t counts from the start of the drag, so each call computes the offset afresh and
// elastic halving does not build up from event to event. A positive t.x lowers the offset while a
// positive t.y raises it, and the velocity stored for the later slide uses the same signs. An axis
// that may not move keeps its start value before clamping and gets velocity 0.
void ZGLScrollRenderTree::dragBy(const ZPoint& t, const ZPoint& w) {
  if (!isDragging()) return;
  const ZRect content = contentRect();
  double b[4];
  boundingRect(b);
  const float z = zoomScale();
  if (!usableZoom(z)) return;
  const bool moveX = m_horizontalDragAlways || b[2] < content.size.width;
  const bool moveY = m_verticalDragAlways || b[3] < content.size.height;
  double x = moveX ? m_dragStartOffset.x - t.x / z : m_dragStartOffset.x;
  double y = moveY ? m_dragStartOffset.y + t.y / z : m_dragStartOffset.y;
  const bool elastic = bounces();
  x = clampAxis(x, elastic, m_dragStartContentOrigin.x, content.size.width, b[2], z);
  y = clampAxis(y, elastic, m_dragStartContentOrigin.y, content.size.height, b[3], z);
  setContentOffset(ZPoint{x, y});
  setPointProperty(ZPoint{moveX ? z * -w.x : 0.0, moveY ? z * w.y : 0.0}, kZGLScrollKeyVelocity);
}

void ZGLScrollRenderTree::endDragging() { setBoolProperty(false, kZGLScrollKeyDragging); }

// Sets the dragging flag as well, which stops stepInertia and lets zoomBy through. The starting
// zoom is kept because the factor passed to zoomBy is relative to it.
void ZGLScrollRenderTree::beginZooming() {
  m_pinchStartZoomScale = zoomScale();
  setBoolProperty(true, kZGLScrollKeyDragging);
  setBoolProperty(true, kZGLScrollKeyZooming);
}

void ZGLScrollRenderTree::zoomBy(float factor, float) {
  if (!isDragging()) return;
  const float target =
      clampZoomScale(factor * m_pinchStartZoomScale, minimumZoomScale(), maximumZoomScale());
  if (!usableZoom(target)) return;
  const ZPoint anchor = zoomAnchor();
  const float z = zoomScale();
  if (anchor.x >= 0 && usableZoom(z)) {
    ZPoint o = contentOffsetValue();
    // The start values of the drag move along with the offset. Otherwise the next dragBy would
    // work from a point that belongs to the old zoom and the content would jump.
    scaleAroundAnchor(o, &m_dragStartOffset, &m_dragStartContentOrigin, anchor, z, target);
    setContentOffset(o);
  } else if (!bouncesZoom()) {
    // Without an anchor the zoom is about the view centre, and zooming out can uncover an edge.
    // With dt 0, settleAxis snaps a non-elastic axis to its limit and leaves an elastic one alone;
    // the velocity it clears is a throwaway.
    ZPoint o = contentOffsetValue();
    ZPoint unused;
    const ZRect content = contentRect();
    double b[4];
    boundingRect(b);
    const bool elastic = bounces();
    settleAxis(o.x, unused.x, elastic, content.origin.x, content.size.width, b[2], target, 0);
    settleAxis(o.y, unused.y, elastic, content.origin.y, content.size.height, b[3], target, 0);
    setContentOffset(o);
  }
  setFloatProperty(target, kZGLScrollKeyZoomScale);
}

// Clears the dragging flag too, so a pan still in progress has no effect after this until
// beginDragging sets the flag again.
void ZGLScrollRenderTree::endZooming() {
  setBoolProperty(false, kZGLScrollKeyDragging);
  setBoolProperty(false, kZGLScrollKeyZooming);
}

void ZGLScrollRenderTree::handleHiLevel(ZGLHiLevelEvent* event) {
  if (auto* pan = zCast<ZGLPanEvent>(event)) {
    switch (pan->m_state) {
      case kZGLEventBegan: beginDragging(); break;
      case kZGLEventChanged: dragBy(pan->m_translation, pan->m_velocity); break;
      case kZGLEventEnded: endDragging(); break;
      default: break;
    }
  } else if (auto* zoom = zCast<ZGLZoomEvent>(event)) {
    switch (zoom->m_state) {
      case kZGLEventBegan: beginZooming(); break;
      case kZGLEventChanged: zoomBy(zoom->m_scale, zoom->m_velocity); break;
      case kZGLEventEnded: endZooming(); break;
      default: break;
    }
  }
}

// Frames.

void ZGLScrollRenderTree::prepareTree(ZGLPrepareInfo* info) {
  const ZRect f = frameNow();
  double view[4] = {0, 0, f.size.width, f.size.height};
  if (!usesOwnTarget(info->picking))
    for (int i = 0; i < 4; ++i) view[i] = info->viewport[i];
  bool moving = false;
  // Picking must not advance the motion, and a step during a frame or offset animation would write
  // its own offset over the animated one.
  if (!info->picking && !hasTimedTransaction(kZGLKeyFrame) &&
      !hasTimedTransaction(kZGLScrollKeyContentOffset)) {
    moving = stepInertia(view[2], view[3], info->frameTime);
    info->needsFrame = info->needsFrame || moving;
  }
  const ZGLBBox& box = boundingBox();
  // Together with the matrix below this puts the offset at the view's centre. With a view 400 wide
  // from 0, offset 500 and zoom 2, tx is -300: content x 500 lands at -300 + 500 = 200, and
  // content x 550 at 200 + 2 * 50 = 300.
  double tx = view[2] / 2 - m_contentOffset.x - view[0];
  double ty = view[3] / 2 - m_contentOffset.y - view[1];
  double ox = m_contentOffset.x;
  double oy = m_contentOffset.y;
  // Whole points keep the content's texels on pixels while nothing slides.
  if (m_atRest || m_snapsToPixels) {
    tx = std::round(tx);
    ty = std::round(ty);
    ox = std::round(ox);
    oy = std::round(oy);
  }
  ZGLMatrix4 m = info->accumulatedMatrix;
  ZGLMatrix4::translate(m, static_cast<float>(box.x), static_cast<float>(box.y), 0);
  ZGLMatrix4::translate(m, static_cast<float>(tx), static_cast<float>(ty), 0);
  // Moving to the offset, scaling and moving back makes the offset the fixed point of the zoom.
  ZGLMatrix4::translate(m, static_cast<float>(ox), static_cast<float>(oy), 0);
  ZGLMatrix4::scale(m, m_zoomScale, m_zoomScale, 1);
  ZGLMatrix4::translate(m, static_cast<float>(-ox), static_cast<float>(-oy), 0);

  // The children get a copy so that the scrolled matrix does not reach the indicators, which are
  // prepared with the original info. The copy's needsFrame therefore has to be merged back.
  ZSmartPtr<ZGLPrepareInfo> children;
  ZGLPrepareInfo::copy(children, *info);
  children->accumulatedMatrix = m;
  ZGLRenderTree::prepareTree(children.get());
  info->needsFrame = info->needsFrame || children->needsFrame;

  if (info->picking) return;
  ZGLSprite* bars[2] = {m_verticalBar.get(), m_horizontalBar.get()};
  for (int i = 0; i < 2; ++i) {
    ZGLSprite* bar = bars[i];
    if (!bar || !bar->bitmapNow()) continue;
    // Index 0 is the vertical bar and 1 the horizontal one; each leaves room for the other's
    // thickness, the width of the vertical bitmap or the height of the horizontal one.
    updateScrollIndicator(bar, moving, barExtent(bars[1 - i], i == 1));
  }
  for (ZGLSprite* bar : bars) {
    if (!bar || !bar->bitmapNow()) continue;
    bar->prepare(info);
    // A fade needs further frames even after the content has stopped moving.
    info->needsFrame = info->needsFrame || bar->hasAnyTimedTransaction();
  }
}

// The other indicator's bitmap side that the corner keeps free.
double ZGLScrollRenderTree::barExtent(const ZGLSprite* bar, bool vertical) {
  ZBitmap* bitmap = bar ? bar->bitmapNow() : nullptr;
  if (!bitmap) return 0;
  return static_cast<double>(vertical ? bitmap->size().width : bitmap->size().height);
}

void ZGLScrollRenderTree::render(ZGLRenderInfo* info) {
  ZGLRenderTree::render(info);
  if (info->picking) return;
  for (ZGLSprite* bar : {m_horizontalBar.get(), m_verticalBar.get()})
    if (bar && bar->bitmapNow()) bar->render(info);
}

// The bars are held in their own members and not among the children, so scale changes have to be
// passed on to them here, with or without a bitmap.
void ZGLScrollRenderTree::applyContentScale(float scale) {
  ZGLRenderTree::applyContentScale(scale);
  for (ZGLSprite* bar : {m_horizontalBar.get(), m_verticalBar.get()})
    if (bar) bar->applyContentScale(scale);
}

void ZGLScrollRenderTree::applyBitmapScale(float scale) {
  ZGLRenderTree::applyBitmapScale(scale);
  for (ZGLSprite* bar : {m_horizontalBar.get(), m_verticalBar.get()})
    if (bar) bar->applyBitmapScale(scale);
}

// Indicators.

void ZGLScrollRenderTree::updateScrollIndicator(ZGLSprite* indicator, bool moving, double x) {
  auto* knob = zCast<MGLScrollIndicator>(indicator);
  if (!indicator || !knob) return;
  const bool vertical = indicator == m_verticalBar.get();
  const ZGLBBox& bar = indicator->boundingBox();
  const ZRect f = frameNow();
  const float scale = contentScaleNow();
  const float z = m_zoomScale;
  const float V = static_cast<float>(vertical ? f.size.height : f.size.width);
  const float C = static_cast<float>(vertical ? m_contentRect.size.height
                                              : m_contentRect.size.width);
  const float O = static_cast<float>(vertical ? m_contentOffset.y : m_contentOffset.x);
  if (scale > 0 && usableZoom(z)) {
    const float X = static_cast<float>(x);
    const float L = static_cast<float>(vertical ? bar.height : bar.width) - X;
    ZBitmap* bitmap = indicator->bitmapNow();
    const float m = static_cast<float>(vertical ? bitmap->size().height : bitmap->size().width) /
                    scale;
    // No content, or content exactly as large as the tree: a full-length
    // knob at the track's start.
    const float k = C * z > 0 ? L * V / (C * z) : L;
    const float span = z * C - V;
    const float fraction = span != 0 ? (z * O - V / 2) / span : 0;
    const float start = vertical ? X : 0;
    // With L = 100, V = 400, C = 1000 and zoom 1, the knob is 40 long and span is 600. Offset 500
    // gives fraction 0.5 and a position 30 past the track's start; offsets 200 and 800 give its
    // two ends.
    float position = (L - k) * fraction + start;
    float length = k;
    // Past an edge the knob shrinks by twice its overshoot and stays against the track's end. In
    // the same example, offset 140 gives a position of -6 before start is added, so the length
    // drops from 40 to 28.
    if (position < start) {
      length = k + 2 * (position - start);
      position = start;
    }
    if (position + length > L + start) {
      const float e = position + length - (L + start);
      position += e;
      length -= 2 * e;
    }
    // The knob is never shorter than its bitmap's side along the track, so it is moved back if the
    // longer knob would run past the end.
    if (length < m) {
      length = m;
      position = std::min(position, L - m + X);
    }
    knob->applyKnob(position, length * scale);
  }
  bool& shown = vertical ? m_verticalIndicatorShown : m_horizontalIndicatorShown;
  // Both lengths are cut to whole numbers, so 400.6 against 400 does not count as larger and a
  // fraction of a point brings up no indicator.
  const bool larger = static_cast<int64_t>(C * z) > static_cast<int64_t>(V);
  // The shown flag makes each fade start once and not on every frame. A fade-out may still be
  // running, so it is stopped before the fade-in begins.
  if (z > m_minimumZoomScale && larger && m_dragging && !m_zooming && !shown) {
    indicator->stopPropertyAnimationNow(kZGLKeyAlpha);
    indicator->animateAlpha(1.0f, 0.1f, 0.0f);
    shown = true;
  } else if (!moving && (!m_dragging || m_zooming) && shown) {
    indicator->animateAlpha(0.0f, 0.5f, 0.0f);
    shown = false;
  }
}

// Creates the sprite through the class registry. If there is no registry, or the object is not
// both a sprite and a scroll indicator, bar stays null, and the callers test for that. Alpha
// starts at 0 to agree with the shown flags, which start false.
void ZGLScrollRenderTree::makeIndicator(ZSmartPtr<ZGLSprite>& bar, bool vertical) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 MGLScrollIndicator::kClassName, 0);
  auto* sprite = zCast<ZGLSprite>(object.get());
  auto* knob = zCast<MGLScrollIndicator>(object.get());
  if (!sprite || !knob) return;
  bar = sprite;
  bar->attach(renderManager());
  knob->setIndicatorVertical(vertical);
  bar->setAlpha(0.0f);
}

// The indicator is created on first use and kept from then on. While it has no bitmap, prepareTree
// and render pass over it.
void ZGLScrollRenderTree::setHorizontalScrollBarBitmap(ZBitmap* bitmap) {
  if (!m_horizontalBar) makeIndicator(m_horizontalBar, false);
  if (m_horizontalBar) m_horizontalBar->setBitmap(bitmap);
}

void ZGLScrollRenderTree::setVerticalScrollBarBitmap(ZBitmap* bitmap) {
  if (!m_verticalBar) makeIndicator(m_verticalBar, true);
  if (m_verticalBar) m_verticalBar->setBitmap(bitmap);
}

void ZGLScrollRenderTree::setBoundingRect(const ZRect& rect) {
  ZGLRenderTree::setBoundingRect(rect);
  layoutIndicators();
  // Only content with both sides 0 is replaced, so a rectangle set earlier survives later layouts.
  // Bounds of 400 by 300 at the origin give an offset of (200, 150), their centre.
  if (m_contentRect.size.width == 0 && m_contentRect.size.height == 0) {
    applyContentRect(rect);
    m_contentOffset = ZPoint{rect.origin.x + rect.size.width / 2,
                             rect.origin.y + rect.size.height / 2};
  }
}

// Both bars get the same inset rectangle in the tree's own coordinates: bounds of 400 by 300 with
// margins of 5 give 390 by 290 at (5, 5). This runs from setBoundingRect, so new margins take
// effect at the next call of that method.
void ZGLScrollRenderTree::layoutIndicators() {
  const ZGLBBox& b = boundingBox();
  const ZGLMargins& m = m_scrollBarMargins;
  const ZRect inset{{m.left, m.top},
                    {b.width - m.left - m.right, b.height - m.top - m.bottom}};
  for (ZGLSprite* bar : {m_horizontalBar.get(), m_verticalBar.get()})
    if (bar) bar->setBoundingRect(inset);
}

void ZGLScrollRenderTree::animateFrame(const ZRect& F, bool keepPosition, float duration,
                                       float delay) {
  ZGLRenderManager* manager = renderManager();
  const float z = zoomScale();
  if (!manager || !usableZoom(z)) return;
  const ZRect G = frame();
  const ZRect content = contentRect();
  const ZPoint o = contentOffsetValue();
  const double dx = (G.origin.x - F.origin.x) / (2.0 * z);
  const double dy = (G.origin.y - F.origin.y) / (2.0 * z);
  ZPoint target;
  // If the old frame was filled by the content on both axes, the offset is corrected in one go.
  // Clearing duration and delay also affects the frame animation below, so the two stay together.
  // Moving x from 100 to 60 at zoom 2 gives dx = 10 and a target 10 below the old offset.
  if (keepPosition && G.size.width <= content.size.width * z &&
      G.size.height <= content.size.height * z) {
    target = ZPoint{o.x - dx, o.y - dy};
    duration = 0;
    delay = 0;
  } else {
    // Otherwise the offset moves the other way and is held, without elasticity, to the limits of
    // the new frame size, so the animation ends at a valid resting place.
    target = ZPoint{
        clampAxis(o.x + dx, false, content.origin.x, content.size.width, F.size.width, z),
        clampAxis(o.y + dy, false, content.origin.y, content.size.height, F.size.height, z)};
  }
  animatePointProperty(target, kZGLScrollKeyContentOffset, duration, delay);
  ZSmartPtr<ZGLRectValue> from, to;
  ZGLRectValue::create(from, G);
  ZGLRectValue::create(to, F);
  manager->animateProperty(this, from.get(), to.get(), kZGLKeyFrame, false, duration, delay,
                           false);
}
