/*
 * Draws what lies over a scene: a hint beside a control, a toast with text and icon, two corner
 * labels and extra overlay objects. Settings travel as boxed objects under property keys;
 * applyProperty unpacks them into the plain members that layout reads, and propertyValue boxes
 * them again. Calls that show or hide a hint leave the label alone and queue a value under
 * kZGLNotifierKeyHintControl, which applyProperty later turns into presentHint or dismissHint.
 * Toasts are built directly in showToastNow, and an animation under kZGLNotifierKeyToastTimer
 * marks the fade-in during which another toast is refused. Labels and sprites are made on first
 * use, and the manager's mutex guards the creation of the toast parts, the corner labels and the
 * overlay list.
 */
#include "gl/widgets/ZGLNotifierRenderer.h"

#include <algorithm>
#include <cstdio>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/widgets/ZGLControl.h"
#include "gl/widgets/ZGLTextLabel.h"

Z_CLASS_NAME_DEF(ZGLNotifierRenderer);

namespace {

// The render manager looks its root up under this name.
const ZClassRegistration gRegistration(ZGLNotifierRenderer::kClassName,
                                       &ZGLNotifierRenderer::createInstance);

// create fills a pointer of the exact type, so the box passes through a typed local before it is
// handed out as a plain ZObject.
void newRectValue(ZSmartPtr<ZObject>& out, const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> value;
  ZGLRectValue::create(value, rect);
  out = value.get();
}

// A value that does not cast to a rect box reads as a default ZRect, so callers need no check of
// their own.
ZRect rectOf(const ZObject* value) {
  const auto* rect = zCast<ZGLRectValue>(value);
  return rect ? rect->rect() : ZRect();
}

// A value that is not a number reads as 0, which for a hint time means that phase is skipped.
float floatOf(const ZObject* value) {
  const auto* number = zCast<ZNumber>(value);
  return number ? number->floatValue() : 0.0f;
}

// Cuts toward zero, so 7.9 gives 7 and -7.9 gives -7, and keeps labels on whole units. The value
// has to fit in an int64_t.
double truncated(double value) { return static_cast<double>(static_cast<int64_t>(value)); }

// Text measured against a limit this tall is never cut off.
constexpr double kUnlimitedHeight = 9999;
// A hint hidden less than this many seconds ago lets the next one show at
// once.
constexpr float kRecentlyHiddenSeconds = 0.5f;

ZSmartPtr<ZNumber> floatNumber(float value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  return number;
}

// A drawing bitmap of the size in pixels, or null when it cannot have one.
ZSmartPtr<ZBitmap> newDrawingBitmap(ZGLRenderManager* manager, double width, double height) {
  ZSmartPtr<ZBitmap> bitmap;
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32,
                          stateManager ? stateManager->context() : nullptr);
  // The sizes are tested before the cast: 0.8 is refused instead of becoming a bitmap of width 0,
  // while 1.9 becomes 1 pixel.
  if (!bitmap || width < 1 || height < 1 ||
      bitmap->setSize(static_cast<int64_t>(width), static_cast<int64_t>(height)) != kZResultOK)
    return nullptr;
  return bitmap;
}

// Where a toast of the size goes in a root of the bounds; false for a
// position that keeps the toast where it is.
bool toastOrigin(int32_t position, const ZSize& bounds, const ZSize& size,
                 const ZGLMargins& margins, ZPoint& out) {
  const double W = bounds.width, H = bounds.height, w = size.width, h = size.height;
  switch (position) {
    case ZGLNotifierRenderer::kToastCenter:
      // The margins play no part in the centre. Bounds of 800 x 600 and a toast of 201 x 50 give x
      // = 299, cut from 299.5, and y = 275.
      out = ZPoint{truncated((W - w) / 2), truncated((H - h) / 2)};
      return true;
    case ZGLNotifierRenderer::kToastTopRight:
      out = ZPoint{W - w - margins.right, margins.top};
      return true;
    case ZGLNotifierRenderer::kToastBottomRight:
      // y grows downward, so the bottom positions subtract the toast's own height too: 600 high, a
      // toast of 50 and a bottom margin of 20 give y = 530.
      out = ZPoint{W - w - margins.right, H - h - margins.bottom};
      return true;
    case ZGLNotifierRenderer::kToastBottomLeft:
      out = ZPoint{margins.left, H - h - margins.bottom};
      return true;
    default:
      // out is left unwritten here, and showToastNow relies on that: it fills the origin with the
      // label's current one before the call.
      return false;
  }
}

// The icon of a centred toast sits above its text.
ZRect centredToastIcon(const ZSize& bounds, const ZSize& icon, double textHeight,
                       double spacing) {
  return ZRect{{truncated((bounds.width - icon.width) / 2),
                truncated((bounds.height - icon.height + textHeight + spacing) / 2)},
               icon};
}

}  // namespace

ZGLNotifierRenderer::ZGLNotifierRenderer() {
  // A pale, fully opaque yellow. layOutHint passes this colour on without testing it, so it has to
  // exist from construction on.
  ZColor::colorWithRGBA(m_hintBackgroundColor, 255, 255, 199, 255);
}

