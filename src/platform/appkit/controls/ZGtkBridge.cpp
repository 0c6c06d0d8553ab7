/*
 * Converts colours and rectangles between GTK's types and the foundation's, field by field and
 * without shared state. Conversions to whole numbers go through whole() from floating point or
 * clampInt() from 64-bit integers, which keep results in range; conversions to graphene narrow to
 * float and may round.
 */
#include "platform/appkit/controls/ZGtkBridge.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "gl/scene/imaging/ZColor.h"

namespace {

// Truncated toward zero and clamped: a plain cast of a value out of range
// is undefined.
template <class Int>
Int whole(double value) {
  // NaN compares false with both limits and would reach the cast, so it is caught first.
  if (std::isnan(value)) return 0;
  // The minimum is a negative power of two, so the conversion to double is exact.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  // The largest double below the type's maximum plus one.
  constexpr double kHigh = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (value <= kLow) return std::numeric_limits<Int>::min();
  // kHigh is the maximum plus one, built from halves because the 64-bit maximum itself has no
  // exact double. For int it is 1073741824 * 2 = 2147483648, so 2147483647.5 still passes and
  // truncates to 2147483647.
  if (value >= kHigh) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

int clampInt(int64_t value) {
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

float channel(float value) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(value > 0)) return 0;
  return value < 1 ? value : 1;
}

}  // namespace

void colorFromGdkRGBA(ZSmartPtr<ZColor>& out, const GdkRGBA* rgba) {
  if (!rgba) {
    ZColor::clearColor(out);
    return;
  }
  ZColor::colorWithComponents(out, channel(rgba->red), channel(rgba->green), channel(rgba->blue),
                              1.0f);
}

ZPoint pointFromGraphene(const graphene_point_t& point) { return ZPoint{point.x, point.y}; }

ZSize sizeFromGraphene(const graphene_size_t& size) { return ZSize{size.width, size.height}; }

ZRect rectFromGraphene(const graphene_rect_t& rect) {
  return ZRect{pointFromGraphene(rect.origin), sizeFromGraphene(rect.size)};
}

ZIntRect intRectFromGraphene(const graphene_rect_t& rect) {
  // Origin and size are truncated separately, so the far edge can move: x 1.9 with width 3.5 ends
  // at 5.4, but becomes 1 and 3, ending at 4.
  return ZIntRect{{whole<int64_t>(rect.origin.x), whole<int64_t>(rect.origin.y)},
                  {whole<int64_t>(rect.size.width), whole<int64_t>(rect.size.height)}};
}

void grapheneFromPoint(graphene_point_t& out, const ZPoint& point) {
  graphene_point_init(&out, static_cast<float>(point.x), static_cast<float>(point.y));
}

void grapheneFromSize(graphene_size_t& out, const ZSize& size) {
  graphene_size_init(&out, static_cast<float>(size.width), static_cast<float>(size.height));
}

void grapheneFromRect(graphene_rect_t& out, const ZRect& rect) {
  // Set field by field: graphene_rect_init would turn a negative size round.
  grapheneFromPoint(out.origin, rect.origin);
  grapheneFromSize(out.size, rect.size);
}

void grapheneFromIntRect(graphene_rect_t& out, const ZIntRect& rect) {
  // Float holds whole numbers exactly only up to 2^24; beyond that they may round, as 16777217
  // becomes 16777216.
  out.origin.x = static_cast<float>(rect.origin.x);
  out.origin.y = static_cast<float>(rect.origin.y);
  out.size.width = static_cast<float>(rect.size.width);
  out.size.height = static_cast<float>(rect.size.height);
}

ZIntRect intRectFromGdkRectangle(const GdkRectangle& rect) {
  return ZIntRect{{rect.x, rect.y}, {rect.width, rect.height}};
}

void gdkRectangleFromIntRect(GdkRectangle& out, const ZIntRect& rect) {
  // Each field is clamped on its own, so a rectangle beyond int's range does not keep its far
  // edges.
  out.x = clampInt(rect.origin.x);
  out.y = clampInt(rect.origin.y);
  out.width = clampInt(rect.size.width);
  out.height = clampInt(rect.size.height);
}

void gdkRectangleFromRect(GdkRectangle& out, const ZRect& rect) {
  // Goes from floating point to int in one step, so fractions and range are handled together: 4e12
  // becomes 2147483647.
  out.x = whole<int>(rect.origin.x);
  out.y = whole<int>(rect.origin.y);
  out.width = whole<int>(rect.size.width);
  out.height = whole<int>(rect.size.height);
}
