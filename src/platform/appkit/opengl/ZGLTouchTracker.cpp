/*
 * Looks the finger up by key, turns away events that cannot apply, brings the held touches' phases
 * up to date, then builds the event from the whole set before removing ended fingers.
 */
#include "platform/appkit/opengl/ZGLTouchTracker.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLTouch.h"

ZGLTouchTracker::ZGLTouchTracker() = default;
ZGLTouchTracker::~ZGLTouchTracker() = default;

void ZGLTouchTracker::update(ZSmartPtr<ZGLMultiTouchEvent>& out, const void* key, Change change,
                             double x, double y) {
  out = nullptr;
  auto found = std::find_if(m_touches.begin(), m_touches.end(),
                            [key](const auto& entry) { return entry.first == key; });
  // The limit counts only against new keys: with 20 fingers down, a repeated beginning under a
  // known key still goes through as a move.
  if (found == m_touches.end()) {
    if (change != kBegan || m_touches.size() >= kMaxTouches) return;
  }
  // Fingers that began in an earlier event and did not change in this one.
  for (auto& entry : m_touches)
    if (entry.second->m_phase == kZGLTouchBegan) entry.second->m_phase = kZGLTouchMoved;
  // The iterator is still valid here, as the loop above changes phases but not the vector itself.
  if (found == m_touches.end()) {
    ZSmartPtr<ZGLTouch> touch;
    ZGLTouch::create(touch, kZGLTouchBegan, x, y);
    m_touches.emplace_back(key, touch);
  } else {
    ZGLTouch* touch = found->second.get();
    touch->m_phase = change == kEnded ? kZGLTouchEnded : kZGLTouchMoved;
    touch->moveTo(x, y);
  }
  ZSmartPtr<ZMutableArray> touches;
  ZMutableArray::create(touches);
  for (auto& entry : m_touches) touches->addObject(entry.second.get());
  ZGLMultiTouchEvent::createWithTouches(out, touches.get());
  // Done last, so that the event built above still includes the ended finger.
  std::erase_if(m_touches, [](const auto& entry) { return entry.second->ended(); });
}