ZGLNotifierRenderer::~ZGLNotifierRenderer() = default;

// The factory takes no arguments, so the object starts without a manager and gets one later
// through setRenderManager. This is why methods here test renderManager() for null.
ZObject* ZGLNotifierRenderer::createInstance() { return new ZGLNotifierRenderer(); }

void ZGLNotifierRenderer::create(ZSmartPtr<ZGLNotifierRenderer>& out, ZGLRenderManager* manager) {
  out = new ZGLNotifierRenderer();
  out->attach(manager);
}

// A clear mask of 0 means drawing this tree erases nothing, so the scene beneath stays visible.
// The base class call applies the mask directly instead of queuing it, and it is repeated for
// every manager that is set.
void ZGLNotifierRenderer::setRenderManager(ZGLRenderManager* manager) {
  ZGLRenderTree::setRenderManager(manager);
  ZSmartPtr<ZNumber> none;
  ZNumber::numberWithInt(none, 0);
  ZGLRenderTree::applyProperty(none.get(), kZGLKeyClearMask);
}

void ZGLNotifierRenderer::attach(ZGLRenderManager* manager) { setRenderManager(manager); }

// Returns true for the keys handled here and leaves the rest to the base class. A value of the
// wrong type does not fail: it resets the member to zero, a default or null.
bool ZGLNotifierRenderer::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLNotifierKeyHintLabel:
      // This is where m_hintLabel gets its value. Another type of object clears it, and the next
      // presentHint then builds a new label.
      m_hintLabel = zCast<ZGLTextLabel>(value);
      return true;
    case kZGLNotifierKeyHintFadeIn:
      m_hintFadeIn = floatOf(value);
      return true;
    case kZGLNotifierKeyHintShowTime:
      m_hintShowTime = floatOf(value);
      return true;
    case kZGLNotifierKeyHintFadeOut:
      m_hintFadeOut = floatOf(value);
      return true;
    case kZGLNotifierKeyHintControl:
      if (auto* control = zCast<ZGLControl>(value)) {
        presentHint(control);
      } else {
        // Anything but a control hides the hint; a true number also starts
        // the recently-hidden window.
        const auto* number = zCast<ZNumber>(value);
        dismissHint(number && number->boolValue());
      }
      return true;
    case kZGLNotifierKeyHintRecentlyHidden:
    case kZGLNotifierKeyToastTimer:
      // These two keys matter only while an animation entry runs under them, so a value that
      // arrives is accepted and stored nowhere.
      return true;
    case kZGLNotifierKeyViewRect:
      m_viewRect = rectOf(value);
      return true;
    case kZGLNotifierKeyViewPixelRect:
      m_viewPixelRect = rectOf(value);
      // A null value resets m_viewPixelRect but leaves the viewport as it was. Otherwise the
      // viewport follows at once, with fractions cut off by the casts.
      if (value) {
        if (ZGLRenderManager* manager = renderManager())
          if (ZGLStateManager* sm = manager->stateManager())
            sm->setViewport(static_cast<int32_t>(m_viewPixelRect.origin.x),
                            static_cast<int32_t>(m_viewPixelRect.origin.y),
                            static_cast<int32_t>(m_viewPixelRect.size.width),
                            static_cast<int32_t>(m_viewPixelRect.size.height));
      }
      return true;
    case kZGLNotifierKeyToastSpacing:
      m_toastSpacing = floatOf(value);
      return true;
    case kZGLNotifierKeyToastMargins: {
      const auto* margins = zCast<ZGLMarginValue>(value);
      m_toastMargins = margins ? margins->margins() : ZGLMargins();
      return true;
    }
    case kZGLNotifierKeyPointerLocation: {
      const auto* point = zCast<ZGLZPointValue>(value);
      m_pointerLocation = point ? point->point() : ZPoint();
      return true;
    }
    default:
      return ZGLRenderTree::applyProperty(value, key);
  }
}

// Reports the applied members, the counterpart of applyProperty. The toast timer has no case here
// and falls through to the base class.
void ZGLNotifierRenderer::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLNotifierKeyHintLabel:
      out = m_hintLabel.get();
      return;
    case kZGLNotifierKeyHintControl:
      out = m_hintControl.get();
      return;
    case kZGLNotifierKeyHintFadeIn:
    case kZGLNotifierKeyHintShowTime:
    case kZGLNotifierKeyHintFadeOut:
    case kZGLNotifierKeyToastSpacing:
      ZNumber::numberWithFloat(number, key == kZGLNotifierKeyHintFadeIn     ? m_hintFadeIn
                                       : key == kZGLNotifierKeyHintShowTime ? m_hintShowTime
                                       : key == kZGLNotifierKeyHintFadeOut  ? m_hintFadeOut
                                                                            : m_toastSpacing);
      out = number.get();
      return;
    case kZGLNotifierKeyHintRecentlyHidden:
      // The stored answer is plain false. A true can come only from the entry that dismissHint
      // queues, for as long as that entry waits.
      ZNumber::falseNumber(number);
      out = number.get();
      return;
    case kZGLNotifierKeyViewRect:
      newRectValue(out, m_viewRect);
      return;
    case kZGLNotifierKeyViewPixelRect:
      newRectValue(out, m_viewPixelRect);
      return;
    case kZGLNotifierKeyToastMargins: {
      ZSmartPtr<ZGLMarginValue> margins;
      ZGLMarginValue::create(margins, m_toastMargins);
      out = margins.get();
      return;
    }
    case kZGLNotifierKeyPointerLocation: {
      ZSmartPtr<ZGLZPointValue> point;
      ZGLZPointValue::create(point, m_pointerLocation);
      out = point.get();
      return;
    }
    default:
      ZGLRenderTree::propertyValue(out, key);
  }
}

