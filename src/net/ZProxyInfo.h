// One proxy description: the proxy's type word ("socks", "socks4",
// "socks5", "http", "https", or any scheme word or "*" in a custom list),
// its host and port, the optional user name and password of the proxy
// itself, and the hosts it is not used for (the system settings' exception
// list). Proxy settings hand these out; the socket connector and the proxy
// clients read them.
//
// Threading: immutable after construction; shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZString;

class ZProxyInfo : public ZObject {
  Z_DECLARE_CLASS(ZProxyInfo, ZObject)

 public:
  static void create(ZSmartPtr<ZProxyInfo>& out, ZString* type, ZString* host, int64_t port,
                     ZString* user, ZString* password);
  // With the exception list: strings as the system settings give them
  // (see platform/cfnetwork/CFNetworkProxySettings.h); null for none.
  static void createWithExceptions(ZSmartPtr<ZProxyInfo>& out, ZString* type, ZString* host,
                                   int64_t port, ZString* user, ZString* password,
                                   ZArray* exceptions);

  // "type://user:<REDACTED>@host:port"; the password never appears.
  void description(ZSmartPtr<ZString>& out) const override;
  // Equal fields, the password and the exception list included.
  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;

  ZString* type() const { return m_type.get(); }
  ZString* host() const { return m_host.get(); }
  int64_t port() const { return m_port; }
  ZString* user() const { return m_user.get(); }
  ZString* password() const { return m_password.get(); }
  ZArray* exceptions() const { return m_exceptions.get(); }
  // Whether the exception list names the host (a name or an address, no
  // port): a connection to it does not use this proxy.
  bool excludesHost(const ZString* host) const;

 private:
  ZProxyInfo(ZString* type, ZString* host, int64_t port, ZString* user, ZString* password,
             ZArray* exceptions);

  ZSmartPtr<ZString> m_type;
  ZSmartPtr<ZString> m_host;
  int64_t m_port;
  ZSmartPtr<ZString> m_user;
  ZSmartPtr<ZString> m_password;
  ZSmartPtr<ZArray> m_exceptions;
};
