#include "settings/SSHServerSettings.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychain.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(SSHServerSettings);

SSHServerSettings::SSHServerSettings(ZKeychain* keychain) : m_keychain(keychain) {
  ZMutableDictionary::createEmpty(m_dictionary);
  ZSmartPtr<ZGUID> guid;
  ZGUID::createRandom(guid);
  ZSmartPtr<ZString> uid;
  if (guid) guid->stringValue(uid);
  setObjectForKey(uid, "ssh.tunnelUID");
  setObjectForKey(hvKey("ssh.tunnelAuthType.passwordOrInteractive"), "ssh.tunnelAuthType");
}

SSHServerSettings::~SSHServerSettings() = default;

void* SSHServerSettings::castTo(const char* name) const {
  if (name == kClassName) return const_cast<SSHServerSettings*>(this);
  return HVSettingsModel::castTo(name);
}

void SSHServerSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_dictionary->objectForKey(out, key);
}

ZResult SSHServerSettings::setObjectForKey(ZObject* value, const ZString* key) {
  return hvStoreValue(m_dictionary, value, key);
}

void SSHServerSettings::editorItems(ZSmartPtr<ZMutableArray>& out) { out = nullptr; }

void SSHServerSettings::validate(ZSmartPtr<ZMutableArray>& out) { ZMutableArray::create(out); }

bool SSHServerSettings::isEqual(const ZObject* other) const {
  auto* settings = zCast<SSHServerSettings>(other);
  return settings && m_dictionary->isEqual(settings->m_dictionary);
}

void SSHServerSettings::setHost(ZString* host) { setObjectForKey(host, "ssh.tunnelHost"); }
void SSHServerSettings::setPort(ZNumber* port) { setObjectForKey(port, "ssh.tunnelPort"); }
void SSHServerSettings::setUsername(ZString* user) {
  setObjectForKey(user, "ssh.tunnelUsername");
}
void SSHServerSettings::setAuthType(ZString* type) {
  setObjectForKey(type, "ssh.tunnelAuthType");
}
void SSHServerSettings::setPassword(ZString* password) {
  setObjectForKey(password, "ssh.tunnelPassword");
}
void SSHServerSettings::setPassphrase(ZString* passphrase) {
  setObjectForKey(passphrase, "ssh.tunnelPublicKeyPassphrase");
}
void SSHServerSettings::setPrivateKey(ZData* key) {
  setObjectForKey(key, "ssh.tunnelPrivateKeyPathContent");
}

void SSHServerSettings::host(ZSmartPtr<ZString>& out) { stringForKey(out, "ssh.tunnelHost"); }

int64_t SSHServerSettings::port() {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, "ssh.tunnelPort");
  return number ? number->longLongValue() : 22;
}

void SSHServerSettings::username(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelUsername");
}

void SSHServerSettings::authType(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelAuthType");
  if (!out) out = hvKey("ssh.tunnelAuthType.passwordOrInteractive");
}

void SSHServerSettings::password(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelPassword");
}

void SSHServerSettings::passphrase(ZSmartPtr<ZString>& out) {
  stringForKey(out, "ssh.tunnelPublicKeyPassphrase");
}

void SSHServerSettings::privateKey(ZSmartPtr<ZData>& out) {
  out = nullptr;
  ZSmartPtr<ZString> type;
  authType(type);
  if (hvIsText(type, "ssh.tunnelAuthType.publickey"))
    dataForKey(out, "ssh.tunnelPrivateKeyPathContent");
}
