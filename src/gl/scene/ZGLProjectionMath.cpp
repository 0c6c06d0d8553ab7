/*
 * Rounds projected coordinates and builds the directed projection's matrix from an angle and an
 * anchor.
 */
#include "gl/scene/ZGLProjectionMath.h"

#include <cmath>

float zglRoundProjected(float value) {
  // With 0.5f, the sum for 0.49999997f would itself round up to 1.
  return std::trunc(value + (value < 0 ? -0.49999997f : 0.49999997f));
}

ZGLMatrix4 zglDirectedProjectionMatrix(float anchorX, float anchorY, float startX, float startY,
                                       float endX, float endY, uint32_t roundingFlags) {
  const float dx = endX - startX, dy = endY - startY;
  const float length = std::sqrt(dx * dx + dy * dy);
  // acos gives only 0 to pi, so the sign of dy must pick the side; zero length would divide by
  // zero.
  float angle = length > 0 ? std::acos(dx / length) : 0;
  // Screen y grows downwards: a direction below the x axis turns the other
  // way round.
  if (dy >= 0) angle = -angle;
  ZGLMatrix4 m = ZGLMatrix4::makeIdentity();
  m.m[0] = std::cos(angle);
  m.m[1] = -std::sin(angle);
  m.m[4] = std::sin(angle);
  m.m[5] = std::cos(angle);
  m.m[12] = (roundingFlags & kZGLProjectionRoundX) ? zglRoundProjected(anchorX) : anchorX;
  m.m[13] = (roundingFlags & kZGLProjectionRoundY) ? zglRoundProjected(anchorY) : anchorY;
  return m;
}
