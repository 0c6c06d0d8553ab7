/*
 * Draws a string over an optional background bitmap or colour into a layer's canvas, and measures
 * it in points. The setters hand their value to setProperty under a key, boxed where it is not an
 * object, and applyProperty is the counterpart that unboxes it, stores it and marks the layer for
 * redraw. The public getters go through getProperty, while drawing and the textSize methods read
 * the stored members. Text is drawn and measured with m_drawingFont, which depends on m_font, the
 * content scale and the font scale and so has to be derived again when one of them changes.
 */
#include "gl/widgets/ZGLTextLabel.h"

#include <cmath>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZFont.h"

Z_CLASS_NAME_DEF(ZGLTextLabel);

namespace {

// The comparison is exact: a rect that differs only by rounding counts as changed and costs one
// more redraw.
bool sameRect(const ZRect& a, const ZRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y &&
         a.size.width == b.size.width && a.size.height == b.size.height;
}

}  // namespace

void ZGLTextLabel::create(ZSmartPtr<ZGLTextLabel>& out, ZGLRenderManager* manager) {
  // The smart pointer holds the label before attach() runs, so it has an owner during that call.
  out = new ZGLTextLabel();
  out->attach(manager);
}

// Only the unscaled font is set here. The drawing font follows once a render manager is set, or a
// scale or font is applied.
ZGLTextLabel::ZGLTextLabel() {
  ZFont::systemFont(m_font, 16);
  ZColor::colorWithRGBA(m_textColor, 0, 0, 0, 255);
}

ZGLTextLabel::~ZGLTextLabel() = default;

// Calls the base class's version by name, past this class's own switch; the redraw key needs no
// value.
void ZGLTextLabel::markDirty() { ZGLLayer::applyProperty(nullptr, kZGLKeyRedraw); }

// Reads the scales now in force, so a caller that changes one has to store it first.
void ZGLTextLabel::deriveDrawingFont() {
  ZGLRenderManager::scaledFont(m_drawingFont, m_font.get(), contentScaleNow(), fontScaleNow());
}

void ZGLTextLabel::setRenderManager(ZGLRenderManager* manager) {
  ZGLLayer::setRenderManager(manager);
  // With a null manager nothing is derived, and the last drawing font stays.
  if (manager) deriveDrawingFont();
}

void ZGLTextLabel::applyContentScale(float scale) {
  // The base class goes first, because deriveDrawingFont() reads the scale back through
  // contentScaleNow().
  ZGLLayer::applyContentScale(scale);
  deriveDrawingFont();
}

void ZGLTextLabel::applyFontScale(float scale) {
  ZGLLayer::applyFontScale(scale);
  deriveDrawingFont();
}

// A value of the wrong type casts to null and acts like null: text, font, colours and bitmap are
// cleared, numbers become 0, the rect empty and the flag false. Keys not listed here go to the
// base class.
bool ZGLTextLabel::applyProperty(ZObject* value, uint32_t key) {
  auto integer = [value] {
    auto* n = zCast<ZNumber>(value);
    return n ? n->intValue() : 0;
  };
  switch (key) {
    case kZGLTextLabelKeyText:
      applyText(zCast<ZString>(value));
      return true;
    case kZGLTextLabelKeyFont:
      applyFont(zCast<ZFont>(value));
      return true;
    case kZGLTextLabelKeyTextColor:
      applyTextColor(zCast<ZColor>(value));
      return true;
    case kZGLTextLabelKeyAlignment:
      applyAlignment(integer());
      return true;
    case kZGLTextLabelKeyLineBreakMode:
      applyLineBreakMode(integer());
      return true;
    case kZGLTextLabelKeyBackgroundBitmap:
      applyBackgroundBitmap(zCast<ZBitmap>(value));
      return true;
    case kZGLTextLabelKeyBackgroundColor:
      applyBackgroundColor(zCast<ZColor>(value));
      return true;
    case kZGLTextLabelKeyTextRect: {
      auto* rect = zCast<ZGLRectValue>(value);
      applyTextRect(rect ? rect->rect() : ZRect{});
      return true;
    }
    case kZGLTextLabelKeyCanvasFlag: {
      auto* n = zCast<ZNumber>(value);
      applyCanvasFlag(n && n->boolValue());
      return true;
    }
    default:
      return ZGLLayer::applyProperty(value, key);
  }
}

