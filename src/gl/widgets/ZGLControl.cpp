/*
 * Implements the control on two levels: public setters wrap a value in an object and hand it to
 * the property system, and applyProperty unwraps it into the members that propertyValue reads
 * back. The input handlers skip properties and invoke the callback lists directly. Touch and pen
 * share one tracking flag, so a press begun by either blocks a second press until a release; the
 * mouse neither reads nor sets it. Hints are left to the root overlay, which is looked up on each
 * use.
 */
#include "gl/widgets/ZGLControl.h"

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/widgets/ZGLNotifierRenderer.h"

Z_CLASS_NAME_DEF(ZGLControl);

ZGLControl::ZGLControl() = default;
ZGLControl::~ZGLControl() = default;

void ZGLControl::create(ZSmartPtr<ZGLControl>& out, ZGLRenderManager* manager) {
  out = new ZGLControl();
  out->attach(manager);
}

// Returns true for the two keys handled here and leaves the rest to the sprite. A null or
// non-numeric value for the enabled key disables the control.
bool ZGLControl::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLControlKeyEnabled: {
      const auto* number = zCast<ZNumber>(value);
      setEnabledNow(number && number->boolValue());
      return true;
    }
    case kZGLControlKeyHint:
      // The cast gives null for anything but a string, so such a value removes the hint.
      m_hint = zCast<ZString>(value);
      return true;
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void ZGLControl::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLControlKeyEnabled: {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithBool(number, m_controlEnabled != 0);
      out = number.get();
      return;
    }
    case kZGLControlKeyHint:
      out = m_hint.get();
      return;
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void ZGLControl::setEnabledNow(bool enabled) { m_controlEnabled = enabled ? 1 : 0; }

bool ZGLControl::isEnabled() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLControlKeyEnabled);
  const auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

void ZGLControl::setEnabled(bool enabled) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, enabled);
  setProperty(number.get(), kZGLControlKeyEnabled);
}

void ZGLControl::hint(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLControlKeyHint);
  out = zCast<ZString>(value.get());
}

void ZGLControl::setHint(ZString* text) {
  setProperty(text, kZGLControlKeyHint);
  // Comes after setProperty because refreshHint receives only the control, not the new text.
  if (ZGLNotifierRenderer* root = notifier()) root->refreshHint(this);
}

ZGLNotifierRenderer* ZGLControl::notifier() const {
  ZGLRenderManager* manager = renderManager();
  return manager ? zCast<ZGLNotifierRenderer>(manager->rootRenderer()) : nullptr;
}

void ZGLControl::handleTouch(ZGLMultiTouchEvent* event) {
  ZGLTouch* touch = event ? event->touchAt(0) : nullptr;
  if (!touch) return;
  if (touch->m_phase == kZGLTouchBegan && !m_tracking) {
    // The flag changes before the callbacks run here and in the release branch, so a callback that
    // asks isTracking() gets the new state.
    m_tracking = true;
    m_touchDownEvents.invoke(this);
  } else if (touch->m_phase == kZGLTouchEnded && m_tracking) {
    m_tracking = false;
    if (hitTestTouch(touch))
      m_touchUpInsideEvents.invoke(this);
    else
      m_touchUpOutsideEvents.invoke(this);
  }
}

// Keeps no press state: a release is reported even if no press came before it, and two presses in
// a row are both reported.
void ZGLControl::handleMouse(ZGLMouseEvent* event) {
  if (!event || event->m_kind != ZGLMouseEvent::kButton || event->m_button != ZGLMouseEvent::kLeft)
    return;
  if (event->m_pressed)
    m_touchDownEvents.invoke(this);
  else if (hitTestMouse(event))
    m_touchUpInsideEvents.invoke(this);
  else
    m_touchUpOutsideEvents.invoke(this);
}

void ZGLControl::handleTablet(ZGLTabletEvent* event) {
  if (!event) return;
  if (event->isPenDown()) {
    // A pen may send many events while it is down; only the first is a press. Down, down, up gives
    // one press and one release.
    if (m_tracking) return;
    m_tracking = true;
    m_touchDownEvents.invoke(this);
  } else if (m_tracking) {
    m_tracking = false;
    if (hitTestTablet(event))
      m_touchUpInsideEvents.invoke(this);
    else
      m_touchUpOutsideEvents.invoke(this);
  }
}

void ZGLControl::handleHiLevel(ZGLHiLevelEvent* event) {
  if (!zCast<ZGLHoverEvent>(event)) return;
  ZSmartPtr<ZString> text;
  hint(text);
  if (!text) return;
  ZGLNotifierRenderer* root = notifier();
  if (!root) return;
  // Other hover states, such as a move within the control, leave the hint as it is.
  if (event->m_state == kZGLEventBegan)
    root->showHint(this);
  else if (event->m_state == kZGLEventEnded)
    root->hideHint(this);
}
