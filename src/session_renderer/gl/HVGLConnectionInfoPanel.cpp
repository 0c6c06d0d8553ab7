/*
 * Shows a card of icon, title, subtitle, details and button, sized to its contents and set against
 * the right edge of the view. The card's own settings go out through setProperty and are stored by
 * applyProperty, while layout reads their newest values through getProperty. The setters don't lay
 * the card out, so layout has to be called after a change of contents. show, hide and flash
 * animate the alpha, applyAlpha passes it on to the children, and prepare hides the card once it
 * rests at zero.
 */
#include "session_renderer/gl/HVGLConnectionInfoPanel.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "session_renderer/gl/HVGLOpenGLShaderCreator.h"

Z_CLASS_NAME_DEF(HVGLConnectionInfoPanel);

namespace {

double truncated(double v) { return std::trunc(v); }

// Model and effect reach a new object as transactions; the layout sets
// frames directly, and a model arriving after it would put the unit quad's
// bounds back. The objects are made on the main thread, so they take their
// queued model and effect at once.
void applyQueuedLooks(ZGLRenderManager* manager, ZGLObject* object) {
  for (uint32_t key : {kZGLKeyModel, kZGLKeyEffect}) {
    ZSmartPtr<ZObject> pending;
    manager->pendingProperty(pending, object, key);
    if (!pending) continue;
    // Cancelled because the value is applied by hand on the next line; left in the queue it would
    // arrive a second time, after a layout.
    manager->cancelPropertyTransactions(object, key);
    object->applyProperty(pending.get(), key);
  }
}

// Font and colour go in through the apply calls and not the set calls, so they hold at once and a
// layout in the same frame measures with them.
void makeLabel(ZSmartPtr<ZGLTextLabel>& out, ZGLRenderManager* manager, float fontSize,
               ZColor* color) {
  ZGLTextLabel::create(out, manager);
  ZSmartPtr<ZFont> font;
  ZFont::systemFont(font, fontSize);
  out->applyFont(font.get());
  out->applyTextColor(color);
}

}  // namespace

void HVGLConnectionInfoPanel::create(ZSmartPtr<HVGLConnectionInfoPanel>& out,
                                     ZGLRenderManager* manager) {
  out = new HVGLConnectionInfoPanel();
  out->attach(manager);
}

HVGLConnectionInfoPanel::~HVGLConnectionInfoPanel() = default;

void HVGLConnectionInfoPanel::attach(ZGLRenderManager* manager) {
  ZGLLayer::attach(manager);
  // Without a manager no children are made. The null checks in the setters, in applyAlpha and in
  // layout rest on this.
  if (manager == nullptr) return;
  ZLockGuard guard(manager->mutex());
  applyQueuedLooks(manager, this);

  ZGLSprite::create(m_icon, manager);
  m_icon->setModel(2);
  m_icon->setEffect(kHVGLEffectFace);
  applyQueuedLooks(manager, m_icon.get());

  ZSmartPtr<ZColor> white, grey;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  ZColor::colorWithRGBA(grey, 127, 127, 127, 255);
  makeLabel(m_title, manager, 12, white.get());
  makeLabel(m_subtitle, manager, 9, white.get());
  makeLabel(m_details, manager, 9, grey.get());
  m_details->applyAlignment(0);
  ZGLButton::create(m_button, manager);

  ZGLSceneObject* children[] = {m_icon.get(), m_title.get(), m_subtitle.get(), m_details.get(),
                                m_button.get()};
  for (ZGLSceneObject* child : children) {
    // The icon is left out because its model and effect were already taken right after they were
    // set.
    if (child != m_icon.get()) applyQueuedLooks(manager, child);
    addChildNow(child);
  }
  // The card starts hidden and fully transparent. The alpha is applied after the children exist so
  // that it reaches them as well.
  applyVisible(false);
  applyAlpha(0.0f);
}

