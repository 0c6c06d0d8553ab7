/*
 * Provides stateless geometry helpers: point and ray tests, segment intersection, a convex hull, a
 * cubic solver and a Gaussian kernel. Both polygon tests run through evenOdd(), which asks
 * rayCrossesSegment() about each side. The hull sorts with cross2() and scans with turn(). Several
 * near-zero checks use fixed tolerances, so their outcome depends on the scale of the input.
 */
#include "gl/scene/math/ZGLGeometry.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "gl/scene/math/ZGLVector4.h"

namespace {
constexpr float kTolerance = 1e-5f;
constexpr double kCubicTolerance = 1e-6;

// Odd crossings of the ray from p along +x with the edges (i, i - 1).
template <class PointAt>
bool evenOdd(const ZGLVector4& p, size_t n, PointAt pointAt) {
  if (n < 3) return false;
  // The ray runs along x, so a horizontal side is parallel to it and does not toggle inside.
  const ZGLVector4 direction{1, 0, 0, 0};
  bool inside = false;
  for (size_t i = 0; i < n; ++i)
    if (rayCrossesSegment(p, direction, pointAt(i), pointAt(i == 0 ? n - 1 : i - 1)))
      inside = !inside;
  return inside;
}

// The cube root with the sign carried, through pow.
double signedCubeRoot(double x) {
  // std::pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
  // magnitude.
  return x < 0 ? -std::pow(-x, 1.0 / 3.0) : std::pow(x, 1.0 / 3.0);
}

// x*y' - y*x' of two offsets on x and y.
float cross2(const ZGLVector4& a, const ZGLVector4& b) { return a.x * b.y - a.y * b.x; }

// Positive when o -> a -> b turns left (counter-clockwise).
float turn(const ZGLVector4& o, const ZGLVector4& a, const ZGLVector4& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}
}  // namespace

bool pointInTriangle(const ZGLVector4& p, const ZGLVector4& a, const ZGLVector4& b,
                     const ZGLVector4& c) {
  const ZGLVector4 e0 = ZGLVector4::subtract(b, a);
  const ZGLVector4 e1 = ZGLVector4::subtract(c, a);
  const ZGLVector4 e2 = ZGLVector4::subtract(p, a);
  const float d00 = ZGLVector4::dot(e0, e0);
  const float d01 = ZGLVector4::dot(e0, e1);
  const float d02 = ZGLVector4::dot(e0, e2);
  const float d11 = ZGLVector4::dot(e1, e1);
  const float d12 = ZGLVector4::dot(e1, e2);
  // Solves p = a + u * (b - a) + v * (c - a). For a (0, 0), b (4, 0), c (0, 4) and p (1, 1), k is
  // 1 / 256 and u = v = 64 / 256 = 0.25, which is inside.
  const float k = 1 / (d00 * d11 - d01 * d01);
  const float u = (d11 * d02 - d01 * d12) * k;
  const float v = (d00 * d12 - d01 * d02) * k;
  // The strict comparison leaves points on side b-c outside, while the other two sides count as
  // inside up to b and c.
  return u >= 0 && v >= 0 && u + v < 1;
}

bool pointInPolygon(const ZGLVector4& p, const ZGLVector4* points, size_t count) {
  return evenOdd(p, count, [points](size_t i) -> const ZGLVector4& { return points[i]; });
}

bool pointInPolygon(const ZGLVector4& p, const ZGLVector4* points, const uint32_t* indices,
                    size_t indexCount) {
  return evenOdd(p, indexCount,
                 [points, indices](size_t i) -> const ZGLVector4& { return points[indices[i]]; });
}

