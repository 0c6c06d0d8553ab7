/*
 * Tilts and turns a scrollable content plane and builds the camera matrix under which its children
 * are prepared. Pan events become either scroll events for the base class or new tilt, rotation
 * and angular velocity properties, which applyProperty writes into the members. prepareTree steps
 * the inertia first and reads offset, zoom and angles from those members afterwards, so the matrix
 * shows the motion just stepped. Getters and setters go through the property system instead.
 */
#include "gl/scene/objects/ZGLRotateRenderTree.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLBoolValue.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLRotateRenderTree);

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// The single-precision factor of pan velocities, widened.
constexpr double kPanVelocityFactor = static_cast<double>(0.2f);

// Moves the angle by the velocity and the velocity towards 0 by dt·k,
// stopping at 0 rather than changing sign. True when it was moving.
bool decay(float& angle, double& v, double dt, double k) {
  if (v == 0) return false;
  angle = static_cast<float>(angle + 0.01 * dt * v);
  // The angle has already moved by the old velocity. With v 100, dt 0.25 and k 600, next is -50;
  // its sign differs from v's, so v becomes 0.
  const double next = v > 0 ? v - dt * k : v + dt * k;
  v = (next > 0) == (v > 0) ? next : 0;
  return true;
}

}  // namespace

ZGLRotateRenderTree::ZGLRotateRenderTree() { m_projectionFollowsBounds = false; }
ZGLRotateRenderTree::~ZGLRotateRenderTree() = default;

void ZGLRotateRenderTree::create(ZSmartPtr<ZGLRotateRenderTree>& out,
                                 ZGLRenderManager* manager) {
  out = new ZGLRotateRenderTree();
  out->attach(manager);
}

void ZGLRotateRenderTree::attach(ZGLRenderManager* manager) {
  ZGLScrollRenderTree::attach(manager);
  ZSmartPtr<ZColor> white;
  ZColor::whiteColor(white);
  setBackgroundColor(white.get());
  setDepthBuffer(true);
  m_depthWrite = true;
  setClearMask(clearMaskValue() | 2);
  m_frustumCulling = true;
}

// A value that does not cast to the expected class counts as rotation off, an angle of 0 or a
// default velocity. Keys not listed go to the scroll tree.
bool ZGLRotateRenderTree::applyProperty(ZObject* value, uint32_t key) {
  auto* n = zCast<ZNumber>(value);
  switch (key) {
    case kZGLRotateKeyRotationEnabled: {
      auto* b = zCast<ZGLBoolValue>(value);
      applyRotationEnabled(b && b->value());
      return true;
    }
    case kZGLRotateKeyTilt:
      applyTilt(n ? n->floatValue() : 0.0f);
      return true;
    case kZGLRotateKeyRotation:
      applyRotation(n ? n->floatValue() : 0.0f);
      return true;
    case kZGLRotateKeyAngularVelocity: {
      auto* p = zCast<ZGLZPointValue>(value);
      m_angularVelocity = p ? p->point() : ZPoint{};
      return true;
    }
    default:
      return ZGLScrollRenderTree::applyProperty(value, key);
  }
}

void ZGLRotateRenderTree::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLRotateKeyRotationEnabled: {
      ZSmartPtr<ZGLBoolValue> b;
      ZGLBoolValue::create(b, m_rotationEnabled);
      out = b.get();
      return;
    }
    case kZGLRotateKeyTilt:
    case kZGLRotateKeyRotation: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithFloat(n, key == kZGLRotateKeyTilt ? m_tilt : m_rotation);
      out = n.get();
      return;
    }
    case kZGLRotateKeyAngularVelocity: {
      ZSmartPtr<ZGLZPointValue> p;
      ZGLZPointValue::create(p, m_angularVelocity);
      out = p.get();
      return;
    }
    default:
      ZGLScrollRenderTree::propertyValue(out, key);
  }
}

void ZGLRotateRenderTree::applyRotationEnabled(bool enabled) { m_rotationEnabled = enabled; }

