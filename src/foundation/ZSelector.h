// Bound callbacks: counted objects that name an operation of a target and are
// invoked later, possibly on another thread, and the per-event callback lists
// through which interfaces announce events to their observers.
//
// A callback holds no count on its target. Whoever queues a callback for
// later execution calls retainTarget() when it accepts it and releaseTarget()
// after the call has run. Object arguments stored in a bound callback are
// held (one count each) until the callback dies.
//
// Threading: callbacks and lists take no lock; a list is guarded by its owner.
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZVector.h"

extern const char kZSelectorBaseClassName[];

class ZRunLoop;
class ZSelector;

namespace zdetail {

template <class A>
struct IsObjectPointer : std::false_type {};
template <class U>
struct IsObjectPointer<U*> : std::is_base_of<MObject, std::remove_cv_t<U>> {};

// What a bound callback stores for an argument: objects are held, plain
// values are copied.
template <class A>
using StoredArg =
    std::conditional_t<IsObjectPointer<std::decay_t<A>>::value,
                       ZSmartPtr<std::remove_pointer_t<std::decay_t<A>>>, std::decay_t<A>>;

template <class S>
struct IsSmartPtr : std::false_type {};
template <class U>
struct IsSmartPtr<ZSmartPtr<U>> : std::true_type {};

// Holds an object argument for the duration of one call.
template <class A, bool = IsObjectPointer<A>::value>
struct CallHold {
  explicit CallHold(const A&) {}
};
template <class U>
struct CallHold<U*, true> {
  ZSmartPtr<U> held;
  explicit CallHold(U* p) : held(p) {}
};

template <class T>
ZObject* primaryOf(T* target) {
  if constexpr (std::is_base_of_v<ZObject, T>)
    return target;
  else
    return target ? target->object() : nullptr;
}

}  // namespace zdetail

// A callback that receives its arguments when it is invoked. All instances
// answer the class name "ZSelectorBase".
template <class... Args>
class ZSelectorBase : public ZObject {
 public:
  static constexpr const char* kClassName = kZSelectorBaseClassName;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override {
    if (name == kClassName) return const_cast<ZSelectorBase*>(this);
    return ZObject::castTo(name);
  }

  virtual bool isTarget(const ZObject* object) const = 0;
  virtual ZObject* retainTarget() = 0;
  // retainTarget, unless the target is already being destroyed (its count
  // reached zero while its destructor has not yet removed this callback):
  // then false, and nothing is held.
  virtual bool tryRetainTarget() {
    retainTarget();
    return true;
  }
  virtual void releaseTarget() = 0;
  virtual void invoke(Args... args) = 0;
  // A new callback with the same target and operation and the arguments
  // stored in it.
  virtual void bind(ZSmartPtr<ZSelector>& out, Args... args) = 0;

  // The call a list makes. A callback bound to an operation of an object
  // names both, and the list calls the operation straight, without a
  // virtual call; object arguments are held for the call as invoke holds
  // them (callbacks may count on it). Other kinds are invoked.
  void deliver(Args... args) {
    if (m_operation) [[likely]] {
      [[maybe_unused]] std::tuple<zdetail::CallHold<std::decay_t<Args>>...> holds{
          zdetail::CallHold<std::decay_t<Args>>(args)...};
      (m_receiver->*m_operation)(std::forward<Args>(args)...);
    } else {
      invoke(std::forward<Args>(args)...);
    }
  }

 protected:
  using Operation = void (ZObject::*)(Args...);
  void setOperation(ZObject* receiver, Operation operation) {
    m_receiver = receiver;
    m_operation = operation;
  }

 private:
  ZObject* m_receiver = nullptr;
  Operation m_operation = nullptr;
};

// A callback whose operation returns a value; it cannot be bound.
template <class R, class... Args>
class ZSelectorReturning : public ZObject {
 public:
  static constexpr const char* kClassName = kZSelectorBaseClassName;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override {
    if (name == kClassName) return const_cast<ZSelectorReturning*>(this);
    return ZObject::castTo(name);
  }

  virtual bool isTarget(const ZObject* object) const = 0;
  virtual R invoke(Args... args) = 0;
};

// A callback whose arguments are all fixed: the kind that is posted, run as a
// thread body or executed later.
class ZSelector : public ZObject {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;

