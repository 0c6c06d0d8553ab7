// The base of the gesture recognizers a scene node keeps: the node it is
// attached to (its owner, set by the node) and its state. Recognizers of a
// node are ordered by priority, highest first.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "gl/scene/objects/ZGLObject.h"

class ZGLSceneObject;

class ZGLGestureRecognizer : public ZGLObject {
  Z_DECLARE_CLASS(ZGLGestureRecognizer, ZGLObject)

 public:
  enum State : int32_t { kPossible = 0, kTracking = 1, kRecognized = 2, kFailed = 3 };

  virtual int32_t priority() const { return 0; }
  virtual void reset() { m_state = kPossible; }

  // Not held: the node owns the recognizer and clears this when it lets go.
  ZGLSceneObject* owner() const { return m_owner; }
  void setOwner(ZGLSceneObject* owner) { m_owner = owner; }
  int32_t state() const { return m_state; }

 protected:
  int32_t m_state = kPossible;

 private:
  ZGLSceneObject* m_owner = nullptr;
};
