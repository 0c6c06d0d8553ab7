// What the session renderer's tests share: a renderer whose scene is set up
// on a surfaceless EGL context as a renderer view would set it up, frames
// run as a view runs them, framebuffer layers of known pictures, and the
// target or a bitmap kept as a PNG to look at. Test code only.
//
// Threading: the test's main thread, where the context is current.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/gl/EGLTestContext.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace hvgltest {

// 0xAABBGGRR, as EGLTestContext::pixel answers.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return r | g << 8 | b << 16 | static_cast<uint32_t>(a) << 24;
}

// A renderer drawing into an EGL target of width x height pixels, its view
// that size in points at backing scale 1 on a black background.
struct RendererOnEGL {
  RendererOnEGL(int width, int height) : gl(width, height) {}
  ~RendererOnEGL() {
    if (renderer) renderer->cleanup();
  }

  // False (with the reason logged by gtest) when there is no context.
  bool start() {
    if (!gl.ok()) {
      ADD_FAILURE() << gl.error();
      return false;
    }
    gl.bindTarget();
    HVGLRenderer::create(renderer);
    ZGLContext::create(context, ZGLContextParams());
    renderer->setupScene(context.get());
    ZSmartPtr<ZColor> black;
    ZColor::colorWithRGBA(black, 0, 0, 0, 255);
    renderer->setBackgroundColor(black.get());
    setView(1.0f);
    return true;
  }
  void setView(float backingScale) {
    renderer->setViewportFrame(
        backingScale, 1, 1,
        ZRect{{0, 0}, {gl.width() / backingScale, gl.height() / backingScale}});
  }
  // The commit a host view runs, then the renderer's frame; whether it drew.
  bool frame() {
    renderer->renderManager()->commitPendingChanges();
    return renderer->renderFrame();
  }
  // Frames until nothing more is drawn (at most a few).
  void settle() {
    for (int i = 0; i < 8 && frame(); ++i) {
    }
  }

  wztest::EGLTestContext gl;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<HVGLRenderer> renderer;
};

// A framebuffer record showing a picture painted by paint(x, y) -> 0xAABBGGRR.
template <class Paint>
ZSmartPtr<HVGLFrameBufferLayer> pictureLayer(int64_t width, int64_t height, Paint paint) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->setPhysicalSize(width, height), kZResultOK);
  ZSmartPtr<HVGLFrameBufferLayer> record;
  HVGLFrameBufferLayer::create(record, fb.get());
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t c = paint(x, y);
      fb->fillRectColor(&c, ZIntRect{{x, y}, {1, 1}});
    }
  fb->addDirtyRect(ZIntRect{{0, 0}, {width, height}});
  fb->setValidated(true);
  record->setSourceRect(ZIntRect{{0, 0}, {width, height}});
  record->setFrameRect(ZIntRect{{0, 0}, {width, height}});
  return record;
}

// Writes RGBA rows (top first) as a PNG; false when it could not.
inline bool writePNG(const std::string& path, const uint8_t* rows, int64_t width, int64_t height) {
  std::vector<uint8_t> copy(rows, rows + width * height * 4);
  ZSmartPtr<ZBitmapGeneric> picture;
  ZBitmapGeneric::createWithPixels(picture, kZBitmapFormatRGBA32, width, height, width * 4, false,
                                   copy.data(), true);
  if (!picture) return false;
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  if (ZImageEncoder::encodeWithAny(picture, png, kZImageFileFormatPNG) != kZResultOK) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(png->bytes(), 1, png->length(), file) == png->length();
  return std::fclose(file) == 0 && written;
}

// The EGL target's picture, rows top first.
inline std::vector<uint8_t> targetRows(const wztest::EGLTestContext& gl) {
  std::vector<uint8_t> bottomUp = gl.readPixels();
  std::vector<uint8_t> top(bottomUp.size());
  const size_t row = static_cast<size_t>(gl.width()) * 4;
  for (int y = 0; y < gl.height(); ++y)
    std::copy_n(bottomUp.begin() + static_cast<long>((gl.height() - 1 - y) * row), row,
                top.begin() + static_cast<long>(y * row));
  return top;
}

}  // namespace hvgltest
