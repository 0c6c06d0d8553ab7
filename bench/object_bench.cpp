// Costs of the object model's hot paths: retain/release of an owning
// reference and one invocation of a callback list.
#include <benchmark/benchmark.h>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

namespace {

class ZBenchTarget : public ZObject {
 public:
  void onValue(int value) { m_sum += value; }
  int64_t m_sum = 0;
};

void BM_RetainRelease(benchmark::State& state) {
  ZSmartPtr<ZObject> object(new ZObject);
  for (auto _ : state) {
    ZSmartPtr<ZObject> copy = object;
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_RetainRelease);

void BM_CastByName(benchmark::State& state) {
  ZSmartPtr<ZObject> object(new ZObject);
  for (auto _ : state) benchmark::DoNotOptimize(zCast<ZObject>(object.get()));
}
BENCHMARK(BM_CastByName);

void BM_SelectorListInvoke(benchmark::State& state) {
  ZSmartPtr<ZBenchTarget> target(new ZBenchTarget);
  ZSelectorList<int> list;
  for (int64_t i = 0; i < state.range(0); ++i)
    list.add(newSelector(target.get(), &ZBenchTarget::onValue));
  for (auto _ : state) list.invoke(1);
  benchmark::DoNotOptimize(target->m_sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectorListInvoke)->Arg(1)->Arg(8);

}  // namespace
