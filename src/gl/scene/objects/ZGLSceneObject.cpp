/*
 * Implements the basic node of the scene tree, with its children, parent link, matrices, bounds,
 * scales, layout and event passing. Setters send values through setProperty or manager
 * transactions, and applyProperty writes them into the members when they land; without a manager,
 * or in immediate mode, child edits are made at once. Tree queries such as children and parentNode
 * can see edits still pending, whereas layout, prepare and depth sorting work on the members.
 * Measured layout bounds are cached, and each node's own flag tells whether its cache still holds.
 */
#include "gl/scene/objects/ZGLSceneObject.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLBBoxValue.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLSceneObject);

namespace {

// A float setting through the manager, or at once without one.
void setNumber(ZGLObject* object, float value, uint32_t key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  object->setProperty(number.get(), key);
}

void setBool(ZGLObject* object, bool value, uint32_t key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, value);
  object->setProperty(number.get(), key);
}

// A property that is missing or not a number reads as false here, and as 0 in floatValue.
bool boolValue(const ZGLObject* object, uint32_t key) {
  ZSmartPtr<ZObject> value;
  object->getProperty(value, key);
  auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

float floatValue(const ZGLObject* object, uint32_t key) {
  ZSmartPtr<ZObject> value;
  object->getProperty(value, key);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

}  // namespace

ZGLSceneObject::ZGLSceneObject()
    : m_localTransform(ZGLMatrix4::makeIdentity()),
      m_worldMatrix(ZGLMatrix4::makeIdentity()),
      m_projectionMatrix(ZGLMatrix4::makeIdentity()),
      m_boundingBox() {
  m_boundingBox.clear();
  // Later code uses m_children without a null check. This holds because applyProperty replaces the
  // array only with one that is not null.
  ZMutableArray::create(m_children);
}

ZGLSceneObject::~ZGLSceneObject() {
  // Children referenced elsewhere outlive this node: they must not keep a
  // pointer to it.
  if (m_children) {
    // The parent is compared first, because a child may have been given to another node since and
    // must keep that link. The recognizers' owner is treated the same way.
    const uint64_t n = m_children->count();
    for (uint64_t i = 0; i < n; ++i)
      if (auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(i)))
        if (child->m_parent == this) child->m_parent = nullptr;
  }
  if (m_gestureRecognizers) {
    const uint64_t n = m_gestureRecognizers->count();
    for (uint64_t i = 0; i < n; ++i)
      if (auto* r = zCast<ZGLGestureRecognizer>(m_gestureRecognizers->objectAtIndexUnretained(i)))
        if (r->owner() == this) r->setOwner(nullptr);
  }
}

void ZGLSceneObject::create(ZSmartPtr<ZGLSceneObject>& out, ZGLRenderManager* manager) {
  out = new ZGLSceneObject();
  out->attach(manager);
}

// The parent link is cleared before the removal, since dropping the array's count may destroy the
// child. The index must be below the count.
void ZGLSceneObject::removeChildAt(uint64_t index) {
  if (auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(index)))
    child->setParent(nullptr);
  m_children->removeObjectAtIndex(index);
  m_layoutBoundsValid = false;
}

