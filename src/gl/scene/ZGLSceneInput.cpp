/*
 * Routes one event at a time from dispatchEvent to scene objects. It first drops state that points
 * at objects no longer in the scene, then picks a path by event class: pointer, touch or
 * high-level. Where no object already holds the event, TreeWalk searches the render trees, and
 * kept() reads from the event's unhandled flag whether a handler declined it. Handlers may
 * re-enter this class, so objects are held in local smart pointers across calls, and the gesture
 * dictionaries are tested again for null afterwards. Those dictionaries live from construction
 * until clear(), and a null one means gestures are over.
 */
#include "gl/scene/ZGLSceneInput.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSceneObject.h"

namespace {

const char kTag[] = "GLRenderManager";

// kSkip prunes the object with its whole subtree, kExploreOnly visits the children but passes over
// the object itself, and kOffer does both, children first.
enum Verdict { kSkip, kExploreOnly, kOffer };

// One walk down the trees: the last tree first, in each object its children
// from the last, the object itself after them. accepts(object) says whether
// the subtree is explored and whether the object may be offered the event;
// offer(object) answers whether the object kept it, which ends the walk.
template <class Accepts, class Offer>
class TreeWalk {
 public:
  TreeWalk(Accepts accepts, Offer offer) : m_accepts(accepts), m_offer(offer) {}

  // The object that kept the event, or null.
  ZSmartPtr<ZGLSceneObject> run(ZArray* trees, bool treesOnly) {
    visitAll(trees, treesOnly);
    return m_taker;
  }

 private:
  // treesOnly filters the top list alone; visit() passes false for children, so below a render
  // tree every kind of scene object is walked.
  void visitAll(ZArray* list, bool treesOnly) {
    if (!list) return;
    // A handler may edit the list when it is the live one (immediate mode):
    // the index is checked again before each step.
    for (uint64_t i = list->count(); m_continue && i-- > 0;) {
      // If a handler shrinks the list from 5 entries to 2 while i is 4, the steps for 3 and 2 are
      // passed over here and the walk resumes at 1.
      if (i >= list->count()) continue;
      ZObject* item = list->objectAtIndexUnretained(i);
      // The smart pointer keeps the object alive while its handlers run, even if one of them takes
      // it out of the list.
      ZSmartPtr<ZGLSceneObject> object(treesOnly ? zCast<ZGLRenderTree>(item)
                                                 : zCast<ZGLSceneObject>(item));
      if (object) visit(object.get());
    }
  }

  void visit(ZGLSceneObject* object) {
    if (!m_continue) return;
    // The member flag first: it costs no property read. Most objects of a
    // scene miss the point, so the hit test comes before the two reads of
    // the visibility.
    if (!object->acceptsEvents()) return;
    const Verdict verdict = m_accepts(object);
    // A skipped parent hides its children: a child that reaches outside its parent's hit area is
    // not found there.
    if (verdict == kSkip || !object->isDisplayed()) return;
    ZSmartPtr<ZArray> children;
    object->children(children);
    visitAll(children.get(), false);
    // A descendant may have kept the event during visitAll, in which case the object itself must
    // not see it.
    if (!m_continue || verdict != kOffer) return;
    if (m_offer(object)) {
      m_continue = false;
      m_taker = object;
    }
  }

