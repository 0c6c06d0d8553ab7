/*
 * Tracks single fingers and groups them into events for dispatch. A touch takes its position and
 * start time when made, and each move updates its step, path length and location together. An
 * event holds an array of touches; its queries go through touchAt(), so null arrays and elements
 * of other classes are handled in one place.
 */
#include "gl/scene/ZGLTouch.h"

#include <cmath>

#include "foundation/ZMonotonicClock.h"
#include "gl/scene/objects/ZGLSceneObject.h"

Z_CLASS_NAME_DEF(ZGLTouch);
Z_CLASS_NAME_DEF(ZGLMultiTouchEvent);

ZGLTouch::ZGLTouch(int32_t phase, double x, double y, float extra0, float extra1)
    : m_location{x, y},
      m_startLocation{x, y},
      m_timestamp(static_cast<double>(monotonicNanoseconds()) * 1e-9),
      m_phase(phase),
      m_extra{extra0, extra1} {}

ZGLTouch::~ZGLTouch() = default;

void ZGLTouch::create(ZSmartPtr<ZGLTouch>& out, int32_t phase, double x, double y, float extra0,
                      float extra1) {
  out = new ZGLTouch(phase, x, y, extra0, extra1);
}

// The step is measured from the old location, so that is overwritten last. Going from (0, 0) to
// (3, 4) and back gives a distance of 10 and a last step of (-3, -4).
void ZGLTouch::moveTo(double x, double y) {
  m_delta = ZPoint{x - m_location.x, y - m_location.y};
  m_distance = static_cast<float>(m_distance + std::hypot(m_delta.x, m_delta.y));
  m_location = ZPoint{x, y};
}

void ZGLTouch::setOwner(ZGLSceneObject* owner) { m_owner = owner; }

ZGLMultiTouchEvent::~ZGLMultiTouchEvent() = default;

// touchCount is stored as given and may differ from the array, which holds one touch or none.
void ZGLMultiTouchEvent::create(ZSmartPtr<ZGLMultiTouchEvent>& out, ZGLTouch* touch,
                                int64_t touchCount) {
  auto* event = new ZGLMultiTouchEvent;
  if (touch)
    ZArray::arrayWithObject(event->m_touches, touch);
  else
    ZArray::createEmpty(event->m_touches);
  event->m_touchCount = touchCount;
  out = event;
}

void ZGLMultiTouchEvent::createWithTouches(ZSmartPtr<ZGLMultiTouchEvent>& out, ZArray* touches) {
  auto* event = new ZGLMultiTouchEvent;
  event->m_touches = touches;
  event->m_touchCount = touches ? static_cast<int64_t>(touches->count()) : 0;
  out = event;
}

ZGLTouch* ZGLMultiTouchEvent::touchAt(uint64_t index) const {
  // The range test also covers a null array, whose count() is 0.
  return index < count() ? zCast<ZGLTouch>(m_touches->objectAtIndexUnretained(index)) : nullptr;
}

int64_t ZGLMultiTouchEvent::indexOfTouchHitting(ZGLSceneObject* object) const {
  if (!object) return -1;
  for (uint64_t i = 0; i < count(); ++i) {
    ZGLTouch* touch = touchAt(i);
    if (touch && object->hitTestTouch(touch)) return static_cast<int64_t>(i);
  }
  return -1;
}

bool ZGLMultiTouchEvent::allTouchesEnded() const {
  for (uint64_t i = 0; i < count(); ++i) {
    ZGLTouch* touch = touchAt(i);
    // Elements that are not touches are skipped and do not keep the event open.
    if (touch && !touch->ended()) return false;
  }
  return true;
}

bool ZGLMultiTouchEvent::containsTouch(const ZGLTouch* touch) const {
  return touch && m_touches && m_touches->containsObject(touch);
}