bool ZGLSceneObject::applyProperty(ZObject* value, uint32_t key) {
  // What the layout measures changes when the value lands, on the main
  // thread: a setter on another thread must not touch the cache.
  if (key == kZGLKeyChildren || key == kZGLKeyChildrenReplaced || key == kZGLKeyVisible ||
      key == kZGLKeyContentScale)
    m_layoutBoundsValid = false;
  switch (key) {
    case kZGLKeyChildren: {
      auto* list = zCast<ZArray>(value);
      if (!list) return true;
      // Hold the new list: removing a child may drop the last other count on
      // an array that only the transaction holds.
      ZSmartPtr<ZArray> hold(list);
      const uint64_t newCount = list->count();
      // Edits the present array until it matches the new list, so children that stay in order are
      // neither removed nor added again. Going from A, B, C to A, C, D keeps A, removes B, keeps C
      // and appends D.
      uint64_t i = 0;
      while (i < newCount && i < m_children->count()) {
        if (m_children->objectAtIndexUnretained(i) == list->objectAtIndexUnretained(i))
          ++i;
        else
          removeChildAt(i);
      }
      // Either the new list is used up and the surplus goes from the back, or the old children ran
      // out and the rest is appended.
      if (i >= newCount) {
        while (m_children->count() > newCount) removeChildAt(m_children->count() - 1);
      } else {
        for (; i < newCount; ++i)
          if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
            addChildNow(child);
      }
      return true;
    }
    case kZGLKeyChildrenReplaced: {
      auto* list = zCast<ZMutableArray>(value);
      if (!list) return true;
      ZSmartPtr<ZMutableArray> hold(list);
      // Old children lose their parent before the new ones gain it. In the other order a child
      // found in both lists would end up without a parent.
      for (uint64_t i = 0; i < m_children->count(); ++i)
        if (auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(i)))
          child->setParent(nullptr);
      for (uint64_t i = 0; i < list->count(); ++i)
        if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
          child->setParent(this);
      // The given array itself becomes the child list, not a copy, so later child edits change the
      // array the caller passed in.
      m_children = list;
      return true;
    }
    case kZGLKeyLayoutVisible:
    case kZGLKeyVisible: {
      // A value that is not a number hides the node.
      auto* number = zCast<ZNumber>(value);
      const bool on = number && number->boolValue();
      if (key == kZGLKeyVisible)
        applyVisible(on);
      else
        applyLayoutVisible(on);
      return true;
    }
    case kZGLKeyTransform: {
      // Without a transform value the matrix goes back to identity; the bounding box further down
      // is cleared in the same case.
      auto* transform = zCast<ZGLTransformValue>(value);
      m_localTransform = transform ? transform->matrix() : ZGLMatrix4::makeIdentity();
      return true;
    }
    case kZGLKeyContentScale:
    case kZGLKeyBitmapScale:
    case kZGLKeyFontScale: {
      auto* number = zCast<ZNumber>(value);
      const float scale = number ? number->floatValue() : 0.0f;
      if (key == kZGLKeyContentScale)
        applyContentScale(scale);
      else if (key == kZGLKeyBitmapScale)
        applyBitmapScale(scale);
      else
        applyFontScale(scale);
      return true;
    }
    case kZGLKeyBoundingBox: {
      auto* box = zCast<ZGLBBoxValue>(value);
      if (box)
        m_boundingBox = box->box();
      else
        m_boundingBox.clear();
      return true;
    }
    default:
      // Tells the caller that the key is not one of this class's.
      return false;
  }
}

void ZGLSceneObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyChildren:
      // Hands out the live child array, whereas the other keys build a new value object from the
      // member. A holder of this array sees later child edits.
      out = m_children.get();
      return;
    case kZGLKeyLayoutVisible:
    case kZGLKeyVisible: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, key == kZGLKeyVisible ? m_visible : m_layoutVisible);
      out = n.get();
      return;
    }
    case kZGLKeyTransform: {
      ZSmartPtr<ZGLTransformValue> v;
      ZGLTransformValue::create(v, m_localTransform);
      out = v.get();
      return;
    }
    case kZGLKeyContentScale:
    case kZGLKeyBitmapScale:
    case kZGLKeyFontScale: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithFloat(n, key == kZGLKeyContentScale  ? m_contentScale
                                  : key == kZGLKeyBitmapScale ? m_bitmapScale
                                                              : m_fontScale);
      out = n.get();
      return;
    }
    case kZGLKeyBoundingBox: {
      ZSmartPtr<ZGLBBoxValue> v;
      ZGLBBoxValue::create(v, m_boundingBox);
      out = v.get();
      return;
    }
    default:
      // Clearing out matters because the caller's pointer may still hold an earlier value.
      out = nullptr;
  }
}

void ZGLSceneObject::setRenderManager(ZGLRenderManager* manager) {
  ZGLObject::setRenderManager(manager);
  // A node that loses its manager keeps the scales it had. Gaining one overwrites all three
  // directly in the members, without a property change.
  if (!manager) return;
  m_contentScale = manager->contentScale();
  m_bitmapScale = manager->secondScale();
  m_fontScale = manager->thirdScale();
}

// Sets the back link only; no child list changes here, so callers keep the lists in step
// themselves.
void ZGLSceneObject::setParent(ZGLSceneObject* parent) { m_parent = parent; }

