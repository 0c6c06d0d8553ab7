/*
 * Tests how ZHTTPConnection picks an engine from a class registry and how it builds the request
 * that follows a redirect. The engine tests register creation functions for a fake connection,
 * call createFrom, and read back from the fake what was set on it. The redirect tests skip
 * engines: they build a request and a response with a Location field, call proposeRedirect, and
 * examine the request it proposes. Each test makes its own registry or messages; the state they
 * could share is the process's current proxy settings, which the one test that changes them saves
 * and restores.
 */
#include "http/ZHTTPConnection.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZMIMENode.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"

using httptest::str;

namespace {

// An engine that only records what the factory set on it.
class FakeEngine : public ZHTTPConnection {
 public:
  // One class plays both kinds of engine: the flag fixed here is what usesSystemStack answers, and
  // that answer is how the tests tell which kind was chosen.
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

  // Held by a smart pointer, so a temporary request handed to createFrom stays valid for as long
  // as the engine does.
  ZSmartPtr<ZHTTPRequest> request;
  // Tells apart two engines that both answer false from usesSystemStack; createOtherOwn overwrites
  // it with "other".
  std::string tag = "own";
  // These three start as false, so a true found later can only come from a setter having been
  // called.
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
ZObject* createOtherOwn() {
  auto* engine = new FakeEngine(false);
  engine->tag = "other";
  return engine;
}

// Restores the proxy settings the process had.
class ProxySettingsScope {
 public:
  ProxySettingsScope() { ZProxySettings::current(m_saved); }
  ~ProxySettingsScope() { ZProxySettings::setCurrent(m_saved); }

 private:
  ZSmartPtr<ZProxySettings> m_saved;
};

// Builds a plain GET for tests in which the request's content does not matter. Every call gives a
// new object, so a test that compares identity must keep the one it passed.
ZSmartPtr<ZHTTPRequest> someRequest() {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://example.test/"));
  ZSmartPtr<ZHTTPRequest> out;
  ZHTTPRequest::create(out, url, str("GET"));
  return out;
}

// Both kinds of engine are registered, so the choice has to come from the flags and the proxy
// settings. The system engine is expected in one case only: no custom settings and no flags.
// Custom settings, kOwnEngine or kNoProxy each lead to the own engine.
TEST(ZHTTPConnectionTest, FactoryChoosesTheEngineByFlagsAndProxySettings) {
  // Declared before everything else so that it is destroyed last, after the connections and the
  // custom settings of this test.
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
    // Set anew on each pass, null included, so that custom settings from one case do not carry
    // over into the next.
    ZProxySettings::setCurrent(c.customSettings ? custom.get() : nullptr);
    ZSmartPtr<ZHTTPConnection> connection;
    ZHTTPConnection::createFrom(connection, registry, someRequest(), c.flags);
    // Stops here on null, because the next line dereferences the connection.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->usesSystemStack(), c.system);
  }
}

// Each flag switches off exactly one option and leaves the others on, so a flag wired to the wrong
// setter fails its row: kNoProxy must give keepAlive true, useProxy false, validates true. No
// proxy scope is needed, since the only engine registered is taken whatever the settings are.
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
    // Kept in a variable, unlike in the other engine tests, so that the engine's request can be
    // compared with it by pointer below.
    ZSmartPtr<ZHTTPRequest> request = someRequest();
    ZSmartPtr<ZHTTPConnection> connection;
    // One registered engine is taken without any test.
    ZHTTPConnection::createFrom(connection, registry, request, c.flags);
    // The cast is valid because createOwn is the only creator in this registry and it makes a
    // FakeEngine.
    auto* engine = static_cast<FakeEngine*>(connection.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->request.get(), request.get());
    EXPECT_EQ(engine->keepAlive, c.keepAlive);
    EXPECT_EQ(engine->useProxy, c.useProxy);
    EXPECT_EQ(engine->validates, c.validates);
  }
}

// Of engines that fit alike, the first registered is taken.
TEST(ZHTTPConnectionTest, FactoryTakesTheFirstFittingEngine) {
  ZSmartPtr<ZClassFactory> registry = new ZClassFactory;
  registry->registerImplementation(kOwnName, ZHTTPConnection::kClassName, &createOwn, 1);
  registry->registerImplementation("FakeOtherOwnEngine", ZHTTPConnection::kClassName,
                                   &createOtherOwn, 1);
  ZSmartPtr<ZHTTPConnection> connection;
  // Both engines report that they do not use the system stack, so kOwnEngine fits either one and
  // only the order of registration decides.
  ZHTTPConnection::createFrom(connection, registry, someRequest(), ZHTTPConnection::kOwnEngine);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(static_cast<FakeEngine*>(connection.get())->tag, "own");
}

