/*
 * Does bounding box arithmetic on an origin plus a size. transform() expands a box into its
 * corners, moves each with the matrix and lets fromPoints() wrap them again, so the result is
 * axis-aligned and can be larger than the turned shape. unite() and transform() deal with the
 * all-zero box first, because as a point it would stretch a union to the origin or be moved by a
 * translation.
 */
#include "gl/scene/math/ZGLBBox.h"

#include <algorithm>

#include "gl/scene/math/ZGLMatrix4.h"
#include "gl/scene/math/ZGLVector4.h"

bool ZGLBBox::isEmpty() const {
  return x == 0 && y == 0 && z == 0 && width == 0 && height == 0 && depth == 0;
}

void ZGLBBox::clear() { *this = ZGLBBox(); }

ZGLBBox ZGLBBox::unite(const ZGLBBox& a, const ZGLBBox& b) {
  if (b.isEmpty()) return a;
  if (a.isEmpty()) return b;
  ZGLBBox r;
  r.x = std::min(a.x, b.x);
  r.y = std::min(a.y, b.y);
  r.z = std::min(a.z, b.z);
  // Far sides are compared as coordinates, so r.x must be set before this. Spans 0..2 and 1..4
  // give 4 - 0 = 4.
  r.width = std::max(a.x + a.width, b.x + b.width) - r.x;
  r.height = std::max(a.y + a.height, b.y + b.height) - r.y;
  r.depth = std::max(a.z + a.depth, b.z + b.depth) - r.z;
  return r;
}

void ZGLBBox::corners(ZGLVector4 out[8]) const {
  // The sum is formed in double and narrowed afterwards, so the far side does not add up already
  // rounded floats.
  const float x0 = static_cast<float>(x), x1 = static_cast<float>(x + width);
  const float y0 = static_cast<float>(y), y1 = static_cast<float>(y + height);
  const float z0 = static_cast<float>(z), z1 = static_cast<float>(z + depth);
  out[0] = ZGLVector4{x0, y0, z0, 1};
  out[1] = ZGLVector4{x1, y0, z0, 1};
  out[2] = ZGLVector4{x1, y1, z0, 1};
  out[3] = ZGLVector4{x0, y1, z0, 1};
  out[4] = ZGLVector4{x0, y0, z1, 1};
  out[5] = ZGLVector4{x1, y0, z1, 1};
  out[6] = ZGLVector4{x1, y1, z1, 1};
  out[7] = ZGLVector4{x0, y1, z1, 1};
}

ZGLBBox ZGLBBox::fromPoints(const ZGLVector4* points, size_t count) {
  if (count == 0) return ZGLBBox();
  float minX = points[0].x, minY = points[0].y, minZ = points[0].z;
  float maxX = minX, maxY = minY, maxZ = minZ;
  for (size_t i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    minY = std::min(minY, points[i].y);
    minZ = std::min(minZ, points[i].z);
    maxX = std::max(maxX, points[i].x);
    maxY = std::max(maxY, points[i].y);
    maxZ = std::max(maxZ, points[i].z);
  }
  ZGLBBox r;
  r.x = minX;
  r.y = minY;
  r.z = minZ;
  r.width = static_cast<double>(maxX) - minX;
  r.height = static_cast<double>(maxY) - minY;
  r.depth = static_cast<double>(maxZ) - minZ;
  return r;
}

ZGLBBox ZGLBBox::transform(const ZGLBBox& box, const ZGLMatrix4& m) {
  if (box.isEmpty()) return box;
  ZGLVector4 points[8];
  box.corners(points);
  // All eight corners are needed, since after a rotation any of them can hold a minimum or
  // maximum.
  for (ZGLVector4& p : points) ZGLMatrix4::transformPoint(m, p);
  return fromPoints(points, 8);
}