ZGLLayoutBounds ZGLSceneObject::computeLayoutBounds() {
  // A layouter decides alone, and the size limits and flags below are then not consulted here.
  if (m_layouter) return m_layouter->measure(this);
  ZGLLayoutBounds bounds;
  const ZGLBBox box = localBoundingBox();
  // A maximum above 0 stands in for the box extent on that axis: with a box 80 wide, a maximum of
  // 120 gives 120 and a maximum of 0 gives 80.
  bounds.width = m_maximumSize.width > 0 ? m_maximumSize.width : box.width;
  bounds.height = m_maximumSize.height > 0 ? m_maximumSize.height : box.height;
  bounds.depth = m_maximumSize.depth > 0 ? m_maximumSize.depth : box.depth;
  bounds.minimumWidth = m_minimumSize.width;
  bounds.minimumHeight = m_minimumSize.height;
  bounds.minimumDepth = m_minimumSize.depth;
  std::copy(std::begin(m_layoutFlags), std::end(m_layoutFlags), bounds.flags);
  return bounds;
}

void ZGLSceneObject::layout() {
  if (m_needsLayout) {
    // Cleared before the hook runs, so a request made during layoutContent is kept for the next
    // pass instead of being wiped.
    m_needsLayout = false;
    layoutContent();
  }
  // A layout hook may change the children: walk a held copy.
  ZSmartPtr<ZArray> children;
  // Taken after this node's own hook, so children that it added are laid out in the same pass.
  ZArray::arrayWithArray(children, m_children.get());
  for (uint64_t i = 0; i < children->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(children->objectAtIndexUnretained(i))) child->layout();
}

// The parent's accumulated matrix goes on the left, so the local transform acts first. info is
// only read; the result is returned for the caller to pass further down.
ZGLMatrix4 ZGLSceneObject::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4::multiply(m_worldMatrix, info->accumulatedMatrix, m_localTransform);
  m_projectionMatrix = info->projection;
  return m_worldMatrix;
}

void ZGLSceneObject::render(ZGLRenderInfo*) {}

ZGLBBox ZGLSceneObject::localBoundingBox() const { return m_boundingBox; }

// Uses the matrix from the latest prepare; before the first one that is identity, and the result
// is in local coordinates.
ZGLBBox ZGLSceneObject::worldBoundingBox() const {
  return ZGLBBox::transform(m_boundingBox, m_worldMatrix);
}

// The child is not taken out of a former parent's list, and no check is made for one already
// present. With m_unionChildBounds the box only grows: removing a child does not shrink it again.
void ZGLSceneObject::addChildNow(ZGLSceneObject* child) {
  if (!child) return;
  child->setParent(this);
  m_children->addObject(child);
  m_layoutBoundsValid = false;
  if (m_unionChildBounds) m_boundingBox = ZGLBBox::unite(m_boundingBox, child->m_boundingBox);
}

// Gives null when the entry is not a scene object, which sortChildrenByDepth allows for.
ZGLSceneObject* ZGLSceneObject::childAt(uint64_t index) const {
  return zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(index));
}

bool ZGLSceneObject::isVisible() const { return boolValue(this, kZGLKeyVisible); }

void ZGLSceneObject::setVisible(bool visible) { setBool(this, visible, kZGLKeyVisible); }

// The apply forms write the member directly. The layout cache is dropped in applyProperty, so
// calling applyVisible or applyContentScale by itself leaves the cached bounds in place.
void ZGLSceneObject::applyVisible(bool visible) { m_visible = visible; }
void ZGLSceneObject::applyLayoutVisible(bool visible) { m_layoutVisible = visible; }
// Unlike visibility, this takes effect at once and does not pass through the property system.
void ZGLSceneObject::setAcceptsEvents(bool accepts) { m_acceptsEvents = accepts; }

void ZGLSceneObject::setContentScale(float scale) { setNumber(this, scale, kZGLKeyContentScale); }
void ZGLSceneObject::applyContentScale(float scale) { m_contentScale = scale; }
void ZGLSceneObject::setBitmapScale(float scale) { setNumber(this, scale, kZGLKeyBitmapScale); }
void ZGLSceneObject::applyBitmapScale(float scale) { m_bitmapScale = scale; }
void ZGLSceneObject::setFontScale(float scale) { setNumber(this, scale, kZGLKeyFontScale); }
void ZGLSceneObject::applyFontScale(float scale) { m_fontScale = scale; }

// The plain node reports no hit for any kind of event.
bool ZGLSceneObject::hitTestTouch(ZGLTouch*) { return false; }
bool ZGLSceneObject::hitTestMouse(ZGLMouseEvent*) { return false; }
bool ZGLSceneObject::hitTestTablet(ZGLTabletEvent*) { return false; }
bool ZGLSceneObject::hitTestHiLevel(ZGLHiLevelEvent*) { return false; }

