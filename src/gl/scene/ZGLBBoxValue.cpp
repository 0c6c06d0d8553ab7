/*
 * Blends bounding boxes and finds how far along an animation a box lies. Both operations flatten
 * their boxes into arrays of six doubles and leave the arithmetic to ZGLAnimationCurve, so the
 * code here only checks classes and converts.
 */
#include "gl/scene/ZGLBBoxValue.h"

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLBBoxValue);

namespace {
constexpr size_t kComponents = 6;

// The order here must match the one in which interpolate() unpacks its result, or fields would
// trade places.
void components(const ZGLBBox& r, double out[kComponents]) {
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
  out[3] = r.width;
  out[4] = r.height;
  out[5] = r.depth;
}
}  // namespace

void ZGLBBoxValue::create(ZSmartPtr<ZGLBBoxValue>& out, const ZGLBBox& box) {
  out = new ZGLBBoxValue(box);
}

void ZGLBBoxValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                               const ZGLAnimationCurve& curve, float t) const {
  const ZGLBBoxValue* end = zCast<ZGLBBoxValue>(to);
  if (end == nullptr) {
    // The target itself is handed on, null included; the cast is needed because the smart pointer
    // holds a non-const object.
    out = const_cast<ZObject*>(to);
    return;
  }
  double a[kComponents], b[kComponents], r[kComponents];
  components(m_box, a);
  components(end->m_box, b);
  ZGLAnimationCurve::evaluateComponents(curve, a, b, r, kComponents, t);
  ZSmartPtr<ZGLBBoxValue> value;
  ZGLBBox box;
  box.x = r[0];
  box.y = r[1];
  box.z = r[2];
  box.width = r[3];
  box.height = r[4];
  box.depth = r[5];
  create(value, box);
  out = value.get();
}

float ZGLBBoxValue::timeOffset(const ZObject* from, const ZObject* to,
                               const ZGLAnimationCurve& curve, float duration) const {
  const ZGLBBoxValue* start = zCast<ZGLBBoxValue>(from);
  const ZGLBBoxValue* end = zCast<ZGLBBoxValue>(to);
  // All three boxes are needed to place the current one, so a start or end of another class counts
  // as no time passed.
  if (start == nullptr || end == nullptr) return 0;
  double f[kComponents], c[kComponents], e[kComponents];
  components(start->m_box, f);
  components(m_box, c);
  components(end->m_box, e);
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, f, c, e, kComponents, duration);
}
