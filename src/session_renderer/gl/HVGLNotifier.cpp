/*
 * Shows a message box with an image above a link label, sized to its content, placed at a corner,
 * edge or centre of its parent and faded in and out. Settings arrive through applyProperty, singly
 * or as a style dictionary, and layout turns them into frames and a stretched background. Alpha
 * drives the life cycle: show and showTemporarily make the sprite visible and start an animation,
 * and render hides it once alpha has come to rest at 0. Hover events hold a fading notifier up,
 * and m_fadeOutDuration decides whether it fades again when the pointer leaves.
 */
#include "session_renderer/gl/HVGLNotifier.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLMarginValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/math/ZGLAnimationCurve.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "gl/widgets/ZGLNotifierRenderer.h"

Z_CLASS_NAME_DEF(HVGLNotifier);

namespace {

ZSmartPtr<ZNumber> floatNumber(float value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  return n;
}

ZSmartPtr<ZString> keyString(const char* key) {
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, key);
  return s;
}

template <class T>
ZSmartPtr<T> styleValue(const ZDictionary* style, const char* key) {
  ZSmartPtr<T> out;
  if (style) style->objectForKeyAs(out, keyString(key).get());
  return out;
}

// Leaves the value as it was when the style lacks the key, so a style may name just the distances
// it changes.
void readDouble(const ZDictionary* style, const char* key, double& into) {
  if (ZSmartPtr<ZNumber> n = styleValue<ZNumber>(style, key)) into = n->doubleValue();
}

// A breakpoint of the pulse curve in 1/65535 of its length.
uint16_t pulseThreshold(double part, double total) {
  // Written this way round, the test also catches a NaN total; zero would otherwise be a divisor.
  if (!(total > 0)) return 0;
  // The clamp keeps the result within 16 bits. For 0.5 s in, 2 s shown and 0.5 s out the total is
  // 3, and the two thresholds become 10922 and 54612.
  const double units = std::clamp(part / total, 0.0, 1.0) * 65535.0;
  return static_cast<uint16_t>(units);
}

}  // namespace

void HVGLNotifier::create(ZSmartPtr<HVGLNotifier>& out, ZGLRenderManager* manager) {
  // The caller's pointer holds the notifier before attach runs, because attach already passes this
  // on to selectors and children.
  out = new HVGLNotifier();
  out->attach(manager);
}

HVGLNotifier::~HVGLNotifier() {
  // The label may outlive the notifier in the manager's tables.
  if (m_label) {
    // Undoes the two add calls made in attach.
    m_label->m_linkHoverEvents.removeFromSelectorList(this);
    m_label->m_linkActivatedEvents.removeFromSelectorList(this);
  }
}

void HVGLNotifier::attach(ZGLRenderManager* manager) {
  ZGLSprite::attach(manager);
  ZGLSprite::create(m_imageSprite, manager);
  addChildNow(m_imageSprite.get());

  ZGLLinkLabel::create(m_label, manager);
  ZSmartPtr<ZColor> white;
  ZColor::whiteColor(white);
  m_label->applyTextColor(white.get());
  ZSmartPtr<ZFont> font;
  ZFont::boldSystemFont(font, 16);
  m_label->applyFont(font.get());
  m_label->applyLineBreakMode(2);
  m_label->applyCanvasFlag(true);
  m_label->m_linkHoverEvents.add(newSelector(this, &HVGLNotifier::onLinkHover));
  m_label->m_linkActivatedEvents.add(newSelector(this, &HVGLNotifier::onLinkClick));
  addChildNow(m_label.get());

  // Hidden as after a fade-out, so that the first show fades in too.
  applyVisible(false);
  applyAlpha(0.0f);
  setBoundingRect(ZRect{{0, 0}, {1, 1}});
}

