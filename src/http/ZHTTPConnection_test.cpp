#include "http/ZHTTPConnection.h"

#include <gtest/gtest.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPRequest.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"

using httptest::str;

namespace {

// An engine that only records what the factory set on it.
class FakeEngine : public ZHTTPConnection {
 public:
  explicit FakeEngine(bool system) : m_system(system) {}
  bool usesSystemStack() const override { return m_system; }
  void setRequest(ZHTTPRequest* request) override { this->request = request; }
  void setKeepAlive(bool v) override { keepAlive = v; }
  void setCookieManager(ZHTTPCookieManager*) override {}
  void setCredentialStorage(ZHTTPCredentialStorage*) override {}
  void setUseProxy(bool v) override { useProxy = v; }
  void setValidatesCertificate(bool v) override { validates = v; }
  void start() override {}
  void cancel() override {}
  void setTimeout(double) override {}
  void currentRequest(ZSmartPtr<ZHTTPRequest>& out) override { out = request; }
  void cancelChallenge() override {}
  void retryWithoutCredential() override {}
  void useCredential(ZHTTPCredential*, ZHTTPAuthChallenge*) override {}

  ZSmartPtr<ZHTTPRequest> request;
  bool keepAlive = false;
  bool useProxy = false;
  bool validates = false;

 private:
  bool m_system;
};

const char kOwnName[] = "FakeOwnEngine";
const char kSystemName[] = "FakeSystemEngine";
ZObject* createOwn() { return new FakeEngine(false); }
ZObject* createSystem() { return new FakeEngine(true); }

// Restores the proxy settings the process had.
class ProxySettingsScope {
 public:
  ProxySettingsScope() { ZProxySettings::current(m_saved); }
  ~ProxySettingsScope() { ZProxySettings::setCurrent(m_saved); }

 private:
  ZSmartPtr<ZProxySettings> m_saved;
};

ZSmartPtr<ZHTTPRequest> someRequest() {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://example.test/"));
  ZSmartPtr<ZHTTPRequest> out;
  ZHTTPRequest::create(out, url, str("GET"));
  return out;
}

TEST(ZHTTPConnectionTest, FactoryChoosesTheEngineByFlagsAndProxySettings) {
  ProxySettingsScope scope;
  ZSmartPtr<ZClassFactory> registry = new ZClassFactory;
  registry->registerImplementation(kOwnName, ZHTTPConnection::kClassName, &createOwn, 1);
  registry->registerImplementation(kSystemName, ZHTTPConnection::kClassName, &createSystem, 1);
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);

  struct Case {
    const char* what;
    bool customSettings;
    uint32_t flags;
    bool system;
  } cases[] = {
      {"no settings", false, 0, true},
      {"custom settings", true, 0, false},
      {"own engine forced", false, ZHTTPConnection::kOwnEngine, false},
      {"no proxy", false, ZHTTPConnection::kNoProxy, false},
      {"custom and forced", true, ZHTTPConnection::kOwnEngine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZProxySettings::setCurrent(c.customSettings ? custom.get() : nullptr);
    ZSmartPtr<ZHTTPConnection> connection;
    ZHTTPConnection::createFrom(connection, registry, someRequest(), c.flags);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->usesSystemStack(), c.system);
  }
}

TEST(ZHTTPConnectionTest, FactorySetsTheFlagsOptions) {
  ZSmartPtr<ZClassFactory> registry = new ZClassFactory;
  registry->registerImplementation(kOwnName, ZHTTPConnection::kClassName, &createOwn, 1);
  struct Case {
    uint32_t flags;
    bool keepAlive, useProxy, validates;
  } cases[] = {
      {0, true, true, true},
      {ZHTTPConnection::kNoKeepAlive, false, true, true},
      {ZHTTPConnection::kNoProxy, true, false, true},
      {ZHTTPConnection::kNoCertificateValidation, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ZSmartPtr<ZHTTPRequest> request = someRequest();
    ZSmartPtr<ZHTTPConnection> connection;
    // One registered engine is taken without any test.
    ZHTTPConnection::createFrom(connection, registry, request, c.flags);
    auto* engine = static_cast<FakeEngine*>(connection.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->request.get(), request.get());
    EXPECT_EQ(engine->keepAlive, c.keepAlive);
    EXPECT_EQ(engine->useProxy, c.useProxy);
    EXPECT_EQ(engine->validates, c.validates);
  }
}

TEST(ZHTTPConnectionTest, FactoryAnswersNullWithoutAFittingEngine) {
  ZSmartPtr<ZClassFactory> empty = new ZClassFactory;
  ZSmartPtr<ZHTTPConnection> connection;
  ZHTTPConnection::createFrom(connection, empty, someRequest(), 0);
  EXPECT_EQ(connection, nullptr);

  ZSmartPtr<ZClassFactory> registry = new ZClassFactory;
  registry->registerImplementation(kSystemName, ZHTTPConnection::kClassName, &createSystem, 1);
  registry->registerImplementation("FakeSystemEngine2", ZHTTPConnection::kClassName,
                                   &createSystem, 1);
  ZHTTPConnection::createFrom(connection, registry, someRequest(), ZHTTPConnection::kOwnEngine);
  EXPECT_EQ(connection, nullptr);
}

}  // namespace