void ZGLNotifierRenderer::setBoundingRect(const ZRect& rect) {
  // Has to be read before the base class call, which replaces the frame it is compared with.
  const ZRect previous = frameNow();
  ZGLRenderTree::setBoundingRect(rect);
  // An exact comparison: setting the same rect again leaves a running hint alone.
  const bool changed = previous.origin.x != rect.origin.x || previous.origin.y != rect.origin.y ||
                       previous.size.width != rect.size.width ||
                       previous.size.height != rect.size.height;
  if (m_hintLabel && changed) {
    // The hint was placed for the old view: it goes at once.
    m_hintControl = nullptr;
    // The alpha pulse is ended first, since a pulse still running would go on to overwrite the 0
    // set on the next line.
    m_hintLabel->completeAllPropertyAnimationsNow();
    m_hintLabel->applyAlpha(0.0f);
  }
  if (m_toastLabel) {
    ZPoint origin;
    const ZRect current = m_toastLabel->frameNow();
    // The toast keeps its size and is anchored again in the new bounds. A position toastOrigin
    // does not know leaves it where it is.
    if (toastOrigin(m_toastPosition, rect.size, current.size, m_toastMargins, origin))
      m_toastLabel->setBoundingRect(ZRect{origin, current.size});
    // Uses the icon size and text height that showToastNow stored, so the icon can be placed again
    // without measuring the text.
    if (m_toastIcon && m_toastPosition == kToastCenter)
      m_toastIcon->setBoundingRect(
          centredToastIcon(rect.size, m_toastIconSize, m_toastTextHeight, m_toastSpacing));
  }
  // Only the height is needed, because the corner labels hang at a fixed distance from the left
  // edge.
  if (m_infoLabel) placeCornerLabel(m_infoLabel.get(), rect.size.height);
  if (m_frameRateLabel) placeCornerLabel(m_frameRateLabel.get(), rect.size.height);
}

void ZGLNotifierRenderer::addOverlay(ZGLSceneObject* object) {
  if (!object) return;
  ZGLRenderManager* manager = renderManager();
  // The guard starts unlocked because without a manager there is no mutex to take; the next line
  // locks it when there is one.
  ZLockGuard guard(manager ? manager->mutex() : nullptr, ZLockGuard::Deferred{});
  if (manager) guard.lock();
  // The array is made with the first overlay, so a null m_overlays simply means there are none.
  if (!m_overlays) ZMutableArray::create(m_overlays);
  m_overlays->addObject(object);
}

// Visits overlays in the order they were added and skips entries that are not scene objects. The
// local pointer holds the array during the walk, and the count is read again on each pass, so an
// overlay that op adds is visited too. No lock is taken here.
template <class Op>
void ZGLNotifierRenderer::forEachOverlay(bool displayedOnly, Op op) {
  if (!m_overlays) return;
  ZSmartPtr<ZMutableArray> list(m_overlays);
  for (uint64_t i = 0; i < list->count(); ++i) {
    auto* overlay = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i));
    if (overlay && (!displayedOnly || overlay->isDisplayedNow())) op(overlay);
  }
}

ZGLMatrix4 ZGLNotifierRenderer::prepare(ZGLPrepareInfo* info) {
  forEachOverlay(true, [info](ZGLSceneObject* overlay) { overlay->prepare(info); });
  return ZGLRenderTree::prepare(info);
}

// Overlays are drawn after the tree, so they come out over the hint, the toast and the corner
// labels, and later overlays over earlier ones.
void ZGLNotifierRenderer::render(ZGLRenderInfo* info) {
  ZGLRenderTree::render(info);
  forEachOverlay(true, [info](ZGLSceneObject* overlay) { overlay->render(info); });
}

// Scales reach hidden overlays as well, unlike prepare and render; otherwise an overlay shown
// later would still have the old scale. The same holds for the bitmap and font scales below.
void ZGLNotifierRenderer::applyContentScale(float scale) {
  ZGLRenderTree::applyContentScale(scale);
  forEachOverlay(false, [scale](ZGLSceneObject* overlay) { overlay->applyContentScale(scale); });
}

