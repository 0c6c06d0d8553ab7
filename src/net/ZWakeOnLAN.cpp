/*
 * Builds a Wake-on-LAN packet and sends it repeatedly over UDP. send() gets the payload from
 * magicPacket(), whose null result doubles as its address check, then settles the destination,
 * because that decides the family of the socket it opens. Nothing is kept between calls.
 */
#include "net/ZWakeOnLAN.h"

#include "foundation/ZData.h"
#include "foundation/ZThread.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketEndpoint.h"

Z_CLASS_NAME_DEF(ZWakeOnLAN);

namespace {

constexpr int64_t kDiscardPort = 9;
constexpr uint64_t kHardwareAddressLength = 6;
constexpr int kSendCount = 10;
constexpr double kSendInterval = 0.01;

}  // namespace

void ZWakeOnLAN::create(ZSmartPtr<ZWakeOnLAN>& out) { out = new ZWakeOnLAN; }

void ZWakeOnLAN::magicPacket(ZSmartPtr<ZData>& out, const ZData* hardwareAddress) {
  // Cleared first, so a caller's reused pointer cannot keep an earlier packet when the address is
  // refused.
  out = nullptr;
  // Any other length would wake some other machine, or none.
  if (!hardwareAddress || hardwareAddress->length() != kHardwareAddressLength) return;
  ZSmartPtr<ZMutableData> packet;
  // 6 + 16 * 6 = 102 bytes, the whole packet.
  ZMutableData::dataWithCapacity(packet, 6 + 16 * hardwareAddress->length());
  const uint8_t sync[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  packet->appendBytes(sync, sizeof(sync));
  for (int i = 0; i < 16; ++i)
    packet->appendBytes(hardwareAddress->bytes(), hardwareAddress->length());
  out = packet.get();
}

ZResult ZWakeOnLAN::send(const ZData* hardwareAddress, const ZSocketAddress* target) {
  ZSmartPtr<ZData> packet;
  magicPacket(packet, hardwareAddress);
  if (!packet) return kZResultInvalidArguments;

  ZSmartPtr<ZSocketEndpoint> destination;
  if (target && (target->kind() == kZSocketFamilyIPv4 || target->kind() == kZSocketFamilyIPv6))
    ZSocketEndpoint::create(destination, const_cast<ZSocketAddress*>(target), kDiscardPort);
  // Reached with a null target, one of another family, or an endpoint that could not be created.
  if (!destination)
    ZSocketEndpoint::createFromCString(destination, "255.255.255.255", kDiscardPort);
  if (!destination) return kZResultFail;

  // An IPv6 destination cannot be reached from an IPv4 socket.
  const bool ipv6 = destination->address()->kind() == kZSocketFamilyIPv6;
  ZSmartPtr<ZSocketAddress> any;
  if (ipv6)
    ZSocketAddress::anyIPv6(any);
  else
    ZSocketAddress::anyIPv4(any);
  ZSmartPtr<ZSocketEndpoint> local;
  // Port 0 lets the system pick the source port.
  ZSocketEndpoint::create(local, any, 0);
  ZSmartPtr<ZSocket> socket;
  ZSocket::createDatagram(socket, ipv6 ? kZSocketFamilyIPv6 : kZSocketFamilyIPv4);
  if (!socket || !local) return kZResultFail;
  ZResult result = socket->bind(local);
  if (result.failed()) return result;
  // IPv4 sockets need this option before sending to a broadcast address; IPv6 has no broadcast.
  if (!ipv6) {
    result = socket->setBroadcast(1);
    if (result.failed()) return result;
  }

  for (int i = 0; i < kSendCount; ++i) {
    uint64_t sent = 0;
    // A failure does not end the loop, and each write replaces the previous result: nine failures
    // followed by a success return success.
    result = socket->write(packet->bytes(), packet->length(), &sent, destination);
    sleepSeconds(kSendInterval);
  }
  return result;
}
