// The arithmetic of the projections, which place scene objects at the
// screen positions of projected points: the rounding to whole pixels and
// the matrix of the directed projection, which turns its children from
// the x axis onto the screen direction between two projected points.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

#include "gl/scene/math/ZGLMatrix4.h"

// Which translation coordinates a projection rounds: bit 0 x, bit 1 y.
enum : uint32_t {
  kZGLProjectionRoundX = 1,
  kZGLProjectionRoundY = 2,
};

// Half away from zero: adds 0.49999997 with the value's sign and truncates.
float zglRoundProjected(float value);

// The rotation about z that carries the x axis onto end - start (x and y),
// translated to the anchor (rounded as the flags ask). Equal start and end
// give no rotation.
ZGLMatrix4 zglDirectedProjectionMatrix(float anchorX, float anchorY, float startX, float startY,
                                       float endX, float endY, uint32_t roundingFlags);
