// Costs of the object model's hot paths: retain/release of an owning
// reference and one invocation of a callback list.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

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

// Anchors for the list: the same calls through a plain loop of
// std::function, first with the operation known to the compiler (inlined),
// then with the operation bound at run time as a callback binds it.
void BM_StdFunctionLoop(benchmark::State& state) {
  ZSmartPtr<ZBenchTarget> target(new ZBenchTarget);
  std::vector<std::function<void(int)>> calls;
  for (int64_t i = 0; i < state.range(0); ++i)
    calls.emplace_back([t = target.get()](int value) { t->onValue(value); });
  for (auto _ : state) {
    for (auto& call : calls) call(1);
  }
  benchmark::DoNotOptimize(target->m_sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdFunctionLoop)->Arg(1)->Arg(8);

void BM_StdFunctionMemberLoop(benchmark::State& state) {
  ZSmartPtr<ZBenchTarget> target(new ZBenchTarget);
  std::vector<std::function<void(int)>> calls;
  for (int64_t i = 0; i < state.range(0); ++i)
    calls.emplace_back(std::bind_front(&ZBenchTarget::onValue, target.get()));
  for (auto _ : state) {
    for (auto& call : calls) call(1);
  }
  benchmark::DoNotOptimize(target->m_sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdFunctionMemberLoop)->Arg(1)->Arg(8);

}  // namespace