  Accepts m_accepts;
  Offer m_offer;
  bool m_continue = true;
  ZSmartPtr<ZGLSceneObject> m_taker;
};

template <class Accepts, class Offer>
ZSmartPtr<ZGLSceneObject> walkTrees(ZArray* trees, bool treesOnly, Accepts accepts, Offer offer) {
  return TreeWalk<Accepts, Offer>(accepts, offer).run(trees, treesOnly);
}

// Calls the handler and answers whether it kept the event; the flag is
// cleared for the next handler.
template <class Handle>
bool kept(ZGLEvent* event, Handle handle) {
  // Keeping is the default: a handler that leaves the flag alone has taken the event, and one that
  // declines must set m_unhandled. The flag has to be false on entry, which the reset below
  // ensures from one handler to the next.
  handle();
  const bool unhandled = event->m_unhandled;
  event->m_unhandled = false;
  return !unhandled;
}

// The point serves the ended hover sent by dropRemovedObjects. A touch event is represented by its
// first touch, and an event without a position gives a default ZPoint.
ZPoint pointOf(ZGLEvent* event) {
  if (auto* located = zCast<ZGLLocatedEvent>(event)) return located->location();
  if (auto* pen = zCast<ZGLTabletEvent>(event)) return pen->location();
  if (auto* touches = zCast<ZGLMultiTouchEvent>(event)) {
    ZGLTouch* first = touches->count() ? touches->touchAt(0) : nullptr;
    if (first) return first->m_location;
  }
  return ZPoint();
}

void copyCommonFields(ZGLHiLevelEvent* to, const ZGLHiLevelEvent* from) {
  to->m_timestamp = from->m_timestamp;
  to->m_unlocated = from->m_unlocated;
  to->m_extra[0] = from->m_extra[0];
  to->m_extra[1] = from->m_extra[1];
  to->m_colorId = from->m_colorId;
}

// An event of the same class as the last one of a gesture, ended: through
// the class's copy when it has one, else rebuilt from the fields of the
// toolkit's gesture classes. Null for a class neither way knows.
void makeEndedCopy(ZSmartPtr<ZGLHiLevelEvent>& out, const ZGLHiLevelEvent* last) {
  out = nullptr;
  if (!last) return;
  ZSmartPtr<ZObject> copy;
  last->copy(copy);
  auto* copied = zCast<ZGLHiLevelEvent>(copy.get());
  // The names are compared by address. An exact match is required because a subclass that inherits
  // its base's copy would come back as the base class and lose its own fields.
  if (copied && copied->className() == last->className()) {
    out = copied;
  } else {
    const char* name = last->className();
    const double x = last->m_x;
    const double y = last->m_y;
    // Equal names mean the event is exactly this class and not a subclass, which is what the
    // static_cast in each branch relies on.
    if (name == ZGLPanEvent::kClassName) {
      auto* e = static_cast<const ZGLPanEvent*>(last);
      out = new ZGLPanEvent(kZGLEventEnded, e->m_touchCount, x, y, e->m_translation,
                            e->m_velocity);
    } else if (name == ZGLDirectionalZoomEvent::kClassName) {
      auto* e = static_cast<const ZGLDirectionalZoomEvent*>(last);
      out = new ZGLDirectionalZoomEvent(kZGLEventEnded, e->m_touchCount, x, y, e->m_scale,
                                        e->m_velocity, e->m_direction);
    } else if (name == ZGLZoomEvent::kClassName) {
      auto* e = static_cast<const ZGLZoomEvent*>(last);
      out = new ZGLZoomEvent(kZGLEventEnded, e->m_touchCount, x, y, e->m_scale, e->m_velocity);
    } else if (name == ZGLRotationEvent::kClassName) {
      auto* e = static_cast<const ZGLRotationEvent*>(last);
      out = new ZGLRotationEvent(kZGLEventEnded, e->m_touchCount, x, y, e->m_rotation,
                                 e->m_velocity);
    } else if (name == ZGLLongPressEvent::kClassName) {
      auto* e = static_cast<const ZGLLongPressEvent*>(last);
      out = new ZGLLongPressEvent(kZGLEventEnded, e->m_touchCount, x, y);
    } else if (name == ZGLHoverEvent::kClassName) {
      out = new ZGLHoverEvent(kZGLEventEnded, x, y);
    } else if (name == ZGLHiLevelEvent::kClassName) {
      out = new ZGLHiLevelEvent(kZGLEventEnded, x, y);
    }
    // The constructors above take state, position and gesture values; the remaining shared fields
    // have to be carried over separately.
    if (out) copyCommonFields(out.get(), last);
  }
  if (!out) return;
  // A copy made by the class still has the state of the last event, began or changed, so it is
  // turned into an ended one here.
  out->m_state = kZGLEventEnded;
  out->m_unhandled = false;
}

// The recognizers in priority order: once one has recognized, those of
// lower priority are reset, those of equal priority still run.
void runRecognizers(ZGLSceneObject* object, ZGLMultiTouchEvent* event) {
  // This is the object's own list, and it is expected to be sorted from high to low priority. With
  // priorities 5, 5 and 2, a success of the first sets the threshold to 5: the second still runs
  // and the third is reset.
  ZMutableArray* live = object->gestureRecognizers();
  if (!live || live->count() == 0) return;
  // A recognizer's handler may add or remove recognizers.
  ZSmartPtr<ZArray> recognizers;
  ZArray::arrayWithArray(recognizers, live);
  int32_t threshold = -1;
  for (uint64_t i = 0; i < recognizers->count(); ++i) {
    auto* recognizer = zCast<ZGLGestureRecognizer>(recognizers->objectAtIndexUnretained(i));
    if (!recognizer) continue;
    if (recognizer->priority() < threshold) {
      recognizer->reset();
      continue;
    }
    // A recognizer of another kind is not fed touches here, yet it has already gone through the
    // priority check above and can be reset by it.
    auto* touches = zCast<ZGLMultiTouchRecognizer>(recognizer);
    if (touches && touches->handleMultiTouch(event) == ZGLGestureRecognizer::kRecognized)
      threshold = recognizer->priority();
  }
}

}  // namespace