bool rayCrossesSegment(const ZGLVector4& origin, const ZGLVector4& direction,
                       const ZGLVector4& a, const ZGLVector4& b) {
  const ZGLVector4 ao = ZGLVector4::subtract(a, origin);
  const ZGLVector4 s = ZGLVector4::subtract(b, a);
  if (ZGLVector4::squaredLength(s) < kTolerance) {
    // A point-like segment: on the ray or not.
    const float along = ao.x / direction.x;
    return std::fabs(along - ao.y / direction.y) < kTolerance && along >= 0;
  }
  float g, h;
  // Solves origin + h * direction = a + g * s, dividing by direction.y only when direction.x is
  // near 0, so direction must not be zero. From (0, 0) along +x, the segment (2, -1) to (2, 1)
  // gives m = -2, g = 0.5 and h = 2, a hit.
  if (std::fabs(direction.x) > kTolerance) {
    const float k = direction.y / direction.x;
    const float m = k * s.x - s.y;
    if (std::fabs(m) < kTolerance) return false;
    g = (ao.y - k * ao.x) / m;
    h = (s.x * g + ao.x) / direction.x;
  } else {
    const float k = direction.x / direction.y;
    const float m = k * s.y - s.x;
    if (std::fabs(m) < kTolerance) return false;
    g = (ao.x - k * ao.y) / m;
    h = (s.y * g + ao.y) / direction.y;
  }
  return g >= 0 && g <= 1 && h >= 0;
}

float signedArea2(float px, float py, float ax, float ay, float bx, float by) {
  return ax * by - ay * bx + px * (ay - by) + py * (bx - ax);
}

bool segmentIntersection(const ZPoint& p1, const ZPoint& p2, const ZPoint& q1, const ZPoint& q2,
                         ZPoint* out) {
  const double rx = p2.x - p1.x, ry = p2.y - p1.y;
  const double sx = q2.x - q1.x, sy = q2.y - q1.y;
  const double g = rx * sy - ry * sx;
  // Parallel segments end here, overlapping ones included.
  if (std::fabs(g) < 1e-5) return false;
  const double h = rx * (p1.y - q1.y) - ry * (p1.x - q1.x);
  const double d = sx * (p1.y - q1.y) - (p1.x - q1.x) * sy;
  // t runs along p1-p2 and u along q1-q2. For (0, 0)-(2, 2) and (0, 2)-(2, 0), g = -8 and h = d =
  // -4, so both are 0.5 and the point is (1, 1).
  const double u = h / g, t = d / g;
  if (u < 0 || u > 1 || t < 0 || t > 1) return false;
  if (out) *out = ZPoint{p1.x + t * rx, p1.y + t * ry};
  return true;
}

// A Graham scan that writes indices into points, counter-clockwise from the lowest point. Up to
// three points are returned in input order, even when they lie on one line.
void convexHullIndices(const ZGLVector4* points, size_t count, ZU32Vector& out) {
  out.resize(0);
  if (count <= 3) {
    for (size_t i = 0; i < count; ++i) out.append(static_cast<uint32_t>(i));
    return;
  }
  // Position 0 is the scan's sentinel; the points sit in 1 .. count.
  ZU32Vector list;
  list.resize(count + 1);
  for (size_t i = 0; i < count; ++i) list[i + 1] = static_cast<uint32_t>(i);
  auto at = [&](size_t position) -> const ZGLVector4& { return points[list[position]]; };

  size_t lowest = 1;
  for (size_t i = 2; i <= count; ++i)
    if (at(i).y < at(lowest).y) lowest = i;
  std::swap(list[1], list[lowest]);

  // Bubble sort by polar angle around the pivot; all offsets have y >= 0.
  const ZGLVector4 pivot = at(1);
  auto offset = [&](size_t position) { return ZGLVector4::subtract(at(position), pivot); };
  auto onPositiveX = [](const ZGLVector4& o) { return std::fabs(o.y) < kTolerance && o.x > 0; };
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 2; i < count; ++i) {
      const ZGLVector4 earlier = offset(i), later = offset(i + 1);
      if (onPositiveX(earlier)) continue;
      // Offsets pointing along +x and -x have a cross product of 0, which would leave their order
      // open, so the +x side is moved to the front explicitly.
      if (onPositiveX(later) || cross2(earlier, later) < -kTolerance) {
        std::swap(list[i], list[i + 1]);
        swapped = true;
      }
    }
  }

  // With kept = 1 the scan reads position 0, where the last point stands as the pivot's
  // predecessor.
  list[0] = list[count];
  size_t kept = 1;
  for (size_t i = 2; i <= count; ++i) {
    // Drops kept points that make no left turn, collinear ones too. With (4, 0), (4, 4), (1, 2)
    // kept and (0, 4) next, the turn at (1, 2) is -8, so it goes; the turn at (4, 4) is then 16,
    // so that one stays.
    while (turn(at(kept - 1), at(kept), at(i)) <= 0) {
      if (kept > 1)
        --kept;
      else if (i == count)
        break;  // every point on one line
      else
        ++i;
    }
    ++kept;
    std::swap(list[kept], list[i]);
  }
  for (size_t i = 1; i <= kept; ++i) out.append(list[i]);
}

