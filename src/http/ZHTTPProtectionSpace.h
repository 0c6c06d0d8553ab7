// The resource a server protects: host, port, scheme, realm and the
// authentication method ("httpdigest", "httpbasic"). Spaces compare by value
// and key the credential storage. ZHTTPCredential is a user name and
// password for one space.
//
// Threading: immutable after construction; shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

class ZHTTPProtectionSpace : public ZObject {
  Z_DECLARE_CLASS(ZHTTPProtectionSpace, ZObject)

 public:
  ~ZHTTPProtectionSpace() override;
  ZHTTPProtectionSpace(const ZString* host, int32_t port, const ZString* protocol,
                       const ZString* realm, const ZString* authenticationMethod);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;

  ZString* host() const { return m_host.get(); }
  int32_t port() const { return m_port; }
  ZString* protocol() const { return m_protocol.get(); }
  ZString* realm() const { return m_realm.get(); }
  ZString* authenticationMethod() const { return m_method.get(); }

 private:
  ZSmartPtr<ZString> m_host;
  int32_t m_port;
  ZSmartPtr<ZString> m_protocol;
  ZSmartPtr<ZString> m_realm;
  ZSmartPtr<ZString> m_method;
};

class ZHTTPCredential : public ZObject {
  Z_DECLARE_CLASS(ZHTTPCredential, ZObject)

 public:
  ~ZHTTPCredential() override;
  static void create(ZSmartPtr<ZHTTPCredential>& out, const ZString* user, const ZString* password);
  ZString* user() const { return m_user.get(); }
  ZString* password() const { return m_password.get(); }
  // The user name; the password never appears.
  void description(ZSmartPtr<ZString>& out) const override;

 private:
  ZHTTPCredential(const ZString* user, const ZString* password);

  ZSmartPtr<ZString> m_user;
  ZSmartPtr<ZString> m_password;
};
