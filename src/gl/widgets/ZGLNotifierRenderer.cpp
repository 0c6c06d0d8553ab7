#include "gl/widgets/ZGLNotifierRenderer.h"

#include <cstdio>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/widgets/ZGLTextLabel.h"

Z_CLASS_NAME_DEF(ZGLNotifierRenderer);

namespace {

// The render manager looks its root up under this name.
const ZClassRegistration gRegistration(ZGLNotifierRenderer::kClassName,
                                       &ZGLNotifierRenderer::createInstance);

void newRectValue(ZSmartPtr<ZObject>& out, const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> value;
  ZGLRectValue::create(value, rect);
  out = value.get();
}

ZRect rectOf(const ZObject* value) {
  const auto* rect = zCast<ZGLRectValue>(value);
  return rect ? rect->rect() : ZRect();
}

float floatOf(const ZObject* value) {
  const auto* number = zCast<ZNumber>(value);
  return number ? number->floatValue() : 0.0f;
}

}  // namespace

ZGLNotifierRenderer::ZGLNotifierRenderer() = default;
ZGLNotifierRenderer::~ZGLNotifierRenderer() = default;

ZObject* ZGLNotifierRenderer::createInstance() { return new ZGLNotifierRenderer(); }

void ZGLNotifierRenderer::create(ZSmartPtr<ZGLNotifierRenderer>& out, ZGLRenderManager* manager) {
  out = new ZGLNotifierRenderer();
  out->attach(manager);
}

void ZGLNotifierRenderer::setRenderManager(ZGLRenderManager* manager) {
  ZGLRenderTree::setRenderManager(manager);
  ZSmartPtr<ZNumber> none;
  ZNumber::numberWithInt(none, 0);
  ZGLRenderTree::applyProperty(none.get(), kZGLKeyClearMask);
}

void ZGLNotifierRenderer::attach(ZGLRenderManager* manager) { setRenderManager(manager); }

bool ZGLNotifierRenderer::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLNotifierKeyHintLabel:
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
      // A number (or nothing) hides the hint: no control is current.
      m_hintControl = zCast<ZNumber>(value) ? nullptr : value;
      return true;
    case kZGLNotifierKeyHintRecentlyHidden:
    case kZGLNotifierKeyToastTimer:
      return true;
    case kZGLNotifierKeyViewRect:
      m_viewRect = rectOf(value);
      return true;
    case kZGLNotifierKeyViewPixelRect:
      m_viewPixelRect = rectOf(value);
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

void ZGLNotifierRenderer::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLNotifierKeyHintLabel:
      out = m_hintLabel.get();
      return;
    case kZGLNotifierKeyHintControl:
      out = m_hintControl;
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
  ZGLRenderTree::setBoundingRect(rect);
  if (m_infoLabel) placeCornerLabel(m_infoLabel.get(), rect.size.height);
  if (m_frameRateLabel) placeCornerLabel(m_frameRateLabel.get(), rect.size.height);
}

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
  label->applyTextRect(ZRect{{0, static_cast<double>(static_cast<int32_t>(descent + 5))}, {w, h}});
}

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
  std::snprintf(text, sizeof text, "FPS: %.1f", framesPerSecond);
  ZSmartPtr<ZString> string;
  ZString::stringWithUTF8String(string, text);
  ZGLTextLabel* label = frameRateLabel();
  label->applyText(string.get());
  placeCornerLabel(label, frameNow().size.height);
}

void ZGLNotifierRenderer::setInfoText(ZString* text) {
  ZGLTextLabel* label = infoLabel();
  label->applyText(text);
  placeCornerLabel(label, frameNow().size.height);
}

bool ZGLNotifierRenderer::frameRateLabelShownNow() const {
  return m_frameRateLabel && m_frameRateLabel->visibleNow();
}

bool ZGLNotifierRenderer::showsFrameRate() { return frameRateLabel()->isVisible(); }

void ZGLNotifierRenderer::setShowsFrameRate(bool shown) { frameRateLabel()->setVisible(shown); }

void ZGLNotifierRenderer::setFloat(float value, uint32_t key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  setProperty(number.get(), key);
}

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

void ZGLNotifierRenderer::hintLabel(ZSmartPtr<ZGLTextLabel>& out) const {
  ZSmartPtr<ZObject> raw;
  getProperty(raw, kZGLNotifierKeyHintLabel);
  out = zCast<ZGLTextLabel>(raw.get());
}
