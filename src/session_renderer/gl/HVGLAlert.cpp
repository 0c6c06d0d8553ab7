/*
 * Runs a question box in the session view and turns a click or a finished fade into one result for
 * its observers. attach wires both buttons to onButton and the alpha transitions to
 * onTransitionEnded; show then sets the text, style and timing of a question. applyStyle draws the
 * button pictures, and layout sizes the box from the measured text and the yes picture, so the
 * pictures have to exist before a layout can count them. m_awaitingAnswer ties the parts together:
 * show raises it, the first outcome lowers it, and hit testing, hover handling and the fade-out
 * result depend on it.
 */
#include "session_renderer/gl/HVGLAlert.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "session_renderer/gl/HVGLRoundedRectLabel.h"

Z_CLASS_NAME_DEF(HVGLAlert);

namespace {

constexpr float kFade = 0.25f;
// Space between the yes button and the text above it; layout adds it even when the button has no
// picture.
constexpr double kButtonGap = 10;
// In points: layout uses it as it is, while closeCross multiplies it by the content scale to get
// pixels.
constexpr double kCloseSize = 16;
constexpr float kTitleFontSize = 12;
constexpr float kTitleCornerRadius = 5;

ZSmartPtr<ZString> keyString(const char* key) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, key);
  return s;
}

// Falls back to the given opaque colour when style is null or yields no colour for the key, so
// callers get a colour even without a style.
ZSmartPtr<ZColor> styleColor(const ZDictionary* style, const char* key, uint8_t r, uint8_t g,
                             uint8_t b) {
  ZSmartPtr<ZColor> color;
  if (style) style->objectForKeyAs(color, keyString(key).get());
  if (!color) ZColor::colorWithRGBA(color, r, g, b, 255);
  return color;
}

ZSmartPtr<ZNumber> floatNumber(float value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  return n;
}

}  // namespace

// The constructor sets margins but creates no labels or buttons. attach has to follow before
// styling, layout or rendering, which use the buttons without a null check.
void HVGLAlert::create(ZSmartPtr<HVGLAlert>& out, ZGLRenderManager* manager) {
  out = new HVGLAlert();
  out->attach(manager);
}

HVGLAlert::HVGLAlert() {
  m_marginLeft = 0;
  m_marginRight = 0;
  m_marginBottom = 0;
  m_marginTop = 10;
}

// Both buttons are still null if attach never ran, hence the checks.
HVGLAlert::~HVGLAlert() {
  // The buttons may outlive the alert in the manager's tables.
  if (m_yesButton) m_yesButton->m_actionEvents.removeFromSelectorList(this);
  if (m_closeButton) m_closeButton->m_actionEvents.removeFromSelectorList(this);
}

void HVGLAlert::attach(ZGLRenderManager* manager) {
  HVGLNotifier::attach(manager);
  ZSmartPtr<ZFont> font;
  ZFont::boldSystemFont(font, kTitleFontSize);
  label()->applyFont(font.get());

  // One label for each button state, all in the message's bold font, so applyStyle can draw each
  // state's picture with its own colours.
  for (ZSmartPtr<HVGLRoundedRectLabel>* title :
       {&m_normalTitleLabel, &m_pushedTitleLabel, &m_hoveredTitleLabel, &m_disabledTitleLabel}) {
    HVGLRoundedRectLabel::create(*title, manager);
    (*title)->applyFont(font.get());
    (*title)->applyCanvasFlag(true);
    (*title)->m_cornerRadius = kTitleCornerRadius;
  }

  ZGLButton::create(m_yesButton, manager);
  m_yesButton->m_actionEvents.add(newSelector(this, &HVGLAlert::onButton));
  m_yesButton->m_tracksPointer = false;
  addChildNow(m_yesButton.get());

  ZGLButton::create(m_closeButton, manager);
  m_closeButton->m_actionEvents.add(newSelector(this, &HVGLAlert::onButton));
  // Starts hidden; handleHiLevel reveals it on hover and render hides it again.
  m_closeButton->applyVisible(false);
  m_closeButton->m_tracksPointer = false;
  addChild(m_closeButton.get());

  addTransactionObserver(newSelector(this, &HVGLAlert::onTransitionEnded));
  layout(ZRect{{0, 0}, {1, 1}});
}

void HVGLAlert::show(ZString* text, ZString* yesTitle, ZDictionary* style, double duration) {
  // Raised before any fade starts, so that a fade ending at alpha 0 counts as an outcome of this
  // question.
  m_awaitingAnswer = true;
  label()->setText(text);
  // Works on a copy because the title is written into the dictionary, which must not alter the
  // caller's style. The yesTitle argument wins over a "yesButtonTitle" in the style, and a null
  // yesTitle removes that key.
  ZSmartPtr<ZMutableDictionary> applied;
  if (style)
    mutableDictionaryCopy(applied, style);
  else
    ZMutableDictionary::dictionary(applied);
  if (!applied) ZMutableDictionary::dictionary(applied);
  ZSmartPtr<ZString> titleKey = keyString("yesButtonTitle");
  if (yesTitle)
    applied->setObjectForKey(yesTitle, titleKey.get());
  else
    applied->removeObjectForKey(titleKey.get());
  setStyle(applied.get());
  // Kept for handleHiLevel, which passes it on when it restarts the fade after the pointer leaves.
  m_displayDuration = duration;
  if (duration > 0) {
    showTemporarily(kFade, static_cast<float>(duration), kFade);
  } else if (duration < 0) {
    HVGLNotifier::show(kFade);
  } else {
    // Lowered before the fade, so onTransitionEnded returns early and no kFadedOut is reported.
    m_awaitingAnswer = false;
    fadeOut(kFade);
  }
}