void ZGLNotifierRenderer::applyBitmapScale(float scale) {
  ZGLRenderTree::applyBitmapScale(scale);
  forEachOverlay(false, [scale](ZGLSceneObject* overlay) { overlay->applyBitmapScale(scale); });
}

void ZGLNotifierRenderer::applyFontScale(float scale) {
  ZGLRenderTree::applyFontScale(scale);
  forEachOverlay(false, [scale](ZGLSceneObject* overlay) { overlay->applyFontScale(scale); });
}

// Measures the label's current text, so it has to run after the text is set. In a view 600 high, a
// text of 80 x 14 gives a box of 90 x 24 at x = 10, y = 571, which ends 5 units above the bottom
// edge.
void ZGLNotifierRenderer::placeCornerLabel(ZGLTextLabel* label, double height) {
  const ZSize text = label->textSize();
  ZSmartPtr<ZFont> font;
  label->font(font);
  const double descent = font ? font->descent() : 0.0;
  const double w = static_cast<int32_t>(text.width + 10);
  const double h = static_cast<int32_t>(text.height + 10);
  label->setBoundingRect(ZRect{{10, static_cast<double>(static_cast<int32_t>(
                                          height - text.height - 15))},
                               {w, h}});
  // The text is shifted by the font's descent plus 5, so a descent of 4 gives 9. A label without a
  // font counts as descent 0.
  label->applyTextRect(ZRect{{0, static_cast<double>(static_cast<int32_t>(descent + 5))}, {w, h}});
}

// The test and the creation sit under one lock, so two threads sharing a manager cannot both make
// a label. The pointer returned is held by m_frameRateLabel; callers only borrow it.
ZGLTextLabel* ZGLNotifierRenderer::frameRateLabel() {
  ZGLRenderManager* manager = renderManager();
  ZLockGuard guard(manager ? manager->mutex() : nullptr, ZLockGuard::Deferred{});
  if (manager) guard.lock();
  if (!m_frameRateLabel) {
    ZGLTextLabel::create(m_frameRateLabel, manager);
    ZSmartPtr<ZColor> white;
    ZColor::colorWithRGBA(white, 255, 255, 255, 255);
    m_frameRateLabel->applyBackgroundColor(white.get());
    // Hidden until the manager is asked to show the rate.
    m_frameRateLabel->applyVisible(false);
    addChild(m_frameRateLabel.get());
  }
  return m_frameRateLabel.get();
}

// Built the same way as frameRateLabel, but not hidden on creation.
ZGLTextLabel* ZGLNotifierRenderer::infoLabel() {
  ZGLRenderManager* manager = renderManager();
  ZLockGuard guard(manager ? manager->mutex() : nullptr, ZLockGuard::Deferred{});
  if (manager) guard.lock();
  if (!m_infoLabel) {
    ZGLTextLabel::create(m_infoLabel, manager);
    ZSmartPtr<ZColor> white;
    ZColor::colorWithRGBA(white, 255, 255, 255, 255);
    m_infoLabel->setBackgroundColor(white.get());
    addChild(m_infoLabel.get());
  }
  return m_infoLabel.get();
}

void ZGLNotifierRenderer::setFrameRate(double framesPerSecond) {
  char text[48];
  // One decimal is kept, so 59.94 reads "FPS: 59.9". A number too long for the buffer is cut off,
  // not written past its end.
  std::snprintf(text, sizeof text, "FPS: %.1f", framesPerSecond);
  ZSmartPtr<ZString> string;
  ZString::stringWithUTF8String(string, text);
  ZGLTextLabel* label = frameRateLabel();
  // The text goes in before the placement, because placeCornerLabel sizes the box from it.
  label->applyText(string.get());
  placeCornerLabel(label, frameNow().size.height);
}

void ZGLNotifierRenderer::setInfoText(ZString* text) {
  ZGLTextLabel* label = infoLabel();
  label->applyText(text);
  placeCornerLabel(label, frameNow().size.height);
}

// Only looks: without a label the answer is false and none is made. showsFrameRate, in contrast,
// creates the label on the first question, which takes the manager's lock and adds a child.
bool ZGLNotifierRenderer::frameRateLabelShownNow() const {
  return m_frameRateLabel && m_frameRateLabel->visibleNow();
}

bool ZGLNotifierRenderer::showsFrameRate() { return frameRateLabel()->isVisible(); }

void ZGLNotifierRenderer::setShowsFrameRate(bool shown) { frameRateLabel()->setVisible(shown); }

// Goes through setProperty instead of writing the member, so the change takes the same road
// through applyProperty as animated values do.
void ZGLNotifierRenderer::setFloat(float value, uint32_t key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  setProperty(number.get(), key);
}

// Asks getProperty instead of the member, since a queued value can be newer than the applied one.
float ZGLNotifierRenderer::floatProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  return floatOf(value.get());
}

ZRect ZGLNotifierRenderer::viewRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLNotifierKeyViewRect);
  return rectOf(value.get());
}

void ZGLNotifierRenderer::setViewRect(const ZRect& rect) {
  ZSmartPtr<ZObject> value;
  newRectValue(value, rect);
  setProperty(value.get(), kZGLNotifierKeyViewRect);
}

