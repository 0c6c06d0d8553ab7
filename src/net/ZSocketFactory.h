// A source of sockets other than plain TCP (the reliable-UDP transport
// answers it): the connector asks it for each address it dials.
//
// Threading: as the implementation says; the connector calls it on the
// thread of the connect.
#pragma once

#include "foundation/ZObject.h"
#include "net/ZSocketAddress.h"

class ZSocket;

class ZSocketFactory : public MObject {
  Z_DECLARE_INTERFACE(ZSocketFactory)

 public:
  // A new unconnected socket of the family (1 IPv4, 2 IPv6), or null.
  virtual void createSocket(ZSmartPtr<ZSocket>& out, ZSocketFamily family) = 0;
};
