// Turns a two-finger pan over the session view into whole scroll steps of
// the remote screen (HVGLRenderer's part for them): the pan's travel in
// remote pixels (view points divided by the zoom) is counted off in steps
// of a size, each step once, the remainder kept for the pan's next change.
// The steps go to the remote point where the pan began.
//
// Threading: main thread only, as the renderer's delegate operations.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"

class HVGLScrollSteps {
 public:
  // Whole steps along each axis since the last change: positive right or
  // down the view's translation, negative the other way.
  struct Steps {
    int64_t x = 0;
    int64_t y = 0;
  };

  // A pan begins at the remote point; the count starts again.
  void begin(int64_t originX, int64_t originY);
  // The pan's whole translation so far (view points) at the zoom, in steps
  // of stepSize remote pixels (10 when not above 0). A zoom that is not a
  // usable divisor counts as 1.
  Steps change(const ZPoint& translation, double zoom, double stepSize);

  int64_t originX() const { return m_originX; }
  int64_t originY() const { return m_originY; }

 private:
  static int64_t take(double translation, double zoom, double step, double& accumulator);

  double m_accumulatorX = 0;
  double m_accumulatorY = 0;
  int64_t m_originX = 0;
  int64_t m_originY = 0;
};