ZRect ZGLNotifierRenderer::viewPixelRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLNotifierKeyViewPixelRect);
  return rectOf(value.get());
}

// The viewport is not touched here; it changes when the boxed rect reaches applyProperty.
void ZGLNotifierRenderer::setViewPixelRect(const ZRect& rect) {
  ZSmartPtr<ZObject> value;
  newRectValue(value, rect);
  setProperty(value.get(), kZGLNotifierKeyViewPixelRect);
}

ZGLMargins ZGLNotifierRenderer::margins() const {
  ZSmartPtr<ZObject> raw;
  getProperty(raw, kZGLNotifierKeyToastMargins);
  const auto* margins = zCast<ZGLMarginValue>(raw.get());
  return margins ? margins->margins() : ZGLMargins();
}

void ZGLNotifierRenderer::setMargins(const ZGLMargins& margins) {
  ZSmartPtr<ZGLMarginValue> value;
  ZGLMarginValue::create(value, margins);
  setProperty(value.get(), kZGLNotifierKeyToastMargins);
}

// Reads through the property, whereas layOutHint uses m_pointerLocation, the applied value.
ZPoint ZGLNotifierRenderer::pointerLocation() const {
  ZSmartPtr<ZObject> raw;
  getProperty(raw, kZGLNotifierKeyPointerLocation);
  const auto* point = zCast<ZGLZPointValue>(raw.get());
  return point ? point->point() : ZPoint();
}

void ZGLNotifierRenderer::setPointerLocation(const ZPoint& point) {
  ZSmartPtr<ZGLZPointValue> value;
  ZGLZPointValue::create(value, point);
  setProperty(value.get(), kZGLNotifierKeyPointerLocation);
}

float ZGLNotifierRenderer::hintFadeIn() const { return floatProperty(kZGLNotifierKeyHintFadeIn); }
void ZGLNotifierRenderer::setHintFadeIn(float s) { setFloat(s, kZGLNotifierKeyHintFadeIn); }
float ZGLNotifierRenderer::hintShowTime() const {
  return floatProperty(kZGLNotifierKeyHintShowTime);
}
void ZGLNotifierRenderer::setHintShowTime(float s) { setFloat(s, kZGLNotifierKeyHintShowTime); }
float ZGLNotifierRenderer::hintFadeOut() const { return floatProperty(kZGLNotifierKeyHintFadeOut); }
void ZGLNotifierRenderer::setHintFadeOut(float s) { setFloat(s, kZGLNotifierKeyHintFadeOut); }
float ZGLNotifierRenderer::toastSpacing() const {
  return floatProperty(kZGLNotifierKeyToastSpacing);
}
void ZGLNotifierRenderer::setToastSpacing(float p) { setFloat(p, kZGLNotifierKeyToastSpacing); }

// Gives null until presentHint has built the first hint's label.
void ZGLNotifierRenderer::hintLabel(ZSmartPtr<ZGLTextLabel>& out) const {
  ZSmartPtr<ZObject> raw;
  getProperty(raw, kZGLNotifierKeyHintLabel);
  out = zCast<ZGLTextLabel>(raw.get());
}

// ---- hint -------------------------------------------------------------------

void ZGLNotifierRenderer::hintControl(ZSmartPtr<ZGLControl>& out) const {
  ZSmartPtr<ZObject> raw;
  // A hide is stored under the same key as a number, which the cast turns into null, so a hidden
  // hint reads as no control.
  getProperty(raw, kZGLNotifierKeyHintControl);
  out = zCast<ZGLControl>(raw.get());
}

bool ZGLNotifierRenderer::isHintControl(ZGLControl* control) const {
  // Without this test a null control would equal the null that stands for no hint, and the answer
  // would be true.
  if (!control) return false;
  ZSmartPtr<ZGLControl> current;
  hintControl(current);
  return current.get() == control;
}

bool ZGLNotifierRenderer::isHintRecentlyHidden() const {
  ZSmartPtr<ZObject> raw;
  getProperty(raw, kZGLNotifierKeyHintRecentlyHidden);
  const auto* number = zCast<ZNumber>(raw.get());
  return number && number->boolValue();
}

void ZGLNotifierRenderer::animateHintControl(ZObject* value, float delay) {
  // The duration is 0, so the value switches in one step once the delay is over. Without a manager
  // nothing is queued.
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, nullptr, value, kZGLNotifierKeyHintControl, false, 0.0f, delay,
                             true);
}

void ZGLNotifierRenderer::showHint(ZGLControl* control) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  float delay = m_hintDelay;
  {
    // The shown alpha, not the pending one: a running hint's pending alpha
    // is already the 0 it fades out to.
    ZLockGuard guard(manager->mutex());
    // Moving from one control to the next shows the new hint at once while the old one is visible
    // or has only just gone; otherwise the full m_hintDelay applies.
    if (m_hintLabel && (m_hintLabel->alphaNow() > 0.0f || isHintRecentlyHidden())) delay = 0.0f;
  }
  animateHintControl(control, delay);
}