// Hands out the stored state: objects are shared, while numbers, the rect and the flag get a new
// box on each call. The drawing font can be read by key but has no case in applyProperty, since it
// is derived and not set.
void ZGLTextLabel::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLTextLabelKeyText: out = m_text.get(); return;
    case kZGLTextLabelKeyFont: out = m_font.get(); return;
    case kZGLTextLabelKeyDrawingFont: out = m_drawingFont.get(); return;
    case kZGLTextLabelKeyTextColor: out = m_textColor.get(); return;
    case kZGLTextLabelKeyBackgroundBitmap: out = m_backgroundBitmap.get(); return;
    case kZGLTextLabelKeyBackgroundColor: out = m_backgroundColor.get(); return;
    case kZGLTextLabelKeyAlignment:
    case kZGLTextLabelKeyLineBreakMode: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, key == kZGLTextLabelKeyAlignment ? m_alignment : m_lineBreakMode);
      out = n.get();
      return;
    }
    case kZGLTextLabelKeyTextRect: {
      ZSmartPtr<ZGLRectValue> rect;
      ZGLRectValue::create(rect, m_textRect);
      out = rect.get();
      return;
    }
    case kZGLTextLabelKeyCanvasFlag: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, m_canvasFlag);
      out = n.get();
      return;
    }
    default:
      ZGLLayer::propertyValue(out, key);
  }
}

void ZGLTextLabel::applyText(ZString* text) {
  // Equal text in another object is no change, and the old object is then kept. Two nulls meet the
  // first test; a change between null and a string passes both and is applied.
  if (text == m_text.get() || (text && m_text && text->isEqual(m_text.get()))) return;
  m_text = text;
  markDirty();
}

void ZGLTextLabel::applyFont(ZFont* font) {
  // Fonts are compared by identity, not by content as text is.
  if (font == m_font.get()) return;
  m_font = font;
  // Derived before the redraw is asked for, so that drawing finds the new font already scaled.
  deriveDrawingFont();
  markDirty();
}

void ZGLTextLabel::applyTextColor(ZColor* color) {
  if (color == m_textColor.get()) return;
  m_textColor = color;
  markDirty();
}

void ZGLTextLabel::applyAlignment(int32_t alignment) {
  if (alignment == m_alignment) return;
  m_alignment = alignment;
  markDirty();
}

void ZGLTextLabel::applyLineBreakMode(int32_t mode) {
  if (mode == m_lineBreakMode) return;
  m_lineBreakMode = mode;
  markDirty();
}

void ZGLTextLabel::applyBackgroundBitmap(ZBitmap* bitmap) {
  // Only the pointer is compared, so setting the same bitmap again after painting into it asks for
  // no redraw.
  if (bitmap == m_backgroundBitmap.get()) return;
  m_backgroundBitmap = bitmap;
  markDirty();
}

void ZGLTextLabel::applyBackgroundColor(ZColor* color) {
  if (color == m_backgroundColor.get()) return;
  m_backgroundColor = color;
  markDirty();
}

void ZGLTextLabel::applyTextRect(const ZRect& rect) {
  if (sameRect(rect, m_textRect)) return;
  m_textRect = rect;
  markDirty();
}

void ZGLTextLabel::applyCanvasFlag(bool flag) {
  if (flag == m_canvasFlag) return;
  m_canvasFlag = flag;
  markDirty();
}

void ZGLTextLabel::setText(ZString* text) { setProperty(text, kZGLTextLabelKeyText); }
void ZGLTextLabel::setFont(ZFont* font) { setProperty(font, kZGLTextLabelKeyFont); }
void ZGLTextLabel::setTextColor(ZColor* color) { setProperty(color, kZGLTextLabelKeyTextColor); }

void ZGLTextLabel::setAlignment(int32_t alignment) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, alignment);
  setProperty(n.get(), kZGLTextLabelKeyAlignment);
}

void ZGLTextLabel::setLineBreakMode(int32_t mode) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, mode);
  setProperty(n.get(), kZGLTextLabelKeyLineBreakMode);
}

void ZGLTextLabel::setBackgroundBitmap(ZBitmap* bitmap) {
  setProperty(bitmap, kZGLTextLabelKeyBackgroundBitmap);
}

void ZGLTextLabel::setBackgroundColor(ZColor* color) {
  setProperty(color, kZGLTextLabelKeyBackgroundColor);
}

