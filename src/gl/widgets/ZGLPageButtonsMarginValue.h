// The page control's three layout distances as one property value: the
// space left and right of the dots inside the background bar, the spacing
// between neighbouring dots or controls, and the y of the control's row in
// the page tree's viewport. Not animatable: an animation of it shows the
// start value until it ends.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"

struct ZGLPageButtonsMargins {
  double edgeMargin = 0;
  double spacing = 0;
  double verticalOffset = 0;
};

class ZGLPageButtonsMarginValue : public ZObject {
  Z_DECLARE_CLASS(ZGLPageButtonsMarginValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLPageButtonsMarginValue>& out,
                     const ZGLPageButtonsMargins& margins);

  const ZGLPageButtonsMargins& margins() const { return m_margins; }
  double edgeMargin() const { return m_margins.edgeMargin; }
  double spacing() const { return m_margins.spacing; }
  double verticalOffset() const { return m_margins.verticalOffset; }

 private:
  explicit ZGLPageButtonsMarginValue(const ZGLPageButtonsMargins& margins)
      : m_margins(margins) {}

  const ZGLPageButtonsMargins m_margins;
};
