#include "gl/scene/ZGLZSizeValue.h"

#include "gl/scene/math/ZGLAnimationCurve.h"

Z_CLASS_NAME_DEF(ZGLZSizeValue);

namespace {
constexpr size_t kComponents = 2;

void components(const ZSize& r, double out[kComponents]) {
  out[0] = r.width;
  out[1] = r.height;
}
}  // namespace

void ZGLZSizeValue::create(ZSmartPtr<ZGLZSizeValue>& out, const ZSize& size) {
  out = new ZGLZSizeValue(size);
}

void ZGLZSizeValue::interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                                const ZGLAnimationCurve& curve, float t) const {
  const ZGLZSizeValue* end = zCast<ZGLZSizeValue>(to);
  if (end == nullptr) {
    out = const_cast<ZObject*>(to);
    return;
  }
  double a[kComponents], b[kComponents], r[kComponents];
  components(m_size, a);
  components(end->m_size, b);
  ZGLAnimationCurve::evaluateComponents(curve, a, b, r, kComponents, t);
  ZSmartPtr<ZGLZSizeValue> value;
  create(value, ZSize{r[0], r[1]});
  out = value.get();
}

float ZGLZSizeValue::timeOffset(const ZObject* from, const ZObject* to,
                                const ZGLAnimationCurve& curve, float duration) const {
  const ZGLZSizeValue* start = zCast<ZGLZSizeValue>(from);
  const ZGLZSizeValue* end = zCast<ZGLZSizeValue>(to);
  if (start == nullptr || end == nullptr) return 0;
  double f[kComponents], c[kComponents], e[kComponents];
  components(start->m_size, f);
  components(m_size, c);
  components(end->m_size, e);
  return ZGLAnimationCurve::maxComponentTimeOffset(curve, f, c, e, kComponents, duration);
}
