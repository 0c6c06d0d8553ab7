// Two- and three-dimensional geometry helpers of the GL toolkit: hit tests
// against triangles and polygons, segment intersection, the convex hull, a
// cubic solver and the Gaussian blur kernel. Points of the triangle, polygon
// and hull helpers are ZGLVector4 records; the tolerances are the ones each
// function states.
//
// Threading: plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZVector.h"

struct ZGLVector4;

// Barycentric test over x, y and z: u >= 0, v >= 0 and u + v < 1.
bool pointInTriangle(const ZGLVector4& p, const ZGLVector4& a, const ZGLVector4& b,
                     const ZGLVector4& c);

// Even-odd rule on x and y with a ray from p along +x; false for fewer than
// three points.
bool pointInPolygon(const ZGLVector4& p, const ZGLVector4* points, size_t count);
// The same over the polygon points[indices[0]], points[indices[1]], ...
bool pointInPolygon(const ZGLVector4& p, const ZGLVector4* points, const uint32_t* indices,
                    size_t indexCount);

// Whether the ray from origin along direction meets the segment a-b, on x
// and y, with 1e-5 tolerances; parallel lines never meet.
bool rayCrossesSegment(const ZGLVector4& origin, const ZGLVector4& direction,
                       const ZGLVector4& a, const ZGLVector4& b);

// Twice the signed area of the triangle p, a, b (positive counter-clockwise).
float signedArea2(float px, float py, float ax, float ay, float bx, float by);

// Whether the segments p1-p2 and q1-q2 meet, end points included; the point
// where they do goes to out when it is not null. Nearly parallel segments
// (|cross| < 1e-5) do not meet.
bool segmentIntersection(const ZPoint& p1, const ZPoint& p2, const ZPoint& q1, const ZPoint& q2,
                         ZPoint* out);

// The indices of the convex hull, counter-clockwise from the lowest point (a
// Graham scan); with three points or fewer, 0 .. count - 1. Collinear or
// repeated points give no defined hull.
void convexHullIndices(const ZGLVector4* points, size_t count, ZU32Vector& out);

// The real roots of a x^3 + b x^2 + c x + d = 0 in roots, with tolerance
// 1e-6; returns how many were written (0 to 3), in no particular order. A
// double root may be written twice.
int solveCubic(double roots[3], double a, double b, double c, double d);

// The (2r + 1) x (2r + 1) Gaussian kernel with sigma r / 2, row after row,
// divided by its sum when normalize is set. A radius of 2^30 or more leaves
// out empty; radius 0 has no defined kernel.
void gaussianKernel(uint32_t radius, bool normalize, ZVector<float>& out);
