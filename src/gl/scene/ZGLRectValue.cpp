/*
 * Blends rectangles by spreading each into four doubles and handing the arrays to
 * ZGLAnimationCurve. The arrays share one order, set by components, and interpolate relies on it
 * when it puts the result back together as a new value.
 */
#include "gl/scene/ZGLRectValue.h"

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLRectValue);

namespace {
constexpr size_t kComponents = 4;

void components(const ZRect& r, double out[kComponents]) {
  out[0] = r.origin.x;
  out[1] = r.origin.y;
  out[2] = r.size.width;
  out[3] = r.size.height;
}
}  // namespace

void ZGLRectValue::create(ZSmartPtr<ZGLRectValue>& out, const ZRect& rect) {
  out = new ZGLRectValue(rect);
}

void ZGLRectValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                               const ZGLAnimationCurve& curve, float t) const {
  const ZGLRectValue* end = zCast<ZGLRectValue>(to);
  // A target that is not a rectangle cannot be blended, so it becomes the result itself, whatever
  // t is.
  if (end == nullptr) {
    out = const_cast<ZObject*>(to);
    return;
  }
  double a[kComponents], b[kComponents], r[kComponents];
  components(m_rect, a);
  components(end->m_rect, b);
  ZGLAnimationCurve::evaluateComponents(curve, a, b, r, kComponents, t);
  ZSmartPtr<ZGLRectValue> value;
  create(value, ZRect{{r[0], r[1]}, {r[2], r[3]}});
  out = value.get();
}

float ZGLRectValue::timeOffset(const ZObject* from, const ZObject* to,
                               const ZGLAnimationCurve& curve, float duration) const {
  const ZGLRectValue* start = zCast<ZGLRectValue>(from);
  const ZGLRectValue* end = zCast<ZGLRectValue>(to);
  // The current rectangle can be placed in time only between two rectangles; otherwise the offset
  // is 0.
  if (start == nullptr || end == nullptr) return 0;
  double f[kComponents], c[kComponents], e[kComponents];
  components(start->m_rect, f);
  components(m_rect, c);
  components(end->m_rect, e);
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, f, c, e, kComponents, duration);
}
