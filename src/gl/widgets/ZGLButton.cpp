/*
 * Turns touches, mouse buttons, pen contact and gestures into the pushed, tracking, on and hovered
 * states, and those states into one of eight textures. Handlers write states with setProperty and
 * read them with getProperty, so an event sees what the previous one wrote even before a frame
 * applies it. The apply functions later copy the values into the members, and prepare chooses the
 * texture from those alone. A press has to come first: releases and drags do nothing unless the
 * button is tracking. Touch, mouse and pen releases share endPress, which settles the states
 * before it notifies.
 */
#include "gl/widgets/ZGLButton.h"

#include <initializer_list>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/widgets/ZGLNotifierRenderer.h"

Z_CLASS_NAME_DEF(ZGLButton);

ZGLButton::ZGLButton() = default;

ZGLButton::~ZGLButton() {
  // The textures may still be in use by a frame the GPU has not finished.
  for (ZSmartPtr<ZGLTexture>& texture : m_textures)
    if (texture) releaseResource(ZSmartPtr<ZObject>(texture.get()));
}

void ZGLButton::create(ZSmartPtr<ZGLButton>& out, ZGLRenderManager* manager) {
  // The caller's pointer holds the button before attach runs, so the object already has an owner
  // while it sets itself up.
  out = new ZGLButton();
  out->attach(manager);
}

bool ZGLButton::applyProperty(ZObject* value, uint32_t key) {
  // Relies on the eight image keys being consecutive. Key 29, for example, gives index 6: not
  // below 4, so the off set, and 6 % 4 = 2, so kDisabled.
  if (key >= kZGLButtonKeyOnNormalImage && key <= kZGLButtonKeyOffHoveredImage) {
    const uint32_t index = key - kZGLButtonKeyOnNormalImage;
    const bool on = index < 4;
    // A value of another class casts to null and therefore clears the image.
    ZBitmap* bitmap = zCast<ZBitmap>(value);
    // Goes through the virtual function of each state, so a subclass that overrides one also
    // receives changes made by property key.
    switch (static_cast<int32_t>(index % 4)) {
      case kNormal:
        applyNormalImage(bitmap, on);
        break;
      case kPushed:
        applyPushedImage(bitmap, on);
        break;
      case kDisabled:
        applyDisabledImage(bitmap, on);
        break;
      default:
        applyHoveredImage(bitmap, on);
        break;
    }
    return true;
  }
  // A null value, or one that is not a number, counts as false for all four flags.
  const auto* number = zCast<ZNumber>(value);
  const bool truth = number && number->boolValue();
  switch (key) {
    case kZGLButtonKeyPushed:
      m_pushed = truth;
      return true;
    case kZGLButtonKeyOn:
      m_on = truth;
      return true;
    case kZGLButtonKeyToggles:
      m_toggles = truth;
      return true;
    case kZGLButtonKeyHovered:
      m_hovered = truth;
      return true;
    default:
      return ZGLControl::applyProperty(value, key);
  }
}

void ZGLButton::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key >= kZGLButtonKeyOnNormalImage && key <= kZGLButtonKeyOffHoveredImage) {
    out = m_images[key - kZGLButtonKeyOnNormalImage].get();
    return;
  }
  bool truth = false;
  switch (key) {
    case kZGLButtonKeyPushed:
      truth = m_pushed;
      break;
    case kZGLButtonKeyOn:
      truth = m_on;
      break;
    case kZGLButtonKeyToggles:
      truth = m_toggles;
      break;
    case kZGLButtonKeyHovered:
      truth = m_hovered;
      break;
    default:
      ZGLControl::propertyValue(out, key);
      return;
  }
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, truth);
  out = number.get();
}

void ZGLButton::applyImage(ZBitmap* bitmap, int32_t state, bool on) {
  // The bitmap is kept even when there is no state manager to make a texture with; chooseTexture
  // skips such a slot because it wants both.
  const size_t i = slot(state, on);
  m_images[i] = bitmap;
  ZSmartPtr<ZGLTexture>& texture = m_textures[i];
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  // Made once and reused by later uploads. It starts with the current filter, because
  // applyTextureFilter reaches only textures that already exist.
  if (!texture && stateManager) stateManager->newTexture(texture, textureFilter());
  // A null bitmap is passed on too. The texture object stays in its slot, and the null in m_images
  // is what marks the slot as empty.
  if (texture) texture->uploadBitmap(bitmap);
  if (state == kNormal && !on) setTextureMember(texture.get());
}

void ZGLButton::applyNormalImage(ZBitmap* bitmap, bool on) { applyImage(bitmap, kNormal, on); }
void ZGLButton::applyPushedImage(ZBitmap* bitmap, bool on) { applyImage(bitmap, kPushed, on); }
void ZGLButton::applyDisabledImage(ZBitmap* bitmap, bool on) {
  applyImage(bitmap, kDisabled, on);
}
void ZGLButton::applyHoveredImage(ZBitmap* bitmap, bool on) { applyImage(bitmap, kHovered, on); }