bool HVGLNotifier::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kHVGLNotifierKeyBackground:
      m_background = zCast<ZBitmap>(value);
      return true;
    case kHVGLNotifierKeyPosition: {
      auto* n = zCast<ZNumber>(value);
      m_position = n ? n->intValue() : 0;
      return true;
    }
    case kHVGLNotifierKeyMargins: {
      auto* margins = zCast<ZGLMarginValue>(value);
      // A value that is no ZGLMarginValue, null included, sets all four margins to 0.
      m_marginLeft = margins ? margins->left() : 0;
      m_marginRight = margins ? margins->right() : 0;
      m_marginBottom = margins ? margins->bottom() : 0;
      m_marginTop = margins ? margins->top() : 0;
      return true;
    }
    case kHVGLNotifierKeyStyle:
      applyStyle(zCast<ZDictionary>(value));
      return true;
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void HVGLNotifier::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kHVGLNotifierKeyBackground:
      out = m_background.get();
      return;
    case kHVGLNotifierKeyPosition: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, m_position);
      out = n.get();
      return;
    }
    case kHVGLNotifierKeyMargins: {
      ZSmartPtr<ZGLMarginValue> v;
      // ZGLMargins is filled in the order left, right, top, bottom, unlike the parameters of
      // setMargins.
      ZGLMarginValue::create(v, ZGLMargins{m_marginLeft, m_marginRight, m_marginTop,
                                           m_marginBottom});
      out = v.get();
      return;
    }
    case kHVGLNotifierKeyStyle:
      // The style is not kept as a dictionary: applyStyle spreads its entries over the fields and
      // the label, so there is none to give back.
      out = nullptr;
      return;
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void HVGLNotifier::applyStyle(ZDictionary* style) {
  if (ZSmartPtr<ZBitmap> background = styleValue<ZBitmap>(style, "background"))
    m_background = background;
  if (ZSmartPtr<ZColor> color = styleValue<ZColor>(style, "textColor"))
    m_label->applyTextColor(color.get());
  // Unlike the other entries, a missing position does not keep the old one but goes back to the
  // bottom right.
  ZSmartPtr<ZNumber> position = styleValue<ZNumber>(style, "position");
  m_position = position ? position->intValue() : kBottomRight;
  readDouble(style, "paddingLeft", m_paddingLeft);
  readDouble(style, "paddingRight", m_paddingRight);
  readDouble(style, "paddingBottom", m_paddingBottom);
  readDouble(style, "paddingTop", m_paddingTop);
  readDouble(style, "marginLeft", m_marginLeft);
  readDouble(style, "marginRight", m_marginRight);
  readDouble(style, "marginBottom", m_marginBottom);
  readDouble(style, "marginTop", m_marginTop);
  if (ZSmartPtr<ZColor> color = styleValue<ZColor>(style, "linkColor"))
    m_label->applyLinkColor(color.get());
  if (ZSmartPtr<ZNumber> underlined = styleValue<ZNumber>(style, "linkUnderlined"))
    m_label->applyUnderlineLinks(underlined->boolValue());
}

void HVGLNotifier::setBackground(ZBitmap* background) {
  setProperty(background, kHVGLNotifierKeyBackground);
}

void HVGLNotifier::setPosition(int32_t position) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, position);
  setProperty(n.get(), kHVGLNotifierKeyPosition);
}

void HVGLNotifier::setMargins(double left, double right, double bottom, double top) {
  ZSmartPtr<ZGLMarginValue> v;
  // Top goes before bottom here: setMargins(1, 2, 3, 4) packs {1, 2, 4, 3}.
  ZGLMarginValue::create(v, ZGLMargins{left, right, top, bottom});
  setProperty(v.get(), kHVGLNotifierKeyMargins);
}

void HVGLNotifier::setStyle(ZDictionary* style) { setProperty(style, kHVGLNotifierKeyStyle); }

// The image and the label have an alpha of their own, so a fade has to be passed on to them. The
// null checks let this run before attach has made them.
void HVGLNotifier::applyAlpha(float alpha) {
  ZGLSprite::applyAlpha(alpha);
  if (m_imageSprite) m_imageSprite->applyAlpha(alpha);
  if (m_label) m_label->applyAlpha(alpha);
}

void HVGLNotifier::layout(const ZRect& parent) {
  const double s = fontScaleNow();
  // Text may take two thirds of the parent's width before it wraps; the large height leaves the
  // number of lines practically open.
  const ZSize text = m_label->measuredTextSizeInSize(parent.size.width * 2 / 3, 1000000);
  const double tw = text.width, th = text.height;
  int32_t imageWidth = 0, imageHeight = 0;
  m_imageSprite->bitmapSizeInPoints(imageWidth, imageHeight);
  const double iw = imageWidth, ih = imageHeight;

  // The wider of image and text sets the width, their heights add up. With scale 1, paddings of
  // 10, a 32 x 32 image and 200 x 20 text the box is 220 x 82, including the gap of one top
  // padding added below when both are present.
  double width = m_paddingLeft * s + m_paddingRight * s + std::max(iw, tw);
  double height = m_paddingBottom * s + m_paddingTop * s + th + ih;
  if (ih > 0 && th > 0) height += m_paddingTop * s;
  bool fitsWidth = true, fitsHeight = true;
  fitBackground(width, height, fitsWidth, fitsHeight);

  // The narrower of image and text starts at the left padding, unless the background forced a
  // wider box; then it is centred like the wider one.
  double x = (fitsWidth && iw < tw) ? m_paddingLeft * s : (width - iw) / 2;
  // Here y grows upwards. In the 82 high box above, the image starts at 82 - 10 - 32 = 40 and the
  // label at 82 - 20 - 32 - 20 = 10, the bottom padding. An element standing alone sits on the
  // bottom padding, or in the middle if the background made the box higher.
  double y = th > 0 ? height - m_paddingTop * s - ih
                    : (fitsHeight ? m_paddingBottom * s : (height - ih) / 2);
  m_imageSprite->setFrame(ZRect{{std::trunc(x), std::trunc(y)}, {iw, ih}});

  x = (fitsWidth && tw < iw) ? m_paddingLeft * s : (width - tw) / 2;
  y = ih > 0 ? height - 2 * m_paddingTop * s - ih - th
             : (fitsHeight ? m_paddingBottom * s : (height - ih - th) / 2);
  m_label->setFrame(
      ZRect{{std::trunc(x), std::trunc(y)}, {std::trunc(tw), std::trunc(th)}});

  setFrame(ZRect{placement(parent, width, height), {width, height}});
}

