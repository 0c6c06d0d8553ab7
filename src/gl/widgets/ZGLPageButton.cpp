/*
 * Keeps the touch diameter as a property and hit-tests against it. The setter and getter box the
 * number and go through setProperty() and getProperty(), while applyProperty() and propertyValue()
 * work on the member itself; other keys pass to ZGLButton.
 */
#include "gl/widgets/ZGLPageButton.h"

#include "foundation/ZNumber.h"

Z_CLASS_NAME_DEF(ZGLPageButton);

ZGLPageButton::ZGLPageButton() {
  // Dots sit in the page control above the scrolled content; culling them
  // against the content's frustum would lose them.
  m_cullable = false;
}

void ZGLPageButton::create(ZSmartPtr<ZGLPageButton>& out, ZGLRenderManager* manager) {
  out = new ZGLPageButton();
  out->setRenderManager(manager);
}

bool ZGLPageButton::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLPageButtonKeyTouchDiameter) return ZGLButton::applyProperty(value, key);
  const auto* number = zCast<ZNumber>(value);
  // A null or non-number value stores 0, not the initial 10, which leaves only the exact centre
  // touchable.
  m_touchDiameter = number ? number->doubleValue() : 0.0;
  return true;
}

void ZGLPageButton::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key != kZGLPageButtonKeyTouchDiameter) {
    ZGLButton::propertyValue(out, key);
    return;
  }
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, m_touchDiameter);
  out = number.get();
}

bool ZGLPageButton::hitTestPoint(const ZPoint& point) {
  const ZRect f = frame();
  const double d = touchDiameter();
  // Squared distances avoid a root. A frame at (100, 40) sized 8 by 4 has its centre at (104, 42);
  // with diameter 13 the point (104, 48.5) gives 42.25 <= 169 / 4, a hit.
  const double dx = f.origin.x + f.size.width / 2 - point.x;
  const double dy = f.origin.y + f.size.height / 2 - point.y;
  return dx * dx + dy * dy <= d * d / 4;
}

double ZGLPageButton::touchDiameter() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageButtonKeyTouchDiameter);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->doubleValue() : 0.0;
}

void ZGLPageButton::setTouchDiameter(double diameter) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, diameter);
  setProperty(number.get(), kZGLPageButtonKeyTouchDiameter);
}