void ZGLButton::applyTextureFilter(int32_t filter) {
  ZGLControl::applyTextureFilter(filter);
  for (ZSmartPtr<ZGLTexture>& texture : m_textures)
    if (texture) texture->setFilter(filter);
}

void ZGLButton::setEnabledNow(bool enabled) {
  ZGLControl::setEnabledNow(enabled);
  // Written straight to the member because this already runs on the applying side.
  if (!enabled) m_hovered = false;
}

// Disabled outranks pushed, and pushed outranks hovered. With on and hovered set but neither
// hovered image present, the list onHovered, offHovered, onNormal ends at onNormal.
ZGLTexture* ZGLButton::chooseTexture() const {
  // Candidates in order; the last one is taken even when it has no image.
  auto first = [this](std::initializer_list<size_t> slots) -> ZGLTexture* {
    size_t last = 0;
    for (size_t i : slots) {
      if (m_images[i] && m_textures[i]) return m_textures[i].get();
      last = i;
    }
    // May be null or a texture without an image; either way the button draws nothing.
    return m_textures[last].get();
  };
  const size_t onNormal = slot(kNormal, true), onPushed = slot(kPushed, true),
               onDisabled = slot(kDisabled, true), onHovered = slot(kHovered, true),
               offNormal = slot(kNormal, false), offPushed = slot(kPushed, false),
               offDisabled = slot(kDisabled, false), offHovered = slot(kHovered, false);
  if (!enabledNow()) return m_on ? first({onDisabled, offDisabled}) : first({offDisabled});
  if (!m_on) {
    if (m_pushed) return first({offPushed, offNormal});
    if (m_hovered) return first({offHovered, offNormal});
    return first({offNormal});
  }
  // This list has no normal image in it: a pushed "on" button with neither pushed image draws
  // nothing, while the hovered list below ends at onNormal.
  if (m_pushed) return first({onPushed, offPushed});
  if (m_hovered) return first({onHovered, offHovered, onNormal});
  return first({onNormal});
}

ZGLMatrix4 ZGLButton::prepare(ZGLPrepareInfo* info) {
  // The picking pass keeps the last choice: it draws flat anyway.
  if (info && !info->picking) setTextureMember(chooseTexture());
  return ZGLControl::prepare(info);
}

// Changes no state. Calling it directly notifies the same lists as a completed press but flips no
// toggle, since endPress does that beforehand.
void ZGLButton::fireAction() {
  m_touchUpInsideEvents.invoke(this);
  m_actionEvents.invoke(this);
}

void ZGLButton::endPress(bool inside) {
  // Both states are cleared before any list is notified, so callbacks find the button already
  // released.
  setPushed(false);
  setTracking(false);
  if (!inside) {
    m_touchUpOutsideEvents.invoke(this);
    return;
  }
  // Flipped first, so that an action callback reading isOn sees the result.
  if (toggles()) setOn(!isOn());
  fireAction();
}

void ZGLButton::handleTouch(ZGLMultiTouchEvent* event) {
  ZGLTouch* touch = event ? event->touchAt(0) : nullptr;
  if (!touch || !isEnabled()) return;
  switch (touch->m_phase) {
    case kZGLTouchBegan:
      // A second touch start during a press is dropped, whereas handleMouse notifies the
      // touch-down list again.
      if (isTracking()) return;
      setPushed(true);
      setTracking(true);
      m_touchDownEvents.invoke(this);
      return;
    case kZGLTouchMoved: {
      if (!isTracking()) return;
      const bool inside = hitTestTouch(touch);
      // Compared first, so a drag writes the property only when it crosses the edge and not on
      // each move.
      if (inside != isPushed()) setPushed(inside);
      return;
    }
    case kZGLTouchEnded:
      // The release position decides, not the pushed state left by the last move.
      if (isTracking()) endPress(hitTestTouch(touch));
      return;
    default:
      return;
  }
}

void ZGLButton::handleMouse(ZGLMouseEvent* event) {
  if (!event || event->m_kind != ZGLMouseEvent::kButton || event->m_button != ZGLMouseEvent::kLeft)
    return;
  if (!isEnabled()) return;
  ZGLRenderManager* manager = renderManager();
  if (event->m_pressed) {
    if (ZGLNotifierRenderer* root = notifier()) root->hideHint(this);
    if (m_tracksPointer && manager) manager->setTrackingObject(this);
    setPushed(true);
    setTracking(true);
    m_touchDownEvents.invoke(this);
    return;
  }
  // Drops a release that had no press here, or whose press handleHiLevel has already ended.
  if (!isTracking()) return;
  // Whatever tracksPointer says: someone else may have made it track.
  if (manager) manager->setTrackingObject(nullptr);
  // Comes after the tracking object is cleared, so a callback may set a new one without losing it
  // again.
  endPress(hitTestMouse(event));
}

