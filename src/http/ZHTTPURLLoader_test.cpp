#include "http/ZHTTPURLLoader.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ZProxySettings.h"
#include "net/ZSocketEndpoint.h"
#include "platform/appkit/ZMainThreadLoop.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

// Keeps the latest completion and counts them all, so that a second report shows as well as a
// missing one.
class Completion : public ZObject {
 public:
  void complete(ZHTTPURLLoader*, ZResult r, ZHTTPResponse* response, ZMutableData* data) {
    ++calls;
    result = r;
    status = response ? response->statusCode() : 0;
    hasBody = data != nullptr;
    // Copied by length, as a body may hold NUL bytes. Without data the text stays empty, and
    // hasBody tells that from a body of no bytes.
    if (data) body.assign(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
  int calls = 0;
  // Starts at 1 because the tests expect 0 of a success: a result that was never reported can't
  // pass for one.
  int32_t result = 1;
  int32_t status = 0;
  bool hasBody = false;
  std::string body;
};

ZSmartPtr<ZHTTPRequest> requestTo(const ScriptedHTTPServer& server, const std::string& path) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url,
                      str("http://127.0.0.1:" + std::to_string(server.port()) + path));
  ZSmartPtr<ZHTTPRequest> out;
  ZHTTPRequest::create(out, url, str("GET"));
  return out;
}

// Forces the own engine (the only one registered here) whatever the
// process's proxy settings are, as the endpoint does.
ZSmartPtr<ZSocketEndpoint> endpointOf(const ScriptedHTTPServer& server) {
  ZSmartPtr<ZSocketEndpoint> out;
  ZSocketEndpoint::createFromCString(out, "127.0.0.1", server.port());
  return out;
}

std::string bigText() { return std::string(100000, 'z'); }

TEST(ZHTTPURLLoaderTest, CompletesOnceWithTheFinalResponseAndBody) {
  const std::string big = bigText();
  // A limit of 0 means none. With 100000 bytes sent, a limit of 100000 lets the body through and
  // 99999 ends the load with kZResultOverflow. The response is still reported then, so the status
  // is 200 although the body is null.
  struct Case {
    const char* what;
    uint64_t maxBody;
    int32_t result;
    int32_t status;
    bool hasBody;
    std::string body;
  } cases[] = {
      {"followed redirect", 0, 0, 200, true, "final"},
      {"not found is no failure", 0, 0, 404, true, "missing"},
      {"body above the limit", 1000, kZResultOverflow, 200, false, ""},
      {"body of exactly the limit", big.size(), 0, 200, true, big},
      {"body one byte above the limit", big.size() - 1, kZResultOverflow, 200, false, ""},
      {"cut body", 0, kZResultIncomplete, 200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A std::string, so that the handler compares text and not pointers. It is declared before the
    // server, whose handler refers to it.
    const std::string what = c.what;
    ScriptedHTTPServer server([&](const std::string& request, int, int) {
      // The spaces make the path match as the whole target of the request line. After the redirect
      // the request names /end, misses this test and gets the 200 answer.
      if (what == "followed redirect" && request.find(" /start ") != std::string::npos)
        return Answer{httptest::response("302 Found", "Location: /end\r\n", "")};
      if (what == "followed redirect") return Answer{httptest::response("200 OK", "", "final")};
      if (what == "not found is no failure")
        return Answer{httptest::response("404 Not Found", "", "missing")};
      // Just the first 500 bytes of a response whose body alone has 100000: the head arrives, the
      // body falls short.
      if (what == "cut body")
        return Answer{httptest::response("200 OK", "", big).substr(0, 500), true};
      return Answer{httptest::response("200 OK", "", big)};
    });
    ZSmartPtr<ZHTTPURLLoader> loader;
    ZHTTPURLLoader::create(loader, requestTo(server, "/start"));
    loader->setSocketEndpoint(endpointOf(server));
    loader->setMaxBodyLength(c.maxBody);
    ZSmartPtr<Completion> completion = new Completion;
    loader->onComplete.add(newSelector(completion.get(), &Completion::complete));
    loader->start(10);
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return completion->calls > 0; }, 10));
    // The condition is never true, so the loop turns for the full 0.1 seconds, time for a second
    // completion to show up in calls.
    ZMainThreadLoop::runUntil([] { return false; }, 0.1);
    EXPECT_EQ(completion->calls, 1);
    EXPECT_EQ(completion->result, c.result);
    EXPECT_EQ(completion->status, c.status);
    EXPECT_EQ(completion->hasBody, c.hasBody);
    EXPECT_EQ(completion->body, c.body);
  }
}