// An event climbs from parent to parent until an override deals with it; at a node without a
// parent it is marked unhandled. The local pointer holds the parent for the length of the call.
// Mouse and tablet events take the same way.
void ZGLSceneObject::handleTouch(ZGLMultiTouchEvent* event) {
  ZSmartPtr<ZGLSceneObject> up;
  parentNode(up);
  if (up)
    up->handleTouch(event);
  else
    event->m_unhandled = true;
}

void ZGLSceneObject::handleMouse(ZGLMouseEvent* event) {
  ZSmartPtr<ZGLSceneObject> up;
  parentNode(up);
  if (up)
    up->handleMouse(event);
  else
    event->m_unhandled = true;
}

void ZGLSceneObject::handleTablet(ZGLTabletEvent* event) {
  ZSmartPtr<ZGLSceneObject> up;
  parentNode(up);
  if (up)
    up->handleTablet(event);
  else
    event->m_unhandled = true;
}

void ZGLSceneObject::handleHiLevel(ZGLHiLevelEvent* event) {
  ZSmartPtr<ZGLSceneObject> up;
  parentNode(up);
  if (up)
    up->handleHiLevel(event);
  else
    event->m_unhandled = true;
  // The pointer left the view: a tracking object lets go only after its
  // ancestors have seen the event with the tracking still in place.
  if (zCast<ZGLMouseOverWindowEvent>(event)) {
    // This runs as the calls return, so an ancestor that was tracking lets go before its
    // descendants make the check.
    ZGLRenderManager* manager = renderManager();
    if (manager && manager->trackingObject() == this) manager->setTrackingObject(nullptr);
  }
}

void ZGLSceneObject::layoutWillStart() {}
void ZGLSceneObject::trackingObjectChanged(ZGLSceneObject*) {}

// Without a layouter the children stay where they are.
void ZGLSceneObject::layoutContent() {
  if (m_layouter) m_layouter->layoutChildren(this);
}

ZGLSize3 ZGLSceneObject::contentOffset() const { return ZGLSize3(); }

// Gives the squared distance from the eye to the farther of two opposite box corners. Squares sort
// like the distances themselves, so no root is needed: corners at distances 3 and 5 give 25.
float ZGLSceneObject::depthKey(const ZGLMatrix4& eye) const {
  ZGLMatrix4 m;
  // The local transform is applied first, so eye has to map from this node's parent space, the
  // space that siblings share when they are sorted.
  ZGLMatrix4::multiply(m, eye, m_localTransform);
  const ZGLBBox& b = m_boundingBox;
  ZGLVector4 corners[2] = {
      {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z), 1.0f},
      {static_cast<float>(b.x + b.width), static_cast<float>(b.y + b.height),
       static_cast<float>(b.z + b.depth), 1.0f}};
  float largest = 0.0f;
  for (ZGLVector4& c : corners) {
    ZGLMatrix4::transformPoint(m, c);
    const float d = c.x * c.x + c.y * c.y + c.z * c.z;
    largest = std::max(largest, d);
  }
  return largest;
}

ZGLLayoutBounds ZGLSceneObject::overflowAccessoryBounds() { return {}; }

// Reads through the property system, not m_localTransform, and falls back to identity when there
// is no transform value.
ZGLMatrix4 ZGLSceneObject::localTransformValue() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyTransform);
  auto* transform = zCast<ZGLTransformValue>(value.get());
  return transform ? transform->matrix() : ZGLMatrix4::makeIdentity();
}

void ZGLSceneObject::setLocalTransform(const ZGLMatrix4& matrix) {
  ZSmartPtr<ZGLTransformValue> value;
  ZGLTransformValue::create(value, matrix);
  setProperty(value.get(), kZGLKeyTransform);
}

// The animation starts from the transform read as a property. Without a manager the node jumps to
// the target at once.
void ZGLSceneObject::animateLocalTransform(const ZGLMatrix4& matrix, float duration, float delay) {
  ZSmartPtr<ZGLTransformValue> from;
  ZGLTransformValue::create(from, localTransformValue());
  ZSmartPtr<ZGLTransformValue> to;
  ZGLTransformValue::create(to, matrix);
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, from.get(), to.get(), kZGLKeyTransform, false, duration, delay,
                             false);
  else
    applyProperty(to.get(), kZGLKeyTransform);
}