// Limits act only when a tilt is applied; switching them on does not move one already stored. With
// the default limits 2.0 becomes about 0.96.
void ZGLRotateRenderTree::applyTilt(float tilt) {
  m_tilt = tilt;
  if (!m_tiltLimitsOn || !m_tiltLimitsArmed) return;
  if (m_tilt >= m_maximumTilt)
    m_tilt = m_maximumTilt;
  else if (m_tilt <= m_minimumTilt)
    m_tilt = m_minimumTilt;
}

void ZGLRotateRenderTree::applyRotation(float rotation) {
  double r = rotation;
  // floor also lifts negative angles: -1 gives floor(-0.159) = -1, so one turn is added and 5.283
  // results; 7 loses a turn and becomes 0.717.
  if (r < 0 || r > kTwoPi) r -= std::floor(r / kTwoPi) * kTwoPi;
  m_rotation = static_cast<float>(r);
}

bool ZGLRotateRenderTree::isRotationEnabled() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLRotateKeyRotationEnabled);
  auto* b = zCast<ZGLBoolValue>(value.get());
  return b && b->value();
}

void ZGLRotateRenderTree::setRotationEnabled(bool enabled) {
  ZSmartPtr<ZGLBoolValue> b;
  ZGLBoolValue::create(b, enabled);
  setProperty(b.get(), kZGLRotateKeyRotationEnabled);
}

float ZGLRotateRenderTree::tilt() const { return floatProperty(kZGLRotateKeyTilt); }
void ZGLRotateRenderTree::setTilt(float tilt) { setFloatProperty(tilt, kZGLRotateKeyTilt); }
float ZGLRotateRenderTree::rotation() const { return floatProperty(kZGLRotateKeyRotation); }
void ZGLRotateRenderTree::setRotation(float rotation) {
  setFloatProperty(rotation, kZGLRotateKeyRotation);
}

// Hands the current value and the target over as they are: 6.0 to 0.2 is not turned into the
// shorter way round. Without a manager nothing happens, and the target is not applied either.
void ZGLRotateRenderTree::animateAngle(float target, uint32_t key, const ZGLAnimationCurve* curve,
                                       float duration, float delay) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithFloat(from, floatProperty(key));
  ZNumber::numberWithFloat(to, target);
  if (curve)
    manager->animatePropertyWithCurve(this, from.get(), to.get(), key, false, duration, delay,
                                      false, *curve);
  else
    manager->animateProperty(this, from.get(), to.get(), key, false, duration, delay, false);
}

void ZGLRotateRenderTree::animateTilt(float target, float duration, float delay) {
  animateAngle(target, kZGLRotateKeyTilt, nullptr, duration, delay);
}
void ZGLRotateRenderTree::animateRotation(float target, float duration, float delay) {
  animateAngle(target, kZGLRotateKeyRotation, nullptr, duration, delay);
}
void ZGLRotateRenderTree::animateTiltWithCurve(float target, const ZGLAnimationCurve& curve,
                                               float duration, float delay) {
  animateAngle(target, kZGLRotateKeyTilt, &curve, duration, delay);
}
void ZGLRotateRenderTree::animateRotationWithCurve(float target, const ZGLAnimationCurve& curve,
                                                   float duration, float delay) {
  animateAngle(target, kZGLRotateKeyRotation, &curve, duration, delay);
}

void ZGLRotateRenderTree::setZoomScale(float scale) {
  if (!std::isfinite(scale) || scale <= 0) return;
  const float minimum = minimumZoomScale();
  // std::clamp needs an upper bound not below the lower one, so a maximum under the minimum is
  // raised to it.
  setFloatProperty(std::clamp(scale, minimum, std::max(minimum, maximumZoomScale())),
                   kZGLScrollKeyZoomScale);
}

