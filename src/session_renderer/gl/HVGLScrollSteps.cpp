/*
 * Counts a pan's travel off in whole scroll steps: begin() zeroes the counts, and each change()
 * turns the whole translation so far into the steps not yet given out, each axis on its own.
 */
#include "session_renderer/gl/HVGLScrollSteps.h"
#include "foundation/ZThread.h"

#include <algorithm>
#include <cmath>

void HVGLScrollSteps::begin(int64_t originX, int64_t originY) {
  ZAssertMainThread();
  m_accumulatorX = m_accumulatorY = 0;
  m_originX = originX;
  m_originY = originY;
}

int64_t HVGLScrollSteps::take(double translation, double zoom, double step,
                              double& accumulator) {
  const double steps = std::trunc((translation / zoom - accumulator) / step);
  if (!std::isfinite(steps) || steps == 0) return 0;
  // Clamped first, as casting a double outside int64_t's range is undefined; only the steps given
  // out join the count.
  const auto whole = static_cast<int64_t>(std::clamp(steps, -1e9, 1e9));
  accumulator += static_cast<double>(whole) * step;
  return whole;
}

HVGLScrollSteps::Steps HVGLScrollSteps::change(const ZPoint& translation, double zoom,
                                               double stepSize) {
  ZAssertMainThread();
  if (!std::isfinite(zoom) || !(zoom > 0)) zoom = 1.0;
  const double step = stepSize > 0 ? stepSize : 10.0;
  return Steps{take(translation.x, zoom, step, m_accumulatorX),
               take(translation.y, zoom, step, m_accumulatorY)};
}
