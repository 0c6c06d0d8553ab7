// The fingers on a host view: one ZGLTouch per finger, kept from its first
// contact to its end under the platform's key for it (GDK's event
// sequence), so that dispatch finds the owner it gave a touch on the same
// object in later events. Each platform touch event becomes one
// ZGLMultiTouchEvent over every finger down: the one that changed began,
// moved or ended, the others moved (stationary since). Ended fingers leave
// the set once their event is made.
//
// Threading: one thread (the main thread); nothing is synchronised.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/ZObject.h"

class ZGLMultiTouchEvent;
class ZGLTouch;

class ZGLTouchTracker {
 public:
  enum Change { kBegan, kMoved, kEnded };
  // More fingers than any surface reports; further ones are dropped.
  static constexpr size_t kMaxTouches = 20;

  ZGLTouchTracker();
  ~ZGLTouchTracker();

  // Applies one platform event for the finger with that key at (x, y) in
  // scene points and gives the event to dispatch. Null, with nothing
  // changed, for a move or end of a finger not down, or a beginning past
  // kMaxTouches. A second beginning under a key moves its finger.
  void update(ZSmartPtr<ZGLMultiTouchEvent>& out, const void* key, Change change, double x,
              double y);
  size_t count() const { return m_touches.size(); }

 private:
  std::vector<std::pair<const void*, ZSmartPtr<ZGLTouch>>> m_touches;
};
