/*
 * Does rectangle arithmetic on edges: each operation derives the far edges as origin plus size,
 * compares or combines them, and turns the result back into origin and size. A rectangle contains
 * its origin but not its far edges, so adjacent rectangles share no point. The integer edge sums
 * are plain 64-bit additions and must fit; only mapPoint() widens its intermediate values.
 */
#include "foundation/ZGeometry.h"

#include <algorithm>

ZRect ZRect::unionRect(const ZRect& other) const {
  // An empty rectangle still contributes its origin: one of no size at (0,0) joined with a 1 by 1
  // at (2,2) gives 3 by 3 from (0,0).
  double left = std::min(origin.x, other.origin.x);
  double top = std::min(origin.y, other.origin.y);
  double right = std::max(origin.x + size.width, other.origin.x + other.size.width);
  double bottom = std::max(origin.y + size.height, other.origin.y + other.size.height);
  return ZRect{{left, top}, {right - left, bottom - top}};
}

bool ZRect::intersects(const ZRect& other) const {
  // On each axis, both rectangles must start before the other ends. The strict comparison is what
  // excludes touching edges.
  return origin.x < other.origin.x + other.size.width &&
         other.origin.x < origin.x + size.width &&
         origin.y < other.origin.y + other.size.height &&
         other.origin.y < origin.y + size.height;
}

bool ZRect::containsPoint(const ZPoint& point) const {
  return origin.x <= point.x && point.x < origin.x + size.width && origin.y <= point.y &&
         point.y < origin.y + size.height;
}

bool ZRect::isEqual(const ZRect& other) const {
  return origin.x == other.origin.x && origin.y == other.origin.y &&
         size.width == other.size.width && size.height == other.size.height;
}

ZIntPoint ZIntPoint::fromPoint(const ZPoint& point) {
  // The cast drops the fraction, so -2.7 becomes -2. NaN or a value outside the 64-bit range is
  // undefined behaviour, so callers must rule it out.
  return ZIntPoint{static_cast<int64_t>(point.x), static_cast<int64_t>(point.y)};
}

ZIntRect ZIntRect::fromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  // The edges are not put in order: a right edge below the left gives a negative width.
  return ZIntRect{{left, top}, {right - left, bottom - top}};
}

ZIntRect ZIntRect::unionRect(const ZIntRect& other) const {
  int64_t left = std::min(origin.x, other.origin.x);
  int64_t top = std::min(origin.y, other.origin.y);
  int64_t right = std::max(origin.x + size.width, other.origin.x + other.size.width);
  int64_t bottom = std::max(origin.y + size.height, other.origin.y + other.size.height);
  return fromEdges(left, top, right, bottom);
}

ZIntRect ZIntRect::intersection(const ZIntRect& other) const {
  int64_t left = std::max(origin.x, other.origin.x);
  int64_t top = std::max(origin.y, other.origin.y);
  int64_t right = std::min(origin.x + size.width, other.origin.x + other.size.width);
  int64_t bottom = std::min(origin.y + size.height, other.origin.y + other.size.height);
  // For spans 0 to 10 and 10 to 15 both edges come out as 10, so the width is 0 and the all-zero
  // rectangle is returned, not an empty one at 10.
  if (right - left <= 0 || bottom - top <= 0) return ZIntRect{};
  return fromEdges(left, top, right, bottom);
}

bool ZIntRect::intersects(const ZIntRect& other) const {
  return origin.x < other.origin.x + other.size.width &&
         other.origin.x < origin.x + size.width &&
         origin.y < other.origin.y + other.size.height &&
         other.origin.y < origin.y + size.height;
}

bool ZIntRect::containsPoint(const ZIntPoint& point) const {
  return origin.x <= point.x && point.x < origin.x + size.width && origin.y <= point.y &&
         point.y < origin.y + size.height;
}

namespace {

// One axis of mapPoint, in 128 bits so that the product cannot overflow.
int64_t mapAxis(int64_t coordinate, int64_t sourceOrigin, int64_t sourceExtent,
                int64_t destinationOrigin, int64_t destinationExtent) {
  // Widening the coordinate first makes the subtraction 128-bit too, not just the product.
  __int128 d = (static_cast<__int128>(coordinate) - sourceOrigin) * destinationExtent;
  __int128 half = sourceExtent / 2;
  // Division truncates toward zero, so half must carry the sign of d to round away from zero.
  // Mapping 5 from extent 10 to 3 gives (15 + 5) / 10 = 2, and -5 gives (-15 - 5) / 10 = -2.
  if (d < 0) half = -half;
  // The destination origin is added after the division, so it cannot affect the rounding. The sum
  // must fit in 64 bits.
  return static_cast<int64_t>((d + half) / sourceExtent + destinationOrigin);
}

}  // namespace

ZIntPoint ZIntRect::mapPoint(const ZIntPoint& point, const ZIntRect& destination,
                             const ZIntRect& source) {
  // Keeps mapAxis from dividing by zero. One empty axis is enough to send both coordinates to the
  // origin.
  if (source.size.width == 0 || source.size.height == 0) return destination.origin;
  return ZIntPoint{
      mapAxis(point.x, source.origin.x, source.size.width, destination.origin.x,
              destination.size.width),
      mapAxis(point.y, source.origin.y, source.size.height, destination.origin.y,
              destination.size.height)};
}
