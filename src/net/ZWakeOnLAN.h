// Wakes a sleeping computer: sends the Wake-on-LAN magic packet for its
// hardware address by UDP to port 9, ten times, either to the computer's
// last known address or to the IPv4 limited broadcast.
//
// Threading: any thread; send() blocks for about 100 ms.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZSocketAddress;

class ZWakeOnLAN : public ZObject {
  Z_DECLARE_CLASS(ZWakeOnLAN, ZObject)

 public:
  static void create(ZSmartPtr<ZWakeOnLAN>& out);

  // Six 0xFF bytes followed by the address repeated 16 times; null without
  // an address or for one that is not 6 bytes long.
  static void magicPacket(ZSmartPtr<ZData>& out, const ZData* hardwareAddress);

  // Sends the packet to the target's port 9, or to 255.255.255.255 port 9
  // without a usable target. kZResultInvalidArguments for a missing or
  // malformed address (nothing is sent); else 0, or the failure of the socket, of enabling
  // broadcast, or of the last send.
  ZResult send(const ZData* hardwareAddress, const ZSocketAddress* target);

 private:
  ZWakeOnLAN() = default;
};
