/*
 * Maps a protection space to keychain items and back. Each operation turns the space into a
 * service string, then builds a query from it, with an account when one user is meant and without
 * one when the whole space is. Reading takes two passes: list the attributes of the space's items,
 * then fetch each secret by its account. The keychain pointer is the only state, so nothing is
 * cached between calls.
 */
#include "http/ZHTTPCredentialStorage.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychain.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPCredentialStorage);

namespace {

ZSmartPtr<ZMutableDictionary> query(const ZString* service, const ZString* account) {
  ZSmartPtr<ZMutableDictionary> q;
  ZMutableDictionary::dictionary(q);
  q->setObjectForKey(zhttp::string("genericPassword"), zhttp::string("class"));
  q->setObjectForKey(const_cast<ZString*>(service), zhttp::string("service"));
  if (account) q->setObjectForKey(const_cast<ZString*>(account), zhttp::string("account"));
  return q;
}

}  // namespace

ZHTTPCredentialStorage::ZHTTPCredentialStorage(ZKeychain* keychain) : m_keychain(keychain) {
  if (!m_keychain) ZKeychain::shared(m_keychain);
}

void ZHTTPCredentialStorage::serviceName(ZSmartPtr<ZString>& out,
                                         const ZHTTPProtectionSpace* space) {
  // Cleared before the check, so callers can tell a missing space by a null service.
  out = nullptr;
  if (!space) return;
  // This text is the lookup key of stored items: if its format changes, items saved under the old
  // one are no longer found. Port, realm and method are all part of it, so a difference in one
  // gives a separate set of users.
  out = zhttp::string("Wendrow HTTP Credential: " + zhttp::utf8(space->protocol()) + "://" +
                      zhttp::utf8(space->host()) + ":" + std::to_string(space->port()) +
                      " realm=" + zhttp::utf8(space->realm()) +
                      " auth=" + zhttp::utf8(space->authenticationMethod()));
}

void ZHTTPCredentialStorage::credentialsFor(ZSmartPtr<ZMutableDictionary>& out,
                                            const ZHTTPProtectionSpace* space) {
  out = nullptr;
  ZSmartPtr<ZString> service;
  serviceName(service, space);
  if (!service || !m_keychain) return;
  ZSmartPtr<ZMutableArray> items;
  if (m_keychain->copyAllAttributes(items, query(service, nullptr)).failed() || !items) return;
  for (uint64_t i = 0; i < items->count(); ++i) {
    auto* attributes = zCast<ZDictionary>(items->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> user;
    if (attributes) attributes->stringForKey(user, zhttp::string("account"));
    ZSmartPtr<ZData> secret;
    // One item without an account or a readable secret is skipped; the others are still returned.
    if (!user || m_keychain->copyData(secret, query(service, user)).failed() || !secret) continue;
    ZSmartPtr<ZString> password;
    ZString::stringWithData(password, secret, kZStringEncodingUTF8);
    if (!password) continue;
    ZSmartPtr<ZHTTPCredential> credential;
    ZHTTPCredential::create(credential, user, password);
    // Created at the first usable credential, so the result is null, not an empty dictionary, when
    // no item qualifies.
    if (!out) ZMutableDictionary::dictionary(out);
    out->setObjectForKey(credential, user);
  }
}

ZResult ZHTTPCredentialStorage::setCredential(const ZHTTPCredential* credential,
                                              const ZHTTPProtectionSpace* space) {
  ZSmartPtr<ZString> service;
  serviceName(service, space);
  if (!service || !m_keychain || !credential || !credential->user() || !credential->password())
    return kZResultFail;
  const std::string password = zhttp::utf8(credential->password());
  ZSmartPtr<ZData> secret;
  ZData::dataWithBytes(secret, password.data(), password.size());
  ZSmartPtr<ZMutableDictionary> attributes = query(service, credential->user());
  attributes->setObjectForKey(secret, zhttp::string("data"));
  attributes->setObjectForKey(service, zhttp::string("label"));
  // query() builds a new dictionary each time, so the secret and label added to the attributes are
  // not part of the match.
  return m_keychain->setItem(query(service, credential->user()), attributes);
}

ZResult ZHTTPCredentialStorage::removeCredentialsFor(const ZHTTPProtectionSpace* space) {
  ZSmartPtr<ZString> service;
  serviceName(service, space);
  if (!service || !m_keychain) return kZResultFail;
  return m_keychain->deleteItems(query(service, nullptr));
}

ZHTTPCredentialStorage::~ZHTTPCredentialStorage() = default;
