// What the interface list asks of the system configuration: the network
// interfaces it knows, each with its display name, hardware address text
// and whether its link is active (the dynamic store's "Active" flag).
// Backed by an rtnetlink link dump of the calling thread's namespace; like
// the platform's list it leaves out loopback interfaces. Linux has no
// localised display name: the interface alias stands in when one is set,
// else the name.
//
// Threading: any thread.
#pragma once

#include <string>
#include <vector>

namespace scnl {

struct SCNetworkInterfaceInfo {
  std::string bsdName;
  std::string localizedName;
  std::string macAddress;  // "aa:bb:cc:dd:ee:ff", empty when there is none
  bool active = false;     // the link has carrier
};

// Every non-loopback interface; 0, or -1 when the dump fails.
int SCNetworkInterfaceCopyAll(std::vector<SCNetworkInterfaceInfo>& out);

}  // namespace scnl