// Returns true for the keys handled here. A null value or one of another type resets the setting:
// no background, zero margins, zero size or spacing. Only the background asks for a redraw, as it
// alone is painted by drawContent; the other three take effect at the next layout.
bool HVGLConnectionInfoPanel::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kHVGLInfoPanelKeyBackground:
      m_background = zCast<ZBitmap>(value);
      ZGLLayer::applyProperty(nullptr, kZGLKeyRedraw);
      return true;
    case kHVGLInfoPanelKeyMargins: {
      auto* margins = zCast<ZGLMarginValue>(value);
      m_margins = margins ? margins->margins() : ZGLMargins{};
      return true;
    }
    case kHVGLInfoPanelKeyIconSize: {
      auto* number = zCast<ZNumber>(value);
      m_iconSize = number ? number->doubleValue() : 0.0;
      return true;
    }
    case kHVGLInfoPanelKeyInnerSpacing: {
      auto* number = zCast<ZNumber>(value);
      m_innerSpacing = number ? number->doubleValue() : 0.0;
      return true;
    }
    default:
      return ZGLLayer::applyProperty(value, key);
  }
}

// Gives the values already applied. Margins and numbers are wrapped in a new object on each call,
// so changing what is returned leaves the panel as it was.
void HVGLConnectionInfoPanel::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kHVGLInfoPanelKeyBackground:
      out = m_background.get();
      return;
    case kHVGLInfoPanelKeyMargins: {
      ZSmartPtr<ZGLMarginValue> margins;
      ZGLMarginValue::create(margins, m_margins);
      out = margins.get();
      return;
    }
    case kHVGLInfoPanelKeyIconSize:
    case kHVGLInfoPanelKeyInnerSpacing: {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithDouble(
          number, key == kHVGLInfoPanelKeyIconSize ? m_iconSize : m_innerSpacing);
      out = number.get();
      return;
    }
    default:
      ZGLLayer::propertyValue(out, key);
  }
}

// Zero alpha alone isn't enough to hide the card: when a fade-in begins the alpha is still 0, and
// the timed transaction is what tells that start from the end of a fade-out.
ZGLMatrix4 HVGLConnectionInfoPanel::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLLayer::prepare(info);
  // Faded out for good: hidden, so that the card takes no clicks.
  if (!hasTimedTransaction(kZGLKeyAlpha) && alphaNow() == 0.0f) applyVisible(false);
  return world;
}

// The children carry their own copy of the card's alpha, so a value set on one of them lasts only
// until the card's alpha is next applied. The null check covers calls that come before attach has
// made them.
void HVGLConnectionInfoPanel::applyAlpha(float alpha) {
  ZGLLayer::applyAlpha(alpha);
  ZGLSprite* children[] = {m_icon.get(), m_title.get(), m_subtitle.get(), m_details.get(),
                           m_button.get()};
  for (ZGLSprite* child : children)
    if (child) child->applyAlpha(alpha);
}

void HVGLConnectionInfoPanel::drawContent(const ZRect&, ZBitmapCanvas* canvas) {
  ZBitmap* target = canvas ? canvas->bitmap() : nullptr;
  if (!target) return;
  if (!m_background) {
    // A background dropped since the last drawing must not stay behind.
    canvas->fillRectNative(0, ZIntRect{{0, 0}, target->size()});
    return;
  }
  // The nine-patch copies bytes: an image in another pixel format is
  // converted first.
  ZSmartPtr<ZBitmap> source(m_background.get());
  if (source->format() != target->format()) {
    ZSmartPtr<ZBitmapGeneric> converted;
    ZBitmapGeneric::create(converted, target->format());
    // If the converted bitmap can't get its size, nothing is drawn and the canvas keeps what it
    // held.
    if (converted->setSize(source->size().width, source->size().height) != kZResultOK) return;
    ZSmartPtr<ZBitmapCanvas> copy;
    ZBitmapCanvas::create(copy, converted.get());
    copy->drawBitmap(source.get(), 0, 0);
    source = converted.get();
  }
  // The corners keep their size; the middle row and column fill between.
  canvas->drawNinePatch(source.get(), 0.5, 0.5, 0.0, 0.0);
}

void HVGLConnectionInfoPanel::setBackground(ZBitmap* bitmap) {
  setProperty(bitmap, kHVGLInfoPanelKeyBackground);
}

void HVGLConnectionInfoPanel::setMargins(const ZGLMargins& margins) {
  ZSmartPtr<ZGLMarginValue> value;
  ZGLMarginValue::create(value, margins);
  setProperty(value.get(), kHVGLInfoPanelKeyMargins);
}

void HVGLConnectionInfoPanel::setIconSize(double size) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, size);
  setProperty(number.get(), kHVGLInfoPanelKeyIconSize);
}