void ZGLNotifierRenderer::hideHint(ZGLControl* control) {
  // Only the control that owns the hint can take it down, so a late call from the previous control
  // does not remove the hint of the next.
  if (!isHintControl(control)) return;
  ZSmartPtr<ZNumber> recently;
  ZNumber::trueNumber(recently);
  animateHintControl(recently.get(), 0.0f);
}

void ZGLNotifierRenderer::refreshHint(ZGLControl* control) {
  // Queuing the same control again makes presentHint run once more, which fetches the text anew
  // and restarts the pulse.
  if (isHintControl(control)) animateHintControl(control, 0.0f);
}

// Hides the hint whichever control owns it. With false the recently-hidden window is not started,
// so this hide does not spare the next hint its delay.
void ZGLNotifierRenderer::setHintHidden(bool recently) {
  ZSmartPtr<ZNumber> flag;
  ZNumber::numberWithBool(flag, recently);
  animateHintControl(flag.get(), 0.0f);
}

void ZGLNotifierRenderer::presentHint(ZGLControl* control) {
  // Set before anything else, because layOutHint takes both the text and the position from this
  // member.
  m_hintControl = control;
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  if (!m_hintLabel) {
    ZSmartPtr<ZGLTextLabel> label;
    ZGLTextLabel::create(label, manager);
    ZSmartPtr<ZFont> font;
    ZFont::systemFont(font, m_hintFontSize);
    label->applyFont(font.get());
    // Starts invisible, so nothing shows before the pulse begins.
    label->applyAlpha(0.0f);
    label->applyLineBreakMode(2);
    label->applyAlignment(0);
    // Made inside a frame: the model and effect its attach queued would
    // arrive a frame later, and the model would reset the bounds laid out
    // below to the unit quad's.
    for (uint32_t key : {kZGLKeyModel, kZGLKeyEffect}) {
      ZSmartPtr<ZObject> pending;
      // Fetched before the cancel, which drops the transaction holding the value; it is then
      // applied directly.
      manager->pendingProperty(pending, label.get(), key);
      if (!pending) continue;
      manager->cancelPropertyTransactions(label.get(), key);
      label->applyProperty(pending.get(), key);
    }
    addChildNow(label.get());
    manager->setPropertyLocked(this, label.get(), kZGLNotifierKeyHintLabel);
  }
  // m_hintLabel is assigned in applyProperty, not above. If the label has not arrived there yet,
  // this call ends without layout or pulse.
  if (!m_hintLabel) return;
  layOutHint();
  // One pulse from 1 down to 0: up over the fade-in, held for the show
  // time, down over the fade-out. Starting from the shown alpha lets a hint
  // that is fully visible skip the fade-in.
  const float total = m_hintFadeIn + m_hintShowTime + m_hintFadeOut;
  // With a total of 0 both marks stay 0, which avoids dividing by zero.
  uint16_t first = 0, second = 0;
  if (total > 0.0f) {
    // The marks are shares of the total on a scale of 0 to 65535. A fade-in of 0.25, a show time
    // of 1.5 and a fade-out of 0.25 make 2, so first is 8191 and second is 57343. The clamp keeps
    // a negative time from producing a number that does not fit in 16 bits.
    first = static_cast<uint16_t>(std::clamp(m_hintFadeIn / total, 0.0f, 1.0f) * 65535.0f);
    second = static_cast<uint16_t>(
        std::clamp((m_hintFadeIn + m_hintShowTime) / total, 0.0f, 1.0f) * 65535.0f);
  }
  manager->retargetPropertyAnimation(m_hintLabel.get(), floatNumber(1.0f).get(),
                                     floatNumber(0.0f).get(), kZGLKeyAlpha, true, total, 0.0f,
                                     ZGLAnimationCurve::makePulse(first, second));
}

void ZGLNotifierRenderer::dismissHint(bool recently) {
  // Cleared even when there is no label or manager, so the control is let go in every case.
  m_hintControl = nullptr;
  ZGLRenderManager* manager = renderManager();
  if (!m_hintLabel || !manager) return;
  if (recently) {
    // Key 34 reads true while this entry waits.
    ZSmartPtr<ZNumber> yes;
    ZNumber::trueNumber(yes);
    manager->retargetPropertyAnimation(this, nullptr, yes.get(),
                                       kZGLNotifierKeyHintRecentlyHidden, false, 0.0f,
                                       kRecentlyHiddenSeconds, ZGLAnimationCurve());
  }
  // Aims at the same alpha the pulse drives, with a duration of 0, so the hint vanishes in one
  // step instead of playing its fade-out.
  manager->retargetPropertyAnimation(m_hintLabel.get(), nullptr, floatNumber(0.0f).get(),
                                     kZGLKeyAlpha, false, 0.0f, 0.0f, ZGLAnimationCurve());
}

