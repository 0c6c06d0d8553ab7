// An rtnetlink socket of the calling thread's network namespace: the
// Linux source of what the system configuration and the routing sysctl
// answer elsewhere (links, addresses, routes, neighbours), and of the
// change notifications that reachability watches.
//
// Threading: one owner at a time; the socket may move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct nlmsghdr;
struct rtattr;

namespace scnl {

class RouteNetlink {
 public:
  // A socket that joins the multicast groups (RTMGRP_* bits, 0 for none);
  // null when the system refuses one.
  static std::unique_ptr<RouteNetlink> open(uint32_t groups);
  ~RouteNetlink();
  RouteNetlink(const RouteNetlink&) = delete;
  RouteNetlink& operator=(const RouteNetlink&) = delete;

  int descriptor() const { return m_descriptor; }

  // Asks for a dump of one table (RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE,
  // RTM_GETNEIGH) of a family and hands every message of the answer to
  // visit, in order. 0, or -1 when the exchange fails or the kernel reports
  // an error.
  int dump(uint16_t type, uint8_t family, const std::function<void(const nlmsghdr*)>& visit);

  // Reads every notification queued now without waiting; answers how many
  // messages were read, -1 on a read error (an overrun included: the
  // caller then knows it missed some).
  int drain();

  // Walks the attributes that follow a message's fixed part of the given
  // size; each attribute is checked against the message's length.
  static void forEachAttribute(const nlmsghdr* message, size_t fixedLength,
                               const std::function<void(const rtattr*)>& visit);
  // The payload of an attribute and its length.
  static const uint8_t* attributeData(const rtattr* attribute, size_t* length);

 private:
  explicit RouteNetlink(int descriptor) : m_descriptor(descriptor) {}
  int receive(uint8_t* buffer, size_t capacity, bool wait);

  int m_descriptor;
  uint32_t m_sequence = 0;
};

}  // namespace scnl
