// Pictures the session scene's tests draw for themselves in place of the
// application's image resources: a bubble background, a spinner, a display
// asleep and a recording dot. Premultiplied B, G, R, A platform bitmaps
// drawn through the bitmap's vector interface.
//
// Threading: any thread; each call makes a new bitmap.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "foundation/ZGeometry.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"

namespace wztest {

// A cleared width x height drawing bitmap and its canvas; null bitmap when
// it could not be made.
inline ZSmartPtr<ZBitmap> clearDrawing(int64_t width, int64_t height,
                                       ZSmartPtr<ZBitmapCanvas>& canvas) {
  ZSmartPtr<ZBitmap> bitmap;
  ZBitmap::createPlatform(bitmap, kZBitmapFormatBGRA32, nullptr);
  if (!bitmap || bitmap->setSize(width, height) != kZResultOK) return nullptr;
  ZBitmapCanvas::create(canvas, bitmap.get());
  canvas->fillRect(0, ZIntRect{{0, 0}, {width, height}});
  return bitmap;
}

inline ZSmartPtr<ZColor> color(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  ZSmartPtr<ZColor> c;
  ZColor::colorWithRGBA(c, r, g, b, a);
  return c;
}

// A dark, slightly see-through rounded bubble.
inline ZSmartPtr<ZBitmap> bubbleImage(int64_t size = 24) {
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZSmartPtr<ZBitmap> bitmap = clearDrawing(size, size, canvas);
  if (!bitmap) return nullptr;
  canvas->setFillColor(color(20, 24, 32, 220).get());
  const double s = static_cast<double>(size);
  canvas->fillRoundedRect(ZRect{{0, 0}, {s, s}}, s / 3);
  return bitmap;
}

// A ring of twelve spokes fading round the circle, the brightest at the top.
inline ZSmartPtr<ZBitmap> spinnerImage(int64_t size = 32) {
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZSmartPtr<ZBitmap> bitmap = clearDrawing(size, size, canvas);
  if (!bitmap) return nullptr;
  const double c = static_cast<double>(size) / 2;
  canvas->setLineWidth(static_cast<float>(size) / 10);
  for (int i = 0; i < 12; ++i) {
    const double a = std::numbers::pi / 6 * i;
    const auto level = static_cast<uint8_t>(255 - i * 18);
    canvas->setStrokeColor(color(level, level, level, level).get());
    canvas->drawLine(c + std::sin(a) * c * 0.45, c - std::cos(a) * c * 0.45,
                     c + std::sin(a) * c * 0.9, c - std::cos(a) * c * 0.9);
  }
  return bitmap;
}

// A screen with a crescent moon on it.
inline ZSmartPtr<ZBitmap> displaySleepImage(int64_t size = 48) {
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZSmartPtr<ZBitmap> bitmap = clearDrawing(size, size, canvas);
  if (!bitmap) return nullptr;
  const double s = static_cast<double>(size);
  canvas->setFillColor(color(230, 230, 235).get());
  canvas->fillRoundedRect(ZRect{{s * 0.05, s * 0.15}, {s * 0.9, s * 0.6}}, s * 0.06);
  canvas->setFillColor(color(40, 44, 60).get());
  canvas->fillRectangle(ZRect{{s * 0.1, s * 0.2}, {s * 0.8, s * 0.5}});
  canvas->fillRectangle(ZRect{{s * 0.4, s * 0.75}, {s * 0.2, s * 0.1}});
  canvas->setFillColor(color(230, 230, 235).get());
  canvas->fillRectangle(ZRect{{s * 0.3, s * 0.85}, {s * 0.4, s * 0.06}});
  canvas->setFillColor(color(250, 220, 120).get());
  canvas->fillCircle(s * 0.5, s * 0.45, s * 0.16);
  canvas->setFillColor(color(40, 44, 60).get());
  canvas->fillCircle(s * 0.57, s * 0.4, s * 0.14);
  return bitmap;
}

// A red recording dot with a white ring.
inline ZSmartPtr<ZBitmap> recordingImage(int64_t size = 20) {
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZSmartPtr<ZBitmap> bitmap = clearDrawing(size, size, canvas);
  if (!bitmap) return nullptr;
  const double r = static_cast<double>(size) / 2;
  canvas->setFillColor(color(255, 255, 255).get());
  canvas->fillCircle(r, r, r);
  canvas->setFillColor(color(220, 30, 30).get());
  canvas->fillCircle(r, r, r * 0.75);
  return bitmap;
}

}  // namespace wztest
