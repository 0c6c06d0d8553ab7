// The parameters the row and column layouters share: cross-axis alignment,
// insets, spacing, and the row's overflow handling. A box by itself places
// nothing and measures zero; ZGLLayouterQueue and ZGLLayouterStack derive
// from it. A container owns its layouter; the layouter keeps no reference
// to the containers it serves.
//
// Threading: the fields are set by the layouter's owner before it is given
// to a container, and afterwards only under the render manager's lock on
// the main thread; measure and layoutChildren run in the layout pass (main
// thread, under that lock).
#pragma once

#include <cstdint>

#include "gl/scene/objects/ZGLLayouter.h"

class ZGLLayouterBox : public ZGLLayouter {
  Z_DECLARE_CLASS(ZGLLayouterBox, ZGLLayouter)

 public:
  static void create(ZSmartPtr<ZGLLayouterBox>& out);

  ZGLLayoutBounds measure(ZGLSceneObject* container) override;
  void layoutChildren(ZGLSceneObject* container) override;

  // Cross-axis alignment: 0 centres. A row puts its children against the
  // top for kAlignTop and against the bottom otherwise; a column puts them
  // against the right for kAlignRight and against the left otherwise.
  enum : int32_t { kAlignCentre = 0, kAlignRight = 2, kAlignTop = 4 };

  int32_t m_alignment = kAlignCentre;
  double m_insetLeft = 0, m_insetRight = 0, m_insetBottom = 0, m_insetTop = 0;
  float m_spacing = 0;
  // A row child that would end past the inner width is not placed.
  uint8_t m_hidesOverflow = 1;
  // The last row layout found that even the minimum widths do not fit.
  uint8_t m_overflowed = 0;
};