// The endpoint is where the loader connects, whatever host the URL names.
TEST(ZHTTPURLLoaderTest, ConnectsToTheGivenEndpoint) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "t")}; });
  ZSmartPtr<ZURL> url;
  // The .invalid top-level domain is reserved and never resolves, so "t" can arrive only through
  // the endpoint.
  ZURL::URLWithString(url, str("http://unresolvable.invalid:" + std::to_string(server.port())));
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, url, str("GET"));
  ZSmartPtr<ZHTTPURLLoader> loader;
  ZHTTPURLLoader::create(loader, request);
  loader->setSocketEndpoint(endpointOf(server));
  ZSmartPtr<Completion> completion = new Completion;
  loader->onComplete.add(newSelector(completion.get(), &Completion::complete));
  loader->start(10);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return completion->calls > 0; }, 10));
  EXPECT_EQ(completion->result, 0);
  EXPECT_EQ(completion->body, "t");
}

// The time-out given to start() is the exchange's: a silent server ends
// it with a time-out.
TEST(ZHTTPURLLoaderTest, StartsWithTheGivenTimeOut) {
  ScriptedHTTPServer server([](const std::string&, int, int) { return Answer{"", false, true}; });
  ZSmartPtr<ZHTTPURLLoader> loader;
  ZHTTPURLLoader::create(loader, requestTo(server, "/"));
  loader->setSocketEndpoint(endpointOf(server));
  ZSmartPtr<Completion> completion = new Completion;
  loader->onComplete.add(newSelector(completion.get(), &Completion::complete));
  // Half a second for the exchange against ten for the wait below, so the completion has to come
  // from the loader's time-out.
  loader->start(0.5);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return completion->calls > 0; }, 10));
  EXPECT_EQ(completion->result, kZResultTimeout);
}

TEST(ZHTTPURLLoaderTest, CancelledLoaderNeverCompletes) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "x")}; });
  ZSmartPtr<ZHTTPURLLoader> loader;
  ZHTTPURLLoader::create(loader, requestTo(server, "/"));
  loader->setSocketEndpoint(endpointOf(server));
  ZSmartPtr<Completion> completion = new Completion;
  loader->onComplete.add(newSelector(completion.get(), &Completion::complete));
  loader->start(10);
  // Cancelled before the loop has turned even once; the 0.3 seconds after it give a late
  // completion its chance to appear.
  loader->cancel();
  ZMainThreadLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(completion->calls, 0);
}

TEST(ZHTTPConnectionSynchronousTest, ReturnsTheBodyOrTheError) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (request.find(" /cut ") != std::string::npos)
      return Answer{httptest::response("200 OK", "", "0123456789").substr(0, 40), true};
    return Answer{httptest::response("200 OK", "", "sync body")};
  });
  ZSmartPtr<ZMutableData> body;
  ZSmartPtr<ZHTTPResponse> response;
  ZSmartPtr<ZError> error;
  ZHTTPConnectionSynchronous::sendRequest(body, requestTo(server, "/ok"), &response, &error);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(httptest::bytes(body), "sync body");
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(error, nullptr);
  // Keep-alive being off shows in the request the server received.
  EXPECT_NE(server.requests()[0].find("Connection: Close"), std::string::npos);

  ZHTTPConnectionSynchronous::sendRequest(body, requestTo(server, "/cut"), &response, &error);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), kZResultIncomplete);

  // Four bytes are allowed and "sync body" has nine. Since error was last set by the cut exchange,
  // the code also shows that this call replaced it.
  ZHTTPConnectionSynchronous::sendRequest(body, requestTo(server, "/ok"), &response, &error, 4);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), kZResultOverflow);
}

}  // namespace
