/*
 * Value objects for HTTP authentication: a protection space that works as a lookup key, and the
 * credential paired with it. Equality and hash read the same five fields, so a field added to one
 * must be weighed for the other. Both descriptions build a std::string through the zhttp helpers.
 */
#include "http/ZHTTPProtectionSpace.h"

#include <string>

#include "foundation/ZString.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPProtectionSpace);
Z_CLASS_NAME_DEF(ZHTTPCredential);

namespace {
// A null string hashes to 0, which leaves the XOR in hash() unchanged.
uint64_t hashOf(const ZString* text) { return text ? text->hash() : 0; }
}  // namespace

ZHTTPProtectionSpace::ZHTTPProtectionSpace(const ZString* host, int32_t port,
                                           const ZString* protocol, const ZString* realm,
                                           const ZString* authenticationMethod)
    : m_host(const_cast<ZString*>(host)),
      m_port(port),
      m_protocol(const_cast<ZString*>(protocol)),
      m_realm(const_cast<ZString*>(realm)),
      m_method(const_cast<ZString*>(authenticationMethod)) {}

// A failed zCast yields null and so compares unequal; the port is checked before the costlier
// string comparisons.
bool ZHTTPProtectionSpace::isEqual(const ZObject* other) const {
  const auto* space = zCast<ZHTTPProtectionSpace>(other);
  return space && space->m_port == m_port && ZString::equalStrings(m_host, space->m_host) &&
         ZString::equalStrings(m_protocol, space->m_protocol) &&
         ZString::equalStrings(m_realm, space->m_realm) &&
         ZString::equalStrings(m_method, space->m_method);
}

uint64_t ZHTTPProtectionSpace::hash() const {
  // XOR ignores order, so swapping host and realm gives the same hash and isEqual() must settle
  // it. Going through uint32_t stops sign extension: port -1 contributes 0xFFFFFFFF, not 64 set
  // bits.
  return hashOf(m_host) ^ hashOf(m_protocol) ^ hashOf(m_realm) ^ hashOf(m_method) ^
         static_cast<uint64_t>(static_cast<uint32_t>(m_port));
}

void ZHTTPProtectionSpace::description(ZSmartPtr<ZString>& out) const {
  out = zhttp::string("<ZHTTPProtectionSpace host: " + zhttp::utf8(m_host) +
                      " port: " + std::to_string(m_port) + " proto: " + zhttp::utf8(m_protocol) +
                      " realm: " + zhttp::utf8(m_realm) + " auth: " + zhttp::utf8(m_method) + ">");
}

ZHTTPCredential::ZHTTPCredential(const ZString* user, const ZString* password)
    : m_user(const_cast<ZString*>(user)), m_password(const_cast<ZString*>(password)) {}

void ZHTTPCredential::create(ZSmartPtr<ZHTTPCredential>& out, const ZString* user,
                             const ZString* password) {
  out = new ZHTTPCredential(user, password);
}

void ZHTTPCredential::description(ZSmartPtr<ZString>& out) const {
  // Shows only whether a password is set, keeping its text out of logs.
  out = zhttp::string("<ZHTTPCredential user: " + zhttp::utf8(m_user) +
                      (m_password ? " password: <REDACTED>>" : ">"));
}

ZHTTPProtectionSpace::~ZHTTPProtectionSpace() = default;

ZHTTPCredential::~ZHTTPCredential() = default;
