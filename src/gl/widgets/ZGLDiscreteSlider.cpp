/*
 * Adds snapping to the slider by rounding at two places: the value itself when a drag ends, and
 * the knob's offset when it is drawn. Dragging clears the snapped flag and passes the raw value
 * on; the final step sets the flag and passes a rounded value on. The public methods read the
 * position count through the property system, while the Now methods and the knob calculation use
 * the applied members. Each division by the count minus one is guarded by a check for at least two
 * positions.
 */
#include "gl/widgets/ZGLDiscreteSlider.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZNumber.h"

Z_CLASS_NAME_DEF(ZGLDiscreteSlider);

namespace {

// Closest position of a value among n >= 2, halves away from zero.
int32_t closestIndex(float value, int32_t n) {
  // With 5 positions the step is 0.25: 0.6 gives 2.4 and index 2, and 0.625 gives 2.5 and index 3.
  // The result is not clamped, so it stays in range only for values from 0 to 1.
  const double step = 1.0 / (n - 1);
  return static_cast<int32_t>(std::round(value / step));
}

float valueOfIndex(int32_t index, int32_t n) {
  // With 5 positions, index 3 gives 0.75, and index 7 is clamped to 4 and gives 1. n must be at
  // least 2, or the divisor is zero.
  return static_cast<float>(std::clamp(index, 0, n - 1)) / static_cast<float>(n - 1);
}

}  // namespace

ZGLDiscreteSlider::ZGLDiscreteSlider() = default;
ZGLDiscreteSlider::~ZGLDiscreteSlider() = default;

void ZGLDiscreteSlider::create(ZSmartPtr<ZGLDiscreteSlider>& out, ZGLRenderManager* manager) {
  out = new ZGLDiscreteSlider();
  out->attach(manager);
}

bool ZGLDiscreteSlider::applyProperty(ZObject* value, uint32_t key) {
  const auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLDiscreteSliderKeyPositions:
      // Anything but a number stores 0 positions, which turns snapping and the index methods off.
      setPositionsNow(number ? number->intValue() : 0);
      return true;
    case kZGLDiscreteSliderKeySnapped:
      m_snapped = number && number->boolValue();
      return true;
    default:
      return ZGLSlider::applyProperty(value, key);
  }
}

void ZGLDiscreteSlider::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLDiscreteSliderKeyPositions:
      ZNumber::numberWithInt(number, m_positions);
      break;
    case kZGLDiscreteSliderKeySnapped:
      ZNumber::numberWithBool(number, m_snapped);
      break;
    default:
      ZGLSlider::propertyValue(out, key);
      return;
  }
  out = number.get();
}

void ZGLDiscreteSlider::setPositionsNow(int32_t positions) { m_positions = positions; }

void ZGLDiscreteSlider::setValueTracking(float value) {
  if (positions() <= 1) return;
  // Cleared before the slider's own step, so that the knob follows the raw value and does not jump
  // between positions.
  setSnapped(false);
  ZGLSlider::setValueTracking(value);
}

void ZGLDiscreteSlider::setValueFinal(float value) {
  const int32_t n = positions();
  if (n <= 1) return;
  setSnapped(true);
  const double step = 1.0 / (n - 1);
  // With 4 positions, 0.4 divided by a third is 1.2, which rounds to 1, so the slider receives
  // about 0.333.
  ZGLSlider::setValueFinal(static_cast<float>(std::round(value / step) * step));
}

ZPoint ZGLDiscreteSlider::knobOffsetForValue(const ZSize& knobSize, float value) {
  // Fewer than two positions have no step to snap to.
  if (!m_snapped || m_positions < 2) return ZGLSlider::knobOffsetForValue(knobSize, value);
  const double step = 1.0 / (m_positions - 1);
  const double s = contentScaleNow();
  const double travel = boundingBox().width - knobSize.width;
  // The inner rounding picks the position, the outer one a device pixel. With 4 positions, value
  // 0.4, scale 2 and a travel of 100, position 1 lies at 66.67 pixels, which rounds to 67 and
  // gives 33.5 points.
  const double x = std::round(std::round(value / step) * step * s * travel) / s;
  return ZPoint{x, 0};
}

int32_t ZGLDiscreteSlider::positions() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLDiscreteSliderKeyPositions);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : 0;
}

void ZGLDiscreteSlider::setPositions(int32_t positions) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, positions);
  setProperty(number.get(), kZGLDiscreteSliderKeyPositions);
}

bool ZGLDiscreteSlider::isSnapped() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLDiscreteSliderKeySnapped);
  const auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

void ZGLDiscreteSlider::setSnapped(bool snapped) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, snapped);
  setProperty(number.get(), kZGLDiscreteSliderKeySnapped);
}

void ZGLDiscreteSlider::moveToFirst() {
  // Does not set the snapped flag itself, unlike setValueFinal.
  if (positions() > 1) setValue(0);
}

void ZGLDiscreteSlider::moveToLast() {
  if (positions() > 1) setValue(1);
}

void ZGLDiscreteSlider::setIndex(int32_t index) {
  const int32_t n = positions();
  if (n > 1) setValue(valueOfIndex(index, n));
}

int32_t ZGLDiscreteSlider::index() const {
  const int32_t n = positions();
  return n < 2 ? 0 : closestIndex(value(), n);
}

int32_t ZGLDiscreteSlider::indexNow() const {
  return m_positions < 2 ? 0 : closestIndex(valueNow(), m_positions);
}

void ZGLDiscreteSlider::applyIndexNow(int32_t index) {
  // Writes the applied value directly, where setIndex goes through setValue. With fewer than two
  // positions the value stays as it was.
  if (m_positions >= 2) setValueNow(valueOfIndex(index, m_positions));
}
