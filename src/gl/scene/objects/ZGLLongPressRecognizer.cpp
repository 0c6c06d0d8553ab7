/*
 * Turns a stream of multi-touch events and one timer animation into long-press events for the
 * owner. handleMultiTouch keeps the list of held touches, starts the timer once enough are down
 * and fails the press if they move or lift too soon. The timer comes back through applyProperty,
 * which moves the state from tracking to recognized; later touch events then report changes or the
 * end. m_initialTouches is the snapshot that movement and lifting are judged against.
 */
#include "gl/scene/objects/ZGLLongPressRecognizer.h"

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/objects/ZGLSceneObject.h"

Z_CLASS_NAME_DEF(ZGLLongPressRecognizer);

ZGLLongPressRecognizer::ZGLLongPressRecognizer() {
  ZMutableArray::create(m_touches);
  ZMutableArray::create(m_initialTouches);
}

ZGLLongPressRecognizer::~ZGLLongPressRecognizer() = default;

void ZGLLongPressRecognizer::create(ZSmartPtr<ZGLLongPressRecognizer>& out,
                                    ZGLRenderManager* manager) {
  out = new ZGLLongPressRecognizer;
  out->attach(manager);
}

bool ZGLLongPressRecognizer::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLKeyLongPressTimer) return false;
  auto* progress = zCast<ZNumber>(value);
  // Values below 1 are the animation's steps on the way and change nothing.
  if (progress && progress->doubleValue() >= 1.0) {
    m_state = kRecognized;
    send(kZGLEventBegan);
  }
  return true;
}

void ZGLLongPressRecognizer::startTimer() {
  // Without a manager nothing drives the timer, so the press stays in tracking.
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithDouble(from, 0);
  ZNumber::numberWithDouble(to, 1);
  manager->animatePropertyWithCurve(this, from.get(), to.get(), kZGLKeyLongPressTimer, false,
                                    kHoldSeconds, 0, true, ZGLAnimationCurve());
}

void ZGLLongPressRecognizer::revertTimer() { revertPropertyAnimation(kZGLKeyLongPressTimer); }

int32_t ZGLLongPressRecognizer::handleMultiTouch(ZGLMultiTouchEvent* event) {
  if (!event) return m_state;
  // The first event after a failure or a finished press starts a new attempt, with no touches held
  // over and no old timer still running.
  if (m_state == kPossible || m_state == kFailed) {
    m_state = kTracking;
    m_timerStarted = false;
    m_touches->removeAllObjects();
    revertTimer();
  }

  // Touches add up over events, so an event may carry just some of the held ones. One that arrives
  // already ended is added here and taken out again by the next loop.
  for (uint64_t i = 0; i < event->count(); ++i) {
    ZGLTouch* touch = event->touchAt(i);
    if (touch && !m_touches->containsObject(touch)) m_touches->addObject(touch);
  }
  // Runs backwards because a removal shifts the later indices.
  for (uint64_t i = m_touches->count(); i-- > 0;) {
    auto* touch = static_cast<ZGLTouch*>(m_touches->objectAtIndexUnretained(i));
    if (touch->ended()) m_touches->removeObjectAtIndex(i);
  }

  const auto held = static_cast<int64_t>(m_touches->count());
  // Too many touches send an ended event even while still tracking, when no began event has gone
  // out. The extra touches are still in m_touches, so they count towards its centre.
  if (held > m_maxTouches) {
    m_state = kFailed;
    revertTimer();
    send(kZGLEventEnded);
    return m_state;
  }

  if (m_state == kTracking) {
    if (held < m_minTouches) {
      revertTimer();
      m_state = kFailed;
      return m_state;
    }
    // The snapshot is taken together with the timer start. A finger added later, within the
    // maximum, neither restarts the hold nor is checked for travel.
    if (!m_timerStarted) {
      startTimer();
      m_timerStarted = true;
      m_initialTouches->removeAllObjects();
      m_initialTouches->addObjectsFromArray(m_touches.get());
    } else if (movedTooFar()) {
      revertTimer();
      m_state = kFailed;
      return m_state;
    }
  } else if (m_state == kRecognized) {
    m_timerStarted = false;
    // Losing one initial touch ends the press even if other fingers stay down.
    if (lostInitialTouch()) {
      m_state = kFailed;
      send(kZGLEventEnded);
      return m_state;
    }
    send(kZGLEventChanged);
  }

  if (event->allTouchesEnded()) {
    m_timerStarted = false;
    m_touches->removeAllObjects();
    m_initialTouches->removeAllObjects();
    m_state = kPossible;
  }
  return m_state;
}

bool ZGLLongPressRecognizer::lostInitialTouch() const {
  for (uint64_t i = 0; i < m_initialTouches->count(); ++i) {
    auto* touch = static_cast<ZGLTouch*>(m_initialTouches->objectAtIndexUnretained(i));
    if (touch->ended() || !m_touches->containsObject(touch)) return true;
  }
  return false;
}

bool ZGLLongPressRecognizer::movedTooFar() const {
  if (lostInitialTouch()) return true;
  for (uint64_t i = 0; i < m_initialTouches->count(); ++i) {
    auto* touch = static_cast<ZGLTouch*>(m_initialTouches->objectAtIndexUnretained(i));
    // Exactly 20 points still passes. m_distance is the length of the path, so moving out 15 and
    // back 15 counts as 30.
    if (touch->m_distance > kAllowedTravel) return true;
  }
  return false;
}

void ZGLLongPressRecognizer::send(int32_t state) {
  const uint64_t count = m_touches->count();
  // With touches at x 20 and 40 the centre is 30. The last lift leaves none, so the ended event
  // carries the previous centre with a count of 0.
  if (count != 0) {
    float sumX = 0, sumY = 0;
    for (uint64_t i = 0; i < count; ++i) {
      auto* touch = static_cast<ZGLTouch*>(m_touches->objectAtIndexUnretained(i));
      sumX += static_cast<float>(touch->m_location.x);
      sumY += static_cast<float>(touch->m_location.y);
    }
    m_centroidX = sumX / static_cast<float>(count);
    m_centroidY = sumY / static_cast<float>(count);
  }
  m_centroidCount = static_cast<int64_t>(count);
  // Holds the owner for the length of the call, as its handler may let go of it.
  ZSmartPtr<ZGLSceneObject> owner(this->owner());
  if (!owner) return;
  ZSmartPtr<ZGLLongPressEvent> event;
  ZGLLongPressEvent::create(event, state, count, m_centroidX, m_centroidY);
  owner->handleHiLevel(event.get());
}