ZGLSceneInput::ZGLSceneInput(ZGLRenderManager& manager) : m_manager(manager) {
  ZMutableDictionary::createEmpty(m_gestureTargets);
  ZMutableDictionary::createEmpty(m_gestureLastEvents);
}

ZGLSceneInput::~ZGLSceneInput() = default;

// Dropping the dictionaries also marks the shutdown: dispatchHiLevel, endGesture and
// endAllGestures return early once m_gestureTargets is null.
void ZGLSceneInput::clear() {
  m_trackingObject = nullptr;
  m_hoveredObject = nullptr;
  m_gestureTargets = nullptr;
  m_gestureLastEvents = nullptr;
}

void ZGLSceneInput::setTrackingObject(ZGLSceneObject* object) {
  // Keeps the new object alive through trackingObjectChanged, which may release the caller's last
  // reference to it.
  ZSmartPtr<ZGLSceneObject> hold(object);
  ZSmartPtr<ZGLSceneObject> previous;
  {
    // The lock covers just the read and, further down, the write. It is let go in between so that
    // trackingObjectChanged can call back into the manager without holding it.
    ZLockGuard guard(m_manager.mutex());
    previous = m_trackingObject;
  }
  // The previous object hears of its successor while it is still the
  // tracking object.
  if (previous) previous->trackingObjectChanged(object);
  {
    ZLockGuard guard(m_manager.mutex());
    m_trackingObject = object;
  }
  // The listeners run after the field is cleared, so they already see no tracking object. They are
  // also called when there was none to release.
  if (!object) m_trackingReleasedListeners.invoke();
}

void ZGLSceneInput::dispatchEvent(ZGLEvent* event) {
  if (!event) return;
  ZSmartPtr<ZGLEvent> hold(event);
  if (m_manager.isStopped()) return;
  // Done before any routing, so that the paths below do not start from a gesture target, hovered
  // object or tracking object that has left the scene.
  dropRemovedObjects(pointOf(event));
  if (auto* touches = zCast<ZGLMultiTouchEvent>(event)) {
    dispatchMultiTouch(touches);
  } else if (auto* mouse = zCast<ZGLMouseEvent>(event)) {
    const ZPoint point = mouse->location();
    setPointerLocation(point);
    dispatchPointer(mouse, nullptr, point, mouse->m_kind == ZGLMouseEvent::kMoved);
  } else if (auto* pen = zCast<ZGLTabletEvent>(event)) {
    const ZPoint point = pen->location();
    setPointerLocation(point);
    dispatchPointer(nullptr, pen, point, pen->isHovering());
  } else if (auto* hiLevel = zCast<ZGLHiLevelEvent>(event)) {
    dispatchHiLevel(hiLevel);
  }
  // Keyboard events and classes dispatch does not know end here.
}

void ZGLSceneInput::setPointerLocation(const ZPoint& point) {
  // A root of another class than MGLRootRenderer is not told the pointer's position.
  ZSmartPtr<ZGLRenderTree> root(m_manager.rootRenderer());
  if (auto* pointer = zCast<MGLRootRenderer>(root.get())) pointer->setPointerLocation(point);
}

