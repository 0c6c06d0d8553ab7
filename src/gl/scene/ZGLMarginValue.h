// The margin value: four insets in doubles. Not animatable: an animation of
// a margin shows the start value until it ends.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"

struct ZGLMargins {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
};

class ZGLMarginValue : public ZObject {
  Z_DECLARE_CLASS(ZGLMarginValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLMarginValue>& out, const ZGLMargins& margins);

  const ZGLMargins& margins() const { return m_margins; }
  double left() const { return m_margins.left; }
  double right() const { return m_margins.right; }
  double top() const { return m_margins.top; }
  double bottom() const { return m_margins.bottom; }

 private:
  explicit ZGLMarginValue(const ZGLMargins& margins) : m_margins(margins) {}

  const ZGLMargins m_margins;
};
