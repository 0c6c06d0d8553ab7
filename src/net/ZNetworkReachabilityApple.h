// ZNetworkReachability over the system configuration's reachability target
// (routing-table changes of the creating thread's network namespace,
// delivered on the main thread). Construct and destroy it on the main
// thread, or construct it before the main loop runs.
//
// Threading: as ZNetworkReachability.
#pragma once

#include <memory>

#include "net/ZNetworkReachability.h"

namespace scnl {
class SCNetworkReachability;
}

class ZNetworkReachabilityApple : public ZNetworkReachability {
  Z_DECLARE_CLASS(ZNetworkReachabilityApple, ZNetworkReachability)

 public:
  static ZObject* createInstance();
  ~ZNetworkReachabilityApple() override;

 private:
  ZNetworkReachabilityApple();
  static void changed(scnl::SCNetworkReachability* target, uint32_t flags, void* info);

  std::unique_ptr<scnl::SCNetworkReachability> m_target;
};
