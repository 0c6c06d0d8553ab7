/*
 * Lists network interfaces from a single link dump: each RTM_NEWLINK message becomes at most one
 * entry, filled from its fixed part and then from its attributes. The two helpers turn attribute
 * payloads into text.
 */
#include "platform/systemconfiguration/SCNetworkInterface.h"

#include <cstdio>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/systemconfiguration/RouteNetlink.h"

namespace scnl {

namespace {

// The payload may carry a terminating NUL: the five bytes of "eth0" with its NUL give four
// characters. Without a NUL the whole payload is taken, never a byte beyond it.
std::string attributeText(const rtattr* attribute) {
  size_t length = 0;
  const uint8_t* data = RouteNetlink::attributeData(attribute, &length);
  std::string text(reinterpret_cast<const char*>(data), length);
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Four chars hold a colon, two digits and the NUL. Bytes 0a ff give "0a:ff"; no bytes give an
// empty string.
std::string hardwareText(const uint8_t* bytes, size_t length) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

}  // namespace

// After -1, out may hold the interfaces seen before the failure.
int SCNetworkInterfaceCopyAll(std::vector<SCNetworkInterfaceInfo>& out) {
  out.clear();
  std::unique_ptr<RouteNetlink> netlink = RouteNetlink::open(0);
  if (!netlink) return -1;
  return netlink->dump(RTM_GETLINK, AF_UNSPEC, [&out](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
      return;
    const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    if (link->ifi_type == ARPHRD_LOOPBACK || (link->ifi_flags & IFF_LOOPBACK)) return;
    SCNetworkInterfaceInfo info;
    // IFF_LOWER_UP reports the carrier, unlike IFF_UP, which only says the interface was enabled.
    info.active = (link->ifi_flags & IFF_LOWER_UP) != 0;
    // Kept aside until the walk ends, since the fallback to the name needs both attributes, in
    // whatever order they come.
    std::string alias;
    RouteNetlink::forEachAttribute(message, sizeof(ifinfomsg), [&](const rtattr* attribute) {
      if (attribute->rta_type == IFLA_IFNAME) {
        info.bsdName = attributeText(attribute);
      } else if (attribute->rta_type == IFLA_IFALIAS) {
        alias = attributeText(attribute);
      } else if (attribute->rta_type == IFLA_ADDRESS) {
        size_t length = 0;
        const uint8_t* bytes = RouteNetlink::attributeData(attribute, &length);
        info.macAddress = hardwareText(bytes, length);
      }
    });
    if (info.bsdName.empty()) return;
    info.localizedName = alias.empty() ? info.bsdName : alias;
    out.push_back(std::move(info));
  });
}

}  // namespace scnl