void ZGLRotateRenderTree::focusOnBox(const ZGLBBox& box, float duration, float delay) {
  const ZRect content = contentRect();
  // The box height counts against both sides. Content of 100 × 100 and a box 30 wide, 10 high and
  // 10 deep give min(100 / 40, 100 / 20) = 2.5.
  const double zoom = std::min(content.size.width / (box.width + box.height),
                               content.size.height / (box.height + box.depth));
  const float minimum = minimumZoomScale();
  const float z = std::clamp(static_cast<float>(zoom), minimum,
                             std::max(minimum, maximumZoomScale()));
  const double t = tilt();
  const double r = static_cast<double>(rotation()) - std::numbers::pi;
  // The aim shifts along the plane by tan(tilt) times the box height. At rotation π, r is 0 and
  // the shift goes wholly into the offset's y, which is the plane's z axis.
  const double lift = std::tan(t) * box.height;
  const ZPoint target{box.x + box.width / 2 + std::sin(r) * lift,
                      box.z + box.depth / 2 + std::cos(r) * lift};
  if (!std::isfinite(target.x) || !std::isfinite(target.y)) return;
  animatePointProperty(target, kZGLScrollKeyContentOffset, duration, delay);
  // An empty box or content gives no zoom to aim at: the zoom stays.
  if (std::isfinite(zoom) && zoom > 0 && z > 0)
    animateFloatProperty(z, kZGLScrollKeyZoomScale, duration, delay);
}

bool ZGLRotateRenderTree::stepInertia(double viewWidth, double viewHeight, double dt) {
  const bool scrolling = ZGLScrollRenderTree::stepInertia(viewWidth, viewHeight, dt);
  // While a drag lasts the angles follow the finger, and the recorded angular velocity waits for
  // the release.
  if (m_dragging) return scrolling;
  // Slowing and the pan's velocity cap both grow with the content scale, so a glide from the cap
  // lasts 500 / 600, about 0.83 s, at any scale.
  const double k = 600.0 * contentScaleNow();
  bool turning = false;
  if (m_tiltInertia) turning |= decay(m_tilt, m_angularVelocity.x, dt, k);
  if (m_rotationInertia) turning |= decay(m_rotation, m_angularVelocity.y, dt, k);
  if (ZGLRenderManager* manager = renderManager()) {
    ZSmartPtr<ZNumber> tilt, rotation;
    ZNumber::numberWithFloat(tilt, m_tilt);
    ZNumber::numberWithFloat(rotation, m_rotation);
    manager->setPropertyLocked(this, tilt.get(), kZGLRotateKeyTilt);
    manager->setPropertyLocked(this, rotation.get(), kZGLRotateKeyRotation);
  }
  return scrolling || turning;
}

void ZGLRotateRenderTree::prepareTree(ZGLPrepareInfo* info) {
  // Picking must not advance the motion, and a timed animation of offset or zoom would be
  // disturbed by it. The step stands left of the || so that it runs even when a frame is already
  // due.
  if (!info->picking && !hasTimedTransaction(kZGLScrollKeyContentOffset) &&
      !hasTimedTransaction(kZGLScrollKeyZoomScale))
    info->needsFrame = stepInertia(0, 0, info->frameTime) || info->needsFrame;
  const double ox = m_contentOffset.x;
  const double oy = m_contentOffset.y;
  // f fits the shorter content side into two units at zoom 1: a side of 100 gives 0.02, and zoom 8
  // gives 0.16.
  const double side = std::min(m_contentRect.size.width, m_contentRect.size.height);
  const double s = std::max(info->viewport[2], info->viewport[3]);
  const ZGLBBox& box = boundingBox();
  // Without a content size (or a viewport) there is nothing to scale to.
  const float f = side > 0 ? static_cast<float>(2.0 * m_zoomScale / side) : 0.0f;
  const double bx = s > 0 ? box.x / s : 0;
  const double by = s > 0 ? box.y / s : 0;
  ZGLMatrix4 m = ZGLMatrix4::makeIdentity();
  // The camera stands three units above the offset and looks straight down, so the up vector is
  // the z axis; y would be parallel to the view.
  ZGLMatrix4::lookAt(m, ZGLVector4::make(static_cast<float>(ox), 3.0f, static_cast<float>(oy), 1),
                     ZGLVector4::make(static_cast<float>(ox), 0, static_cast<float>(oy), 1),
                     ZGLVector4::make(0, 0, 1, 0));
  // The last call acts first on a point: the offset moves to the origin, is the pivot for scaling,
  // turn and tilt, and then moves back under the camera.
  ZGLMatrix4::translate(m, static_cast<float>(ox - bx), 0, static_cast<float>(by + oy));
  ZGLMatrix4::rotateX(m, m_tilt);
  ZGLMatrix4::rotateY(m, m_rotation);
  ZGLMatrix4::scale(m, f, f, f);
  ZGLMatrix4::translate(m, static_cast<float>(-ox), 0, static_cast<float>(-oy));
  // The children get their own copy, so the caller's accumulated matrix stays as it was;
  // needsFrame then has to be carried back by hand.
  ZSmartPtr<ZGLPrepareInfo> children;
  ZGLPrepareInfo::copy(children, *info);
  children->accumulatedMatrix = m;
  ZGLRenderTree::prepareTree(children.get());
  info->needsFrame = info->needsFrame || children->needsFrame;
}

