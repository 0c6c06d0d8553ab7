/*
 * Keeps proxies in the order they were added and walks them anew for each question, remembering a
 * catch-all entry while it looks for an exact type.
 */
#include "net/ZProxySettingsCustom.h"

#include "foundation/ZString.h"
#include "net/ZProxyInfo.h"

Z_CLASS_NAME_DEF(ZProxySettingsCustom);

ZProxySettingsCustom::ZProxySettingsCustom() { ZMutableArray::create(m_proxies); }

void ZProxySettingsCustom::create(ZSmartPtr<ZProxySettingsCustom>& out) {
  out = new ZProxySettingsCustom;
}

void ZProxySettingsCustom::addProxy(ZProxyInfo* proxy) {
  if (proxy) m_proxies->addObject(proxy);
}

void ZProxySettingsCustom::proxyForScheme(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) {
  out = nullptr;
  ZSmartPtr<ZProxyInfo> fallback;
  for (uint64_t i = 0; i < m_proxies->count(); ++i) {
    auto* proxy = zCast<ZProxyInfo>(m_proxies->objectAtIndexUnretained(i));
    // An entry without a type word can match nothing.
    if (!proxy || !proxy->type()) continue;
    if (scheme && proxy->type()->isEqual(scheme)) {
      out = proxy;
      return;
    }
    // Overwritten by each later catch-all: after "*" and then "socks", the "socks" entry serves
    // "http".
    if (proxy->type()->compareCString("*", kZStringEncodingUTF8) == 0 ||
        proxy->type()->compareCString("socks", kZStringEncodingUTF8) == 0)
      fallback = proxy;
  }
  out = fallback;
}
