// The OpenGL state manager's cache on a frame's per-sprite state (blend
// mode, depth test, viewport, scissor test) for 100 and 1,000 sprites, when
// nothing changes from sprite to sprite and when every sprite changes all
// four, against the raw GL calls that set the same state without a cache.
// Each case reports its GL calls per frame (counted at libepoxy's entry
// points in a frame before the timing) besides the time per frame. EGL
// surfaceless on Mesa's llvmpipe; glFinish before timing.
//
//   build/bench/bench/glstate_bench
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cstdint>

#include "gl/backends/opengl/ZGLOpenGLStateManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/GLCallCounter.h"

namespace {

constexpr int kTargetSize = 256;

// One context for the whole program, made on first use and kept to the end:
// destroying it during static destruction could run after the driver's own.
bool haveContext(benchmark::State& state) {
  static auto* context = new wztest::EGLTestContext(kTargetSize, kTargetSize);
  if (!context->ok()) state.SkipWithError(context->error().c_str());
  return context->ok();
}

// The state of sprite i: one state for every sprite, or two that alternate.
struct SpriteState {
  int32_t blendMode;
  bool depthTest;
  int32_t viewportWidth;
  bool scissorTest;
};

SpriteState spriteState(int64_t i, bool changes) {
  if (changes && (i & 1))
    return {kZGLBlendPremultiplied, true, kTargetSize / 2, true};
  return {kZGLBlendAlpha, false, kTargetSize, false};
}

void cachedFrame(ZGLStateManager* manager, int64_t sprites, bool changes) {
  for (int64_t i = 0; i < sprites; ++i) {
    const SpriteState s = spriteState(i, changes);
    manager->setBlendMode(s.blendMode);
    manager->setDepthTest(s.depthTest);
    manager->setViewport(0, 0, s.viewportWidth, kTargetSize);
    manager->setScissorTest(s.scissorTest);
  }
}

void setCapability(GLenum capability, bool enabled) {
  if (enabled)
    glEnable(capability);
  else
    glDisable(capability);
}

// What the state manager would call for each sprite without its cache.
void rawFrame(int64_t sprites, bool changes) {
  for (int64_t i = 0; i < sprites; ++i) {
    const SpriteState s = spriteState(i, changes);
    glEnable(GL_BLEND);
    if (s.blendMode == kZGLBlendPremultiplied)
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    setCapability(GL_DEPTH_TEST, s.depthTest);
    glViewport(0, 0, s.viewportWidth, kTargetSize);
    setCapability(GL_SCISSOR_TEST, s.scissorTest);
  }
}

// Runs one frame to settle the state, counts the GL calls of the next one,
// then times frames after glFinish.
template <class Frame>
void runFrames(benchmark::State& state, Frame frame) {
  frame();
  {
    wztest::GLCallCounter counter;
    if (!counter.ok()) {
      state.SkipWithError("the GL entry points cannot be counted");
      return;
    }
    frame();
    state.counters["gl_calls_per_frame"] = static_cast<double>(counter.total());
  }
  glFinish();
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arguments: sprites per frame, and 1 when every sprite changes the state.
void BM_CachedSpriteState(benchmark::State& state) {
  if (!haveContext(state)) return;
  ZGLContextParams params;
  params.initDefaults();
  params.backend = kZGLBackendOpenGL;
  ZSmartPtr<ZGLContext> context;
  ZGLContext::create(context, params);
  ZSmartPtr<ZGLStateManager> manager;
  ZGLStateManager::createForBackend(manager, context);
  if (!manager) {
    state.SkipWithError("no OpenGL state manager is registered");
    return;
  }
  const int64_t sprites = state.range(0);
  const bool changes = state.range(1) != 0;
  runFrames(state, [&] { cachedFrame(manager.get(), sprites, changes); });
}
BENCHMARK(BM_CachedSpriteState)
    ->ArgNames({"sprites", "changes"})
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The anchor: the same state set with raw GL calls, without a cache.
void BM_RawSpriteState(benchmark::State& state) {
  if (!haveContext(state)) return;
  const int64_t sprites = state.range(0);
  const bool changes = state.range(1) != 0;
  runFrames(state, [&] { rawFrame(sprites, changes); });
}
BENCHMARK(BM_RawSpriteState)
    ->ArgNames({"sprites", "changes"})
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
