/*
 * Builds proxies from the flat system dictionary and picks one by scheme. A question copies the
 * dictionary, reads the entries under the prefixes SOCKS, HTTP and HTTPS, and gives the resulting
 * proxies one shared exception list. The dictionary and the SOCKS password come through two
 * virtual methods, which a subclass can replace. Nothing is kept between questions.
 */
#include "net/ZProxySettingsApple.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "net/ZProxyInfo.h"
#include "platform/cfnetwork/CFNetworkProxySettings.h"

Z_CLASS_NAME_DEF(ZProxySettingsApple);

// Registers the class under the interface's name at static initialisation;
// ZProxySettings::createSystem() looks it up by that name.
static const ZClassRegistration gRegistration(ZProxySettingsApple::kClassName,
                                              ZProxySettings::kClassName,
                                              &ZProxySettingsApple::createInstance, 1);

namespace {

void makeString(ZSmartPtr<ZString>& out, const char* text) {
  ZString::stringWithUTF8String(out, text);
}

bool isScheme(const ZString* scheme, const char* text) {
  // A null scheme matches no word, so proxyForScheme() answers it with the SOCKS proxy.
  return scheme && scheme->compareCString(text, kZStringEncodingUTF8) == 0;
}

// Valid only when readEntry() returned true; after false it may be half filled, for example with a
// host but no port.
struct Entry {
  ZSmartPtr<ZString> host;
  int64_t port = 0;
  ZSmartPtr<ZString> user;
  ZSmartPtr<ZString> type;  // null: the entry's own
};

// "<prefix>Enable" true and both "<prefix>Port" and "<prefix>Proxy" present.
bool readEntry(Entry& out, const ZDictionary* settings, const std::string& prefix) {
  // The caller reuses one Entry for all three prefixes; the reset keeps a SOCKS user or type out
  // of the HTTP entry.
  out = Entry();
  ZSmartPtr<ZString> key;
  ZString::stringWithStdString(key, prefix + "Enable");
  if (!settings->boolForKey(key)) return false;
  ZSmartPtr<ZNumber> port;
  ZString::stringWithStdString(key, prefix + "Port");
  settings->numberForKey(port, key);
  ZString::stringWithStdString(key, prefix + "Proxy");
  settings->stringForKey(out.host, key);
  if (!port || !out.host) return false;
  out.port = port->longLongValue();
  ZString::stringWithStdString(key, prefix + "User");
  settings->stringForKey(out.user, key);
  ZString::stringWithStdString(key, prefix + "Type");
  settings->stringForKey(out.type, key);
  return true;
}

void makeProxy(ZSmartPtr<ZProxyInfo>& out, const char* ownType, const Entry& entry,
               ZString* password, ZArray* exceptions) {
  // The dictionary's word wins: "SOCKSType" of "socks4" makes a "socks4" proxy, and without that
  // key the type is "socks".
  ZSmartPtr<ZString> typeWord = entry.type;
  if (!typeWord) makeString(typeWord, ownType);
  ZProxyInfo::createWithExceptions(out, typeWord, entry.host, entry.port, entry.user, password,
                                   exceptions);
}

}  // namespace

ZObject* ZProxySettingsApple::createInstance() { return new ZProxySettingsApple; }

void ZProxySettingsApple::copySystemProxySettings(ZSmartPtr<ZDictionary>& out) {
  cfnetwork::copySystemProxySettings(out);
}

void ZProxySettingsApple::copySocksPassword(ZSmartPtr<ZString>& out, ZString* user,
                                            ZString* host, int64_t) {
  out = nullptr;
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  // The keychain stand-in matches internet passwords by account and server
  // only; the port and the protocol are not part of its look-up.
  auto* internet = zCast<MKeychainVNCStuff>(keychain.get());
  if (!internet || !user || !host) return;
  ZSmartPtr<ZData> data;
  internet->internetPasswordData(data, user, host);
  if (data) ZString::stringWithData(out, data, kZStringEncodingUTF8);
}

void ZProxySettingsApple::proxyForScheme(ZSmartPtr<ZProxyInfo>& out, const ZString* scheme) {
  out = nullptr;
  ZSmartPtr<ZDictionary> settings;
  copySystemProxySettings(settings);
  if (!settings) return;

  ZSmartPtr<ZString> exceptionsKey;
  makeString(exceptionsKey, "ExceptionsList");
  ZSmartPtr<ZArray> exceptions;
  settings->arrayForKey(exceptions, exceptionsKey);

  ZSmartPtr<ZProxyInfo> socks;
  Entry entry;
  // Read whatever the scheme, since SOCKS is also the fallback for the HTTP and HTTPS entries. The
  // keychain is asked only if the entry names a user.
  if (readEntry(entry, settings, "SOCKS")) {
    ZSmartPtr<ZString> password;
    if (entry.user) copySocksPassword(password, entry.user, entry.host, entry.port);
    makeProxy(socks, "socks", entry, password, exceptions);
  }
  ZSmartPtr<ZProxyInfo> http;
  if (readEntry(entry, settings, "HTTP")) makeProxy(http, "http", entry, nullptr, exceptions);
  ZSmartPtr<ZProxyInfo> https;
  if (readEntry(entry, settings, "HTTPS")) makeProxy(https, "https", entry, nullptr, exceptions);

  // HTTP and HTTPS never stand in for each other: with only HTTPS and SOCKS set, "ws" gets the
  // SOCKS proxy and "wss" the HTTPS one.
  if (isScheme(scheme, "http") || isScheme(scheme, "ws"))
    out = http ? http : socks;
  else if (isScheme(scheme, "https") || isScheme(scheme, "wss"))
    out = https ? https : socks;
  else
    out = socks;
}
