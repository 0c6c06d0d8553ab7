/*
 * Turns rtnetlink notifications into callbacks carrying a fresh verdict. A GLib source watches the
 * notification socket; when it is readable, the queue is emptied, the routing table is asked over
 * the second socket, and the callback gets the result.
 */
#include "platform/systemconfiguration/SCNetworkReachability.h"

#include <glib-unix.h>
#include <glib.h>
#include <linux/rtnetlink.h>

#include "foundation/ZThread.h"
#include "platform/systemconfiguration/RouteNetlink.h"
#include "platform/systemconfiguration/RouteTable.h"

namespace scnl {

namespace {

constexpr uint32_t kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                             RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// The source holds a bare pointer to the target, so it must be removed before the target goes.
// Returning G_SOURCE_CONTINUE keeps it attached for the next change.
gboolean onNotified(gint, GIOCondition, gpointer self) {
  static_cast<SCNetworkReachability*>(self)->deliverNotification();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Two sockets, because a dump discards messages with a foreign sequence number and would swallow
// notifications on a shared one.
std::unique_ptr<SCNetworkReachability> SCNetworkReachability::create() {
  std::unique_ptr<RouteNetlink> notifications = RouteNetlink::open(kGroups);
  std::unique_ptr<RouteNetlink> questions = RouteNetlink::open(0);
  if (!notifications || !questions) return nullptr;
  return std::unique_ptr<SCNetworkReachability>(
      new SCNetworkReachability(std::move(notifications), std::move(questions)));
}

SCNetworkReachability::SCNetworkReachability(std::unique_ptr<RouteNetlink> notifications,
                                             std::unique_ptr<RouteNetlink> questions)
    : m_netlink(std::move(notifications)), m_questions(std::move(questions)) {}

// Runs before the members are destroyed, so the source is gone before its descriptor closes.
SCNetworkReachability::~SCNetworkReachability() { unschedule(); }

void SCNetworkReachability::setCallback(Callback callback, void* info) {
  m_callback = callback;
  m_info = info;
}

bool SCNetworkReachability::scheduleWithMainQueue() {
  if (m_source) return true;
  GSource* source = g_unix_fd_source_new(m_netlink->descriptor(), G_IO_IN);
  if (!source) return false;
  g_source_set_callback(source, G_SOURCE_FUNC(&onNotified), this, nullptr);
  // A null context is GLib's default one. Attaching takes a reference of its own; the one from
  // creation stays in m_source until unschedule() drops it.
  g_source_attach(source, nullptr);
  m_source = source;
  return true;
}

void SCNetworkReachability::unschedule() {
  // Returning before the thread check lets a target that was never scheduled be destroyed on any
  // thread.
  if (!m_source) return;
  // Only the main thread knows that no callback is running meanwhile.
  ZAssertMainThread();
  auto* source = static_cast<GSource*>(m_source);
  g_source_destroy(source);
  g_source_unref(source);
  m_source = nullptr;
}

uint32_t SCNetworkReachability::flags() {
  // A failed dump (-1) counts as not reachable.
  const bool reachable = RouteTable::hasDefaultRoute(m_questions.get()) == 1;
  return reachable ? uint32_t(kSCNetworkReachabilityFlagsReachable) : 0u;
}

void SCNetworkReachability::deliverNotification() {
  // One change usually arrives as several messages: they make one
  // notification. A read error (an overrun) still means something changed.
  m_netlink->drain();
  // The callback also runs when the verdict is unchanged; comparing with the last one is left to
  // the receiver.
  if (m_callback) m_callback(this, flags(), m_info);
}

}  // namespace scnl
