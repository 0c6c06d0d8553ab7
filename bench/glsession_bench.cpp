// The session renderer from a framebuffer update to the end of the frame
// that shows it: a remote screen of 1920 × 1080 or 3840 × 2160 (RGBA) in a
// view of its own size at zoom 1, with rectangles covering 1 %, 20 % and
// 100 % of it marked changed; each iteration is the update, the frame and
// glFinish. Anchors in the same run: memcpy of the same rectangles' bytes,
// and a bare glTexSubImage2D of them into one texture of the screen's size
// followed by glFinish. Bytes are the rectangles' pixels.
//
// The frame alone (display asked for, nothing changed) shows what drawing
// the view costs by itself.
//
// An idle session: a display link asks the renderer for a frame 60 times a
// second for 10 s while nothing changes; "frames" counts the frames it drew
// and "cpu_ms" the process's CPU time meanwhile, against the ticks alone.
//
// EGL surfaceless on Mesa's llvmpipe.
//
//   build/bench/bench/glsession_bench
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/gl/EGLTestContext.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace {

constexpr int kLargestW = 3840;
constexpr int kLargestH = 2160;

bool haveContext(benchmark::State& state) {
  static auto* context = new wztest::EGLTestContext(kLargestW, kLargestH);
  if (!context->ok()) state.SkipWithError(context->error().c_str());
  return context->ok();
}

// The rectangles of one run: a percentage of the screen, stepping across it.
std::vector<ZIntRect> rectangles(int64_t width, int64_t height, int percent) {
  if (percent >= 100) return {ZIntRect{{0, 0}, {width, height}}};
  const double side = std::sqrt(percent / 100.0);
  const int64_t w = static_cast<int64_t>(width * side), h = static_cast<int64_t>(height * side);
  std::vector<ZIntRect> out;
  for (int i = 0; i < 16; ++i)
    out.push_back(ZIntRect{{(width - w) * (i * 5 % 16) / 15, (height - h) * (i * 3 % 16) / 15},
                           {w, h}});
  return out;
}

void setBytes(benchmark::State& state, const std::vector<ZIntRect>& rects) {
  int64_t bytes = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(state.iterations()); ++i) {
    const ZIntRect& r = rects[i % rects.size()];
    bytes += r.size.width * r.size.height * 4;
  }
  state.SetBytesProcessed(bytes);
}

// A renderer showing a framebuffer of width × height in a view of that size.
struct Session {
  Session(int64_t width, int64_t height) {
    ZSmartPtr<ZGLContext> context;
    ZGLContext::create(context, ZGLContextParams());
    HVGLRenderer::create(renderer);
    renderer->setupScene(context.get());
    ZSmartPtr<ZColor> black;
    ZColor::colorWithRGBA(black, 0, 0, 0, 255);
    renderer->setBackgroundColor(black.get());
    const ZRect view{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    renderer->setViewportFrame(1, 1, 1, view);
    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(kZBitmapFormatRGBA32);
    ignoreResult(framebuffer->setPhysicalSize(width, height),
                 "the benchmark times the call; the tests check its result");
    // The record first: it takes the framebuffer as not yet valid.
    HVGLFrameBufferLayer::create(layer, framebuffer.get());
    const ZIntRect all{{0, 0}, {width, height}};
    for (int64_t y = 0; y < height; y += 8) {
      const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(y * 2654435761u);
      const ZIntRect band{{0, y}, {width, std::min<int64_t>(8, height - y)}};
      framebuffer->fillRectColor(&colour, band);
    }
    framebuffer->addDirtyRect(all);
    framebuffer->setValidated(true);
    layer->setSourceRect(all);
    layer->setFrameRect(all);
    renderer->setScreenRect(HVDesktopRect{0, 0, width, height});
    renderer->addLayer(layer.get());
    for (int i = 0; i < 8; ++i) frame();
    glFinish();
  }
  ~Session() { renderer->cleanup(); }

  // The display link's frame: the commit a host view runs, then the frame.
  bool frame() {
    renderer->renderManager()->commitPendingChanges();
    return renderer->renderFrame();
  }
  // What a decoder does once it has written a rectangle.
  void update(const ZIntRect& r) {
    layer->lock();
    framebuffer->addDirtyRect(r);
    layer->unlock();
  }

  ZSmartPtr<HVGLRenderer> renderer;
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
};

void BM_UpdateToFrame(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int64_t width = state.range(0), height = state.range(1);
  const auto rects = rectangles(width, height, static_cast<int>(state.range(2)));
  Session session(width, height);
  size_t i = 0;
  int64_t missed = 0;
  for (auto _ : state) {
    session.update(rects[i++ % rects.size()]);
    missed += session.frame() ? 0 : 1;
    glFinish();
  }
  state.counters["undrawn"] = static_cast<double>(missed);
  setBytes(state, rects);
}

// The same frame with nothing changed but display asked for: what drawing
// the view costs by itself.
void BM_FrameOnly(benchmark::State& state) {
  if (!haveContext(state)) return;
  Session session(state.range(0), state.range(1));
  for (auto _ : state) {
    session.renderer->renderManager()->setNeedsDisplay();
    session.frame();
    glFinish();
  }
}

void BM_Memcpy(benchmark::State& state) {
  const int64_t width = state.range(0), height = state.range(1);
  const auto rects = rectangles(width, height, static_cast<int>(state.range(2)));
  std::vector<uint8_t> from(static_cast<size_t>(width * height * 4), 7);
  std::vector<uint8_t> to(from.size());
  const size_t row = static_cast<size_t>(width * 4);
  size_t i = 0;
  for (auto _ : state) {
    const ZIntRect& r = rects[i++ % rects.size()];
    for (int64_t y = r.origin.y; y < r.origin.y + r.size.height; ++y) {
      const size_t at = static_cast<size_t>(y) * row + static_cast<size_t>(r.origin.x * 4);
      std::memcpy(to.data() + at, from.data() + at, static_cast<size_t>(r.size.width * 4));
    }
    benchmark::DoNotOptimize(to.data());
  }
  setBytes(state, rects);
}

void BM_BareTexSubImage(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int64_t width = state.range(0), height = state.range(1);
  const auto rects = rectangles(width, height, static_cast<int>(state.range(2)));
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4), 7);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
  glFinish();
  size_t i = 0;
  for (auto _ : state) {
    const ZIntRect& r = rects[i++ % rects.size()];
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(r.origin.x),
                    static_cast<GLint>(r.origin.y), static_cast<GLsizei>(r.size.width),
                    static_cast<GLsizei>(r.size.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data() + (r.origin.y * width + r.origin.x) * 4);
    glFinish();
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glDeleteTextures(1, &texture);
  setBytes(state, rects);
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_IdleSession10s(benchmark::State& state) {
  if (!haveContext(state)) return;
  Session session(1920, 1080);
  for (auto _ : state) {
    int64_t drawn = 0;
    const double cpuBefore = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      drawn += session.frame() ? 1 : 0;
    }
    state.counters["frames"] = static_cast<double>(drawn);
    state.counters["cpu_ms"] = processCpuMs() - cpuBefore;
  }
}

// The display link's ticks alone, without the renderer: the anchor of the
// idle session's CPU time.
void BM_IdleTicks10s(benchmark::State& state) {
  for (auto _ : state) {
    const double cpuBefore = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    state.counters["cpu_ms"] = processCpuMs() - cpuBefore;
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "percent"});
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    for (int percent : {1, 20, 100}) b->Args({w, h, percent});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_UpdateToFrame)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_FrameOnly)
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->ArgNames({"w", "h", ""})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_BareTexSubImage)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_IdleSession10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleTicks10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