void ZGLTextLabel::setTextRect(const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> value;
  ZGLRectValue::create(value, rect);
  setProperty(value.get(), kZGLTextLabelKeyTextRect);
}

void ZGLTextLabel::setCanvasFlag(bool flag) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, flag);
  setProperty(n.get(), kZGLTextLabelKeyCanvasFlag);
}

namespace {

// Overwrites out in every case: a missing value, or one of another type, leaves it null.
template <class T>
void read(const ZGLTextLabel* label, ZSmartPtr<T>& out, uint32_t key) {
  ZSmartPtr<ZObject> value;
  label->getProperty(value, key);
  out = zCast<T>(value.get());
}

// A missing number reads as 0, the same default applyProperty uses. canvasFlag() reads its boxed
// bool through here too and takes anything but 0 as true.
int32_t readInt(const ZGLTextLabel* label, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  read(label, n, key);
  return n ? n->intValue() : 0;
}

}  // namespace

void ZGLTextLabel::text(ZSmartPtr<ZString>& out) const { read(this, out, kZGLTextLabelKeyText); }
void ZGLTextLabel::font(ZSmartPtr<ZFont>& out) const { read(this, out, kZGLTextLabelKeyFont); }
void ZGLTextLabel::textColor(ZSmartPtr<ZColor>& out) const {
  read(this, out, kZGLTextLabelKeyTextColor);
}
int32_t ZGLTextLabel::alignment() const { return readInt(this, kZGLTextLabelKeyAlignment); }
int32_t ZGLTextLabel::lineBreakMode() const { return readInt(this, kZGLTextLabelKeyLineBreakMode); }
void ZGLTextLabel::backgroundBitmap(ZSmartPtr<ZBitmap>& out) const {
  read(this, out, kZGLTextLabelKeyBackgroundBitmap);
}
void ZGLTextLabel::backgroundColor(ZSmartPtr<ZColor>& out) const {
  read(this, out, kZGLTextLabelKeyBackgroundColor);
}
ZRect ZGLTextLabel::textRect() const {
  ZSmartPtr<ZGLRectValue> rect;
  read(this, rect, kZGLTextLabelKeyTextRect);
  return rect ? rect->rect() : ZRect{};
}
bool ZGLTextLabel::canvasFlag() const { return readInt(this, kZGLTextLabelKeyCanvasFlag) != 0; }

// Works from the font and scales the getters answer, which need not be those m_drawingFont was
// derived from. Without a font the result is null.
void ZGLTextLabel::drawingFont(ZSmartPtr<ZFont>& out) const {
  ZSmartPtr<ZFont> font, current;
  read(this, font, kZGLTextLabelKeyFont);
  out = nullptr;
  if (!font) return;
  read(this, current, kZGLTextLabelKeyDrawingFont);
  const float scale = contentScale(), third = fontScaleValue();
  // The font at hand is reused if it was made from the same font and scales; otherwise a matching
  // one is derived for the caller, and m_drawingFont stays as it is.
  if (ZGLRenderManager::isSameScaledFont(current.get(), font.get(), scale, third)) {
    out = current;
    return;
  }
  ZGLRenderManager::scaledFont(out, font.get(), scale, third);
}

// A text rect of all zeros stands for the whole layer. The result is in canvas pixels: at scale 2
// a 100 × 20 frame gives {0, 0, 200, 40}, and a text rect {5, 0, 90, 20} gives {10, 0, 180, 40}.
// The frame's origin is left out, because the canvas starts at the layer's own corner.
ZRect ZGLTextLabel::textPixelRect() const {
  const double s = contentScaleNow();
  const ZRect frame = frameNow();
  const ZRect whole{{0, 0}, {0, 0}};
  return sameRect(m_textRect, whole)
             ? ZRect{{0, 0}, {frame.size.width * s, frame.size.height * s}}
             : ZRect{{m_textRect.origin.x * s, m_textRect.origin.y * s},
                     {m_textRect.size.width * s, m_textRect.size.height * s}};
}