void ZGLRotateRenderTree::handleScrollGesture(ZGLHiLevelEvent* event) {
  ZGLScrollRenderTree::handleHiLevel(event);
}

int32_t ZGLRotateRenderTree::rotationDirection(const ZPoint&, double, const ZPoint&) {
  return -1;
}

void ZGLRotateRenderTree::handleHiLevel(ZGLHiLevelEvent* event) {
  auto* pan = zCast<ZGLPanEvent>(event);
  if (!pan) {
    handleScrollGesture(event);
    return;
  }
  const ZPoint t = pan->m_translation;
  const ZPoint v = pan->m_velocity;
  // m_scrollPanActive is set when a pan begins on this path and holds until it ends, so lifting
  // one of two fingers does not switch to turning halfway.
  if (m_scrollPanActive || !isRotationEnabled() || pan->m_touchCount == 2) {
    if (pan->m_state == kZGLEventBegan) m_scrollPanActive = true;
    if (pan->m_state == kZGLEventEnded) m_scrollPanActive = false;
    // The scroll tree gets a new event: a translation of (80, 40) at velocity (100, 50) goes on as
    // (80, -40) at (20, -10).
    ZSmartPtr<ZGLPanEvent> scroll;
    ZGLPanEvent::create(scroll, pan->m_state, pan->m_touchCount, pan->m_x, pan->m_y, t.x, -t.y,
                        kPanVelocityFactor * v.x, -kPanVelocityFactor * v.y);
    handleScrollGesture(scroll.get());
    return;
  }
  if (!m_rotating && pan->m_touchCount != 1) return;
  switch (pan->m_state) {
    case kZGLEventBegan:
      // Later changes add the pan's whole translation to these angles, so rounding does not build
      // up from event to event.
      m_tiltAtPanStart = tilt();
      m_rotationAtPanStart = rotation();
      m_rotating = true;
      m_rotationDirection = 0;
      setBoolProperty(true, kZGLScrollKeyDragging);
      break;
    case kZGLEventEnded:
      m_rotating = false;
      setBoolProperty(false, kZGLScrollKeyDragging);
      break;
    case kZGLEventChanged: {
      const ZRect f = frame();
      const double side = std::min(f.size.width, f.size.height);
      // A tree without a frame has no scale for the turn.
      if (!(side > 0)) return;
      const double K = std::numbers::pi / (2 * side);
      // Asked once per pan as long as the answer is not 0; an override that returns 0 is asked
      // again at the next change.
      if (m_rotationDirection == 0)
        m_rotationDirection = rotationDirection(ZPoint{pan->m_x - t.x, pan->m_y + t.y}, K, t);
      if (t.x != 0)
        setRotation(static_cast<float>(m_rotationAtPanStart + m_rotationDirection * t.x * K));
      if (t.y != 0) setTilt(static_cast<float>(m_tiltAtPanStart + t.y * K));
      const double L = 500.0 * contentScaleNow();
      auto c = [L](double value) { return std::clamp(value, -L, L); };
      // The axes cross over: vertical speed drives the tilt in x, horizontal speed the rotation in
      // y. A horizontal velocity of -500 gives -100, and direction -1 makes that 100.
      setPointProperty(ZPoint{c(kPanVelocityFactor * v.y),
                              m_rotationDirection * c(kPanVelocityFactor * v.x)},
                       kZGLRotateKeyAngularVelocity);
      break;
    }
    default:
      break;
  }
}
