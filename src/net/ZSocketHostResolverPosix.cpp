/*
 * Asks getnameinfo for the host name of an address, blocking the calling thread until it answers.
 */
#include "net/ZSocketHostResolverPosix.h"

#include <netdb.h>
#include <sys/socket.h>

#include "foundation/ZString.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZSocketHostResolverPosix);

void ZSocketHostResolverPosix::create(ZSmartPtr<ZSocketHostResolverPosix>& out,
                                      ZSocketAddress* address) {
  out = new ZSocketHostResolverPosix(address);
}

void ZSocketHostResolverPosix::hostNameForAddress(ZSmartPtr<ZString>& out,
                                                  const ZSocketAddress* address) {
  // Cleared first, so each early return below answers null.
  out = nullptr;
  if (!address) return;
  sockaddr_storage form{};
  size_t length = 0;
  if (address->getSocketAddress(0, &form, sizeof form, &length).failed()) return;
  char host[1025];
  // Without NI_NAMEREQD an address that has no name would come back as its numeric text and pass
  // for a host name. No service name is wanted, so the port given above is just 0.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&form), static_cast<socklen_t>(length), host,
                  sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return;
  ZString::stringWithUTF8String(out, host);
  if (!out) ZString::stringWithCString(out, host, kZStringEncodingASCII);
}
