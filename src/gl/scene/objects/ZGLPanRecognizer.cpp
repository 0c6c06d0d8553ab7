/*
 * Turns a stream of multi-touch events into began, changed and ended pan events for the owner.
 * handleMultiTouch drives a state machine: the first event records start points, tracking measures
 * the movement against them until it is long enough, and the recognized state follows the first
 * counted touch. Movement before recognition comes from measurePan, which also records and
 * compares touches; afterwards countTouches just checks their number. The start points outlive
 * recognition, as velocity samples and some ended events still refer to them.
 */
#include "gl/scene/objects/ZGLPanRecognizer.h"

#include <cmath>

#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"

Z_CLASS_NAME_DEF(ZGLPanRecognizer);

namespace {

constexpr char kTag[] = "ZGLPanRecognizer";

double nowSeconds() { return static_cast<double>(monotonicNanoseconds()) * 1e-9; }

double length(const ZPoint& v) { return std::hypot(v.x, v.y); }

}  // namespace

ZGLPanRecognizer::ZGLPanRecognizer() = default;
ZGLPanRecognizer::~ZGLPanRecognizer() = default;

void ZGLPanRecognizer::create(ZSmartPtr<ZGLPanRecognizer>& out, ZGLRenderManager* manager) {
  out = new ZGLPanRecognizer;
  out->attach(manager);
}

// Here k is both the number of accepted touches so far and the index of the current one's start
// point, so start points are matched to touches by counting order.
bool ZGLPanRecognizer::measurePan(ZGLMultiTouchEvent* event, ZPoint& location, ZPoint& vector) {
  vector = ZPoint();
  ZPoint first;
  uint64_t k = 0;
  for (uint64_t i = 0; i < event->count(); ++i) {
    ZGLTouch* touch = event->touchAt(i);
    if (!acceptsTouch(touch)) continue;
    // A touch without a start point gets its present location as one and adds no movement. On the
    // first event of a pan this holds for each counted touch, so the vector comes out zero.
    if (m_startPoints.count < k + 1) {
      m_startPoints.append(touch->m_location);
      ++k;
      continue;
    }
    const ZPoint& start = m_startPoints[k];
    // Y is turned round: a touch going from y 100 to 110 gives -10.
    const ZPoint d{touch->m_location.x - start.x, start.y - touch->m_location.y};
    if (k == 0) {
      location = touch->m_location;
      first = d;
      vector = d;
      k = 1;
      continue;
    }
    // Dot product over lengths is the cosine of the angle between the paths; (20, 0) against (0,
    // 20) gives 0 and fails. A resting touch has length 0 and no direction, so it is let through.
    const double lengths = length(d) * length(first);
    if (lengths != 0 && (first.x * d.x + first.y * d.y) / lengths <= kMinDirectionCosine) {
      zLog(kTag, this, 3, "PAN VECTOR TWISTED!!1");
      vector = ZPoint();
      return false;
    }
    // Each axis keeps the signed value of largest size, so the vector can be longer than any one
    // touch's path: (12, 0) and (9.5, -9.5) give (12, -9.5), about 15.3 points.
    if (std::fabs(d.x) > std::fabs(vector.x)) vector.x = d.x;
    if (std::fabs(d.y) > std::fabs(vector.y)) vector.y = d.y;
    ++k;
  }
  const auto counted = static_cast<int64_t>(k);
  if (counted < m_minTouches || counted > m_maxTouches) {
    vector = ZPoint();
    return false;
  }
  return true;
}

// Records no start points and compares no directions, so fingers may spread once the pan is
// recognized.
int64_t ZGLPanRecognizer::countTouches(ZGLMultiTouchEvent* event, ZPoint& first) const {
  int64_t counted = 0;
  for (uint64_t i = 0; i < event->count(); ++i) {
    ZGLTouch* touch = event->touchAt(i);
    if (!acceptsTouch(touch)) continue;
    if (counted++ == 0) first = touch->m_location;
  }
  return counted;
}

