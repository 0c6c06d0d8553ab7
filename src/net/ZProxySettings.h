// The process-wide choice of proxy: every outgoing connection that may go
// through a proxy asks the current settings which proxy serves a URL
// scheme. Two implementations exist: the system settings
// (ZProxySettingsApple, read afresh on every question; the registry's
// implementation of "ZProxySettings") and a user-defined list
// (ZProxySettingsCustom). The application installs one as the current
// settings.
//
// Threading: current() and setCurrent() may be called from any thread; a
// global recursive mutex guards only the reference. The implementations
// are safe to ask from any thread once installed.
#pragma once

#include "foundation/ZObject.h"

class ZProxyInfo;
class ZString;

class ZProxySettings : public MObject {
  Z_DECLARE_INTERFACE(ZProxySettings)

 public:
  // The proxy for the scheme ("http", "https", "ws", "wss", "tcp" ...), or
  // null for a direct connection.
  virtual void proxyForScheme(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) = 0;
  // proxyForScheme() under the name the protocol links know it by.
  void proxyFor(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) { proxyForScheme(out, scheme); }
  virtual bool isSystem() const = 0;

  // The installed settings, or null before any were installed.
  static void current(ZSmartPtr<ZProxySettings>& out);
  // Installs the settings (null: none).
  static void setCurrent(ZProxySettings* settings);
  // The first registered implementation (the system settings), or null.
  static void createSystem(ZSmartPtr<ZProxySettings>& out);
};