// Covers two ways to end with null: a registry with nothing in it, and one whose engines all fail
// the demand made by the flags.
TEST(ZHTTPConnectionTest, FactoryAnswersNullWithoutAFittingEngine) {
  ZSmartPtr<ZClassFactory> empty = new ZClassFactory;
  ZSmartPtr<ZHTTPConnection> connection;
  ZHTTPConnection::createFrom(connection, empty, someRequest(), 0);
  EXPECT_EQ(connection, nullptr);

  ZSmartPtr<ZClassFactory> registry = new ZClassFactory;
  // Two system engines are needed here. A single one would be taken without being tested, even
  // though kOwnEngine rules it out.
  registry->registerImplementation(kSystemName, ZHTTPConnection::kClassName, &createSystem, 1);
  registry->registerImplementation("FakeSystemEngine2", ZHTTPConnection::kClassName,
                                   &createSystem, 1);
  ZHTTPConnection::createFrom(connection, registry, someRequest(), ZHTTPConnection::kOwnEngine);
  EXPECT_EQ(connection, nullptr);
}

// Credentials go on with a redirect only within one scheme, host and
// port; https is never left for another scheme.
TEST(ZHTTPConnectionTest, RedirectKeepsCredentialsWithinTheOrigin) {
  struct Case {
    const char* current;
    const char* location;
    bool followed;
    bool kept;
  } cases[] = {
      {"http://h.test:81/a", "/b", true, true},
      {"http://h.test:81/a", "http://H.TEST:81/b", true, true},
      {"http://h.test:81/a", "http://o.test:81/b", true, false},
      {"http://h.test:81/a", "http://h.test:82/b", true, false},
      {"http://h.test:443/a", "https://h.test:443/b", true, false},
      {"https://h.test/a", "https://o.test/b", true, false},
      {"https://h.test/a", "http://h.test/b", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.location);
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str(c.current));
    ZSmartPtr<ZMutableHTTPRequest> request;
    ZMutableHTTPRequest::create(request, url, str("GET"), nullptr, nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    // All three fields are set on every request, so a redirect that strips some of them but not
    // the others fails.
    for (const char* field : {"Authorization", "Cookie", "Proxy-Authorization"})
      EXPECT_EQ(request->headers()->setField(str(field), str("secret")), kZResultOK);
    ZSmartPtr<ZHTTPHeader> headers;
    ZHTTPHeader::create(headers);
    EXPECT_EQ(headers->setField(str("Location"), str(c.location)), kZResultOK);
    ZSmartPtr<ZHTTPResponse> response;
    ZHTTPResponse::createWithStatus(response, 302, str("Found"), str("HTTP/1.1"), headers);
    ZSmartPtr<ZMutableHTTPRequest> next;
    ZHTTPConnection::proposeRedirect(next, request, response, 0);
    ASSERT_EQ(next != nullptr, c.followed);
    // Reached with null only where the table expects a refusal, from https to http; there are no
    // fields to look at then.
    if (!next) continue;
    for (const char* field : {"Authorization", "Cookie", "Proxy-Authorization"}) {
      ZSmartPtr<ZString> value;
      next->headers()->field(value, str(field));
      EXPECT_EQ(value != nullptr, c.kept) << field;
    }
  }
}

// A POST turned into a GET by the redirect leaves its body behind, and the
// fields that described it.
TEST(ZHTTPConnectionTest, RedirectToAGetDropsTheBodyAndItsFields) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://h.test/form"));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, url, str("POST"), nullptr, nullptr, nullptr);
  ASSERT_NE(request, nullptr);
  ZSmartPtr<ZMIMENode> part;
  ZMIMENode::createTextPart(part, str("field"), str("value"));
  ZSmartPtr<ZArray> parts;
  ZArray::arrayWithObject(parts, part);
  request->setParts(parts);
  // The request carries both parts and a body, so the test notices if either survives. "a=1" is
  // three bytes, which agrees with the Content-Length set below.
  request->setBody(httptest::data("a=1"));
  EXPECT_EQ(
      request->headers()->setField(str("Content-Type"), str("application/x-www-form-urlencoded")),
      kZResultOK);
  EXPECT_EQ(request->headers()->setField(str("Content-Length"), str("3")), kZResultOK);
  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  EXPECT_EQ(headers->setField(str("Location"), str("/done")), kZResultOK);
  ZSmartPtr<ZHTTPResponse> response;
  // A 303 answer to a POST asks the client to fetch the new location with GET.
  ZHTTPResponse::createWithStatus(response, 303, str("See Other"), str("HTTP/1.1"), headers);
  ZSmartPtr<ZMutableHTTPRequest> next;
  ZHTTPConnection::proposeRedirect(next, request, response, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(httptest::text(next->method()), "GET");
  EXPECT_EQ(next->body(), nullptr);
  // No array and an empty array both count as having no parts.
  EXPECT_TRUE(next->parts() == nullptr || next->parts()->count() == 0);
  for (const char* field : {"Content-Type", "Content-Length"}) {
    ZSmartPtr<ZString> value;
    next->headers()->field(value, str(field));
    EXPECT_EQ(value, nullptr) << field;
  }
}

}  // namespace
