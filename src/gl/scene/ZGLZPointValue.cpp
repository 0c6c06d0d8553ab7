/*
 * Animates points by spreading them into component arrays, which the curve helpers work on, and
 * packing the result into a new value.
 */
#include "gl/scene/ZGLZPointValue.h"

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLZPointValue);

namespace {
constexpr size_t kComponents = 2;

// The order x, y must match the one in which interpolate() rebuilds the point from its result
// array.
void components(const ZPoint& r, double out[kComponents]) {
  out[0] = r.x;
  out[1] = r.y;
}
}  // namespace

void ZGLZPointValue::create(ZSmartPtr<ZGLZPointValue>& out, const ZPoint& point) {
  out = new ZGLZPointValue(point);
}

void ZGLZPointValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                                 const ZGLAnimationCurve& curve, float t) const {
  const ZGLZPointValue* end = zCast<ZGLZPointValue>(to);
  if (end == nullptr) {
    // A target that is not a point is handed back unblended, so the change shows at once.
    out = const_cast<ZObject*>(to);
    return;
  }
  double a[kComponents], b[kComponents], r[kComponents];
  components(m_point, a);
  components(end->m_point, b);
  ZGLAnimationCurve::evaluateComponents(curve, a, b, r, kComponents, t);
  ZSmartPtr<ZGLZPointValue> value;
  create(value, ZPoint{r[0], r[1]});
  out = value.get();
}

float ZGLZPointValue::timeOffset(const ZObject* from, const ZObject* to,
                                 const ZGLAnimationCurve& curve, float duration) const {
  const ZGLZPointValue* start = zCast<ZGLZPointValue>(from);
  const ZGLZPointValue* end = zCast<ZGLZPointValue>(to);
  // An offset needs a point at both ends; otherwise it is zero.
  if (start == nullptr || end == nullptr) return 0;
  double f[kComponents], c[kComponents], e[kComponents];
  components(start->m_point, f);
  components(m_point, c);
  components(end->m_point, e);
  // This object's point is the current position, passed between the start and the end.
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, f, c, e, kComponents, duration);
}
