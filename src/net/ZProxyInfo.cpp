/*
 * Fills a proxy's fields once, through two factories that share the private constructor; what
 * follows only reads them. A pointer field may be null, and the readers allow for that: a missing
 * exception list excludes nothing, and a missing type or host is left out of the description.
 * Equality and hash agree, so equal proxies hash alike.
 */
#include "net/ZProxyInfo.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "platform/cfnetwork/CFNetworkProxySettings.h"

Z_CLASS_NAME_DEF(ZProxyInfo);

ZProxyInfo::ZProxyInfo(ZString* type, ZString* host, int64_t port, ZString* user,
                       ZString* password, ZArray* exceptions)
    : m_type(type),
      m_host(host),
      m_port(port),
      m_user(user),
      m_password(password),
      m_exceptions(exceptions) {}

void ZProxyInfo::create(ZSmartPtr<ZProxyInfo>& out, ZString* type, ZString* host, int64_t port,
                        ZString* user, ZString* password) {
  out = new ZProxyInfo(type, host, port, user, password, nullptr);
}

void ZProxyInfo::createWithExceptions(ZSmartPtr<ZProxyInfo>& out, ZString* type, ZString* host,
                                      int64_t port, ZString* user, ZString* password,
                                      ZArray* exceptions) {
  out = new ZProxyInfo(type, host, port, user, password, exceptions);
}

bool ZProxyInfo::excludesHost(const ZString* host) const {
  return m_exceptions && cfnetwork::isHostExcludedFromProxies(host, m_exceptions);
}

void ZProxyInfo::description(ZSmartPtr<ZString>& out) const {
  std::string text = m_type ? m_type->stdString() : std::string();
  text += "://";
  if (m_user) {
    text += m_user->stdString();
    // The password shows up as a placeholder, and only behind a user: user "bob" with a password
    // gives "bob:<REDACTED>@", no user gives neither part.
    if (m_password) text += ":<REDACTED>";
    text += "@";
  }
  if (m_host) text += m_host->stdString();
  text += ':';
  text += std::to_string(m_port);
  ZString::stringWithStdString(out, text);
}

bool ZProxyInfo::isEqual(const ZObject* other) const {
  const ZProxyInfo* info = zCast<ZProxyInfo>(other);
  if (!info) return false;
  return m_port == info->m_port && ZString::equalStrings(m_type, info->m_type) &&
         ZString::equalStrings(m_host, info->m_host) &&
         ZString::equalStrings(m_user, info->m_user) &&
         ZString::equalStrings(m_password, info->m_password) &&
         ZObject::equalObjects(m_exceptions, info->m_exceptions);
}

uint64_t ZProxyInfo::hash() const {
  // Proxies that differ just in type, user, password or exceptions share a hash; isEqual() tells
  // them apart. A field added here must also be compared there.
  return (m_host ? m_host->hash() : 0) ^ static_cast<uint64_t>(m_port);
}
