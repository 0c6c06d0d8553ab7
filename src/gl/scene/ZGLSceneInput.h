// The input side of a render manager (ZGLRenderManager's part for it):
// input from the host views reaches the scene objects here. Pointer
// events go to the tracking object or down the trees by hit test; moves
// keep the hovered object; high-level events stay with the object that
// took their gesture; touches stay with the object that took them and
// feed its gesture recognizers. It owns that state (tracking object,
// hovered object, gesture targets and their last events) and the
// listeners told about it, and reaches the scene only through the
// manager's public operations.
//
// Threading: main thread, between frames, as ZGLRenderManager::
// dispatchEvent() says. Handlers, hover notices and listeners are called
// without the manager's lock; the tracking object is written under it,
// since other threads' scene objects read it.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZGLEvent;
class ZGLHiLevelEvent;
class ZGLMouseEvent;
class ZGLMultiTouchEvent;
class ZGLRenderManager;
class ZGLSceneObject;
class ZGLTabletEvent;
class ZMutableDictionary;
class ZString;

class ZGLSceneInput {
 public:
  // The manager outlives its part.
  explicit ZGLSceneInput(ZGLRenderManager& manager);
  ~ZGLSceneInput();
  ZGLSceneInput(const ZGLSceneInput&) = delete;
  ZGLSceneInput& operator=(const ZGLSceneInput&) = delete;

  // ZGLRenderManager::dispatchEvent().
  void dispatchEvent(ZGLEvent* event);
  // ZGLRenderManager::setTrackingObject() and the getters of the same
  // names.
  void setTrackingObject(ZGLSceneObject* object);
  ZGLSceneObject* trackingObject() const { return m_trackingObject.get(); }
  ZGLSceneObject* hoveredObject() const { return m_hoveredObject.get(); }
  ZMutableDictionary* gestureTargets() const { return m_gestureTargets.get(); }
  ZSelectorList<>& trackingReleasedListeners() { return m_trackingReleasedListeners; }
  ZSelectorList<ZGLSceneObject*, ZGLSceneObject*>& hoverChangedListeners() {
    return m_hoverChangedListeners;
  }
  // The manager shuts down: every object is let go, gestures are not
  // ended. Under the manager's lock.
  void clear();

 private:
  // Mouse and pen events share one path; moved says whether the event
  // moves the hover (a mouse move, a hovering pen).
  void dispatchPointer(ZGLMouseEvent* mouse, ZGLTabletEvent* pen, const ZPoint& point,
                       bool moved);
  void dispatchMultiTouch(ZGLMultiTouchEvent* event);
  void dispatchHiLevel(ZGLHiLevelEvent* event);
  void setPointerLocation(const ZPoint& point);
  // The pointer moved (or a pen hovered) onto taker, or onto nothing.
  void pointerMovedOnto(ZGLSceneObject* taker, const ZPoint& point);
  void notifyHover(ZGLSceneObject* object, int32_t state, const ZPoint& point);
  void setHoveredObject(ZGLSceneObject* object);
  // Whether the object, or an ancestor through the pending parents, is one
  // of the render trees or the root.
  bool isInScene(ZGLSceneObject* object);
  void dropRemovedObjects(const ZPoint& point);
  // Sends the gesture's target an ended copy of the last event it got, then
  // forgets the gesture.
  void endGesture(ZString* key);
  void endAllGestures();

  ZGLRenderManager& m_manager;
  ZSmartPtr<ZGLSceneObject> m_trackingObject;
  ZSmartPtr<ZGLSceneObject> m_hoveredObject;
  // High-level event class name -> the object that took the current
  // gesture of that class.
  ZSmartPtr<ZMutableDictionary> m_gestureTargets;
  // Same keys: the last event each gesture target was given, the pattern
  // of the ended event it gets when its gesture is cut short.
  ZSmartPtr<ZMutableDictionary> m_gestureLastEvents;
  ZSelectorList<> m_trackingReleasedListeners;
  ZSelectorList<ZGLSceneObject*, ZGLSceneObject*> m_hoverChangedListeners;
};
