// Touches and the multi-touch event. A host keeps one ZGLTouch per finger
// for the whole contact, moves it with moveTo() and sends a new
// ZGLMultiTouchEvent over the current set for each platform event; dispatch
// records in each touch the scene object that took it and drops that owner
// when the touch ends. The event holds its array, the array its touches and
// a touch its owner.
//
// Threading: the dispatching (main) thread only; nothing is synchronised.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLEvent.h"

class ZGLSceneObject;

enum ZGLTouchPhase : int32_t {
  kZGLTouchBegan = 0,
  kZGLTouchMoved = 1,
  kZGLTouchEnded = 2,
};

// One finger; not an event.
class ZGLTouch : public ZObject {
  Z_DECLARE_CLASS(ZGLTouch, ZObject)

 public:
  ZGLTouch(int32_t phase, double x, double y, float extra0 = 0, float extra1 = 0);
  ~ZGLTouch() override;

  // At (x, y), started there now, no distance, no owner.
  static void create(ZSmartPtr<ZGLTouch>& out, int32_t phase, double x, double y,
                     float extra0 = 0, float extra1 = 0);

  // Moves on to (x, y), adding the step to the distance travelled.
  void moveTo(double x, double y);
  ZGLSceneObject* owner() const { return m_owner.get(); }
  void setOwner(ZGLSceneObject* owner);
  bool ended() const { return m_phase == kZGLTouchEnded; }

  ZPoint m_location;
  // Where the touch began; never moved.
  ZPoint m_startLocation;
  // Monotonic seconds at creation, the clock of the frames.
  double m_timestamp = 0;
  // Total path length so far, in points.
  float m_distance = 0;
  // The last step.
  ZPoint m_delta;
  int32_t m_phase = kZGLTouchBegan;
  // The object that has taken the touch; null until dispatch assigns one.
  ZSmartPtr<ZGLSceneObject> m_owner;
  // Stored for the creator; nothing in the toolkit reads them.
  float m_extra[2] = {0, 0};
};

class ZGLMultiTouchEvent : public ZGLEvent {
  Z_DECLARE_CLASS(ZGLMultiTouchEvent, ZGLEvent)

 public:
  ZGLMultiTouchEvent() = default;
  ~ZGLMultiTouchEvent() override;

  // One touch of a platform event of touchCount touches.
  static void create(ZSmartPtr<ZGLMultiTouchEvent>& out, ZGLTouch* touch, int64_t touchCount);
  // Holds the array itself (not a copy); a null array makes an empty event.
  static void createWithTouches(ZSmartPtr<ZGLMultiTouchEvent>& out, ZArray* touches);

  uint64_t count() const { return m_touches ? m_touches->count() : 0; }
  ZGLTouch* touchAt(uint64_t index) const;
  // The first touch the object's touch hit test accepts, else -1.
  int64_t indexOfTouchHitting(ZGLSceneObject* object) const;
  // True for an empty set too.
  bool allTouchesEnded() const;
  bool containsTouch(const ZGLTouch* touch) const;

  ZSmartPtr<ZArray> m_touches;
  // Touches of the platform event: the array's count, except in the
  // single-touch events dispatch builds, which carry the full event's.
  int64_t m_touchCount = 0;
};

// The name the scene nodes' touch handlers have always used.
using ZGLTouchEvent = ZGLMultiTouchEvent;
