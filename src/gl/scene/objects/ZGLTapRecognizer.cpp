/*
 * Turns multi-touch events into taps with a small state machine. The first event outside kTracking
 * opens a press; later ones only gather touches until all have ended, when the press is judged
 * once by duration, touch count and travel. A good press then extends or restarts the tap
 * sequence, whose count and anchor point outlive single presses, and the mode decides whether
 * send() tells the owner.
 */
#include "gl/scene/objects/ZGLTapRecognizer.h"

#include <cmath>

#include "foundation/ZMonotonicClock.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLSceneObject.h"

Z_CLASS_NAME_DEF(ZGLTapRecognizer);

namespace {

// No tap yet in the sequence.
constexpr ZPoint kNoTap{-14, -14};

double nowSeconds() { return static_cast<double>(monotonicNanoseconds()) * 1e-9; }

}  // namespace

ZGLTapRecognizer::ZGLTapRecognizer() : m_lastTapLocation(kNoTap) {
  ZMutableArray::create(m_touches);
}

ZGLTapRecognizer::~ZGLTapRecognizer() = default;

void ZGLTapRecognizer::create(ZSmartPtr<ZGLTapRecognizer>& out, ZGLRenderManager* manager) {
  out = new ZGLTapRecognizer;
  out->attach(manager);
}

void ZGLTapRecognizer::restartSequence() {
  m_tapCount = 0;
  m_lastTapLocation = kNoTap;
}

int32_t ZGLTapRecognizer::handleMultiTouch(ZGLMultiTouchEvent* event) {
  if (!event) return m_state;
  const double now = nowSeconds();
  if (m_state != kTracking) {
    m_downTime = now;
    // The gap runs from the last release, that of a failed press included, to this first event. In
    // kCompleteSequence mode a finished sequence is cleared here and not on recognition, so
    // tapCount() still reads the full count after the tap.
    if (now - m_upTime > kMaxGapSeconds || m_state == kFailed ||
        (m_state == kRecognized && m_mode == kCompleteSequence))
      restartSequence();
    m_touches->removeAllObjects();
    m_state = kTracking;
  }

  for (uint64_t i = 0; i < event->count(); ++i) {
    ZGLTouch* touch = event->touchAt(i);
    // A lifted finger may be absent from later events, so touches add up over the whole press: two
    // fingers lifted one after the other still count as 2.
    if (touch && !m_touches->containsObject(touch)) m_touches->addObject(touch);
  }
  if (!event->allTouchesEnded()) return m_state;

  m_upTime = now;
  const uint64_t count = m_touches->count();
  const auto touchCount = static_cast<int64_t>(count);
  // A press without touches has no place to tap at, whatever the range.
  bool failed = m_upTime - m_downTime > kMaxPressSeconds || touchCount < m_minTouches ||
                touchCount > m_maxTouches || count == 0;
  float sumX = 0, sumY = 0;
  for (uint64_t i = 0; i < count && !failed; ++i) {
    auto* touch = static_cast<ZGLTouch*>(m_touches->objectAtIndexUnretained(i));
    failed = touch->m_distance > kAllowedTravel;
    sumX += static_cast<float>(touch->m_location.x);
    sumY += static_cast<float>(touch->m_location.y);
  }
  if (failed) {
    m_state = kFailed;
    return m_state;
  }

  const ZPoint centroid{sumX / static_cast<float>(count), sumY / static_cast<float>(count)};
  const bool inSequence =
      (m_lastTapLocation.x != kNoTap.x || m_lastTapLocation.y != kNoTap.y) &&
      std::hypot(centroid.x - m_lastTapLocation.x, centroid.y - m_lastTapLocation.y) <=
          kSequenceRadius;
  if (inSequence) {
    ++m_tapCount;
  } else {
    m_tapCount = 1;
    // Only the first tap sets the anchor; moving it with each tap would let a sequence drift
    // without limit.
    m_lastTapLocation = centroid;
  }

  if (m_mode == kCompleteSequence) {
    if (m_tapCount == m_requiredTaps) {
      m_state = kRecognized;
      send(centroid);
    } else {
      m_state = kPossible;
    }
  } else {
    m_state = kRecognized;
    // The count is cleared before the owner is told, so tapCount() reads 0 inside its handler for
    // the last tap of a sequence.
    if (m_tapCount == m_requiredTaps) restartSequence();
    send(centroid);
  }
  return m_state;
}

void ZGLTapRecognizer::send(const ZPoint& centroid) {
  ZSmartPtr<ZGLSceneObject> owner(this->owner());
  if (!owner) return;
  const uint64_t taps = m_mode == kCompleteSequence ? static_cast<uint64_t>(m_requiredTaps) : 1;
  ZSmartPtr<ZGLTapEvent> event;
  ZGLTapEvent::create(event, m_touches->count(), taps, centroid.x, centroid.y);
  owner->handleHiLevel(event.get());
}