void ZGLSceneObject::children(ZSmartPtr<ZArray>& out) const {
  ZGLRenderManager* manager = renderManager();
  // With no transactions in play the member is the truth, and the live array is returned without
  // copying.
  if (!manager || manager->isImmediateMode()) {
    out = m_children.get();
    return;
  }
  // A pending replacement of the whole list takes precedence over the ordinary children property.
  // The result may be null, which is why callers test the list before walking it.
  manager->pendingProperty(out, this, kZGLKeyChildrenReplaced);
  if (out) return;
  manager->getProperty(out, this, kZGLKeyChildren);
}

// Only the direct branch changes m_children before returning; otherwise the manager records the
// addition as a transaction.
void ZGLSceneObject::addChild(ZGLSceneObject* child) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || manager->isImmediateMode())
    addChildNow(child);
  else
    manager->addChildTransaction(this, child);
}

void ZGLSceneObject::addChildren(ZArray* children) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || manager->isImmediateMode()) {
    // A null array adds nothing in this branch.
    for (uint64_t i = 0; children && i < children->count(); ++i)
      if (auto* child = zCast<ZGLSceneObject>(children->objectAtIndexUnretained(i)))
        addChildNow(child);
  } else {
    manager->addChildrenTransaction(this, children);
  }
}

void ZGLSceneObject::removeChild(ZGLSceneObject* child) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || manager->isImmediateMode()) {
    // Walking from the back removes every occurrence of the child without shifting entries still
    // to be visited. The test before the decrement keeps the unsigned index from running below 0.
    for (uint64_t i = m_children->count(); i-- > 0;)
      if (m_children->objectAtIndexUnretained(i) == child) removeChildAt(i);
  } else {
    manager->removeChildTransaction(this, child);
  }
}

void ZGLSceneObject::removeAllChildren() {
  ZGLRenderManager* manager = renderManager();
  if (!manager || manager->isImmediateMode())
    detachAllChildren();
  else
    manager->removeAllChildrenTransaction(this);
}

// Changes the members at once, without a transaction. The links are cleared while the array still
// keeps the children alive.
void ZGLSceneObject::detachAllChildren() {
  for (uint64_t i = 0; i < m_children->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(i)))
      child->setParent(nullptr);
  m_children->removeAllObjects();
  m_layoutBoundsValid = false;
}

// Removes first up to but not including end, at once and without a transaction. With 5 children,
// first 3 and end 9, end is cut to 5 and the last two go.
void ZGLSceneObject::removeChildrenInRange(uint64_t first, uint64_t end) {
  end = std::min(end, m_children->count());
  if (first >= end) return;
  for (uint64_t i = first; i < end; ++i)
    if (auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(i)))
      child->setParent(nullptr);
  // The array takes a length here, not an end index.
  m_children->removeObjectsInRange(first, end - first);
  m_layoutBoundsValid = false;
}

// Once applied, the array itself serves as the child list, so the caller should not go on using it
// for something else. A null is ignored on applying.
void ZGLSceneObject::setChildren(ZMutableArray* children) {
  setProperty(children, kZGLKeyChildrenReplaced);
}

void ZGLSceneObject::removeFromParent() {
  ZSmartPtr<ZGLSceneObject> up;
  parentNode(up);
  // Nothing may touch this node after the call, because the parent's list may have held its last
  // reference.
  if (up) up->removeChild(this);
}

void ZGLSceneObject::parentNode(ZSmartPtr<ZGLSceneObject>& out) const {
  ZGLRenderManager* manager = renderManager();
  if (!manager || manager->isImmediateMode()) {
    out = m_parent;
    return;
  }
  // Asks for the pending parent, so the answer can differ from m_parent until the child
  // transactions have been applied.
  manager->pendingParent(out, this);
}

// Looks at this node's two flags only; a hidden ancestor does not make the answer false.
bool ZGLSceneObject::isDisplayed() const {
  return isVisible() && boolValue(this, kZGLKeyLayoutVisible);
}

float ZGLSceneObject::contentScale() const { return floatValue(this, kZGLKeyContentScale); }
float ZGLSceneObject::bitmapScaleValue() const { return floatValue(this, kZGLKeyBitmapScale); }
float ZGLSceneObject::fontScaleValue() const { return floatValue(this, kZGLKeyFontScale); }

