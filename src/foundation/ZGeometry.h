// Geometry records passed by value: points, sizes and rectangles in doubles
// (ZPoint, ZSize, ZRect) and in signed 64-bit integers (ZIntPoint, ZIntSize,
// ZIntRect). Each names the type encoding under which ZValue boxes it.
//
// Threading: plain values; no state of their own.
#pragma once

#include <cstdint>

struct ZPoint {
  double x = 0;
  double y = 0;

  static const char* typeEncoding() { return "{ZPoint=ff}"; }
};

struct ZSize {
  double width = 0;
  double height = 0;

  static const char* typeEncoding() { return "{ZSize=ff}"; }
};

struct ZRect {
  ZPoint origin;
  ZSize size;

  static const char* typeEncoding() { return "{ZRect=ffff}"; }

  // The smallest rectangle holding both; empty rectangles take part too.
  ZRect unionRect(const ZRect& other) const;
  // Touching edges do not overlap.
  bool intersects(const ZRect& other) const;
  // origin <= point < origin + size on both axes.
  bool containsPoint(const ZPoint& point) const;
  // Field by field with ==, so a NaN field makes rectangles unequal.
  bool isEqual(const ZRect& other) const;
};

struct ZIntPoint {
  int64_t x = 0;
  int64_t y = 0;

  static const char* typeEncoding() { return "{ZIntPoint=LL}"; }
  // Each coordinate truncated toward zero.
  static ZIntPoint fromPoint(const ZPoint& point);
};

struct ZIntSize {
  int64_t width = 0;
  int64_t height = 0;

  static const char* typeEncoding() { return "{ZIntSize=LL}"; }
};

struct ZIntRect {
  ZIntPoint origin;
  ZIntSize size;

  static const char* typeEncoding() { return "{ZIntRect=LLLL}"; }
  static ZIntRect fromEdges(int64_t left, int64_t top, int64_t right, int64_t bottom);

  ZIntRect unionRect(const ZIntRect& other) const;
  // The overlap, or the all-zero rectangle when there is none.
  ZIntRect intersection(const ZIntRect& other) const;
  bool intersects(const ZIntRect& other) const;
  bool containsPoint(const ZIntPoint& point) const;

  // Scales point from source into destination, rounding halves away from
  // zero; a source without width or height maps to the destination's origin.
  static ZIntPoint mapPoint(const ZIntPoint& point, const ZIntRect& destination,
                            const ZIntRect& source);
};