void HVGLConnectionInfoPanel::setInnerSpacing(double spacing) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, spacing);
  setProperty(number.get(), kHVGLInfoPanelKeyInnerSpacing);
}

// Goes straight to the child, as the text and font setters below do, and does nothing if attach
// had no manager.
void HVGLConnectionInfoPanel::setIcon(ZBitmap* bitmap) {
  if (m_icon) m_icon->setBitmap(bitmap);
}

void HVGLConnectionInfoPanel::setTitle(ZString* text) {
  if (m_title) m_title->setText(text);
}

void HVGLConnectionInfoPanel::setSubtitle(ZString* text) {
  if (m_subtitle) m_subtitle->setText(text);
}

void HVGLConnectionInfoPanel::setDetails(ZString* text) {
  if (m_details) m_details->setText(text);
}

void HVGLConnectionInfoPanel::setTitleFont(ZFont* font) {
  if (m_title) m_title->setFont(font);
}

void HVGLConnectionInfoPanel::setSubtitleFont(ZFont* font) {
  if (m_subtitle) m_subtitle->setFont(font);
}

void HVGLConnectionInfoPanel::setDetailsFont(ZFont* font) {
  if (m_details) m_details->setFont(font);
}

// The card is made visible first, as prepare hides it after a fade-out. The fade starts from 0
// whatever the current alpha is, so calling this on a card already up fades it in afresh.
void HVGLConnectionInfoPanel::show(float duration) {
  setVisible(true);
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithFloat(from, 0.0f);
  ZNumber::numberWithFloat(to, 1.0f);
  manager->animateProperty(this, from.get(), to.get(), kZGLKeyAlpha, true, duration, 0.0f, true);
}

// Only the alpha is animated; the card stays visible during the fade and prepare hides it
// afterwards. The fade starts from 1, even if the card was half transparent.
void HVGLConnectionInfoPanel::hide(float duration) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithFloat(from, 1.0f);
  ZNumber::numberWithFloat(to, 0.0f);
  manager->animateProperty(this, from.get(), to.get(), kZGLKeyAlpha, true, duration, 0.0f, true);
}

void HVGLConnectionInfoPanel::flash(float fadeIn, float hold, float fadeOut) {
  setVisible(true);
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  const float total = fadeIn + hold + fadeOut;
  uint16_t first = 0, second = 0;
  // The two marks are fractions of the total time scaled to 0..65535. Fading in for 1 s, holding
  // for 2 and fading out for 1 gives 0.25 and 0.75, so 16383 and 49151. A total of zero skips the
  // division and leaves both at 0; the clamp keeps a negative part from pushing a mark out of the
  // 16-bit range.
  if (total > 0.0f) {
    first = static_cast<uint16_t>(std::clamp(fadeIn / total, 0.0f, 1.0f) * 65535.0f);
    second = static_cast<uint16_t>(std::clamp((fadeIn + hold) / total, 0.0f, 1.0f) * 65535.0f);
  }
  // The pulse runs from the first value back to the second: up from 0 to 1,
  // held, and down to 0 again.
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithFloat(from, 1.0f);
  ZNumber::numberWithFloat(to, 0.0f);
  manager->animatePropertyWithCurve(this, from.get(), to.get(), kZGLKeyAlpha, false, total, 0.0f,
                                    true, ZGLAnimationCurve::makePulse(first, second));
}

// A missing or non-numeric value counts as 0.
double HVGLConnectionInfoPanel::numberProperty(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->doubleValue() : 0.0;
}

