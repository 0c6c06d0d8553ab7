// A callback that holds its target for as long as the callback itself
// lives. The TLS session hands such callbacks to objects that may call
// them after every other owner has let go (an inner stream finishing a
// write, a run loop reporting a source); the hold lasts until that object
// drops the callback, which it does once the call has run or was
// cancelled.
//
// Threading: as ZSelectorBase; the held count is atomic.
#pragma once

#include "foundation/ZSelector.h"

template <class T, class... Args>
class ZHoldingSelector : public ZSelectorBase<Args...> {
 public:
  using Method = void (T::*)(Args...);
  ZHoldingSelector(T* target, Method method) : m_target(target), m_method(method) {}

  bool isTarget(const ZObject* object) const override {
    return object == zdetail::primaryOf(m_target.get());
  }
  ZObject* retainTarget() override {
    ZObject* target = zdetail::primaryOf(m_target.get());
    if (target) target->retain();
    return target;
  }
  void releaseTarget() override {
    if (ZObject* target = zdetail::primaryOf(m_target.get())) target->release();
  }
  void invoke(Args... args) override {
    ZSmartPtr<T> target = m_target;
    (target.get()->*m_method)(args...);
  }
  void bind(ZSmartPtr<ZSelector>& out, Args... args) override {
    out = new ZSelectorWithTargetImpl<T, Args...>(m_target.get(), m_method, args...);
  }

 private:
  ZSmartPtr<T> m_target;
  Method m_method;
};

// A holding callback (count 0) for an owning reference.
template <class T, class... Args>
ZSelectorBase<Args...>* newHoldingSelector(T* target, void (T::*method)(Args...)) {
  return new ZHoldingSelector<T, Args...>(target, method);
}