  virtual bool isTarget(const ZObject* object) const = 0;
  virtual ZObject* retainTarget() = 0;
  virtual void releaseTarget() = 0;
  virtual void invoke() = 0;
};

// A ZSelector bound to a target object, a member operation and stored
// arguments.
class ZSelectorWithTarget : public ZSelector {
  Z_DECLARE_CLASS(ZSelectorWithTarget, ZSelector)

 public:
  explicit ZSelectorWithTarget(ZObject* target) : m_target(target) {}
  bool isTarget(const ZObject* object) const override { return object == m_target; }
  ZObject* retainTarget() override;
  void releaseTarget() override;

 protected:
  ZObject* m_target;  // not held
};

// Runs a fixed piece of code; it has no target.
class ZSelectorCode : public ZSelector {
 public:
  explicit ZSelectorCode(std::function<void()> code) : m_code(std::move(code)) {}
  bool isTarget(const ZObject*) const override { return false; }
  ZObject* retainTarget() override { return nullptr; }
  void releaseTarget() override {}
  void invoke() override {
    if (m_code) m_code();
  }

 private:
  std::function<void()> m_code;
};

template <class T, class... Args>
class ZSelectorWithTargetImpl : public ZSelectorWithTarget {
 public:
  using Method = void (T::*)(Args...);
  template <class... V>
  ZSelectorWithTargetImpl(T* target, Method method, V&&... values)
      : ZSelectorWithTarget(zdetail::primaryOf(target)),
        m_object(target),
        m_method(method),
        m_args(std::forward<V>(values)...) {}

  void invoke() override {
    std::apply([this](auto&... stored) { (m_object->*m_method)(unwrap(stored)...); }, m_args);
  }

 private:
  template <class S>
  static decltype(auto) unwrap(S& stored) {
    if constexpr (zdetail::IsSmartPtr<S>::value)
      return stored.get();
    else
      return (stored);
  }

  T* m_object;
  Method m_method;
  std::tuple<zdetail::StoredArg<Args>...> m_args;
};

// Calls the operation at once on the calling thread.
template <class T, class... Args>
class ZSelectorDirect final : public ZSelectorBase<Args...> {
 public:
  using Method = void (T::*)(Args...);
  ZSelectorDirect(T* target, Method method) : m_object(target), m_method(method) {
    // The operation as one of ZObject's, where T has ZObject as a plain
    // base: called on the same object, it is the same operation.
    using Operation = typename ZSelectorBase<Args...>::Operation;
    if constexpr (requires(Method m) { static_cast<Operation>(m); }) {
      if (target && method) this->setOperation(target, static_cast<Operation>(method));
    }
  }

  bool isTarget(const ZObject* object) const override {
    return object == zdetail::primaryOf(m_object);
  }
  ZObject* retainTarget() override {
    ZObject* target = zdetail::primaryOf(m_object);
    if (target) target->retain();
    return target;
  }
  bool tryRetainTarget() override {
    ZObject* target = zdetail::primaryOf(m_object);
    return !target || target->tryRetain();
  }
  void releaseTarget() override {
    if (ZObject* target = zdetail::primaryOf(m_object)) target->release();
  }
  void invoke(Args... args) override {
    [[maybe_unused]] std::tuple<zdetail::CallHold<std::decay_t<Args>>...> holds{
        zdetail::CallHold<std::decay_t<Args>>(args)...};
    (m_object->*m_method)(std::forward<Args>(args)...);
  }
  void bind(ZSmartPtr<ZSelector>& out, Args... args) override {
    out = new ZSelectorWithTargetImpl<T, Args...>(m_object, m_method, std::forward<Args>(args)...);
  }

 private:
  T* m_object;
  Method m_method;
};

template <class T, class R, class... Args>
class ZSelectorReturningDirect : public ZSelectorReturning<R, Args...> {
 public:
  using Method = R (T::*)(Args...);
  ZSelectorReturningDirect(T* target, Method method) : m_object(target), m_method(method) {}
  bool isTarget(const ZObject* object) const override {
    return object == zdetail::primaryOf(m_object);
  }
  R invoke(Args... args) override {
    [[maybe_unused]] std::tuple<zdetail::CallHold<std::decay_t<Args>>...> holds{
        zdetail::CallHold<std::decay_t<Args>>(args)...};
    return (m_object->*m_method)(std::forward<Args>(args)...);
  }

 private:
  T* m_object;
  Method m_method;
};

