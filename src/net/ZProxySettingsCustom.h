// Proxy settings from a user-defined list of proxies: the first entry whose
// type word equals the scheme serves it; otherwise the last entry of type
// "*" or "socks" does.
//
// Threading: fill the list before installing the settings; afterwards it
// is only read, from any thread.
#pragma once

#include "foundation/ZArray.h"
#include "net/ZProxySettings.h"

class ZProxySettingsCustom : public ZObject, public ZProxySettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZProxySettingsCustom, ZObject, ZProxySettings)

 public:
  // An empty list.
  static void create(ZSmartPtr<ZProxySettingsCustom>& out);

  void addProxy(ZProxyInfo* proxy);
  void proxyForScheme(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) override;
  bool isSystem() const override { return false; }

 private:
  ZProxySettingsCustom();

  ZSmartPtr<ZMutableArray> m_proxies;
};
