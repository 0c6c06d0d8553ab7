/*
 * Answers routing questions by running an rtnetlink dump and filtering its messages in a visitor.
 * A dump cannot be stopped early, so a found flag makes the visitors ignore what follows the first
 * match. The two look-ups open a socket of their own for each call, while hasDefaultRoute()
 * borrows the caller's. Nothing is cached between calls.
 */
#include "platform/systemconfiguration/RouteTable.h"

#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/systemconfiguration/RouteNetlink.h"

namespace scnl {

namespace {

// The length is checked before the rtmsg is read. A prefix length of 0 matches every destination;
// the unicast test leaves out default routes that only reject or discard. It serves IPv4 and IPv6
// alike.
bool isDefaultRoute(const nlmsghdr* message) {
  if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
    return false;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  return route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN &&
         route->rtm_type == RTN_UNICAST;
}

// The gateway of the first next hop of a multipath route's attribute that
// has one and leads somewhere; false when none does.
bool multipathGateway(const uint8_t* data, size_t length, in_addr& out) {
  // The offset never exceeds length when the loop condition runs, so the unsigned subtraction
  // cannot wrap; the check after the aligned step keeps it so.
  size_t at = 0;
  while (length - at >= sizeof(rtnexthop)) {
    rtnexthop hop;
    std::memcpy(&hop, data + at, sizeof hop);
    // A length below the head's size, such as 0, would keep the walk from advancing.
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > length - at) return false;
    if (!(hop.rtnh_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD))) {
      // The hop's own attributes follow its head, inside its length.
      size_t inner = at + RTNH_ALIGN(sizeof(rtnexthop));
      const size_t end = at + hop.rtnh_len;
      // Alignment can carry inner past end, hence the comparison before the subtraction. For a
      // 16-byte hop at 0, inner is 8 and end 16: an attribute of length 8 has 8 - 4 = 4 payload
      // bytes, an IPv4 gateway.
      while (inner < end && end - inner >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data + inner, sizeof attribute);
        // A malformed attribute ends only this hop; the next one is still tried.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - inner) break;
        if (attribute.rta_type == RTA_GATEWAY &&
            attribute.rta_len - RTA_LENGTH(0) == sizeof(in_addr)) {
          std::memcpy(&out, data + inner + RTA_LENGTH(0), sizeof out);
          return true;
        }
        inner += RTA_ALIGN(attribute.rta_len);
      }
    }
    at += RTNH_ALIGN(hop.rtnh_len);
    if (at > length) return false;
  }
  return false;
}

}  // namespace

// The address is compared byte for byte, so ipv4 must be in network order. Read out only on
// kFound: a dump that fails after a match leaves it filled.
RouteTable::Result RouteTable::neighbourLinkAddress(uint32_t ipv4, std::vector<uint8_t>& out) {
  out.clear();
  std::unique_ptr<RouteNetlink> netlink = RouteNetlink::open(0);
  if (!netlink) return kDumpFailed;
  bool found = false;
  int result = netlink->dump(RTM_GETNEIGH, AF_INET, [&](const nlmsghdr* message) {
    if (found || message->nlmsg_type != RTM_NEWNEIGH ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
      return;
    // Address and link address are gathered first and judged after the walk, so their order in the
    // message does not matter.
    bool matches = false;
    std::vector<uint8_t> link;
    RouteNetlink::forEachAttribute(message, sizeof(ndmsg), [&](const rtattr* attribute) {
      size_t length = 0;
      const uint8_t* data = RouteNetlink::attributeData(attribute, &length);
      if (attribute->rta_type == NDA_DST && length == sizeof(ipv4)) {
        matches = std::memcmp(data, &ipv4, sizeof(ipv4)) == 0;
      } else if (attribute->rta_type == NDA_LLADDR) {
        link.assign(data, data + length);
      }
    });
    // Shorter link addresses are passed over and longer ones cut to six bytes; without a match
    // here the search goes on with later entries.
    if (matches && link.size() >= 6) {
      out.assign(link.begin(), link.begin() + 6);
      found = true;
    }
  });
  if (result != 0) return kDumpFailed;
  return found ? kFound : kNotFound;
}

RouteTable::Result RouteTable::defaultGateway(std::vector<uint8_t>& out) {
  out.clear();
  std::unique_ptr<RouteNetlink> netlink = RouteNetlink::open(0);
  if (!netlink) return kDumpFailed;
  bool found = false;
  int result = netlink->dump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* message) {
    // A default route that yields no gateway leaves found false, so a later default route can
    // still answer.
    if (found || !isDefaultRoute(message)) return;
    RouteNetlink::forEachAttribute(message, sizeof(rtmsg), [&](const rtattr* attribute) {
      size_t length = 0;
      const uint8_t* data = RouteNetlink::attributeData(attribute, &length);
      if (found) return;
      sockaddr_in gateway = {};
      gateway.sin_family = AF_INET;
      if (attribute->rta_type == RTA_GATEWAY && length == sizeof(in_addr)) {
        std::memcpy(&gateway.sin_addr, data, sizeof(in_addr));
      } else if (attribute->rta_type != RTA_MULTIPATH ||
                 !multipathGateway(data, length, gateway.sin_addr)) {
        // A default route over several next hops names its gateways in them.
        return;
      }
      // The whole sockaddr_in is copied, with port and padding zero from its initialiser, not just
      // the four address bytes.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&gateway);
      out.assign(bytes, bytes + sizeof(gateway));
      found = true;
    });
  });
  if (result != 0) return kDumpFailed;
  return found ? kFound : kNotFound;
}

// IPv6 is asked only when IPv4 has no usable default route. A failed dump returns -1 at once, so a
// failure for IPv4 means IPv6 is not tried.
int RouteTable::hasDefaultRoute(RouteNetlink* netlink) {
  if (!netlink) return -1;
  bool found = false;
  for (uint8_t family : {static_cast<uint8_t>(AF_INET), static_cast<uint8_t>(AF_INET6)}) {
    int result = netlink->dump(RTM_GETROUTE, family, [&found](const nlmsghdr* message) {
      // The kernel keeps a route over a link without carrier, or through a
      // dead next hop, but it leads nowhere.
      if (isDefaultRoute(message) &&
          !(static_cast<const rtmsg*>(NLMSG_DATA(message))->rtm_flags &
            (RTNH_F_LINKDOWN | RTNH_F_DEAD)))
        found = true;
    });
    if (result != 0) return -1;
    if (found) return 1;
  }
  return 0;
}

}  // namespace scnl