namespace zdetail {
// Posts a bound callback to the run loop, or to the main thread when there
// is none, without waiting (performSelectorOnRunLoop).
void postSelector(ZSelector* bound, ZRunLoop* runLoop);
void retainRunLoop(ZRunLoop* runLoop);
void releaseRunLoop(ZRunLoop* runLoop);
}  // namespace zdetail

// Binds each call's arguments into a new ZSelectorWithTarget and posts that
// to its run loop (the main thread when it has none) without waiting, so
// every call carries its own arguments and the list's callback can be
// invoked again before earlier posts have run. Holds its run loop.
template <class T, class... Args>
class ZSelectorPosted : public ZSelectorBase<Args...> {
 public:
  using Method = void (T::*)(Args...);
  ZSelectorPosted(T* target, Method method, ZRunLoop* runLoop)
      : m_object(target), m_method(method), m_runLoop(runLoop) {
    zdetail::retainRunLoop(m_runLoop);
  }
  ~ZSelectorPosted() override { zdetail::releaseRunLoop(m_runLoop); }

  bool isTarget(const ZObject* object) const override {
    return object == zdetail::primaryOf(m_object);
  }
  ZObject* retainTarget() override {
    ZObject* target = zdetail::primaryOf(m_object);
    if (target) target->retain();
    return target;
  }
  // The base answer retains even a target being destroyed, which would
  // then be destroyed a second time.
  bool tryRetainTarget() override {
    ZObject* target = zdetail::primaryOf(m_object);
    return !target || target->tryRetain();
  }
  void releaseTarget() override {
    if (ZObject* target = zdetail::primaryOf(m_object)) target->release();
  }
  void invoke(Args... args) override {
    ZSmartPtr<ZSelector> bound;
    bind(bound, args...);
    zdetail::postSelector(bound, m_runLoop);
  }
  void bind(ZSmartPtr<ZSelector>& out, Args... args) override {
    out = new ZSelectorWithTargetImpl<T, Args...>(m_object, m_method, std::forward<Args>(args)...);
  }

 private:
  T* m_object;
  Method m_method;
  ZRunLoop* m_runLoop;  // held; null: the main thread
};

// A direct callback for a list or an owning reference (count 0).
template <class T, class... Args>
ZSelectorBase<Args...>* newSelector(T* target, void (T::*method)(Args...)) {
  return new ZSelectorDirect<T, Args...>(target, method);
}

// A posted callback for a list or an owning reference (count 0); without a
// run loop its calls reach the main thread.
template <class T, class... Args>
ZSelectorBase<Args...>* newPostedSelector(T* target, void (T::*method)(Args...),
                                          ZRunLoop* runLoop = nullptr) {
  return new ZSelectorPosted<T, Args...>(target, method, runLoop);
}

// A ZSelectorWithTarget with stored arguments, into the caller's reference.
template <class T, class... Args, class... V>
void bindSelector(ZSmartPtr<ZSelector>& out, T* target, void (T::*method)(Args...),
                  V&&... values) {
  static_assert(sizeof...(Args) == sizeof...(V), "every argument must be bound");
  out = new ZSelectorWithTargetImpl<T, Args...>(target, method, std::forward<V>(values)...);
}

inline void codeSelector(ZSmartPtr<ZSelector>& out, std::function<void()> code) {
  out = new ZSelectorCode(std::move(code));
}

// The callbacks for one kind of event, invoked in the order they were added.
// The list owns its callbacks outright and deletes them; it never shares
// them and holds no count on their targets. A callback may add or remove
// callbacks while the list delivers: one added is called in the same
// delivery, one removed is not called again, and the others keep their
// turn. Removed callbacks are deleted once the delivery is over, since one
// of them may be running.
template <class... Args>
class ZSelectorList {
 public:
  using Callback = ZSelectorBase<Args...>;

  ZSelectorList() : m_callbacks(ZVectorGrowPowersOfTwo), m_removed(ZVectorGrowPowersOfTwo) {}
  ZSelectorList(const ZSelectorList&) = delete;
  ZSelectorList& operator=(const ZSelectorList&) = delete;
  ~ZSelectorList() { destroy(); }

  // Takes over a callback that nothing else holds.
  void add(Callback* callback) { m_callbacks.append(callback); }

