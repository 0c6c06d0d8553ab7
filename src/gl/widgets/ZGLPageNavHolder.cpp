/*
 * Keeps its children fixed in viewport coordinates while the content scrolls, and accepts events
 * only inside one rectangle. That rectangle travels as a property: setRect wraps it in a
 * ZGLRectValue for setProperty, and applyProperty stores it in m_rect. The hit tests go through
 * containsPoint and rect(), which ask getProperty for the value instead of reading the field.
 */
#include "gl/widgets/ZGLPageNavHolder.h"

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLPageNavHolder);

void ZGLPageNavHolder::create(ZSmartPtr<ZGLPageNavHolder>& out, ZGLRenderManager* manager) {
  out = new ZGLPageNavHolder();
  out->setRenderManager(manager);
}

bool ZGLPageNavHolder::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLPageNavHolderKeyRect) return ZGLSceneObject::applyProperty(value, key);
  // A null value and a value of another type both fail the cast and reset the rectangle to zero,
  // which contains no point.
  const auto* rect = zCast<ZGLRectValue>(value);
  m_rect = rect ? rect->rect() : ZRect{};
  return true;
}

void ZGLPageNavHolder::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key != kZGLPageNavHolderKeyRect) {
    ZGLSceneObject::propertyValue(out, key);
    return;
  }
  ZSmartPtr<ZGLRectValue> rect;
  ZGLRectValue::create(rect, m_rect);
  out = rect.get();
}

ZGLMatrix4 ZGLPageNavHolder::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 identity = ZGLMatrix4::makeIdentity();
  setWorldMatrixMember(identity);
  // The projection still comes from the frame; dropping the accumulated world matrix is enough to
  // cancel the scrolling.
  setProjectionMatrixMember(info->projection);
  return identity;
}

bool ZGLPageNavHolder::hitTestTouch(ZGLTouch* touch) {
  return touch && containsPoint(touch->m_location);
}

bool ZGLPageNavHolder::hitTestMouse(ZGLMouseEvent* event) {
  return event && containsPoint(event->location());
}

bool ZGLPageNavHolder::hitTestTablet(ZGLTabletEvent* event) {
  return event && containsPoint(event->location());
}

bool ZGLPageNavHolder::hitTestHiLevel(ZGLHiLevelEvent* event) {
  return event && containsPoint(event->location());
}

ZRect ZGLPageNavHolder::rect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageNavHolderKeyRect);
  const auto* rect = zCast<ZGLRectValue>(value.get());
  return rect ? rect->rect() : ZRect{};
}

void ZGLPageNavHolder::setRect(const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> value;
  ZGLRectValue::create(value, rect);
  setProperty(value.get(), kZGLPageNavHolderKeyRect);
}

bool ZGLPageNavHolder::containsPoint(const ZPoint& point) const {
  return rect().containsPoint(point);
}