void HVGLConnectionInfoPanel::layout(const ZRect& rect) {
  if (!m_icon) return;
  // Inputs as the newest values, so that contents set just before a layout
  // in the same frame are measured.
  const double v = numberProperty(kHVGLInfoPanelKeyInnerSpacing);
  const double vi = truncated(v);
  const double iconSize = numberProperty(kHVGLInfoPanelKeyIconSize);
  const double third = fontScaleValue();
  const double scale = contentScale();
  ZSmartPtr<ZBitmap> iconBitmap;
  m_icon->bitmap(iconBitmap);
  // Without an icon bitmap the icon's column has no width, whatever icon size is set.
  const double c = iconBitmap ? iconSize * third : 0.0;
  const ZSize title = m_title->measuredTextSize();
  const ZSize subtitle = m_subtitle->measuredTextSize();
  const ZSize details = m_details->measuredTextSize();
  double bw = 0, bh = 0;
  ZSmartPtr<ZBitmap> buttonBitmap;
  m_button->bitmap(buttonBitmap);
  if (buttonBitmap) {
    // Turns bitmap pixels into layout units: 40 pixels at bitmap scale 1 and content scale 2 take
    // up 20.
    const double ratio = m_button->bitmapScaleValue() / m_button->contentScale();
    bw = std::round(static_cast<double>(buttonBitmap->size().width) * ratio);
    bh = std::round(static_cast<double>(buttonBitmap->size().height) * ratio);
  }

  // The height of the upper row. An icon sets it alone, even if the texts are taller. Without one,
  // title and subtitle together still get the height an icon would have, and a single line gets
  // just its own.
  double header = 0;
  if (c > 0)
    header = c;
  else if (title.height > 0)
    header = subtitle.height > 0 ? iconSize * third : title.height;
  else if (subtitle.height > 0)
    header = subtitle.height;

  const double ci = truncated(c), dhi = truncated(details.height);
  // The texts start half a spacing right of the icon, and the upper row a full spacing above the
  // details; a missing icon or details text takes its gap with it. With v = 10, c = 32 and details
  // 12 high, x1 is 10 + 32 + 5 = 47 and y1 is 10 + 12 + 10 = 32.
  const double x1 = truncated(vi + ci + (ci > 0 ? v / 2 : 0));
  const double y1 = truncated(vi + dhi + (dhi > 0 ? v : 0));
  // The wider of the two rows counts. In the same example, with details 100 wide, no button and a
  // title 80 wide, that is 80 + 32 + 5 = 117, plus 20 for the edges: 137. The height is 20 + 32 +
  // 12 + 10 = 74.
  double width = std::max(details.width + (bw > 0 ? v + bw : 0),
                          std::max(title.width, subtitle.width) + c + (c > 0 ? v / 2 : 0)) +
                 2 * v;
  double height = 2 * v + header + details.height + (details.height > 0 ? v : 0);
  ZSmartPtr<ZObject> backgroundValue;
  getProperty(backgroundValue, kHVGLInfoPanelKeyBackground);
  // The card never gets smaller than its background image, which would leave the fixed corners too
  // little room. An image 200 pixels wide at scale 2 asks for at least 100 units; the test of
  // scale guards the division.
  if (auto* background = zCast<ZBitmap>(backgroundValue.get()); background && scale > 0) {
    width = std::max(width, std::round(static_cast<double>(background->size().width) / scale));
    height = std::max(height, std::round(static_cast<double>(background->size().height) / scale));
  }

  auto place = [](ZGLSprite* child, double x, double y, double w, double h) {
    child->setBoundingRect(ZRect{{truncated(x), truncated(y)}, {truncated(w), truncated(h)}});
  };
  // A label draws its text a pixel right of its frame's left edge, so a
  // frame of just the measured width cuts up to a pixel off the text's end
  // (and a centred text runs half the extra width further). Two pixels
  // more keep every glyph inside; the card's size already leaves that room.
  const double room = scale > 0 ? std::ceil(2 / scale) : 2;
  place(m_icon.get(), vi, y1, c, c);
  // y grows upwards: the title hangs from the top of the upper row and the subtitle stands on its
  // bottom. A title 15 high starts at 32 + 32 - 15 = 49 and ends at 64, ten below the card's top
  // at 74.
  place(m_title.get(), x1, y1 + header - title.height, title.width + room, title.height);
  place(m_subtitle.get(), x1, y1, subtitle.width + room, subtitle.height);
  place(m_details.get(), vi, vi, details.width + room, details.height);
  // The button shares the bottom row with the details, one spacing in from the card's right edge.
  // Without a bitmap its size is zero.
  place(m_button.get(), width - bw - v, vi, bw, bh);

  ZSmartPtr<ZObject> marginValue;
  getProperty(marginValue, kHVGLInfoPanelKeyMargins);
  auto* margins = zCast<ZGLMarginValue>(marginValue.get());
  const double right = margins ? margins->right() : 0.0;
  const double bottom = margins ? margins->top() : 0.0;
  // The right edge stays put while the width follows the contents: in a view 800 wide with a right
  // margin of 20, a card of 137 starts at 643.
  setBoundingRect(ZRect{{rect.origin.x + rect.size.width - width - right, rect.origin.y + bottom},
                        {width, height}});
}