void HVGLAlert::titleImage(ZSmartPtr<ZBitmap>& out, HVGLRoundedRectLabel* label, ZString* title,
                           ZColor* textColor, ZColor* background) {
  label->applyText(title);
  // Measured after the text is set. The picture adds 5 at each side and 3 above and below: a 40 x
  // 14 title gives a 50 x 20 picture with the text at (5, 3).
  const ZSize text = label->textSize();
  label->setBoundingRect(ZRect{{0, 0}, {text.width + 10, text.height + 6}});
  label->applyTextRect(ZRect{{5, 3}, text});
  label->applyTextColor(textColor);
  label->applyBackgroundColor(background);
  label->renderImage(out);
}

void HVGLAlert::closeCross(ZSmartPtr<ZBitmap>& out, ZColor* stroke, ZColor* fill) const {
  // Cleared first because applyStyle reuses one variable for several pictures; after a failure the
  // caller gets null, not the previous state's cross.
  out = nullptr;
  const auto a = static_cast<int64_t>(contentScaleNow() * kCloseSize);
  if (a <= 0) return;
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* states = manager ? manager->stateManager() : nullptr;
  ZSmartPtr<ZBitmap> cross;
  ZBitmap::createPlatform(cross, kZBitmapFormatBGRA32, states ? states->context() : nullptr);
  if (!cross || cross->setSize(a, a) != kZResultOK) return;
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, cross.get());
  // Clears the square to transparent, so the corners outside the circle do not show.
  canvas->fillRect(0, ZIntRect{{0, 0}, {a, a}});
  const double r = static_cast<double>(a) / 2;
  canvas->setFillColor(fill);
  canvas->fillCircle(r, r, r);
  // 0.7071 is about the sine of 45 degrees, so each arm reaches half the radius from the centre.
  // At content scale 2, a is 32, r is 16 and d about 5.66, and the strokes run between about 10.34
  // and 21.66 on both axes.
  const double d = 0.7071 * r / 2;
  canvas->setStrokeColor(stroke);
  canvas->setLineWidth(3);
  canvas->drawLine(r + d, r + d, r - d, r - d);
  canvas->drawLine(r - d, r + d, r + d, r - d);
  out = cross;
}

void HVGLAlert::applyStyle(ZDictionary* style) {
  HVGLNotifier::applyStyle(style);
  ZSmartPtr<ZString> title;
  ZSmartPtr<ZNumber> enabledValue;
  if (style) {
    style->objectForKeyAs(title, keyString("yesButtonTitle").get());
    style->objectForKeyAs(enabledValue, keyString("yesButtonEnabled").get());
  }
  const ZSmartPtr<ZColor> normal = styleColor(style, "normalButtonBackground", 114, 114, 114);
  const ZSmartPtr<ZColor> pushed = styleColor(style, "pushedButtonBackground", 146, 146, 146);
  const ZSmartPtr<ZColor> hovered = styleColor(style, "hoveredButtonBackground", 130, 130, 130);
  const ZSmartPtr<ZColor> disabled = styleColor(style, "disabledButtonBackground", 84, 84, 84);
  const ZSmartPtr<ZColor> text = styleColor(style, "textColor", 255, 255, 255);
  const ZSmartPtr<ZColor> disabledText = styleColor(style, "disabledTextColor", 114, 114, 114);

  ZSmartPtr<ZBitmap> image;
  titleImage(image, m_normalTitleLabel.get(), title.get(), text.get(), normal.get());
  m_yesButton->setNormalImage(image.get(), false);
  titleImage(image, m_pushedTitleLabel.get(), title.get(), text.get(), pushed.get());
  m_yesButton->setPushedImage(image.get(), false);
  titleImage(image, m_hoveredTitleLabel.get(), title.get(), text.get(), hovered.get());
  m_yesButton->setHoveredImage(image.get(), false);
  titleImage(image, m_disabledTitleLabel.get(), title.get(), disabledText.get(), disabled.get());
  m_yesButton->setDisabledImage(image.get(), false);
  // A style without "yesButtonEnabled" leaves the button enabled.
  m_yesButton->setEnabled(!enabledValue || enabledValue->boolValue());

  closeCross(image, text.get(), normal.get());
  m_closeButton->setNormalImage(image.get(), false);
  closeCross(image, text.get(), pushed.get());
  m_closeButton->setPushedImage(image.get(), false);
  closeCross(image, text.get(), hovered.get());
  m_closeButton->setHoveredImage(image.get(), false);
}

