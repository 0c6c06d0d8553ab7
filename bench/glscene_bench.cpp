// The render manager's property path: setProperty on many objects, one
// commit and one frame, against the same number of unordered_map inserts;
// and an idle frame (nothing pending) against an empty function call.
//
//   build/bench/bench/glscene_bench
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/objects/ZGLObject.h"
#include "support/gl/RecordingStateManager.h"

namespace {

constexpr uint32_t kKey = 150;

class Sink : public ZGLObject {
 public:
  bool applyProperty(ZObject* value, uint32_t) override {
    m_last = value;
    return true;
  }

 private:
  ZObject* m_last = nullptr;
};

struct Scene {
  Scene() {
    RecordingStateManager::registerAsOpenGLStateManager();
    ZGLContextParams params;
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
  }
  ~Scene() { manager->shutdown(); }
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
};

// state.range(0) sets spread over 1,000 objects, then the commit and the
// frame that apply them.
void BM_SetCommitFrame(benchmark::State& state) {
  Scene scene;
  std::vector<ZSmartPtr<Sink>> objects;
  for (int i = 0; i < 1000; ++i) {
    objects.emplace_back(new Sink());
    objects.back()->attach(scene.manager.get());
  }
  ZSmartPtr<ZNumber> value;
  ZNumber::numberWithInt(value, 1);
  const int64_t sets = state.range(0);
  for (auto _ : state) {
    for (int64_t i = 0; i < sets; ++i)
      scene.manager->setProperty(objects[i % 1000].get(), value.get(), kKey);
    scene.manager->commitPendingChanges();
    scene.manager->setNeedsDisplay();
    benchmark::DoNotOptimize(scene.manager->renderFrame());
  }
  state.SetItemsProcessed(state.iterations() * sets);
}
BENCHMARK(BM_SetCommitFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The anchor: as many inserts into an unordered_map.
void BM_UnorderedMapInserts(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::unordered_map<int64_t, int64_t> map;
    for (int64_t i = 0; i < n; ++i) map[i] = i;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnorderedMapInserts)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_IdleFrame(benchmark::State& state) {
  Scene scene;
  scene.manager->renderFrame();
  for (auto _ : state) benchmark::DoNotOptimize(scene.manager->renderFrame());
}
BENCHMARK(BM_IdleFrame);

__attribute__((noinline)) int emptyCall(int x) {
  asm volatile("");
  return x;
}

void BM_EmptyFunctionCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x = emptyCall(x));
}
BENCHMARK(BM_EmptyFunctionCall);

}  // namespace
