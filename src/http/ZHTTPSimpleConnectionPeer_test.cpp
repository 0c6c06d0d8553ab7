// The simple HTTP connection over TLS with "openssl s_server" on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnectionManager.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/ProxyTesting_test.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestServer_test.h"
#include "net/ZSocketEndpoint.h"

namespace {

using proxytest::str;

// One HTTPS exchange with s_server as the server: the URL names
// server.test, the connection goes to 127.0.0.1, and the test types the
// answer into s_server once the request has arrived.
TEST(HTTPSimpleConnectionPeerTest, HTTPSChecksTheCertificateUnlessTold) {
  REQUIRE_OPENSSL(openssl);
  ssltest::ServerFiles files;
  // Only the root of files.ca becomes an anchor. The root behind files.stranger is left out, so
  // the chain in the second and third cases leads to nothing the client knows.
  ssltest::SystemAnchors anchors({files.ca.root.get()});
  ssltest::X509Ptr valid = files.ca.issue(ssltest::serverSpec("server.test", {"server.test"}));
  // It names the same host as the valid leaf, so only the issuer can make the check fail, not a
  // name mismatch.
  ssltest::X509Ptr foreign =
      files.stranger.issue(ssltest::serverSpec("server.test", {"server.test"}));
  struct Case {
    const char* what;
    X509* leaf;
    const std::string* chain;
    bool verify;
    bool succeeds;
  } cases[] = {
      {"trusted chain", valid.get(), &files.mid, true, true},
      {"stranger's chain", foreign.get(), &files.strangerMid, true, false},
      {"stranger's chain, check off", foreign.get(), &files.strangerMid, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ssltest::OpenSSLServer server;
    ASSERT_TRUE(server.start(openssl, files.options(c.leaf, "leaf.pem", *c.chain)));
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("https://server.test:" + std::to_string(server.port()) + "/x"));
    ZSmartPtr<ZMutableHTTPRequest> request;
    ZMutableHTTPRequest::create(request, url, nullptr, nullptr, nullptr, nullptr);
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request, true);
    ZSmartPtr<ZHTTPConnectionManager> manager;
    ZHTTPConnectionManager::shared(manager);
    // The manager is shared and may still hold the connection of an earlier case, so the test
    // compares growth, not an absolute count.
    const uint64_t idleBefore = manager->idleCount();
    connection->setVerifyCertificate(c.verify);
    connection->setTimeout(20);
    // The endpoint stands in for a lookup of server.test, while the URL's name still goes into the
    // Host field.
    ASSERT_EQ(connection->setTargetEndpoint(wztest::loopback(kZSocketFamilyIPv4, server.port())),
              kZResultOK);
    std::string body;
    int finished = 0;
    int32_t error = 0;
    connection->dataCallbacks().add(
        new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZMutableData*>(
            [&](ZHTTPSimpleConnection*, ZMutableData* d) {
              body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
            }));
    connection->finishedCallbacks().add(new proxytest::FunctionSelector<ZHTTPSimpleConnection*>(
        [&](ZHTTPSimpleConnection*) { ++finished; }));
    connection->failedCallbacks().add(
        new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZError*>(
            [&](ZHTTPSimpleConnection*, ZError* e) { error = e->code(); }));
    // runSynchronously() blocks this thread until the exchange ends, so the answer has to come
    // from another one. In the failing case c.succeeds is false and the thread returns at once,
    // instead of waiting for a request that is not to arrive.
    std::thread answer([&] {
      if (c.succeeds && server.process().waitForOutput("Host: server.test:"))
        server.process().writeInput("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    });
    ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    // The thread holds references to c and server, so it must end before this round's locals go;
    // destroying a joinable std::thread would also terminate the program.
    answer.join();
    if (c.succeeds) {
      EXPECT_EQ(finished, 1) << error;
      EXPECT_EQ(body, "hello");
      // The answer has a length and keep-alive is on, so the connection goes back to the manager:
      // one more idle than before.
      EXPECT_EQ(manager->idleCount(), idleBefore + 1);
    } else {
      EXPECT_EQ(finished, 0);
      EXPECT_LT(error, 0);
      EXPECT_EQ(server.process().output().find("GET /x"), std::string::npos)
          << "nothing is sent to a server that failed the check";
    }
  }
}

}  // namespace