// Returns how many roots were written; the other entries stay untouched. Leading coefficients near
// 0 reduce the equation to a quadratic or linear one.
int solveCubic(double roots[3], double a, double b, double c, double d) {
  if (std::fabs(a) > kCubicTolerance) {
    const double B = b / a;
    const double q = d / a + (2 * B * B - 9 * c / a) * B / 27;
    const double p = c / a - B * B / 3;
    // Substituting x = t - B / 3 leaves t^3 + p * t + q, and the sign of D separates one real root
    // from three. x^3 - 6x^2 + 11x - 6 has p = -1, q = 0 and D = -4 / 27, and yields 3, 1, 2: the
    // roots are not sorted.
    const double D = q * q + 4 * p * p * p / 27;
    if (D > kCubicTolerance) {
      const double sqrtD = std::sqrt(D);
      roots[0] = -B / 3 + signedCubeRoot((sqrtD - q) / 2) + signedCubeRoot((-q - sqrtD) / 2);
      return 1;
    }
    if (D < -kCubicTolerance) {
      const double theta = std::acos(std::sqrt(-27 / (p * p * p)) * q * -0.5);
      const double r = 2 * std::sqrt(-p / 3);
      for (int k = 0; k < 3; ++k)
        roots[k] = -B / 3 + r * std::cos(theta / 3 + k * 2 * std::numbers::pi / 3);
      return 3;
    }
    // D near 0 means a repeated root, which is written once beside the other: x^3 - 3x + 2 has o =
    // -1 and gives -2 and 1.
    const double o = q < 0 ? signedCubeRoot(-q / 2) : -signedCubeRoot(q / 2);
    roots[0] = 2 * o - B / 3;
    roots[1] = -o - B / 3;
    return 2;
  }
  if (std::fabs(b) <= kCubicTolerance) {
    // A constant reports no root, even when d is 0 and every x would solve it.
    if (std::fabs(c) <= kCubicTolerance) return 0;
    roots[0] = -d / c;
    return 1;
  }
  const double delta = c * c - 4 * b * d;
  if (delta <= -kCubicTolerance) return 0;
  if (delta > kCubicTolerance) {
    const double sqrtDelta = std::sqrt(delta);
    roots[0] = (-c - sqrtDelta) / (2 * b);
    roots[1] = (-c + sqrtDelta) / (2 * b);
    return 2;
  }
  roots[0] = -c / (2 * b);
  return 1;
}

void gaussianKernel(uint32_t radius, bool normalize, ZVector<float>& out) {
  // Below this limit n is less than 2^31, so n * n floats of 4 bytes stay under 2^64 bytes.
  if (radius >= (1u << 30)) {
    out.resize(0);
    return;
  }
  const uint64_t n = 2 * uint64_t{radius} + 1;
  out.resize(n * n);
  const double r = radius;
  const double sigma = r / 2;
  float sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // For radius 1, sigma is 0.5 and di takes the values -2, 0 and 2. The centre entry is then 1
    // and a corner exp(-4), about 0.018, before normalizing.
    const double di = (static_cast<double>(i) - r) / sigma;
    for (uint64_t j = 0; j < n; ++j) {
      const double dj = (static_cast<double>(j) - r) / sigma;
      const float entry = static_cast<float>(std::exp(-0.5 * di * di) * std::exp(-0.5 * dj * dj));
      out[i * n + j] = entry;
      sum += entry;
    }
  }
  if (normalize)
    for (float& e : out) e /= sum;
}