void HVGLNotifier::fitBackground(double& width, double& height, bool& fitsWidth,
                                 bool& fitsHeight) {
  if (!m_background) return;
  const double content = contentScaleNow();
  // k is the length of one background pixel in the units of width and height; dividing by it gives
  // canvas pixels.
  const double k = content > 0 ? bitmapScaleNow() / content : 0;
  if (!(k > 0)) return;
  const ZIntSize bg = m_background->size();
  const double bw = static_cast<double>(bg.width), bh = static_cast<double>(bg.height);
  // The canvas is not made smaller than the background picture. With k = 0.5 a width of 220 needs
  // 440 pixels; a background 600 pixels wide raises the canvas to 600 and the box to 300, and
  // fitsWidth turns false.
  const int64_t canvasWidth = std::max<int64_t>(bg.width, static_cast<int64_t>(width / k));
  const int64_t canvasHeight = std::max<int64_t>(bg.height, static_cast<int64_t>(height / k));
  if (width < bw * k) {
    width = bw * k;
    fitsWidth = false;
  }
  if (height < bh * k) {
    height = bh * k;
    fitsHeight = false;
  }
  // The canvas is kept between layouts and resized just when its pixel size changes.
  if (!m_canvasBitmap) {
    ZGLRenderManager* manager = renderManager();
    ZGLStateManager* states = manager ? manager->stateManager() : nullptr;
    ZBitmap::createPlatform(m_canvasBitmap, kZBitmapFormatBGRA32,
                            states ? states->context() : nullptr);
    if (!m_canvasBitmap) return;
  }
  const ZIntSize current = m_canvasBitmap->size();
  if ((current.width != canvasWidth || current.height != canvasHeight) &&
      m_canvasBitmap->setSize(canvasWidth, canvasHeight) != kZResultOK) {
    // Dropping the canvas makes the next layout create a new one. The box keeps the size already
    // worked out, and the sprite's bitmap is left alone.
    m_canvasBitmap = nullptr;
    return;
  }
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, m_canvasBitmap.get());
  m_background->lock();
  canvas->drawNinePatch(m_background.get(), 0.5, 0.5, 0, 0);
  m_background->unlock();
  setBitmap(m_canvasBitmap.get());
}

ZPoint HVGLNotifier::placement(const ZRect& parent, double w, double h) const {
  // Offsets count from the parent's lower left corner. A 220 x 82 box in an 800 x 600 parent with
  // margins of 10 goes to (570, 10) at the bottom right and to (570, 508) at the top right.
  const double W = parent.size.width, H = parent.size.height;
  double x = 0, y = 0;
  switch (m_position) {
    case kCentre:
      x = (W - w) / 2;
      y = (H - h) / 2;
      break;
    case kBottomRight:
      x = W - w - m_marginRight;
      y = m_marginBottom;
      break;
    case kTopRight:
      x = W - w - m_marginRight;
      y = H - h - m_marginTop;
      break;
    case kBottomLeft:
      x = m_marginLeft;
      y = m_marginBottom;
      break;
    case kTopLeft:
      x = m_marginLeft;
      y = H - h - m_marginTop;
      break;
    case kBottomCentre:
      x = (W - w) / 2;
      y = m_marginBottom;
      break;
    case kTopCentre:
      x = (W - w) / 2;
      y = H - h - m_marginTop;
      break;
    default:
      // An unknown position leaves the notifier where it is.
      return frame().origin;
  }
  return ZPoint{std::trunc(parent.origin.x + x), std::trunc(parent.origin.y + y)};
}