// Sets this node first and then walks the list from children, so nodes whose addition is still
// pending can be reached too. The bitmap and font scale versions work the same way.
void ZGLSceneObject::setContentScaleRecursive(float scale) {
  setContentScale(scale);
  ZSmartPtr<ZArray> list;
  children(list);
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->setContentScaleRecursive(scale);
}

void ZGLSceneObject::setBitmapScaleRecursive(float scale) {
  setBitmapScale(scale);
  ZSmartPtr<ZArray> list;
  children(list);
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->setBitmapScaleRecursive(scale);
}

void ZGLSceneObject::setFontScaleRecursive(float scale) {
  setFontScale(scale);
  ZSmartPtr<ZArray> list;
  children(list);
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->setFontScaleRecursive(scale);
}

// One value object is passed to the whole subtree, not a copy for each node.
void ZGLSceneObject::setPropertyRecursive(ZObject* value, uint32_t key) {
  setProperty(value, key);
  ZSmartPtr<ZArray> list;
  children(list);
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->setPropertyRecursive(value, key);
}

// Every node starts from the same from value, whatever its own current value is. Without a
// manager, to is applied directly.
void ZGLSceneObject::animatePropertyRecursive(ZObject* from, ZObject* to, uint32_t key,
                                              float duration, float delay) {
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, from, to, key, false, duration, delay, false);
  else
    applyProperty(to, key);
  ZSmartPtr<ZArray> list;
  children(list);
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->animatePropertyRecursive(from, to, key, duration, delay);
}

void ZGLSceneObject::requestLayout() {
  if (ZGLRenderManager* manager = renderManager())
    manager->setNeedsLayout(this);
  else
    m_needsLayout = true;
}

ZGLLayoutBounds ZGLSceneObject::layoutBounds() {
  // A change deep in the tree clears the flag of that node alone and does not travel upwards. The
  // recursive check finds it from here, and this node is then measured again.
  if (!layoutBoundsValidRecursive()) {
    m_layoutBoundsCache = computeLayoutBounds();
    m_layoutBoundsValid = true;
  }
  return m_layoutBoundsCache;
}

bool ZGLSceneObject::layoutBoundsValidRecursive() const {
  // The walk ends at the first stale node; a subtree whose flags all hold is visited in full on
  // each call.
  if (!m_layoutBoundsValid) return false;
  for (uint64_t i = 0; i < m_children->count(); ++i) {
    auto* child = zCast<ZGLSceneObject>(m_children->objectAtIndexUnretained(i));
    if (child && !child->layoutBoundsValidRecursive()) return false;
  }
  return true;
}

void ZGLSceneObject::addGestureRecognizer(ZGLGestureRecognizer* recognizer) {
  if (!recognizer) return;
  if (!m_gestureRecognizers) ZMutableArray::create(m_gestureRecognizers);
  // The link back to this node is cleared in removeGestureRecognizer and in the destructor, so a
  // recognizer held elsewhere does not point at a node that is gone.
  recognizer->setOwner(this);
  m_gestureRecognizers->addObject(recognizer);
  // Stable: neighbours swap only when the earlier has the lower priority.
  bool swapped = true;
  while (swapped) {
    swapped = false;
    // Higher priorities move to the front: adding 4 behind 5 and 3 gives 5, 4, 3 after one swap,
    // and a pass without swaps ends the loop.
    for (uint64_t i = 1; i < m_gestureRecognizers->count(); ++i) {
      auto* a = static_cast<ZGLGestureRecognizer*>(m_gestureRecognizers->objectAtIndexUnretained(i - 1));
      auto* b = static_cast<ZGLGestureRecognizer*>(m_gestureRecognizers->objectAtIndexUnretained(i));
      // The comparison has to be strict. With equal priorities swapping as well, two such
      // neighbours would change places forever.
      if (a->priority() < b->priority()) {
        m_gestureRecognizers->exchangeObjectAtIndex(i - 1, i);
        swapped = true;
      }
    }
  }
}

void ZGLSceneObject::removeGestureRecognizer(ZGLGestureRecognizer* recognizer) {
  if (!m_gestureRecognizers || !recognizer) return;
  // The owner is cleared only if it is still this node, so a recognizer added to another node
  // since keeps its new owner. This comes before the removal, which may destroy the recognizer.
  if (recognizer->owner() == this) recognizer->setOwner(nullptr);
  m_gestureRecognizers->removeObject(recognizer);
}

