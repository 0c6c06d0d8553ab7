/*
 * Adds a layer of tick marks to the discrete slider. The public setters queue properties;
 * applyProperty later stores the applied value and either places the tick layer again or marks it
 * for redraw. The layer keeps no copy of these values: its drawContent reads the count, line
 * width, colour and knob size from its parent while painting. attach creates the layer and has to
 * run before tick properties can take effect.
 */
#include "gl/widgets/ZGLTickedSlider.h"

#include <cmath>

#include "foundation/ZNumber.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLButton.h"

Z_CLASS_NAME_DEF(ZGLTickedSlider);
Z_CLASS_NAME_DEF(ZGLSliderTicks);

ZGLTickedSlider::ZGLTickedSlider() { ZColor::blackColor(m_tickColor); }
ZGLTickedSlider::~ZGLTickedSlider() = default;

// attach is virtual, so it is called on the finished object and not from the constructor; by then
// out already holds a reference.
void ZGLTickedSlider::create(ZSmartPtr<ZGLTickedSlider>& out, ZGLRenderManager* manager) {
  out = new ZGLTickedSlider();
  out->attach(manager);
}

void ZGLTickedSlider::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
  ZGLSliderTicks::create(m_ticks, manager);
  // The layer spans the slider's whole width, so it must not take input meant for the slider.
  m_ticks->setAcceptsEvents(false);
  attachParts(m_ticks.get());
}

void ZGLTickedSlider::markTicksForRedraw() {
  // The apply form: this runs on the rendering side already.
  if (m_ticks) m_ticks->applyProperty(nullptr, kZGLKeyRedraw);
}

bool ZGLTickedSlider::applyProperty(ZObject* value, uint32_t key) {
  // Relies on the four tick keys being consecutive, with colour first and inset last.
  if (key < kZGLTickedSliderKeyTickColor || key > kZGLTickedSliderKeyTickInset)
    return ZGLDiscreteSlider::applyProperty(value, key);
  // Before attach there is no layer to paint: the value is dropped.
  if (!m_ticks) return true;
  if (key == kZGLTickedSliderKeyTickColor) {
    auto* color = zCast<ZColor>(value);
    // Colours are compared by pointer: an equal colour in another object still causes a repaint. A
    // value that is no ZColor is stored as null.
    if (color == m_tickColor.get()) return true;
    m_tickColor = color;
    markTicksForRedraw();
    return true;
  }
  const auto* number = zCast<ZNumber>(value);
  const float given = number ? number->floatValue() : 0.0f;
  // Bound to the member itself, so one comparison and one assignment serve all three numbers. The
  // last branch can only be the inset, since the range check and the colour case have taken the
  // other keys.
  float& stored = key == kZGLTickedSliderKeyTickWidth    ? m_tickWidth
                  : key == kZGLTickedSliderKeyTickLength ? m_tickLength
                                                         : m_tickInset;
  if (given == stored) return true;
  stored = given;
  // The length is the layer's height: it moves the layer as the inset does.
  if (key != kZGLTickedSliderKeyTickWidth) {
    const ZGLBBox& box = boundingBox();
    placeTicks(ZSize{box.width, box.height});
  } else {
    // The line width does not change the layer's rectangle, so a repaint is enough.
    markTicksForRedraw();
  }
  return true;
}

void ZGLTickedSlider::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLTickedSliderKeyTickColor) {
    out = m_tickColor.get();
    return;
  }
  if (key < kZGLTickedSliderKeyTickWidth || key > kZGLTickedSliderKeyTickInset) {
    ZGLDiscreteSlider::propertyValue(out, key);
    return;
  }
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, key == kZGLTickedSliderKeyTickWidth    ? m_tickWidth
                                   : key == kZGLTickedSliderKeyTickLength ? m_tickLength
                                                                          : m_tickInset);
  out = number.get();
}

void ZGLTickedSlider::setBoundingRect(const ZRect& rect) {
  ZGLDiscreteSlider::setBoundingRect(rect);
  placeTicks(rect.size);
}