  // Calls every callback in order; the count is read again before each step
  // so that a call may add or remove callbacks. Object arguments are held
  // once for the whole delivery, not per callback: a callback may drop the
  // last other count on one, and the callbacks after it still receive it.
  void invoke(Args... args) {
    if (m_callbacks.count == 0) return;
    [[maybe_unused]] std::tuple<zdetail::CallHold<std::decay_t<Args>>...> holds{
        zdetail::CallHold<std::decay_t<Args>>(args)...};
    // A flag set and cleared by the outermost delivery only, not a depth
    // count: a count's increment and decrement chain every delivery to the
    // one before through memory.
    const bool outermost = !m_delivering;
    m_delivering = true;
    // Most lists hold one callback: marked so, the compiler lays the call
    // out as a straight run, not a loop entered by a jump to its test.
    for (uint64_t i = 0;;) {
      auto* callback = static_cast<Callback*>(m_callbacks[i]);
      if (callback) [[likely]]
        callback->deliver(args...);
      if (++i < m_callbacks.count) [[unlikely]]
        continue;
      break;
    }
    if (!outermost) return;
    m_delivering = false;
    // Every removal leaves its callback in m_removed: nothing there, no hole.
    if (m_removed.count != 0) [[unlikely]] {
      if (m_deliveringOutside == 0) sweep();
    }
  }

  // Delivery outside the owner's lock. Under the lock, beginDelivery()
  // takes the callbacks whose targets it could hold; they stay alive until
  // endDelivery(), called under the lock again. In between, without the
  // lock, the owner calls each while isListed() (asked under the lock)
  // says so, and releases each one's target.
  void beginDelivery(std::vector<Callback*>& out) {
    ++m_deliveringOutside;
    for (uint64_t i = 0; i < m_callbacks.count; ++i) {
      auto* callback = static_cast<Callback*>(m_callbacks[i]);
      if (callback && callback->tryRetainTarget()) out.push_back(callback);
    }
  }
  bool isListed(const Callback* callback) const {
    for (uint64_t i = 0; i < m_callbacks.count; ++i)
      if (m_callbacks[i] == callback) return true;
    return false;
  }
  void endDelivery() {
    if (--m_deliveringOutside == 0 && !m_delivering) sweep();
  }

  // Removes and deletes every callback whose target is the given object.
  void removeFromSelectorList(const ZObject* target) {
    for (uint64_t i = 0; i < m_callbacks.count; ++i) {
      auto* callback = static_cast<Callback*>(m_callbacks[i]);
      if (callback && callback->isTarget(target)) retire(i);
    }
    if (!m_delivering && m_deliveringOutside == 0) sweep();
  }

  void removeAll() {
    for (uint64_t i = 0; i < m_callbacks.count; ++i)
      if (m_callbacks[i]) retire(i);
    if (!m_delivering && m_deliveringOutside == 0) sweep();
  }

  void destroy() {
    m_callbacks.destroyOwned();
    m_removed.destroyOwned();
  }

  uint64_t count() const {
    uint64_t live = 0;
    for (uint64_t i = 0; i < m_callbacks.count; ++i) live += m_callbacks[i] != nullptr;
    return live;
  }
  bool empty() const { return count() == 0; }

 private:
  // Empties the slot; the slot and the callback go when no delivery runs.
  void retire(uint64_t i) {
    m_removed.append(m_callbacks[i]);
    m_callbacks[i] = nullptr;
  }

  void sweep() {
    uint64_t i = 0;
    while (i < m_callbacks.count) {
      if (m_callbacks[i])
        ++i;
      else
        m_callbacks.removeAt(i);
    }
    while (m_removed.count > 0) {
      ZObject* callback = m_removed[m_removed.count - 1];
      m_removed.removeAt(m_removed.count - 1);
      delete callback;
    }
  }

  ZPtrVector m_callbacks;
  ZPtrVector m_removed;
  bool m_delivering = false;  // a delivery by invoke is under way
  uint32_t m_deliveringOutside = 0;  // deliveries begun and not yet ended
};

// ZSelectorList::invoke under its other name; a null list calls nothing.
template <class... Args, class... V>
void invokeSelectorList(ZSelectorList<Args...>* list, V&&... args) {
  if (list) list->invoke(std::forward<V>(args)...);
}
template <class... Args, class... V>
void invokeSelectorList(ZSelectorList<Args...>& list, V&&... args) {
  list.invoke(std::forward<V>(args)...);
}