// A bitmap wins over a colour, and with neither the canvas is filled with 0, so old pixels do not
// stay under new text.
void ZGLTextLabel::drawBackground(ZBitmapCanvas* canvas) {
  ZBitmap* pixels = canvas ? canvas->bitmap() : nullptr;
  if (!pixels) return;
  const ZIntSize size = pixels->size();
  if (m_backgroundBitmap) {
    // The bitmap is drawn at the corner without a target size, so it may cover only part of the
    // canvas; what it leaves free must not show the previous drawing.
    canvas->fillRect(0, ZIntRect{{0, 0}, {size.width, size.height}});
    m_backgroundBitmap->lock();
    canvas->drawBitmap(m_backgroundBitmap.get(), 0, 0);
    m_backgroundBitmap->unlock();
  } else if (m_backgroundColor) {
    canvas->fillWithColor(m_backgroundColor.get());
  } else {
    canvas->fillRect(0, ZIntRect{{0, 0}, {size.width, size.height}});
  }
}

// The rect passed in is not used: the whole canvas is painted again each time, background first
// because it would cover the text.
void ZGLTextLabel::drawContent(const ZRect&, ZBitmapCanvas* canvas) {
  if (!canvas || !canvas->bitmap()) return;
  drawBackground(canvas);
  // A cleared text colour draws no text: there is no colour to draw it in.
  if (!m_text || !m_drawingFont || !m_textColor) return;
  // Colour and flag are state of the canvas, not arguments of the text call, so they have to be
  // set before it.
  canvas->setTextColor(m_textColor.get());
  canvas->setCanvasFlag(m_canvasFlag);
  canvas->drawTextInRect(m_text.get(), m_drawingFont.get(), m_alignment, m_lineBreakMode,
                         textPixelRect());
}

// The limits arrive in pixels already, and the scale is not needed here. Mode and limits count
// only when limited is true.
ZSize ZGLTextLabel::measurePixels(const ZString* text, const ZFont* font, double, int32_t mode,
                                  double maxWidth, double maxHeight, bool limited) const {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return {};
  return limited ? manager->measureTextInSize(text, font, mode, nullptr, maxWidth, maxHeight)
                 : manager->measureText(text, font);
}

// Takes limits and gives sizes in points, but measures in pixels. Rounding up keeps a frame of
// this size from being smaller than the text: 101 pixels at scale 2 are 50.5 points, so 51.
ZSize ZGLTextLabel::measure(const ZString* text, const ZFont* font, float scale, int32_t mode,
                            double maxWidth, double maxHeight, bool limited) const {
  // Written as !(scale > 0) so that NaN is turned away along with zero and negative scales, before
  // the division below.
  if (!text || !font || !renderManager() || !(scale > 0)) return {};
  const ZSize pixels =
      measurePixels(text, font, scale, mode, maxWidth * scale, maxHeight * scale, limited);
  return {std::ceil(pixels.width / scale), std::ceil(pixels.height / scale)};
}

ZSize ZGLTextLabel::textSize() {
  // The zeros for mode and limits have no effect, since the last argument asks for an unlimited
  // measure.
  return measure(m_text.get(), m_drawingFont.get(), contentScaleNow(), 0, 0, 0, false);
}

ZSize ZGLTextLabel::textSizeInSize(double maxWidth, double maxHeight) {
  return measure(m_text.get(), m_drawingFont.get(), contentScaleNow(), m_lineBreakMode, maxWidth,
                 maxHeight, true);
}

// The counterpart of textSize() that goes through the getters, so the size fits what text(),
// drawingFont() and contentScale() answer.
ZSize ZGLTextLabel::measuredTextSize() const {
  ZSmartPtr<ZString> t;
  ZSmartPtr<ZFont> f;
  text(t);
  drawingFont(f);
  return measure(t.get(), f.get(), contentScale(), 0, 0, 0, false);
}

ZSize ZGLTextLabel::measuredTextSizeInSize(double maxWidth, double maxHeight) const {
  ZSmartPtr<ZString> t;
  ZSmartPtr<ZFont> f;
  text(t);
  drawingFont(f);
  return measure(t.get(), f.get(), contentScale(), lineBreakMode(), maxWidth, maxHeight, true);
}

// Keeps the origin and replaces the size, which becomes 0 × 0 without text, font or render
// manager. frame() goes with measuredTextSize() here, as frameNow() goes with textSize() in
// sizeToFitNow(); mixing the pairs could join an origin and a size from different states.
void ZGLTextLabel::sizeToFit() {
  const ZRect current = frame();
  setFrame(ZRect{current.origin, measuredTextSize()});
}

void ZGLTextLabel::sizeToFitNow() {
  const ZRect current = frameNow();
  setBoundingRect(ZRect{current.origin, textSize()});
}