void ZGLButton::handleTablet(ZGLTabletEvent* event) {
  if (!event || !isEnabled()) return;
  ZGLRenderManager* manager = renderManager();
  if (event->isPenDown()) {
    // A pen event that is still down during a press changes nothing, so touch-down is notified
    // once per press.
    if (isTracking()) return;
    if (ZGLNotifierRenderer* root = notifier()) root->hideHint(this);
    // Unlike the mouse path, this does not ask m_tracksPointer.
    if (manager) manager->setTrackingObject(this);
    setPushed(true);
    setTracking(true);
    m_touchDownEvents.invoke(this);
    return;
  }
  if (!isTracking()) return;
  if (manager) manager->setTrackingObject(nullptr);
  endPress(hitTestTablet(event));
}

void ZGLButton::handleHiLevel(ZGLHiLevelEvent* event) {
  // Runs ahead of the enabled check, so a disabled button still gets the control's own handling.
  ZGLControl::handleHiLevel(event);
  if (!event || !isEnabled()) return;
  if (zCast<ZGLHoverEvent>(event)) {
    if (event->m_state == kZGLEventEnded) {
      // The mouse and pen handlers do not follow movement, so hover events unpush and repush the
      // button during their drags. Tracking stays on, and the release still decides the outcome.
      if (isTracking()) setPushed(false);
      setFlag(kZGLButtonKeyHovered, false);
    } else if (event->m_state == kZGLEventBegan) {
      if (isTracking()) setPushed(true);
      setFlag(kZGLButtonKeyHovered, true);
    }
    return;
  }
  if (zCast<ZGLMouseOverWindowEvent>(event)) {
    // Ends the press as a release outside without a hit test, so there is neither toggle nor
    // action. With tracking off, the real release is then ignored.
    if (!isTracking()) return;
    setPushed(false);
    setTracking(false);
    m_touchUpOutsideEvents.invoke(this);
    return;
  }
  // Exactly two: a third tap in a row does not notify again.
  if (auto* tap = zCast<ZGLTapEvent>(event); tap && tap->m_tapCount == 2)
    m_doubleTapEvents.invoke(this);
}

void ZGLButton::image(ZSmartPtr<ZBitmap>& out, int32_t state, bool on) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, imageKey(state, on));
  out = zCast<ZBitmap>(value.get());
}

void ZGLButton::setImage(ZBitmap* bitmap, int32_t state, bool on) {
  setProperty(bitmap, imageKey(state, on));
}

void ZGLButton::normalImage(ZSmartPtr<ZBitmap>& out, bool on) const { image(out, kNormal, on); }
void ZGLButton::pushedImage(ZSmartPtr<ZBitmap>& out, bool on) const { image(out, kPushed, on); }
void ZGLButton::disabledImage(ZSmartPtr<ZBitmap>& out, bool on) const {
  image(out, kDisabled, on);
}
void ZGLButton::hoveredImage(ZSmartPtr<ZBitmap>& out, bool on) const { image(out, kHovered, on); }

void ZGLButton::setNormalImage(ZBitmap* bitmap, bool on) {
  setImage(bitmap, kNormal, on);
  // A second property write, made only here. Setting the off-normal key through setProperty
  // changes the state image but not the sprite's bitmap.
  if (!on) setBitmap(bitmap);
}
void ZGLButton::setPushedImage(ZBitmap* bitmap, bool on) { setImage(bitmap, kPushed, on); }
void ZGLButton::setDisabledImage(ZBitmap* bitmap, bool on) { setImage(bitmap, kDisabled, on); }
void ZGLButton::setHoveredImage(ZBitmap* bitmap, bool on) { setImage(bitmap, kHovered, on); }

// Returns the latest value set, applied or not. A press and its release within one frame depend on
// this, because m_pushed would still hold the old value.
bool ZGLButton::flag(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  const auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

void ZGLButton::setFlag(uint32_t key, bool value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, value);
  setProperty(number.get(), key);
}

bool ZGLButton::isPushed() const { return flag(kZGLButtonKeyPushed); }
void ZGLButton::setPushed(bool pushed) { setFlag(kZGLButtonKeyPushed, pushed); }
bool ZGLButton::isOn() const { return flag(kZGLButtonKeyOn); }
void ZGLButton::setOn(bool on) { setFlag(kZGLButtonKeyOn, on); }
bool ZGLButton::toggles() const { return flag(kZGLButtonKeyToggles); }
void ZGLButton::setToggles(bool toggles) { setFlag(kZGLButtonKeyToggles, toggles); }
bool ZGLButton::hovered() const { return flag(kZGLButtonKeyHovered); }
