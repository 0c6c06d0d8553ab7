// The system proxy settings: each question reads the platform's system
// proxy dictionary afresh (here the proxy environment variables, see
// platform/cfnetwork/CFNetworkProxySettings.h) and answers its HTTP, HTTPS
// or SOCKS proxy, of the type the dictionary names ("<prefix>Type") or
// else "http", "https" or "socks", carrying the dictionary's exception
// list. The SOCKS proxy's password is the keychain's internet password of
// the proxy's user and host; the HTTP proxies carry none. Registered as
// the implementation of "ZProxySettings".
//
// Threading: keeps no state; any thread.
#pragma once

#include <cstdint>

#include "net/ZProxySettings.h"

class ZDictionary;

class ZProxySettingsApple : public ZObject, public ZProxySettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZProxySettingsApple, ZObject, ZProxySettings)

 public:
  static ZObject* createInstance();

  // "http" and "ws": the HTTP proxy, else the SOCKS proxy; "https" and
  // "wss": the HTTPS proxy, else the SOCKS proxy; any other scheme: the
  // SOCKS proxy. Null when the chosen one is not set.
  void proxyForScheme(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) override;
  bool isSystem() const override { return true; }

 protected:
  ZProxySettingsApple() = default;

  // The system proxy dictionary, read now.
  virtual void copySystemProxySettings(ZSmartPtr<ZDictionary>& out);
  // The internet password of the user at the proxy host in the shared
  // keychain, or null.
  virtual void copySocksPassword(ZSmartPtr<ZString>& out, ZString* user, ZString* host,
                                 int64_t port);
};
