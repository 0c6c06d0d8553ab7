/*
 * Recognizes two touches moving apart or together and reports them to the owner as a zoom event
 * paired with a pan event. handleMultiTouch runs the states, and findPair chooses the two touches
 * and measures their centre and distance for it. The line through the two start points is kept, so
 * that a centre moving off it sideways is told from a pinch and fails the attempt until all
 * touches end.
 */
#include "gl/scene/objects/ZGLPinchRecognizer.h"

#include <cmath>

#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"

Z_CLASS_NAME_DEF(ZGLPinchRecognizer);

namespace {

constexpr char kTag[] = "ZGLPinchRecognizer";

double nowSeconds() { return static_cast<double>(monotonicNanoseconds()) * 1e-9; }

}  // namespace

ZGLPinchRecognizer::ZGLPinchRecognizer() = default;
ZGLPinchRecognizer::~ZGLPinchRecognizer() = default;

void ZGLPinchRecognizer::create(ZSmartPtr<ZGLPinchRecognizer>& out, ZGLRenderManager* manager) {
  out = new ZGLPinchRecognizer;
  out->attach(manager);
}

// Keeps the chosen touches from event to event and fills a free place from the event's accepted
// ones. Success also stores the centre and distance in the members; failure zeroes the
// out-parameters but leaves those members at the last good pair.
bool ZGLPinchRecognizer::findPair(ZGLMultiTouchEvent* event, ZPoint& centre, double& distance) {
  if (m_touchA && !acceptsTouch(m_touchA.get())) m_touchA = nullptr;
  if (m_touchB && !acceptsTouch(m_touchB.get())) m_touchB = nullptr;
  for (uint64_t i = 0; i < event->count() && !(m_touchA && m_touchB); ++i) {
    ZGLTouch* touch = event->touchAt(i);
    if (!acceptsTouch(touch) || touch == m_touchA.get() || touch == m_touchB.get()) continue;
    if (!m_touchA)
      m_touchA = touch;
    else
      m_touchB = touch;
  }
  if (!m_touchA || !m_touchB) {
    centre = ZPoint();
    distance = 0;
    return false;
  }
  const ZPoint& a = m_touchA->m_location;
  const ZPoint& b = m_touchB->m_location;
  centre = ZPoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
  distance = std::hypot(b.x - a.x, b.y - a.y);
  m_centre = centre;
  m_distance = distance;
  return true;
}

int32_t ZGLPinchRecognizer::handleMultiTouch(ZGLMultiTouchEvent* event) {
  if (!event) return m_state;
  const bool ended = event->allTouchesEnded();
  ZPoint centre;
  double distance = 0;
  switch (m_state) {
    case kIdle:
      if (ended) break;
      // The pair of an earlier attempt is let go, so that a new one picks its touches from this
      // event.
      m_touchA = nullptr;
      m_touchB = nullptr;
      if (findPair(event, centre, m_startDistance)) {
        m_state = kTouching;
        const ZPoint& a = m_touchA->m_location;
        const ZPoint& b = m_touchB->m_location;
        // Coefficients of the line through both start points, scaled by m_length when used. For
        // (0, 0) and (10, 0) they are 0, 10 and 0 with length 10, so a centre at (5, 3) deflects
        // by 30 / 10 = 3.
        m_a = a.y - b.y;
        m_b = b.x - a.x;
        m_c = a.x * b.y - a.y * b.x;
        m_length = std::hypot(m_a, m_b);
      }
      break;
    case kTouching: {
      if (ended) {
        m_state = kIdle;
        break;
      }
      if (!findPair(event, centre, distance)) {
        m_state = kDrifted;
        break;
      }
      // Touches that came down on the same point give no line to drift from.
      const double deflection =
          m_length > 0 ? (m_a * centre.x + m_b * centre.y + m_c) / m_length : 0;
      zLog(kTag, this, 3, "Pinch deflection is %f", deflection);
      // Tested before the change of distance, so touches that pass both limits in one event count
      // as drifted.
      if (std::fabs(deflection) > kThreshold) {
        zLog(kTag, this, 3, "Pinch drifted sideways: failed");
        m_state = kDrifted;
      } else if (std::fabs(distance - m_startDistance) > kThreshold) {
        m_state = kPinching;
        // Scale is relative to the distance at recognition, not at touch-down, so it starts from
        // 1: recognized at 120 points, a distance of 180 gives 1.5.
        m_strikeDistance = distance;
        m_scale = 1;
        m_lastTime = nowSeconds();
        // Must be set before send, which measures the pan translation from it; the began event
        // therefore reports zero.
        m_strikeCentre = centre;
        send(kZGLEventBegan, centre, 1, 0);
        zLog(kTag, this, 3, "Pinch recognized");
      }
      break;
    }
    case kPinching:
      if (!ended && findPair(event, centre, distance)) {
        m_scale = m_strikeDistance > 0 ? distance / m_strikeDistance : 1;
        const double now = nowSeconds();
        const double elapsed = now - m_lastTime;
        // Two events within one clock tick report no speed, not infinity.
        const double speed = elapsed > 0 ? std::fabs(m_startDistance - distance) / elapsed : 0;
        m_lastTime = now;
        send(kZGLEventChanged, centre, static_cast<float>(m_scale), static_cast<float>(speed));
      } else {
        m_state = kIdle;
        // Sent both when all touches end and when the pair is lost. There may be no pair left to
        // measure, so the last good centre and scale are used.
        send(kZGLEventEnded, m_centre, static_cast<float>(m_scale), 0);
      }
      break;
    case kDrifted:
      if (ended) m_state = kIdle;
      break;
    default:
      break;
  }
  return m_state;
}

void ZGLPinchRecognizer::send(int32_t state, const ZPoint& centre, float scale, float speed) {
  // Held across both handler calls, so the owner stays alive for the pan event even if handling
  // the zoom event releases it elsewhere.
  ZSmartPtr<ZGLSceneObject> owner(this->owner());
  if (!owner) return;
  ZSmartPtr<ZGLZoomEvent> zoom;
  ZGLZoomEvent::create(zoom, state, 2, centre.x, centre.y, scale, speed);
  owner->handleHiLevel(zoom.get());
  // Pan: y grows downwards, the view's upwards.
  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, state, 1, centre.x, centre.y, centre.x - m_strikeCentre.x,
                      m_strikeCentre.y - centre.y, 0, 0);
  owner->handleHiLevel(pan.get());
}
