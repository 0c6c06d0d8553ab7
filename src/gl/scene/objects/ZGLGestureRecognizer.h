// The bases of the gesture recognizers a scene node keeps. A recognizer is
// attached to one node, its owner (set and cleared by the node's
// addGestureRecognizer and removeGestureRecognizer, which keep the node's
// list ordered by priority, highest first); dispatch hands it the
// multi-touch events that reach the owner, and when it recognizes its
// gesture it sends a high-level event to the owner's handleHiLevel().
//
// ZGLMultiTouchRecognizer adds the touch handler; ZGLTouchCountedRecognizer
// the range of touch counts its gesture accepts. Neither recognizes
// anything by itself (their handler answers failed).
//
// Threading: main thread only, like the scene; timers complete through the
// render manager's property application on the main thread, under the
// manager's lock.
#pragma once

#include <cstdint>

#include "gl/scene/objects/ZGLObject.h"

class ZGLMultiTouchEvent;
class ZGLSceneObject;
class ZGLTouch;

class ZGLGestureRecognizer : public ZGLObject {
  Z_DECLARE_CLASS(ZGLGestureRecognizer, ZGLObject)

 public:
  enum State : int32_t { kPossible = 0, kTracking = 1, kRecognized = 2, kFailed = 3 };

  virtual int32_t priority() const { return 0; }
  // Back to possible; lists and timers stay as they are.
  virtual void reset() { m_state = kPossible; }

  // A live touch that hit nothing or hit the owner.
  bool acceptsTouch(const ZGLTouch* touch) const;

  // Not held: the node owns the recognizer and clears this when it lets go.
  ZGLSceneObject* owner() const { return m_owner; }
  void setOwner(ZGLSceneObject* owner) { m_owner = owner; }
  int32_t state() const { return m_state; }

 protected:
  int32_t m_state = kPossible;

 private:
  ZGLSceneObject* m_owner = nullptr;
};

class ZGLMultiTouchRecognizer : public ZGLGestureRecognizer {
  Z_DECLARE_CLASS(ZGLMultiTouchRecognizer, ZGLGestureRecognizer)

 public:
  // Answers the recognizer's new state.
  virtual int32_t handleMultiTouch(ZGLMultiTouchEvent* event);
};

class ZGLTouchCountedRecognizer : public ZGLMultiTouchRecognizer {
  Z_DECLARE_CLASS(ZGLTouchCountedRecognizer, ZGLMultiTouchRecognizer)

 public:
  int32_t minTouches() const { return m_minTouches; }
  int32_t maxTouches() const { return m_maxTouches; }
  void setTouchRange(int32_t minTouches, int32_t maxTouches) {
    m_minTouches = minTouches;
    m_maxTouches = maxTouches;
  }

 protected:
  int32_t m_minTouches = 1;
  // No practical limit.
  int32_t m_maxTouches = 100500;
};