// Puts the farthest child first by swapping neighbours directly in m_children. Keys 1, 4, 9 become
// 4, 9, 1 in the first pass and 9, 4, 1 in the second. Equal keys keep their order.
void ZGLSceneObject::sortChildrenByDepth(const ZGLMatrix4& eye) {
  uint64_t end = m_children->count();
  while (end > 1) {
    uint64_t lastSwap = 0;
    for (uint64_t i = 1; i < end; ++i) {
      auto* a = childAt(i - 1);
      auto* b = childAt(i);
      if (a && b && a->depthKey(eye) < b->depthKey(eye)) {
        m_children->exchangeObjectAtIndex(i - 1, i);
        lastSwap = i;
      }
    }
    // Entries from the last swap onwards are already in place, so the next pass stops there; a
    // pass without swaps sets 0 and ends the loop.
    end = lastSwap;
  }
}

// Runs op on the descendants before the node itself. With membersOnly the walk uses a copy of the
// applied child list, so an op that changes the children does not disturb it; otherwise it takes
// the list from children, which can include pending edits.
template <class Op>
void ZGLSceneObject::recurseThenSelf(Op op, bool membersOnly) {
  ZSmartPtr<ZArray> list;
  if (membersOnly) {
    ZArray::arrayWithArray(list, m_children.get());
  } else {
    children(list);
  }
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      child->recurseThenSelf(op, membersOnly);
  op(this);
}

// This and the other forms without Now in the name walk the list from children and call the
// matching operation on each node, descendants first.
void ZGLSceneObject::completePropertyAnimationRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->completePropertyAnimation(key); }, false);
}
void ZGLSceneObject::revertPropertyAnimationRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->revertPropertyAnimation(key); }, false);
}
void ZGLSceneObject::stopPropertyAnimationRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->stopPropertyAnimation(key); }, false);
}
void ZGLSceneObject::completeAllPropertyAnimationsRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->completeAllPropertyAnimations(); }, false);
}
void ZGLSceneObject::revertAllPropertyAnimationsRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->revertAllPropertyAnimations(); }, false);
}
void ZGLSceneObject::stopAllPropertyAnimationsRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->stopAllPropertyAnimations(); }, false);
}
// The Now forms walk the applied members instead, so nodes whose addition is still pending are not
// reached.
void ZGLSceneObject::completePropertyAnimationNowRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->completePropertyAnimationNow(key); }, true);
}
void ZGLSceneObject::revertPropertyAnimationNowRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->revertPropertyAnimationNow(key); }, true);
}
void ZGLSceneObject::stopPropertyAnimationNowRecursive(uint32_t key) {
  recurseThenSelf([key](ZGLSceneObject* o) { o->stopPropertyAnimationNow(key); }, true);
}
void ZGLSceneObject::completeAllPropertyAnimationsNowRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->completeAllPropertyAnimationsNow(); }, true);
}
void ZGLSceneObject::revertAllPropertyAnimationsNowRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->revertAllPropertyAnimationsNow(); }, true);
}
void ZGLSceneObject::stopAllPropertyAnimationsNowRecursive() {
  recurseThenSelf([](ZGLSceneObject* o) { o->stopAllPropertyAnimationsNow(); }, true);
}

ZGLSize3 ZGLSceneObject::clampSize(ZGLSize3 size) const {
  auto clamp = [](double v, double lo, double hi) {
    // A limit of 0 or less means no limit. The maximum is tested last and so wins if the two
    // cross: with a minimum of 50 and a maximum of 30, 10 becomes 50 and then 30.
    if (lo > 0 && lo > v) v = lo;
    if (hi > 0 && hi < v) v = hi;
    return v;
  };
  size.width = clamp(size.width, m_minimumSize.width, m_maximumSize.width);
  size.height = clamp(size.height, m_minimumSize.height, m_maximumSize.height);
  size.depth = clamp(size.depth, m_minimumSize.depth, m_maximumSize.depth);
  return size;
}

// Writes x, y, width and height in that order, in local coordinates, and leaves out z and depth.
// out must have room for four values.
void ZGLSceneObject::boundingRect(double out[4]) const {
  out[0] = m_boundingBox.x;
  out[1] = m_boundingBox.y;
  out[2] = m_boundingBox.width;
  out[3] = m_boundingBox.height;
}
