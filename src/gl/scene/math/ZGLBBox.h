// The bounding box of a scene node: origin x, y, z and size width, height,
// depth in doubles. A box whose six values are all exactly 0 is empty and
// takes no part in unions and transforms.
//
// Threading: a plain value; any thread.
#pragma once

#include <cstddef>
#include <type_traits>

struct ZGLMatrix4;
struct ZGLVector4;

struct ZGLBBox {
  double x = 0;
  double y = 0;
  double z = 0;
  double width = 0;
  double height = 0;
  double depth = 0;

  // All six values exactly 0.
  bool isEmpty() const;
  void clear();

  // The smallest box holding both; an empty box leaves the other as it is.
  static ZGLBBox unite(const ZGLBBox& a, const ZGLBBox& b);
  // Eight points (w = 1): the near face (z) counter-clockwise from the
  // origin, then the far face (z + depth) in the same order.
  void corners(ZGLVector4 out[8]) const;
  // Per-axis minimum as origin, maximum minus minimum as size; empty for no
  // points.
  static ZGLBBox fromPoints(const ZGLVector4* points, size_t count);
  // The box holding the eight corners transformed by m (w is not divided
  // out); an empty box stays empty.
  static ZGLBBox transform(const ZGLBBox& box, const ZGLMatrix4& m);
};

static_assert(sizeof(ZGLBBox) == 48 && std::is_trivially_copyable_v<ZGLBBox>);