void ZGLNotifierRenderer::layOutHint() {
  if (!m_hintLabel || !m_hintControl) return;
  ZGLTextLabel* label = m_hintLabel.get();
  ZSmartPtr<ZString> text;
  m_hintControl->hint(text);
  label->applyText(text.get());
  const ZSize bounds = frameNow().size;
  // The text wraps at half the view's width, and its height is left open.
  const ZSize textSize = label->textSizeInSize(bounds.width / 2, kUnlimitedHeight);
  // The padding is the total for both sides. A text of 120.5 x 30 with a padding of 10 gives a box
  // of 130 x 40, and the text then starts at 4, 5.
  const double w = truncated(textSize.width + m_hintPadding);
  const double h = truncated(textSize.height + m_hintPadding);

  const double scale = contentScaleNow();
  // The bitmap is sized in pixels, the label in units: a width of 130 at scale 2 needs 260 pixels.
  // If no bitmap can be made, the label keeps the background it had.
  if (ZSmartPtr<ZBitmap> background = newDrawingBitmap(renderManager(), w * scale, h * scale)) {
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, background.get());
    canvas->fillWithColor(m_hintBackgroundColor.get());
    label->applyBackgroundBitmap(background.get());
  }

  // Above the pointer, kept near the control and inside the view's right
  // and bottom edges.
  const ZPoint pointer = m_pointerLocation;
  const ZRect c = m_hintControl->frameNow();
  double x = std::min(std::max(pointer.x, c.origin.x), c.origin.x + c.size.width);
  // Aims 20 units above the pointer, but no higher than two hint heights above the control and no
  // lower than one below it. With the pointer at 300, a hint height of 40 and a control from 290
  // to 320, the limits are 210 and 360, so y is 240.
  double y = std::min(std::max(pointer.y - h - 20, c.origin.y - 2 * h),
                      c.origin.y + c.size.height + h);
  // Applied after the limits around the control, so staying inside the right and bottom edges wins
  // over staying near it.
  if (x + w > bounds.width) x = bounds.width - w;
  if (y + h > bounds.height) y = bounds.height - h;
  label->setBoundingRect(ZRect{{truncated(x), truncated(y)}, {w, h}});
  label->applyTextRect(
      ZRect{{truncated((w - textSize.width) / 2), truncated((h - textSize.height) / 2)},
            {truncated(textSize.width), kUnlimitedHeight}});
}

// ---- toast ------------------------------------------------------------------

void ZGLNotifierRenderer::showToast(ZBitmap* background, ZBitmap* icon, ZString* text,
                                    int32_t position, float fadeIn) {
  // No fade-out is queued, so the toast stays until hideToast or a later toast ends it. The result
  // is dropped: during the last toast's fade-in the call has no effect.
  showToastNow(background, icon, text, position, fadeIn);
}

void ZGLNotifierRenderer::showToastFor(ZBitmap* background, ZBitmap* icon, ZString* text,
                                       int32_t position, float fadeIn, float showTime,
                                       float fadeOut) {
  // A toast that was not shown (the last one is still fading in) leaves
  // the last one's timing alone.
  if (!showToastNow(background, icon, text, position, fadeIn)) return;
  // The fade-out waits for the fade-in and the show time: 0.25 and 3 with a fade-out of 0.5 start
  // it at 3.25 and end it at 3.75.
  if (m_toastLabel) m_toastLabel->animateAlpha(0.0f, fadeOut, fadeIn + showTime);
  if (m_toastIcon) m_toastIcon->animateAlpha(0.0f, fadeOut, fadeIn + showTime);
}

void ZGLNotifierRenderer::hideToast(float fadeOut) {
  // showToastNow refuses while this timer runs, so stopping it lets a new toast appear straight
  // after a hide.
  stopPropertyAnimationNow(kZGLNotifierKeyToastTimer);
  // The cast gives both list entries the type ZGLSprite*, which the braced list needs. Either may
  // be null when that part was never made.
  for (ZGLSprite* sprite : {static_cast<ZGLSprite*>(m_toastLabel.get()), m_toastIcon.get()}) {
    if (!sprite) continue;
    // Also drops a later fade-out queued by showToastFor, which would otherwise compete with the
    // one started here.
    sprite->stopPropertyAnimationNow(kZGLKeyAlpha);
    sprite->animateAlpha(0.0f, fadeOut, 0.0f);
  }
}

void ZGLNotifierRenderer::setToastFont(ZFont* font) {
  // Kept for a label that does not exist yet; an existing one gets the font on the next line. With
  // null, a label made later uses the bold system font at 16.
  m_toastFont = font;
  if (m_toastLabel) m_toastLabel->setFont(font);
}