void ZGLSceneInput::dispatchPointer(ZGLMouseEvent* mouse, ZGLTabletEvent* pen,
                                       const ZPoint& point, bool moved) {
  // Exactly one of mouse and pen is non-null; both lambdas below choose the hit test and the
  // handler by testing mouse.
  ZGLEvent* event = mouse ? static_cast<ZGLEvent*>(mouse) : pen;
  auto hits = [mouse, pen](ZGLSceneObject* object) {
    return mouse ? object->hitTestMouse(mouse) : object->hitTestTablet(pen);
  };
  auto handle = [mouse, pen](ZGLSceneObject* object) {
    if (mouse)
      object->handleMouse(mouse);
    else
      object->handleTablet(pen);
  };

  // The tracking object gets the event even when the point misses it, so a drag can leave its
  // area. The hit test here decides about hover alone, and the hover notice goes out before the
  // event itself.
  if (ZSmartPtr<ZGLSceneObject> tracker = m_trackingObject) {
    if (moved) {
      if (hits(tracker.get())) {
        pointerMovedOnto(tracker.get(), point);
      } else if (tracker == m_hoveredObject) {
        notifyHover(tracker.get(), kZGLEventEnded, point);
        setHoveredObject(nullptr);
      }
    }
    // The tracking object's answer changes nothing: nobody else sees it.
    kept(event, [&] { handle(tracker.get()); });
    return;
  }

  ZSmartPtr<ZArray> trees;
  m_manager.renderTrees(trees);
  // Objects under the point are asked from the last tree and deepest child outwards. A handler
  // that declines passes the event on to the next candidate.
  ZSmartPtr<ZGLSceneObject> taker = walkTrees(
      trees.get(), false,
      [&](ZGLSceneObject* object) { return hits(object) ? kOffer : kSkip; },
      [&](ZGLSceneObject* object) { return kept(event, [&] { handle(object); }); });
  // A kept press or release leaves the hover as it was, since moved is false for it. When no
  // object keeps the event, the hovered object gets its ended notice.
  if (taker) {
    if (moved) pointerMovedOnto(taker.get(), point);
  } else if (ZSmartPtr<ZGLSceneObject> hovered = m_hoveredObject) {
    notifyHover(hovered.get(), kZGLEventEnded, point);
    setHoveredObject(nullptr);
  }
}

void ZGLSceneInput::pointerMovedOnto(ZGLSceneObject* taker, const ZPoint& point) {
  // A copy is needed because the began notice below may lead to the member being changed and the
  // old object being released.
  ZSmartPtr<ZGLSceneObject> previous = m_hoveredObject;
  if (previous.get() == taker) {
    notifyHover(taker, kZGLEventChanged, point);
    return;
  }
  // The new object hears began before the old one hears ended, and the member changes last. During
  // both calls hoveredObject() therefore still answers the old object, or null if there was none.
  notifyHover(taker, kZGLEventBegan, point);
  if (previous) notifyHover(previous.get(), kZGLEventEnded, point);
  setHoveredObject(taker);
}

void ZGLSceneInput::notifyHover(ZGLSceneObject* object, int32_t state, const ZPoint& point) {
  ZSmartPtr<ZGLHoverEvent> hover;
  ZGLHoverEvent::create(hover, state, point.x, point.y);
  ZSmartPtr<ZGLSceneObject> hold(object);
  // The notice goes straight to the object, without a hit test or a walk, and its unhandled flag
  // is not read.
  object->handleHiLevel(hover.get());
}

void ZGLSceneInput::setHoveredObject(ZGLSceneObject* object) {
  ZSmartPtr<ZGLSceneObject> hold(object);
  // Listeners get the old and the new object while the member still holds the old one. That
  // reference also keeps the old object alive for the start of the call.
  m_hoverChangedListeners.invoke(m_hoveredObject.get(), object);
  m_hoveredObject = object;
}

