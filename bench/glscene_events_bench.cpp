// Event dispatch: a pointer move through the render manager over 1,000
// sprites in one tree, against a bare loop that hit tests the same 1,000
// rectangles in the same order (topmost first, first hit wins).
//
//   build/bench/bench/glscene_events_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/ZGeometry.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/RecordingStateManager.h"

namespace {

constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr double kCell = 20;

// Takes every mouse event that reaches it, as a control does.
class Target : public ZGLSprite {
 public:
  void handleMouse(ZGLMouseEvent*) override { ++m_moves; }
  void handleHiLevel(ZGLHiLevelEvent*) override {}

 private:
  int64_t m_moves = 0;
};

ZRect cellRect(int i) {
  return ZRect{{(i % kColumns) * kCell, (i / kColumns) * kCell}, {kCell - 2, kCell - 2}};
}

// The centres of a spread of cells, so that a walk stops on average half
// way down the list.
std::vector<ZPoint> probePoints() {
  std::vector<ZPoint> points;
  for (int i = 0; i < kColumns * kRows; i += 37) {
    const ZRect r = cellRect(i);
    points.push_back({r.origin.x + kCell / 2 - 1, r.origin.y + kCell / 2 - 1});
  }
  return points;
}

void BM_DispatchMouseMove(benchmark::State& state) {
  RecordingStateManager::registerAsOpenGLStateManager();
  ZSmartPtr<ZGLContext> context;
  ZGLContextParams params;
  ZGLContext::create(context, params);
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, context.get());
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager.get());
  manager->addRenderTree(tree.get());
  for (int i = 0; i < kColumns * kRows; ++i) {
    ZSmartPtr<Target> sprite(new Target());
    sprite->attach(manager.get());
    sprite->setFrame(cellRect(i));
    tree->addChild(sprite.get());
  }
  // Applied and prepared: the transforms hit tests read are published.
  manager->commitPendingChanges();
  manager->renderFrame();
  const std::vector<ZPoint> points = probePoints();
  std::vector<ZSmartPtr<ZGLMouseEvent>> moves;
  for (const ZPoint& p : points) {
    moves.emplace_back();
    ZGLMouseEvent::createMoved(moves.back(), p.x, p.y);
  }
  size_t next = 0;
  for (auto _ : state) {
    manager->dispatchEvent(moves[next].get());
    next = next + 1 == moves.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
  manager->shutdown();
}
BENCHMARK(BM_DispatchMouseMove)->Unit(benchmark::kMicrosecond);

// The anchor: the same rectangles and points, a plain containment test.
void BM_BareHitTestLoop(benchmark::State& state) {
  std::vector<ZRect> rects;
  for (int i = 0; i < kColumns * kRows; ++i) rects.push_back(cellRect(i));
  const std::vector<ZPoint> points = probePoints();
  size_t next = 0;
  for (auto _ : state) {
    const ZPoint p = points[next];
    next = next + 1 == points.size() ? 0 : next + 1;
    int64_t hit = -1;
    for (size_t i = rects.size(); i-- > 0;) {
      const ZRect& r = rects[i];
      if (p.x >= r.origin.x && p.y >= r.origin.y && p.x <= r.origin.x + r.size.width &&
          p.y <= r.origin.y + r.size.height) {
        hit = static_cast<int64_t>(i);
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHitTestLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
