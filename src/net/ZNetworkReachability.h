// Tells its observers whenever the system's verdict on whether the
// Internet can be reached changes. Observers add a callback taking one bool
// (reachable). ZNetworkReachabilityApple is the implementation the class
// registry knows under "ZNetworkReachability".
//
// Threading: callbacks run on the main thread; they may be added and
// removed from any thread. The list is guarded by the object's recursive
// mutex, which is held while the callbacks run.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZNetworkReachability : public ZObject {
  Z_DECLARE_CLASS(ZNetworkReachability, ZObject)

 public:
  using Callback = ZSelectorBase<bool>;

  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZNetworkReachability>& out);
  ~ZNetworkReachability() override;

  // Takes over a callback that nothing else holds.
  void addCallback(Callback* callback);
  // Deletes every callback whose target is the object.
  void removeCallbacks(const ZObject* target);

 protected:
  ZNetworkReachability();
  // Calls every callback in order with the verdict, under the mutex.
  void notifyCallbacks(bool reachable);

  pthread_mutex_t m_mutex;

 private:
  ZSelectorList<bool> m_callbacks;
};
