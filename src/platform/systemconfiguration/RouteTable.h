// The questions asked of the routing table elsewhere through the routing
// sysctl, answered from rtnetlink dumps of the calling thread's network
// namespace: the link-layer address of a neighbour (the ARP table) and the
// gateway of the first default route.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scnl {

class RouteNetlink;

class RouteTable {
 public:
  // Outcome of a look-up: found, not found, or the dump itself failed.
  enum Result { kFound = 0, kNotFound = 1, kDumpFailed = -1 };

  // The link-layer address of the IPv4 neighbour (network order); entries
  // without one (incomplete or failed resolution) do not count.
  static Result neighbourLinkAddress(uint32_t ipv4, std::vector<uint8_t>& out);
  // The gateway of the first IPv4 default route of the main table, as a
  // system socket-address form (sockaddr_in); of a route over several next
  // hops, the first hop's that leads somewhere.
  static Result defaultGateway(std::vector<uint8_t>& out);
  // Whether a default route (IPv4 or IPv6) exists over a link with
  // carrier: the Internet can be reached without dialling anything. -1
  // when the dump fails. Asks over the given socket (and so in its
  // namespace).
  static int hasDefaultRoute(RouteNetlink* netlink);
};

}  // namespace scnl
