// A host name that is not resolved yet, with a port: what the connector and
// the proxy handshakes are asked to reach.
//
// Threading: immutable; shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

class ZHostEndpoint : public ZObject {
  Z_DECLARE_CLASS(ZHostEndpoint, ZObject)

 public:
  static void create(ZSmartPtr<ZHostEndpoint>& out, ZString* host, int64_t port);

  // Equal host strings and ports.
  bool isEqual(const ZObject* other) const override;
  // The host's hash XOR the port.
  uint64_t hash() const override;
  // "host:port".
  void description(ZSmartPtr<ZString>& out) const override;

  ZString* host() const { return m_host.get(); }
  int64_t port() const { return m_port; }

 private:
  ZHostEndpoint(ZString* host, int64_t port) : m_host(host), m_port(port) {}

  ZSmartPtr<ZString> m_host;
  int64_t m_port;
};
