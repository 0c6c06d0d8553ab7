// What reachability asks of the system configuration: a verdict on whether
// the Internet can be reached, with a callback on the main thread whenever
// the network changes. No host is probed: the verdict is whether the
// routing table has a default route, and the changes are rtnetlink
// notifications (links, addresses, routes); both come from the network
// namespace of the thread that creates the target. Scheduling attaches the notification
// socket to GLib's default main context, which the main thread iterates.
//
// Threading: create and schedule on any thread; the callback runs on the
// main thread. Destroy it on the main thread (or before it was scheduled),
// so that no callback is in progress meanwhile.
#pragma once

#include <cstdint>
#include <memory>

namespace scnl {

class RouteNetlink;

enum : uint32_t {
  kSCNetworkReachabilityFlagsReachable = 2,
};

class SCNetworkReachability {
 public:
  using Callback = void (*)(SCNetworkReachability* target, uint32_t flags, void* info);

  // Null when no notification socket can be had.
  static std::unique_ptr<SCNetworkReachability> create();
  ~SCNetworkReachability();
  SCNetworkReachability(const SCNetworkReachability&) = delete;
  SCNetworkReachability& operator=(const SCNetworkReachability&) = delete;

  void setCallback(Callback callback, void* info);
  // Delivers notifications on the main thread; false when GLib refuses.
  bool scheduleWithMainQueue();
  void unschedule();
  // The current verdict: reachable (2) or 0.
  uint32_t flags();
  // Reads the queued notifications and calls the callback once; the main
  // context calls it when the socket is readable.
  void deliverNotification();

 private:
  SCNetworkReachability(std::unique_ptr<RouteNetlink> notifications,
                        std::unique_ptr<RouteNetlink> questions);

  std::unique_ptr<RouteNetlink> m_netlink;    // the notifications
  std::unique_ptr<RouteNetlink> m_questions;  // dumps, in the same namespace
  Callback m_callback = nullptr;
  void* m_info = nullptr;
  void* m_source = nullptr;  // GSource while scheduled
};

}  // namespace scnl
