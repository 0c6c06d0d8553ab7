// Uploads of a remote screen through the updatable tiled sprite (its default
// tiles) on the OpenGL backend, against a bare loop of glTexSubImage2D over
// the same rectangles into one texture of the screen's size: the whole
// screen, and dirty rectangles covering 1 % and 20 % of it, at 1920 × 1080
// and 3840 × 2160 in BGRA, into a texture stored as RGBA8 and into one
// stored as the bytes arrive. Bytes are the rectangles' pixels; glFinish ends
// every upload. "news" counts operator new calls per upload (the sprite's
// path makes none), "reused" is 1 when the tile textures stayed the same.
// EGL surfaceless on Mesa's llvmpipe.
//
//   build/bench/bench/gltiled_bench
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"
#include "support/gl/EGLTestContext.h"

namespace {
std::atomic<uint64_t> g_news{0};
}  // namespace

void* operator new(size_t size) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

bool haveContext(benchmark::State& state) {
  static auto* context = new wztest::EGLTestContext(64, 64);
  if (!context->ok()) state.SkipWithError(context->error().c_str());
  return context->ok();
}

ZSmartPtr<ZBitmap> screen(int64_t width, int64_t height) {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, kZBitmapFormatBGRA32);
  ignoreResult(b->setSize(width, height),
               "the benchmark times the call; the tests check its result");
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = b->rowPointer(y);
    for (int64_t x = 0; x < width * 4; ++x) row[x] = static_cast<uint8_t>(x * 7 + y);
  }
  return ZSmartPtr<ZBitmap>(b.get());
}

// The rectangles of one run: a percentage of the screen, stepping across it
// so that they cross tile edges.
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

void BM_TiledSprite(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int64_t width = state.range(0), height = state.range(1);
  const auto rects = rectangles(width, height, static_cast<int>(state.range(2)));
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLContextParams params;
  ZGLOpenGLContext::create(context, params);
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, context.get());
  ZSmartPtr<ZGLUpdatableTiledSprite2> sprite;
  ZGLUpdatableTiledSprite2::create(sprite, manager.get());
  sprite->setBitmap(screen(width, height).get());
  manager->commitPendingChanges();
  manager->renderFrame();
  sprite->rebuildTiles();
  glFinish();
  ZGLTexture* first = sprite->tileTexture(0);
  const uint64_t newsBefore = g_news.load();
  size_t i = 0;
  for (auto _ : state) {
    sprite->uploadRegion(rects[i++ % rects.size()]);
    glFinish();
  }
  const uint64_t news = g_news.load() - newsBefore;
  state.counters["news"] = static_cast<double>(news) / static_cast<double>(state.iterations());
  state.counters["reused"] = sprite->tileTexture(0) == first ? 1 : 0;
  setBytes(state, rects);
  manager->shutdown();
}

void bareTexSubImage(benchmark::State& state, GLint internalFormat) {
  if (!haveContext(state)) return;
  const int64_t width = state.range(0), height = state.range(1);
  const auto rects = rectangles(width, height, static_cast<int>(state.range(2)));
  ZSmartPtr<ZBitmap> bitmap = screen(width, height);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(width),
               static_cast<GLsizei>(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, bitmap->pixels());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(width));
  glFinish();
  size_t i = 0;
  for (auto _ : state) {
    const ZIntRect& r = rects[i++ % rects.size()];
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(r.origin.x),
                    static_cast<GLint>(r.origin.y), static_cast<GLsizei>(r.size.width),
                    static_cast<GLsizei>(r.size.height), GL_BGRA, GL_UNSIGNED_BYTE,
                    bitmap->pixels() + r.origin.y * bitmap->rowBytes() + r.origin.x * 4);
    glFinish();
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glDeleteTextures(1, &texture);
  setBytes(state, rects);
}

void BM_BareTexSubImage(benchmark::State& state) { bareTexSubImage(state, GL_RGBA8); }

// The same into a texture whose storage the driver picks to match the
// BGRA bytes (unsized GL_RGBA), as the sprite's textures are: Mesa then
// copies rows instead of reordering every pixel.
void BM_BareTexSubImageStoredAsSent(benchmark::State& state) {
  bareTexSubImage(state, GL_RGBA);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "percent"});
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    for (int percent : {100, 20, 1}) b->Args({w, h, percent});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TiledSprite)->Apply(sizes);
BENCHMARK(BM_BareTexSubImage)->Apply(sizes);
BENCHMARK(BM_BareTexSubImageStoredAsSent)->Apply(sizes);

}  // namespace