bool ZGLNotifierRenderer::showToastNow(ZBitmap* background, ZBitmap* icon, ZString* text,
                                       int32_t position, float fadeIn) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return false;
  // Returning false tells showToastFor to queue no fade-out, which would otherwise cut short the
  // toast now fading in.
  if (isPropertyAnimating(kZGLNotifierKeyToastTimer)) return false;
  // An entry without values: it only times the fade-in.
  manager->animateProperty(this, nullptr, nullptr, kZGLNotifierKeyToastTimer, false, fadeIn, 0.0f,
                           false);
  {
    ZLockGuard guard(manager->mutex());
    if (m_toastLabel) {
      // The old toast may still have a fade-out waiting, and that would hide the new one too
      // early.
      m_toastLabel->stopPropertyAnimationNow(kZGLKeyAlpha);
    } else if (text || background) {
      ZGLTextLabel::create(m_toastLabel, manager);
      m_toastLabel->applyLineBreakMode(2);
      ZSmartPtr<ZColor> white;
      ZColor::colorWithRGBA(white, 255, 255, 255, 255);
      m_toastLabel->applyTextColor(white.get());
      ZSmartPtr<ZFont> font(m_toastFont);
      if (!font) ZFont::boldSystemFont(font, 16);
      m_toastLabel->applyFont(font.get());
      m_toastLabel->applyAlpha(0.0f);
      addChild(m_toastLabel.get());
    }
    if (m_toastIcon) {
      m_toastIcon->stopPropertyAnimationNow(kZGLKeyAlpha);
    } else if (icon) {
      ZGLSprite::create(m_toastIcon, manager);
      m_toastIcon->applyAlpha(0.0f);
      addChild(m_toastIcon.get());
    }
    // Remembered so that setBoundingRect can anchor the toast again when the view changes.
    m_toastPosition = position;
  }

  const ZSize bounds = frame().size;
  const double spacing = toastSpacing();
  const double scale = contentScale();
  ZSize textSize;
  if (ZGLTextLabel* label = m_toastLabel.get()) {
    const ZGLMargins insets = margins();
    label->setText(text);
    // Leaves room for the margins and four spacings. A view of 800 with a spacing of 10 and side
    // margins of 20 allows 720 of text, so the padded box is at most 740 and fits the 760 between
    // the margins.
    textSize = label->measuredTextSizeInSize(
        bounds.width - 4 * spacing - insets.left - insets.right, kUnlimitedHeight);
    const double tw = textSize.width, th = textSize.height;
    double w = tw + 2 * spacing, h = th + 2 * spacing;
    ZSmartPtr<ZBitmap> stretched;
    if (background && scale > 0) {
      const ZIntSize pixels = background->size();
      const double iw = static_cast<double>(pixels.width) / scale;
      const double ih = static_cast<double>(pixels.height) / scale;
      // The background keeps its natural size while the text fits inside the padding, and grows
      // otherwise. A bitmap 200 pixels wide at scale 2 is 100 units, which leaves 80 at a spacing
      // of 10: a text of 60 keeps 100, one of 130.4 gives 150.
      w = tw > iw - 2 * spacing ? truncated(tw + 2 * spacing) : iw;
      h = th > ih - 2 * spacing ? truncated(th + 2 * spacing) : ih;
      stretched = newDrawingBitmap(manager, w * scale, h * scale);
      if (stretched) {
        ZSmartPtr<ZBitmapCanvas> canvas;
        ZBitmapCanvas::create(canvas, stretched.get());
        canvas->drawNinePatch(background, 0.5, 0.5, 0, 0);
      }
    }
    // A toast without a background must not show the last one's.
    label->setBackgroundBitmap(stretched.get());
    const ZSize size{w, h};
    // The current origin is the fallback for a position toastOrigin does not handle.
    ZPoint origin = label->frame().origin;
    toastOrigin(position, bounds, size, insets, origin);
    label->setFrame(ZRect{origin, size});
    // With an icon the text leaves the middle to make room: a height of 100, a text of 20 and a
    // spacing of 10 give 70 instead of 40.
    const double textY = icon ? truncated(h - th - spacing) : truncated((h - th) / 2);
    label->setTextRect(ZRect{{truncated((w - tw) / 2), textY}, {tw, kUnlimitedHeight}});
    label->animateAlpha(1.0f, fadeIn, 0.0f);
  }

  if (!m_toastIcon) return true;
  if (!icon) {
    // The sprite from an earlier toast is hidden, not removed, so a later toast with an icon can
    // use it again.
    m_toastIcon->setVisible(false);
    return true;
  }
  m_toastIcon->setBitmap(icon);
  m_toastIcon->setVisible(true);
  const ZIntSize pixels = icon->size();
  // Turns pixels into whole units, so 65 pixels at scale 2 give 32. A scale of 0 gives an empty
  // size instead of a division by zero.
  const ZSize iconSize = scale > 0 ? ZSize{truncated(static_cast<double>(pixels.width) / scale),
                                           truncated(static_cast<double>(pixels.height) / scale)}
                                   : ZSize{};
  {
    ZLockGuard guard(manager->mutex());
    // Both values are stored under the lock for setBoundingRect, which centres the icon again from
    // them.
    m_toastIconSize = iconSize;
    m_toastTextHeight = textSize.height;
  }
  if (position == kToastCenter)
    m_toastIcon->setFrame(centredToastIcon(bounds, iconSize, textSize.height, spacing));
  m_toastIcon->animateAlpha(1.0f, fadeIn, 0.0f);
  return true;
}
