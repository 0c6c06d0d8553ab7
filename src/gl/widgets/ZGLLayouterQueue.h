// The row layouter: places the container's shown children left to right
// inside its insets, with spacing between them, aligned on the cross axis.
// Flexible-x children share the width the others leave; when the preferred
// widths do not fit, the leading children keep theirs while the rest can
// keep their minimum; when even the minimums do not fit, the row reserves
// the container's overflow accessory, reports overflowed and, with
// hidesOverflow, hides (key 3 false) the children that would end past the
// inner width. Children that are not sprites are left out. Coordinates are
// the container's, y upwards.
//
// Threading: the layout pass (main thread, under the render manager's
// lock).
#pragma once

#include "gl/widgets/ZGLLayouterBox.h"

class ZGLLayouterQueue : public ZGLLayouterBox {
  Z_DECLARE_CLASS(ZGLLayouterQueue, ZGLLayouterBox)

 public:
  static void create(ZSmartPtr<ZGLLayouterQueue>& out);

  // The sum of the shown children's widths and spacing, the tallest of
  // them, clamped by the container's sizes, plus the insets.
  ZGLLayoutBounds measure(ZGLSceneObject* container) override;
  void layoutChildren(ZGLSceneObject* container) override;
};