void ZGLSceneInput::dispatchMultiTouch(ZGLMultiTouchEvent* event) {
  // The objects that took a touch of this event, once each, so that an object holding three
  // touches has its recognizers run once and not three times.
  std::vector<ZSmartPtr<ZGLSceneObject>> receivers;
  auto received = [&receivers](ZGLSceneObject* object) {
    for (auto& r : receivers)
      if (r.get() == object) return true;
    return false;
  };
  ZSmartPtr<ZArray> trees;
  const uint64_t count = event->count();
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZGLTouch> touch(event->touchAt(i));
    if (!touch) continue;
    ZSmartPtr<ZGLMultiTouchEvent> single;
    if (ZSmartPtr<ZGLSceneObject> owner = touch->owner()) {
      // An owner removed from the scene keeps the touch until it ends but
      // is sent nothing more.
      if (!isInScene(owner.get())) continue;
      // The handler sees one touch at a time, but the event carries the touch count of the whole
      // event.
      ZGLMultiTouchEvent::create(single, touch.get(), event->m_touchCount);
      kept(single.get(), [&] { owner->handleTouch(single.get()); });
      if (!received(owner.get())) receivers.push_back(owner);
      continue;
    }
    // Fetched at the first touch without an owner; an event whose touches are all owned needs no
    // trees.
    if (!trees) m_manager.renderTrees(trees);
    walkTrees(
        trees.get(), false,
        [&](ZGLSceneObject* object) {
          // If touch 0 misses an object that touch 1 hits, touch 0 still searches that object's
          // children but is not offered to the object. Later touches go by their own hit test.
          if (object->hitTestTouch(touch.get())) return kOffer;
          // The first touch also explores what only the other touches hit.
          if (i == 0 && event->indexOfTouchHitting(object) >= 0) return kExploreOnly;
          return kSkip;
        },
        [&](ZGLSceneObject* object) {
          // An object that already received a touch of this event gets this one without being
          // asked and without a handleTouch call. Its recognizers still see it, because they are
          // given the whole event.
          if (received(object)) {
            touch->setOwner(object);
            return true;
          }
          // Made anew for each candidate, so what a declining handler did to its event does not
          // reach the next one.
          ZGLMultiTouchEvent::create(single, touch.get(), event->m_touchCount);
          if (!kept(single.get(), [&] { object->handleTouch(single.get()); })) return false;
          touch->setOwner(object);
          receivers.emplace_back(object);
          return true;
        });
  }
  // Runs after the loop because recognizers need the touches with their owners settled.
  for (auto& receiver : receivers) runRecognizers(receiver.get(), event);
  // Owners are cleared last, so that recognizers still find the owner of a touch that ends with
  // this event.
  for (uint64_t i = 0; i < count; ++i) {
    ZGLTouch* touch = event->touchAt(i);
    if (touch && touch->ended()) touch->setOwner(nullptr);
  }
}

void ZGLSceneInput::dispatchHiLevel(ZGLHiLevelEvent* event) {
  if (zCast<ZGLMouseOverWindowEvent>(event)) {
    if (event->m_state == kZGLEventChanged || event->m_state == kZGLEventEnded) {
      // The tracking object hears of the pointer leaving through the window event itself, while
      // the hovered object gets an ended hover.
      if (ZSmartPtr<ZGLSceneObject> tracker = m_trackingObject)
        kept(event, [&] { tracker->handleHiLevel(event); });
      if (ZSmartPtr<ZGLSceneObject> hovered = m_hoveredObject) {
        notifyHover(hovered.get(), kZGLEventEnded, event->location());
        setHoveredObject(nullptr);
      }
      // The pointer is gone: no gesture it was making goes on.
      endAllGestures();
      return;
    }
    if (event->m_state == kZGLEventBegan) {
      // Entering the window is turned into a mouse move at the same point and sent through the
      // full dispatch, so hover starts at once instead of at the next real move.
      ZSmartPtr<ZGLMouseEvent> move;
      ZGLMouseEvent::createMoved(move, event->m_x, event->m_y);
      dispatchEvent(move.get());
      return;
    }
  }
  if (!m_gestureTargets) return;
  ZSmartPtr<ZString> key;
  // Keyed by class name, so one gesture of each class can be under way: a pan and a zoom may have
  // different targets at the same time.
  ZString::stringWithLiteral(key, event->className());
  ZSmartPtr<ZGLSceneObject> target;
  m_gestureTargets->objectForKeyAs(target, key.get());
  // A new gesture of the class while the last one never ended: that one
  // is closed and the new one finds its own object.
  if (target && event->m_state == kZGLEventBegan) {
    endGesture(key.get());
    target = nullptr;
  }
  if (target) {
    // No hit test: the gesture stays with its target even after the point has moved off it.
    kept(event, [&] { target->handleHiLevel(event); });
    // The handler may have led to clear(), after which both dictionaries are null.
    if (!m_gestureTargets) return;
    if (event->m_state == kZGLEventEnded) {
      m_gestureTargets->removeObjectForKey(key.get());
      m_gestureLastEvents->removeObjectForKey(key.get());
    } else {
      m_gestureLastEvents->setObjectForKey(event, key.get());
    }
    return;
  }
  ZSmartPtr<ZArray> trees;
  m_manager.renderTrees(trees);
  // At the top level this walk enters render trees alone, whereas the pointer and touch walks
  // enter any scene object in the list.
  ZSmartPtr<ZGLSceneObject> taker = walkTrees(
      trees.get(), true,
      [event](ZGLSceneObject* object) { return object->hitTestHiLevel(event) ? kOffer : kSkip; },
      [event](ZGLSceneObject* object) {
        return kept(event, [&] { object->handleHiLevel(event); });
      });
  // An event that arrives already ended starts no gesture. Any other state does, so a changed
  // event without a target can also claim one.
  if (taker && event->m_state != kZGLEventEnded && m_gestureTargets) {
    m_gestureTargets->setObjectForKey(taker.get(), key.get());
    m_gestureLastEvents->setObjectForKey(event, key.get());
  }
}

