// A callback that runs a function and has no target, for tests and tools
// that hand a lambda where the code takes a selector.
//
// Threading: invoked on whatever thread the caller of the selector uses.
#pragma once

#include <functional>
#include <utility>

#include "foundation/ZSelector.h"

namespace wztest {

template <class... Args>
class FunctionSelector : public ZSelectorBase<Args...> {
 public:
  explicit FunctionSelector(std::function<void(Args...)> f) : m_f(std::move(f)) {}
  bool isTarget(const ZObject*) const override { return false; }
  ZObject* retainTarget() override { return nullptr; }
  void releaseTarget() override {}
  void invoke(Args... args) override { m_f(args...); }
  void bind(ZSmartPtr<ZSelector>&, Args...) override {}

 private:
  std::function<void(Args...)> m_f;
};

}  // namespace wztest