void HVGLNotifier::show(float fadeIn) {
  // A negative duration keeps the notifier up when the pointer leaves, because handleHiLevel fades
  // out just for a positive one.
  m_fadeOutDuration = -1.0f;
  setVisible(true);
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, floatNumber(0).get(), floatNumber(1).get(), kZGLKeyAlpha, true,
                             fadeIn, 0, true);
  startHoverUnderPointer();
}

void HVGLNotifier::showTemporarily(float fadeIn, float visible, float fadeOut) {
  m_fadeOutDuration = fadeOut;
  setVisible(true);
  // A single animation covers all three phases. Its target is 0 from the start, and
  // keepUpUnderPointer relies on that to recognise a notifier that is going to vanish.
  const double a = fadeIn, b = visible, c = fadeOut, total = a + b + c;
  const ZGLAnimationCurve curve =
      ZGLAnimationCurve::makePulse(pulseThreshold(a, total), pulseThreshold(a + b, total));
  if (ZGLRenderManager* manager = renderManager())
    manager->animatePropertyWithCurve(this, floatNumber(1).get(), floatNumber(0).get(),
                                      kZGLKeyAlpha, true, static_cast<float>(total), 0, true,
                                      curve);
  startHoverUnderPointer();
}

void HVGLNotifier::fadeOut(float seconds) {
  // Remembered, so that a notifier held up by the pointer can fade again at the same speed.
  m_fadeOutDuration = seconds;
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, floatNumber(1).get(), floatNumber(0).get(), kZGLKeyAlpha, true,
                             seconds, 0, true);
}

bool HVGLNotifier::lastPointerLocation(ZPoint& out) const {
  ZGLRenderManager* manager = renderManager();
  auto* root = manager ? zCast<ZGLNotifierRenderer>(manager->rootRenderer()) : nullptr;
  if (!root) return false;
  out = root->pointerLocation();
  return true;
}

void HVGLNotifier::startHoverUnderPointer() {
  ZPoint pointer;
  // The pointer may already rest where the notifier appears, with no movement to report it. A
  // made-up move event at its last location starts the hover.
  if (!lastPointerLocation(pointer) || !frameInWindow().containsPoint(pointer)) return;
  ZSmartPtr<ZGLMouseEvent> move;
  ZGLMouseEvent::createMoved(move, pointer.x, pointer.y);
  // The manager cannot be null here, as lastPointerLocation has just succeeded through it.
  renderManager()->dispatchEvent(move.get());
}

void HVGLNotifier::keepUpUnderPointer() {
  ZGLRenderManager* manager = renderManager();
  // Read through the manager, the alpha is the target of a running fade.
  if (!manager || alpha() != 0.0f || !isPropertyAnimating(kZGLKeyAlpha)) return;
  setVisible(true);
  // Going from 1 to 1 in no time sets the target back to full alpha, which handleHiLevel requires
  // before it starts another fade.
  manager->animateProperty(this, floatNumber(1).get(), floatNumber(1).get(), kZGLKeyAlpha, false,
                           0, 0, true);
}

void HVGLNotifier::render(ZGLRenderInfo* info) {
  ZGLSprite::render(info);
  // Picking passes must not change visibility.
  if (info->picking) return;
  // Alpha is also 0 at the start of a fade-in, so the notifier is hidden just when no timed alpha
  // change is left.
  if (!hasTimedTransaction(kZGLKeyAlpha) && alphaNow() == 0.0f) applyVisible(false);
}

// The raw input events have no effect on the notifier itself; it reacts to the hover events in
// handleHiLevel.
void HVGLNotifier::handleTouch(ZGLMultiTouchEvent*) {}
void HVGLNotifier::handleMouse(ZGLMouseEvent*) {}
void HVGLNotifier::handleTablet(ZGLTabletEvent*) {}

void HVGLNotifier::handleHiLevel(ZGLHiLevelEvent* event) {
  auto* hover = zCast<ZGLHoverEvent>(event);
  if (!hover) return;
  if (hover->m_state == kZGLEventBegan || hover->m_state == kZGLEventChanged) {
    keepUpUnderPointer();
    return;
  }
  // A hover that ends with the pointer still inside the frame does not count as leaving.
  if (frameInWindow().containsPoint(hover->location())) return;
  // A target other than 1 means a fade towards 0 is already set, and starting another would jump
  // back to full alpha.
  if (alpha() != 1.0f) return;
  if (m_fadeOutDuration > 0) fadeOut(m_fadeOutDuration);
}

// Passes the label's event on to the notifier's own observers, without the label, so they need not
// know it.
void HVGLNotifier::onLinkHover(ZGLLinkLabel*, ZString* link, int32_t phase) {
  m_linkHoverObservers.invoke(link, phase);
}

void HVGLNotifier::onLinkClick(ZGLLinkLabel*, ZString* link) {
  m_linkClickObservers.invoke(link);
}