bool ZGLSceneInput::isInScene(ZGLSceneObject* object) {
  ZSmartPtr<ZArray> trees;
  m_manager.renderTrees(trees);
  ZSmartPtr<ZGLSceneObject> node(object);
  // Climbs through pendingParent until it meets the root or a listed tree. A detached object runs
  // out of parents and answers false, as does a null one.
  while (node) {
    if (node.get() == m_manager.rootRenderer()) return true;
    for (uint64_t i = 0; trees && i < trees->count(); ++i)
      if (trees->objectAtIndexUnretained(i) == node.get()) return true;
    ZSmartPtr<ZGLSceneObject> up;
    m_manager.pendingParent(up, node.get());
    node = std::move(up);
  }
  return false;
}

void ZGLSceneInput::dropRemovedObjects(const ZPoint& point) {
  if (m_gestureTargets && m_gestureTargets->count() != 0) {
    ZSmartPtr<ZMutableArray> keys;
    // Works on a separate list of keys, since endGesture removes entries from the dictionary
    // during the loop.
    m_gestureTargets->allKeys(keys);
    for (uint64_t i = 0; keys && i < keys->count(); ++i) {
      auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
      ZSmartPtr<ZGLSceneObject> target;
      // Looked up again for each key: the handler of an earlier ended event may have finished this
      // gesture or shut the input down.
      if (!key || !m_gestureTargets || !m_gestureTargets->objectForKeyAs(target, key)) continue;
      if (!isInScene(target.get())) endGesture(key);
    }
  }
  if (ZSmartPtr<ZGLSceneObject> hovered = m_hoveredObject) {
    if (!isInScene(hovered.get())) {
      notifyHover(hovered.get(), kZGLEventEnded, point);
      setHoveredObject(nullptr);
    }
  }
  if (ZSmartPtr<ZGLSceneObject> tracker = m_trackingObject)
    if (!isInScene(tracker.get())) setTrackingObject(nullptr);
}

void ZGLSceneInput::endGesture(ZString* key) {
  if (!m_gestureTargets) return;
  // The dictionary may hold the last reference to the key, which is still needed for the second
  // removal and for the log line.
  ZSmartPtr<ZString> holdKey(key);
  ZSmartPtr<ZGLSceneObject> target;
  m_gestureTargets->objectForKeyAs(target, key);
  ZSmartPtr<ZGLHiLevelEvent> last;
  m_gestureLastEvents->objectForKeyAs(last, key);
  // Forgotten before the call: a handler that dispatches sees no stale
  // target.
  m_gestureTargets->removeObjectForKey(key);
  m_gestureLastEvents->removeObjectForKey(key);
  if (!target) return;
  ZSmartPtr<ZGLHiLevelEvent> ended;
  makeEndedCopy(ended, last.get());
  // Reached when there was no last event or its class could not be rebuilt. The gesture is
  // forgotten all the same, but its target gets no ended event.
  if (!ended) {
    zLog(kTag, &m_manager, 2, "Gesture %s cut short without an ended event: the class cannot be copied",
         key->UTF8String());
    return;
  }
  kept(ended.get(), [&] { target->handleHiLevel(ended.get()); });
}

void ZGLSceneInput::endAllGestures() {
  if (!m_gestureTargets || m_gestureTargets->count() == 0) return;
  ZSmartPtr<ZMutableArray> keys;
  // Also a separate list of keys; endGesture does nothing for a key whose gesture a handler has
  // ended in the meantime.
  m_gestureTargets->allKeys(keys);
  for (uint64_t i = 0; keys && i < keys->count(); ++i)
    if (auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i))) endGesture(key);
}