void HVGLAlert::layout(const ZRect& parent) {
  const double s = fontScaleNow();
  // The text may take two thirds of the parent's width; the huge height leaves its line count
  // practically unlimited.
  const ZSize text = label()->measuredTextSizeInSize(parent.size.width * 2 / 3, 1000000);
  const double tw = text.width, th = text.height;
  double bw = 0, bh = 0;
  ZSmartPtr<ZBitmap> yesImage;
  m_yesButton->normalImage(yesImage, false);
  const double content = contentScaleNow();
  if (yesImage && content > 0) {
    // Converts picture pixels to layout units: 120 pixels at content scale 2 and bitmap scale 1
    // become 60. Without a picture or a positive content scale, the button's size stays 0.
    const double k = bitmapScaleNow() / content;
    bw = std::trunc(static_cast<double>(yesImage->size().width) * k);
    bh = std::trunc(static_cast<double>(yesImage->size().height) * k);
  }
  double width = m_paddingLeft * s + m_paddingRight * s + std::max(bw, tw);
  double height = m_paddingTop * s + m_paddingBottom * s + th + bh + kButtonGap;
  bool fitsWidth = true, fitsHeight = true;
  // The frames below use width and height as they stand after this call.
  fitBackground(width, height, fitsWidth, fitsHeight);

  label()->setFrame(ZRect{{std::trunc((width - tw) / 2),
                           std::trunc(m_paddingBottom * s + bh + kButtonGap)},
                          {std::trunc(tw), std::trunc(th)}});
  m_yesButton->setFrame(
      ZRect{{std::trunc((width - bw) / 2), std::trunc(m_paddingBottom * s)}, {bw, bh}});
  // Flush with the right edge. With y counted from the bottom, 20.8 less the 16-point size leaves
  // 4.8 above the button.
  m_closeButton->setFrame(ZRect{{std::trunc(width - kCloseSize), std::trunc(height - 20.8)},
                                {kCloseSize, kCloseSize}});
  setFrame(ZRect{placement(parent, width, height), {width, height}});
}

bool HVGLAlert::hitTestPoint(const ZPoint& point) {
  return m_awaitingAnswer && frameInWindow().containsPoint(point);
}

void HVGLAlert::applyAlpha(float alpha) {
  HVGLNotifier::applyAlpha(alpha);
  // The button is null until attach creates it. The close button is left out because
  // animateCloseButton drives its alpha separately.
  if (m_yesButton) m_yesButton->applyAlpha(alpha);
}

void HVGLAlert::render(ZGLRenderInfo* info) {
  HVGLNotifier::render(info);
  // A picking pass must not change what is visible.
  if (info->picking) return;
  // Alpha is also 0 at the start of a fade-in, so a running alpha transaction keeps the button
  // from being hidden too early.
  if (!hasTimedTransaction(kZGLKeyAlpha) && alphaNow() == 0.0f) m_closeButton->applyVisible(false);
}

void HVGLAlert::animateCloseButton(float from, float to, float duration) {
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(m_closeButton.get(), floatNumber(from).get(), floatNumber(to).get(),
                             kZGLKeyAlpha, true, duration, 0, true);
}

void HVGLAlert::handleHiLevel(ZGLHiLevelEvent* event) {
  auto* hover = zCast<ZGLHoverEvent>(event);
  if (!hover || !m_awaitingAnswer) return;
  if (hover->m_state == kZGLEventBegan || hover->m_state == kZGLEventChanged) {
    keepUpUnderPointer();
    m_closeButton->setVisible(true);
    animateCloseButton(0, 1, kFade);
    return;
  }
  // A hover can end while the pointer is still inside the frame; that does not count as leaving.
  if (frameInWindow().containsPoint(hover->location())) return;
  // An alert that is partly faded, or has no fade-out time, is left alone, and its close button is
  // not faded either.
  if (alpha() != 1.0f || !(fadeOutDuration() > 0)) return;
  animateCloseButton(1, 0, kFade);
  // m_awaitingAnswer stays true here, so when this fade reaches 0 onTransitionEnded reports
  // kFadedOut.
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, floatNumber(1).get(), floatNumber(0).get(), kZGLKeyAlpha, true,
                             fadeOutDuration(), static_cast<float>(m_displayDuration), true);
}

void HVGLAlert::onButton(ZGLControl* button) {
  // Lowered before the observers and the fade, so the fade-out after a click does not produce a
  // second result.
  m_awaitingAnswer = false;
  const int32_t result = button == m_yesButton.get() ? kYes : kClosed;
  m_resultObservers.invoke(this, result);
  const float duration = fadeOutDuration();
  fadeOut(duration);
  animateCloseButton(1, 0, duration);
}

void HVGLAlert::onTransitionEnded(ZGLObject*, uint32_t key) {
  // Alpha transitions that end above 0, such as a completed fade-in, are not an outcome, nor is a
  // fade after a click.
  if (key != kZGLKeyAlpha || !m_awaitingAnswer || alphaNow() != 0.0f) return;
  // Lowered before the call, so a show made by an observer keeps the flag it raises.
  m_awaitingAnswer = false;
  m_resultObservers.invoke(this, kFadedOut);
}
