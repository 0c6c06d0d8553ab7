// The interface of the animatable property values other than numbers and
// colours: an animation entry asks the start value for the value shown at a
// progress, and asks the value shown now how far along an animation it
// lies (to start a new animation from where the old one stands).
//
// Threading: the values are immutable; any thread may call both operations.
#pragma once

#include "foundation/ZObject.h"

struct ZGLAnimationCurve;

class MGLInterpolatable : public MObject {
  Z_DECLARE_INTERFACE(MGLInterpolatable)

 public:
  // A new value of the receiver's class between the receiver (the start)
  // and to, at progress t shaped by curve. When to is of another class the
  // result is to itself.
  virtual void interpolate(ZSmartPtr<ZObject>& out, const ZObject* to,
                           const ZGLAnimationCurve& curve, float t) const = 0;
  // Called on the value shown now: the seconds of an animation from `from`
  // to `to` lasting duration that this value corresponds to, the largest
  // over the components; 0 when from or to is of another class.
  virtual float timeOffset(const ZObject* from, const ZObject* to, const ZGLAnimationCurve& curve,
                           float duration) const = 0;
};