int32_t ZGLPanRecognizer::handleMultiTouch(ZGLMultiTouchEvent* event) {
  if (!event) return m_state;
  const bool ended = event->allTouchesEnded();
  ZPoint location;
  ZPoint vector;
  switch (m_state) {
    case kPossible:
      if (ended) break;
      // Start points of the previous pan are dropped here and not when it ends; left in place,
      // they would be taken for those of the new touches.
      m_startPoints.resize(0);
      m_state = measurePan(event, location, vector) ? kTracking : kFailed;
      // The vector is zero at this point, so the first velocity sample covers the whole way since
      // touch-down.
      m_lastTranslation = vector;
      break;
    case kTracking:
      if (ended) {
        m_state = kPossible;
      } else if (!measurePan(event, location, vector)) {
        m_state = kFailed;
      } else if (length(vector) > kStartDistance) {
        // Reached just past 15 points; a move of (9, 12) is exactly 15 and keeps tracking.
        // Translation and velocity are reset because they still hold the last pan's values.
        m_state = kRecognized;
        m_lastSampleTime = nowSeconds();
        m_recognitionLocation = location;
        m_translation = ZPoint();
        m_velocity = ZPoint();
        send(kZGLEventBegan, location, ZPoint(), ZPoint());
      }
      break;
    case kRecognized: {
      const ZPoint start0 = m_startPoints.count ? m_startPoints[0] : m_recognitionLocation;
      if (ended) {
        m_state = kPossible;
        // An event without touches ends the pan where it began.
        const ZGLTouch* lifted = event->touchAt(0);
        send(kZGLEventEnded, lifted ? lifted->m_location : start0, m_translation, ZPoint());
        break;
      }
      const int64_t counted = countTouches(event, location);
      // Without a counted touch there is no location to follow, whatever the range.
      if (counted < m_minTouches || counted > m_maxTouches || counted == 0) {
        // Goes back to kPossible and not to kFailed, so the next event can start a new pan with
        // the touches still down.
        m_state = kPossible;
        send(kZGLEventEnded, start0, m_translation, ZPoint());
        break;
      }
      const double now = nowSeconds();
      const double elapsed = now - m_lastSampleTime;
      if (elapsed > kSampleSeconds) {
        // Measured from the first start point, unlike m_translation below, which starts at the
        // recognition point.
        const ZPoint t{location.x - start0.x, start0.y - location.y};
        // The difference is cut to whole points before dividing: 18.7 points in 0.03 seconds gives
        // 18 / 0.03 = 600.
        m_velocity = ZPoint{std::trunc(t.x - m_lastTranslation.x) / elapsed,
                            std::trunc(t.y - m_lastTranslation.y) / elapsed};
        m_lastSampleTime = now;
        m_lastTranslation = t;
      }
      m_translation = ZPoint{location.x - m_recognitionLocation.x,
                             m_recognitionLocation.y - location.y};
      send(kZGLEventChanged, location, m_translation, m_velocity);
      break;
    }
    case kFailed:
      if (ended) m_state = kPossible;
      break;
    default:
      break;
  }
  return m_state;
}

void ZGLPanRecognizer::send(int32_t state, const ZPoint& location, const ZPoint& translation,
                            const ZPoint& velocity) {
  // The owner is held while its handler runs. Without an owner nothing is sent, though the state
  // has already moved on.
  ZSmartPtr<ZGLSceneObject> owner(this->owner());
  if (!owner) return;
  ZSmartPtr<ZGLPanEvent> event;
  // The touch count is the number of recorded start points, which no longer changes once the pan
  // is recognized.
  ZGLPanEvent::create(event, state, m_startPoints.count, location.x, location.y, translation.x,
                      translation.y, velocity.x, velocity.y);
  owner->handleHiLevel(event.get());
}