void ZGLTickedSlider::placeTicks(const ZSize& size) {
  ZGLButton* button = knob();
  // Nothing is remembered when placement is skipped. The layer gets its rectangle at the next
  // setBoundingRect, or at the next change of length or inset, once the knob's bitmap and the
  // track's texture exist.
  if (!m_ticks || !button || !button->bitmapNow() || !texture()) return;
  // For a slider 40 high with length 10 and inset 4, the layer starts at y 26 and ends at 36, 4
  // short of the edge.
  m_ticks->setBoundingRect(
      ZRect{{0, size.height - m_tickLength - m_tickInset}, {size.width, m_tickLength}});
}

void ZGLTickedSlider::applyAlpha(float alpha) {
  ZGLDiscreteSlider::applyAlpha(alpha);
  if (m_ticks) m_ticks->applyAlpha(alpha);
}

void ZGLTickedSlider::setPositionsNow(int32_t positions) {
  // Compared before the base class call, which would otherwise have replaced the old count.
  if (positions != positionsNow()) markTicksForRedraw();
  ZGLDiscreteSlider::setPositionsNow(positions);
}

void ZGLTickedSlider::tickColor(ZSmartPtr<ZColor>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLTickedSliderKeyTickColor);
  out = zCast<ZColor>(value.get());
}

void ZGLTickedSlider::setTickColor(ZColor* color) {
  setProperty(color, kZGLTickedSliderKeyTickColor);
}

float ZGLTickedSlider::numberKey(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

void ZGLTickedSlider::setNumberKey(float value, uint32_t key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, value);
  setProperty(number.get(), key);
}

float ZGLTickedSlider::tickWidth() const { return numberKey(kZGLTickedSliderKeyTickWidth); }
void ZGLTickedSlider::setTickWidth(float points) {
  setNumberKey(points, kZGLTickedSliderKeyTickWidth);
}
float ZGLTickedSlider::tickLength() const { return numberKey(kZGLTickedSliderKeyTickLength); }
void ZGLTickedSlider::setTickLength(float points) {
  setNumberKey(points, kZGLTickedSliderKeyTickLength);
}
float ZGLTickedSlider::tickInset() const { return numberKey(kZGLTickedSliderKeyTickInset); }
void ZGLTickedSlider::setTickInset(float points) {
  setNumberKey(points, kZGLTickedSliderKeyTickInset);
}

// ---- tick layer ---------------------------------------------------------------

void ZGLSliderTicks::create(ZSmartPtr<ZGLSliderTicks>& out, ZGLRenderManager* manager) {
  out = new ZGLSliderTicks();
  out->attach(manager);
}

void ZGLSliderTicks::drawContent(const ZRect& pixels, ZBitmapCanvas* canvas) {
  auto* slider = zCast<ZGLTickedSlider>(parent());
  if (!slider || !canvas) return;
  const double s = slider->contentScaleNow();
  const int32_t n = slider->positionsNow();
  const double lineWidth = slider->tickWidthNow() * s;
  int32_t knobWidth = 0, knobHeight = 0;
  if (ZGLButton* knob = slider->knob()) knob->scaledBitmapSize(knobWidth, knobHeight);
  // The knob's width in pixels, or 0 without a knob; the marks then span the full layer width.
  const double C = s * knobWidth;
  ZSmartPtr<ZColor> clear;
  ZColor::clearColor(clear);
  canvas->fillWithColor(clear.get());
  canvas->setLineWidth(static_cast<float>(lineWidth));
  canvas->setStrokeColor(slider->tickColorNow());
  // Odd widths are centred on a pixel so that they stay sharp.
  const double half = static_cast<int64_t>(lineWidth) % 2 != 0 ? 0.5 : 0.0;
  const double Wp = pixels.size.width, Hp = pixels.size.height;
  for (int32_t i = 0; i < n; ++i) {
    // The knob's left edge at position i. With a width of 220, a knob of 20 and 5 positions, the
    // edges are 0, 50, 100, 150 and 200, and half the knob puts the marks at 10 to 210. The test
    // on n avoids dividing by zero for a single position.
    const double along = n > 1 ? std::round((Wp - C) * i / (n - 1)) : 0.0;
    const double x = along + std::trunc(C * 0.5) + half;
    canvas->drawLine(x, -1, x, Hp);
  }
}
