/*
 * Runs HTTP exchanges against scripted servers on loopback and checks what the callbacks report,
 * what the server received and how many connections it took. The usual path is to build a request,
 * attach a Recorder before the start, run the exchange to its end and then read the recorder;
 * exchange() packs these steps. Keep-alive exchanges share idle connections across connection
 * objects, so the server's connection count tells whether a later exchange reused an earlier
 * one's. The proxy settings are shared by the whole process, so tests that replace them put the
 * saved ones back at their end.
 */
#include "http/ZHTTPSimpleConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZURL.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "net/ZSocketEndpoint.h"

using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

// Collects the events of one exchange.
class Recorder : public ZObject {
 public:
  void connected(ZHTTPSimpleConnection*, ZSocket*) { ++connectedCount; }
  void response(ZHTTPSimpleConnection*, ZHTTPResponse* r) {
    std::lock_guard<std::mutex> lock(mutex);
    status = r->statusCode();
    ++responses;
  }
  // Joins the pieces into the whole body and keeps two sizes: the largest single piece, and the
  // sum since the last read callback, which read() takes up and resets.
  void data(ZHTTPSimpleConnection*, ZMutableData* d) {
    std::lock_guard<std::mutex> lock(mutex);
    body.append(reinterpret_cast<const char*>(d->bytes()), d->length());
    largestPiece = std::max<uint64_t>(largestPiece, d->length());
    sinceRead += d->length();
  }
  // Closes the batch of pieces counted by data(). A callback with no bytes before it counts as an
  // empty read; bytes left in sinceRead at the end mean that pieces came without a read callback
  // after them.
  void read(ZHTTPSimpleConnection*) {
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    if (sinceRead == 0) ++emptyReads;
    largestRead = std::max(largestRead, sinceRead);
    sinceRead = 0;
  }
  void finished(ZHTTPSimpleConnection*) {
    // Set before end() takes the mutex and raises ends, so a thread let through by waitEnded()
    // sees it. A failed exchange leaves it at 0.
    endThread = gettid();
    end(0);
  }
  void failed(ZHTTPSimpleConnection*, ZError* e) { end(e->code()); }

  // Must run before the exchange starts, or early events are missed. A test may add further
  // selectors to the same callback lists, beside these.
  void attach(ZHTTPSimpleConnection* c) {
    c->connectedCallbacks().add(newSelector(this, &Recorder::connected));
    c->responseCallbacks().add(newSelector(this, &Recorder::response));
    c->dataCallbacks().add(newSelector(this, &Recorder::data));
    c->readCallbacks().add(newSelector(this, &Recorder::read));
    c->finishedCallbacks().add(newSelector(this, &Recorder::finished));
    c->failedCallbacks().add(newSelector(this, &Recorder::failed));
  }
  // Returns false if no outcome came in time. The predicate looks at ends under the mutex, so an
  // outcome reported before the call is seen at once and a spurious wake-up does not count as one.
  bool waitEnded(double seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return ends > 0; });
  }

  std::mutex mutex;
  std::condition_variable cv;
  int connectedCount = 0;
  int responses = 0;
  int32_t status = 0;
  std::string body;
  uint64_t largestPiece = 0;
  uint64_t sinceRead = 0;  // piece bytes since the last read callback
  uint64_t largestRead = 0;
  int reads = 0;
  int emptyReads = 0;
  int ends = 0;
  // Starts at 1, which is neither success (0) nor a negative failure code, so an exchange that
  // never ended fails a check for either.
  int32_t result = 1;
  pid_t endThread = 0;  // the thread the exchange ended on

 private:
  // Both outcomes come through here. ends is a counter and not a flag, so a test can tell one
  // outcome from two, and from none after a cancel.
  void end(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    ++ends;
    result = code;
    cv.notify_all();
  }
};

// The numeric loopback address needs no name lookup, and the port picks the scripted server.
ZSmartPtr<ZHTTPRequest> request(int port, const char* method = "GET",
                                const std::string& path = "/") {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("http://127.0.0.1:" + std::to_string(port) + path));
  ZSmartPtr<ZHTTPRequest> out;
  ZHTTPRequest::create(out, url, str(method));
  return out;
}

// Holds the recorder together with the connection that reports to it, so both last as long as the
// test looks at the result. Each Exchange makes a fresh Recorder.
struct Exchange {
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZHTTPSimpleConnection> connection;
};

// Runs one exchange to its end and returns it for inspection. A maxBody of 0 sets no limit: bodies
// above 1 MiB pass with it further down.
Exchange exchange(int port, const char* method = "GET", bool keepAlive = true, double timeout = 10,
             uint64_t maxBody = 0) {
  Exchange run;
  run.connection = new ZHTTPSimpleConnection(request(port, method), keepAlive);
  run.connection->setTimeout(timeout);
  // Without a jar no cookie can travel from one exchange to the next.
  run.connection->setCookieManager(nullptr);
  run.connection->setMaxBodyLength(maxBody);
  run.recorder->attach(run.connection);
  // The return value is kZResultOK even for an exchange that fails, as the tests of bad responses
  // rely on; the outcome itself is in the recorder.
  EXPECT_EQ(run.connection->runSynchronously(), kZResultOK);
  return run;
}

using httptest::compressed;

// Frames a body as chunks of at most 1000 bytes and adds the last chunk. For 2500 bytes the size
// lines are 3e8, 3e8, 1f4 and 0; an empty body gives the last chunk alone.
std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    // A piece has at most 1000 bytes, so its size takes three hex digits at most and fits with
    // room to spare.
    char size[16];
    snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string bigText() {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Each case runs the same exchange twice against its own server. The first checks the decoded
// body; the second shows by the connection count whether the first one's connection was kept.
TEST(ZHTTPSimpleConnectionTest, DecodesBodiesAndPoolsOnlyCleanEnds) {
  const std::string text = bigText();
  // The second argument of compressed() is zlib's window bits: 31 is 15 + 16 and gives a gzip
  // wrapper, 15 gives the zlib wrapper that HTTP calls deflate.
  struct Case {
    const char* what;
    const char* method;
    std::string answer;
    std::string body;
    // True where the response ends exactly at its framing and nothing asks for a close. Leftover
    // bytes, a close option, HTTP/1.0 or a body that runs to the close make it false.
    bool pooled;
    bool close = false;  // the server closes after the answer
  } cases[] = {
      {"content length", "GET", httptest::response("200 OK", "", text), text, true},
      {"empty body", "GET", httptest::response("200 OK", "", ""), "", true},
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text), text, true},
      {"gzip", "GET",
       httptest::response("200 OK", "Content-Encoding: gzip\r\n", compressed(text, 31)), text,
       true},
      {"deflate", "GET",
       httptest::response("200 OK", "Content-Encoding: deflate\r\n", compressed(text, 15)),
       text, true},
      // Ignored bytes after the compressed stream, inside the length.
      {"gzip and more", "GET",
       httptest::response("200 OK", "Content-Encoding: gzip\r\n",
                          compressed(text, 31) + std::string(5000, 'x')),
       text, false},
      {"chunked deflate", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: deflate\r\n\r\n" +
           chunked(compressed(text, 15)),
       text, true},
      {"204 without length", "GET", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
      {"HEAD with a length", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", "",
       true},
      {"304 without length", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", "", true},
      {"interim 100 first", "GET",
       "HTTP/1.1 100 Continue\r\n\r\n" + httptest::response("200 OK", "", "fine"), "fine", true},
      {"close in any case", "GET", httptest::response("200 OK", "Connection: CLOSE\r\n", "x"),
       "x", false},
      {"HTTP/1.0", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
      // Nothing to inflate.
      {"gzip without a body", "GET",
       httptest::response("200 OK", "Content-Encoding: gzip\r\n", ""), "", true},
      {"chunked gzip without a body", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
           chunked(""),
       "", true},
      {"gzip to the close without a body", "GET",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", "", false, true},
      // Two fields joined to "chunked, chunked": still chunked framing.
      {"chunked named twice", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(text),
       text, true},
      // No body to undo the coding of.
      {"HEAD with a coding it cannot undo", "HEAD",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "", true},
      // Bytes past the framing are no body, and answer no later request.
      // Set-Cookie with no jar to keep it.
      {"cookie without a jar", "GET", httptest::response("200 OK", "Set-Cookie: a=1\r\n", "x"),
       "x", true},
      {"bytes after the length", "GET", httptest::response("200 OK", "", "abc") + "EXTRA", "abc",
       false},
      {"bytes after the last chunk", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("abc") + "EXTRA", "abc",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A server per case starts the connection count at zero, and no connection kept from another
    // case leads to it.
    ScriptedHTTPServer server(
        [&](const std::string&, int, int) { return Answer{c.answer, c.close}; });
    Exchange first = exchange(server.port(), c.method);
    EXPECT_EQ(first.recorder->result, 0);
    // One response also where a 100 comes first: interim heads are not reported to the callbacks.
    EXPECT_EQ(first.recorder->responses, 1);
    EXPECT_EQ(first.recorder->connectedCount, 1);
    EXPECT_EQ(first.recorder->body, c.body);
    // Holds for decoded bytes too, so a small compressed input cannot produce an oversized piece.
    EXPECT_LE(first.recorder->largestPiece, ZHTTPSimpleConnection::kPieceSize);
    Exchange second = exchange(server.port(), c.method);
    EXPECT_EQ(second.recorder->result, 0);
    // With a kept connection both exchanges share one; otherwise the second has to open its own.
    EXPECT_EQ(server.connections(), c.pooled ? 1 : 2);
  }
}

// Each read's pieces are followed by one read callback, before the outcome,
// so a listener that batches them never holds any back.
TEST(ZHTTPSimpleConnectionTest, ReadCallbacksCloseEachReadsPieces) {
  std::string big;
  // Ends at 1048587 bytes, 11 past 1 MiB. The number is odd, so no even read size divides it and
  // the last read falls short of a full one.
  for (int i = 0; big.size() < (1u << 20) + 3; ++i) big += "row " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"content length", httptest::response("200 OK", "", big)},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(big)},
      {"gzip to the close",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
           compressed(big, 31)},
      {"empty body", httptest::response("200 OK", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return Answer{c.answer, true}; });
    Exchange run = exchange(server.port(), "GET", false);
    Recorder& r = *run.recorder;
    EXPECT_EQ(r.result, 0);
    // The cases carry no expected body, so the empty one is told by its length field. The line end
    // in the pattern matters: a longer number starting with 0 would not match, nor does 1048587.
    const bool empty = c.answer.find("Content-Length: 0\r\n") != std::string::npos;
    EXPECT_EQ(r.body, empty ? "" : big);
    // Nothing is left over, so the last piece too was followed by a read callback before the
    // outcome.
    EXPECT_EQ(r.sinceRead, 0u);
    EXPECT_EQ(r.emptyReads, 0);
    // In the gzip case this counts inflated bytes: one read callback never covers more than
    // kReadSize of them, however well the input was packed.
    EXPECT_LE(r.largestRead, ZHTTPSimpleConnection::kReadSize);
    // Follows from the bound above: if one callback covers at most kReadSize bytes, the whole body
    // needs at least this many. For the empty body the bound is 0.
    EXPECT_GE(static_cast<uint64_t>(r.reads), r.body.size() / ZHTTPSimpleConnection::kReadSize);
  }
}

// The engine's fields take the place of the caller's, in any spelling.
TEST(ZHTTPSimpleConnectionTest, SendsTheEngineFields) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "")}; });
  ZSmartPtr<ZHTTPRequest> r = request(server.port());
  // The three values differ from what the engine sends, and the lower-case names differ from its
  // spelling, so a field that was added instead of replaced would appear twice.
  EXPECT_EQ(r->headers()->setField(str("host"), str("other.test")), kZResultOK);
  EXPECT_EQ(r->headers()->setField(str("accept-encoding"), str("br")), kZResultOK);
  EXPECT_EQ(r->headers()->setField(str("connection"), str("upgrade")), kZResultOK);
  // Keep-alive is off, which is why the request must say "Connection: Close" below.
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
  connection->setTimeout(10);
  connection->setCookieManager(nullptr);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->result, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  EXPECT_NE(sent.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("Accept-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Connection: Close\r\n"), std::string::npos);
  // The first and last match being the same means that the field occurs once; the checks above
  // have shown that it is there. The leading line break keeps the pattern from matching inside
  // another field's name.
  std::string lower = sent;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"\r\nhost:", "\r\naccept-encoding:", "\r\nconnection:"})
    EXPECT_EQ(lower.find(name), lower.rfind(name)) << name << sent;
}

// Runs each broken answer with a time-out of half a second and expects one outcome with the exact
// code, so that a hang, a double report or a wrong reason all show.
TEST(ZHTTPSimpleConnectionTest, BadResponsesFailInBoundedTime) {
  const std::string text = bigText();
  struct Case {
    const char* what;
    // A server that closes early gives kZResultIncomplete, one that goes quiet with the socket
    // open gives kZResultTimeout. In the case cut in a chunk, 2500 bytes hold the 47-byte head,
    // two chunks of 1007 bytes with framing, and a third size line of 5, so the cut comes after
    // 434 of its 1000 bytes.
    Answer answer;
    // The limit counts body bytes, 0 being none. The 20000-byte text against 19999 is the closest
    // refusal; with chunks no total is announced, so the count has to run along with the data.
    uint64_t maxBody;
    int32_t result;
  } cases[] = {
      {"malformed status line", {"HTTP/1.1 200 OK\r\nBad Field\r\n\r\n", true}, 0, kZResultFail},
      {"head never ends", {"HTTP/1.1 200 OK\r\nX-A: b\r\n", false, true}, 0, kZResultTimeout},
      {"stalled body", {httptest::response("200 OK", "", text).substr(0, 300), false, true}, 0,
       kZResultTimeout},
      {"cut body", {httptest::response("200 OK", "", text).substr(0, 300), true}, 0,
       kZResultIncomplete},
      {"chunked body cut in a chunk",
       {("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text))
            .substr(0, 2500),
        true},
       0,
       kZResultIncomplete},
      {"chunked body cut before its last chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", true},
       0,
       kZResultIncomplete},
      {"body above the limit", {httptest::response("200 OK", "", text)}, 10000,
       kZResultOverflow},
      {"body one byte above the limit", {httptest::response("200 OK", "", text)},
       text.size() - 1, kZResultOverflow},
      // The largest length taken: the body is read, and here cut.
      {"length at the bound, cut",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc", true},
       0,
       kZResultIncomplete},
      {"chunked above the limit",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text)},
       10000,
       kZResultOverflow},
      // A transfer coding the engine cannot undo: its bytes are no body.
      {"gzip transfer coding",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
            chunked(compressed(text, 31)),
        true},
       0,
       kZResultFail},
      {"oversized head",
       {"HTTP/1.1 200 OK\r\nX-A: " + std::string(kZHTTPMaxHeadBytes, 'a') + "\r\n\r\n", true},
       0,
       kZResultHTTPHeadTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([&](const std::string&, int, int) { return c.answer; });
    // A steady clock, so a change of the system time does not disturb the measurement.
    const auto began = std::chrono::steady_clock::now();
    Exchange run = exchange(server.port(), "GET", true, 0.5, c.maxBody);
    EXPECT_EQ(run.recorder->ends, 1);
    EXPECT_EQ(run.recorder->result, c.result);
    // Ten times the time-out: wide enough for a slow machine, yet it still catches a wait that
    // starts over again and again.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  }
}

// The first exchange leaves a connection in the pool and the server drops it on the second
// request. The outcome then depends on the method alone: sent again on a new connection, or
// reported as failed.
TEST(ZHTTPSimpleConnectionTest, RetriesAStalePooledConnectionOnlyWhenIdempotent) {
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE", "POST", "PATCH"}) {
    SCOPED_TRACE(method);
    const bool idempotent = std::string(method) != "POST" && std::string(method) != "PATCH";
    // The server drops the kept-alive connection as the next request comes,
    // without answering it.
    ScriptedHTTPServer server([](const std::string&, int connection, int index) {
      if (connection == 0 && index == 1) return Answer{"", true};
      // The connection opened for the retry is number 1, so it gets a normal answer.
      return Answer{httptest::response("200 OK", "", "hi")};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    Exchange second = exchange(server.port(), method);
    if (idempotent) {
      EXPECT_EQ(second.recorder->result, 0);
      // A HEAD response has no body, although its length field speaks of two bytes.
      EXPECT_EQ(second.recorder->body, std::string(method) == "HEAD" ? "" : "hi");
      EXPECT_EQ(server.connections(), 2);
    } else {
      // It may have had its effect: not sent again.
      EXPECT_LT(second.recorder->result, 0);
      // The failure came on the pooled connection, and no second one was opened for the request.
      EXPECT_EQ(server.connections(), 1);
    }
  }
}

// A pooled connection the server has closed meanwhile is not used at all:
// any request goes on a new one.
// "close" is one option of a list (Apache with h2c says "Upgrade, close"):
// the connection is not taken again, so a POST never goes to a server that
// is about to drop it. The server here keeps the socket open a while.
TEST(ZHTTPSimpleConnectionTest, ConnectionCloseInAListEndsTheConnection) {
  for (const char* connection : {"close", "Upgrade, close", "keep-alive , Close"}) {
    SCOPED_TRACE(connection);
    const std::string headers = std::string("Connection: ") + connection + "\r\n";
    ScriptedHTTPServer server([headers](const std::string&, int connectionIndex, int index) {
      // Only a second request on the first connection meets this drop, so it shows whether the
      // client took that connection again.
      if (connectionIndex == 0 && index == 1) return Answer{"", true};
      return Answer{httptest::response("200 OK", connectionIndex == 0 ? headers : "", "hi")};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    // A POST, because it is not sent again after a drop. A GET on the old connection would be
    // repeated on a new one and also end with two connections, hiding the reuse.
    Exchange post = exchange(server.port(), "POST");
    EXPECT_EQ(post.recorder->result, 0);
    EXPECT_EQ(post.recorder->body, "hi");
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(ZHTTPSimpleConnectionTest, PooledConnectionClosedMeanwhileIsDropped) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    ScriptedHTTPServer server([](const std::string&, int connection, int) {
      // Only the first connection is closed after its answer. That answer does not announce the
      // close, so the client still puts the connection in the pool.
      return Answer{httptest::response("200 OK", "", "hi"), connection == 0};
    });
    ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
    // The server's close has arrived by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // For POST a success proves that the dead connection was noticed before the request was
    // written, as there is no second try for it.
    Exchange second = exchange(server.port(), method);
    EXPECT_EQ(second.recorder->result, 0);
    EXPECT_EQ(second.recorder->body, "hi");
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(ZHTTPSimpleConnectionTest, CancelDuringTheBodyReportsNothing) {
  const std::string text = bigText();
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    // The length field promises 20000 bytes but only the first 500 of the whole answer are sent,
    // so the exchange is in the middle of the body when it is cancelled.
    return Answer{httptest::response("200 OK", "", text).substr(0, 500), false, true};
  });
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZHTTPSimpleConnection> connection =
      new ZHTTPSimpleConnection(request(server.port()), true);
  recorder->attach(connection);
  connection->start();
  // Once started, the connection no longer takes a new target.
  EXPECT_EQ(connection->setTargetEndpoint(nullptr), kZResultNotReady);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the response callback, so the cancel comes after the head. The inner block gives the
  // mutex back before each yield; otherwise the callback could hardly get in. If the deadline ends
  // the loop, the response count below fails the test.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(recorder->mutex);
      if (recorder->responses > 0 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::yield();
  }
  ignoreResult(connection->cancel(), "only the cancellation matters here");
  // Nothing must come, so the test has to wait out the full second. An outcome in that time would
  // make waitEnded() return true.
  EXPECT_FALSE(recorder->waitEnded(1.0));
  EXPECT_EQ(recorder->responses, 1);
}

// cancel() from another thread ends a TLS handshake the server never
// answers, by host name and by endpoint alike, and reports nothing: the
// handshake runs without the connection's mutex.
TEST(ZHTTPSimpleConnectionTest, CancelDuringTheTLSHandshakeEndsAndReportsNothing) {
  // A plain server reads the hello as the start of a request and stays silent.
  ScriptedHTTPServer server([](const std::string&, int, int) { return Answer{""}; });
  for (bool byEndpoint : {false, true}) {
    SCOPED_TRACE(byEndpoint);
    // Both rounds use the same server, so each one waits for the count to rise above its own
    // start.
    const int accepted = server.connections();
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ZSmartPtr<ZHTTPRequest> r;
    ZHTTPRequest::create(r, url, str("GET"));
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
    // Longer than the waits of 5 seconds below, so an end within them comes from the cancel and
    // not from the time-out.
    connection->setTimeout(30);
    connection->setUseProxy(false);
    if (byEndpoint) {
      ZSmartPtr<ZSocketEndpoint> target;
      ZSocketEndpoint::createFromCString(target, "127.0.0.1", server.port());
      ASSERT_EQ(connection->setTargetEndpoint(target), kZResultOK);
    }
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    // runSynchronously() blocks until the end, so it needs a thread of its own while this one
    // watches and cancels.
    std::future<void> run = std::async(std::launch::async, [&] {
      ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Once the server has accepted, the TCP connection is up and only the handshake is left to
    // wait for.
    while (server.connections() == accepted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GT(server.connections(), accepted);
    // The cancel runs on its own thread too: if it blocked behind the handshake, the wait below
    // would report that within 5 seconds instead of hanging here.
    std::future<void> cancelled = std::async(std::launch::async, [&] {
      ignoreResult(connection->cancel(), "only the cancellation matters here");
    });
    EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    run.wait();
    EXPECT_EQ(recorder->ends, 0);
    // The connected callback belongs after the handshake, so an accepted TCP connection alone does
    // not raise it.
    EXPECT_EQ(recorder->connectedCount, 0);
  }
}

TEST(ZHTTPSimpleConnectionTest, TargetEndpointBypassesTheHostName) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "t")}; });
  ZSmartPtr<ZURL> url;
  // Names under .invalid are reserved and do not resolve, so the exchange can succeed only through
  // the endpoint set below.
  ZURL::URLWithString(url, str("http://unresolvable.invalid:" + std::to_string(server.port())));
  ZSmartPtr<ZHTTPRequest> r;
  ZHTTPRequest::create(r, url, str("GET"));
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
  ZSmartPtr<ZSocketEndpoint> target;
  ZSocketEndpoint::createFromCString(target, "127.0.0.1", server.port());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(connection->setTargetEndpoint(target), kZResultOK);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->result, 0);
  EXPECT_EQ(recorder->body, "t");
}

// A loopback host is reached without the proxy, so it must get an ordinary
// request: the absolute form and the proxy's password are for the proxy only.
TEST(ZHTTPSimpleConnectionTest, HostReachedDirectlyGetsNoProxyCredentials) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "t")}; });
  ZSmartPtr<ZProxySettings> saved;
  // The settings are global to the process; they are kept here and set again after the loop, so
  // later tests do not run through this proxy.
  ZProxySettings::current(saved);
  ZSmartPtr<ZProxyInfo> proxy;
  // Nothing listens there: a request that went to it would fail.
  ZProxyInfo::create(proxy, str("http"), str("127.0.0.1"), 9, str("alice"), str("s3cret"));
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  custom->addProxy(proxy);
  ZProxySettings::setCurrent(custom.get());
  // The address and the name are both tried, as either form of a loopback host has to bypass the
  // proxy.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str(std::string("http://") + host + ":" +
                                 std::to_string(server.port()) + "/a?b"));
    ZSmartPtr<ZHTTPRequest> r;
    ZHTTPRequest::create(r, url, str("GET"));
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
    connection->setTimeout(10);
    connection->setCookieManager(nullptr);
    connection->setUseProxy(true);
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    EXPECT_EQ(recorder->result, 0);
    ASSERT_FALSE(server.requests().empty());
    const std::string sent = server.requests().back();
    // rfind() with position 0 matches only at the very start, so this is a prefix test. The path
    // and query alone stand in the request line, without scheme and host.
    EXPECT_EQ(sent.rfind("GET /a?b HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("Proxy-Authorization"), std::string::npos) << sent;
  }
  ZProxySettings::setCurrent(saved);
}

// Through a plain-http proxy, field names in any case are one field: the
// caller's own Proxy-Authorization gives way to the proxy's credentials,
// and goes as it is to a proxy without any; it never goes twice.
TEST(ZHTTPSimpleConnectionTest, ProxyCredentialsTakeThePlaceOfTheCallersInAnyCase) {
  ScriptedHTTPServer proxy(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "")}; });
  ZSmartPtr<ZProxySettings> saved;
  ZProxySettings::current(saved);
  struct Case {
    const char* field;
    bool proxyHasCredentials;
    // The value the proxy must see: made from its own user and password where it has them,
    // otherwise the caller's value unchanged.
    const char* sent;
  } cases[] = {
      {"proxy-authorization", true, "Basic YWxpY2U6czNjcmV0"},
      {"PROXY-AUTHORIZATION", true, "Basic YWxpY2U6czNjcmV0"},
      {"Proxy-Authorization", true, "Basic YWxpY2U6czNjcmV0"},
      {"proxy-authorization", false, "Basic bWluZQ=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.proxyHasCredentials ? " with" : " without"));
    ZSmartPtr<ZProxyInfo> info;
    ZProxyInfo::create(info, str("http"), str("127.0.0.1"), proxy.port(),
                       c.proxyHasCredentials ? str("alice") : nullptr,
                       c.proxyHasCredentials ? str("s3cret") : nullptr);
    ZSmartPtr<ZProxySettingsCustom> custom;
    ZProxySettingsCustom::create(custom);
    custom->addProxy(info);
    ZProxySettings::setCurrent(custom.get());
    // Not a local host: the request goes to the proxy, which answers it.
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, str("http://127.0.0.2:1/a"));
    ZSmartPtr<ZHTTPRequest> r;
    ZHTTPRequest::create(r, url, str("GET"));
    // Each case sets the same caller's value, only under another spelling of the name, so the
    // value received tells whose credentials were sent.
    EXPECT_EQ(r->headers()->setField(str(c.field), str("Basic bWluZQ==")), kZResultOK);
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
    connection->setTimeout(10);
    connection->setCookieManager(nullptr);
    connection->setUseProxy(true);
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    EXPECT_EQ(recorder->result, 0);
    ASSERT_FALSE(proxy.requests().empty());
    const std::string sent = proxy.requests().back();
    // A plain-http request through a proxy names the full URL in its request line, unlike the
    // direct one in the test before.
    EXPECT_EQ(sent.rfind("GET http://127.0.0.2:1/a HTTP/1.1\r\n", 0), 0u) << sent;
    std::string names = sent;
    // Lower-casing changes no lengths, so a position found in names is valid in sent, where the
    // value is read below with its case intact.
    for (char& ch : names) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const std::string field = "\r\nproxy-authorization: ";
    const size_t at = names.find(field);
    ASSERT_NE(at, std::string::npos) << sent;
    // The only match, so neither the caller's field nor the proxy's comes a second time.
    EXPECT_EQ(at, names.rfind(field)) << sent;
    // The line end is part of the comparison, so a longer value that merely starts with the
    // expected one does not pass.
    const std::string line = std::string(c.sent) + "\r\n";
    EXPECT_EQ(sent.substr(at + field.size(), line.size()), line) << sent;
  }
  ZProxySettings::setCurrent(saved);
}

// The limit is the largest body taken, not the first one refused.
TEST(ZHTTPSimpleConnectionTest, BodyOfExactlyTheLimitArrivesWhole) {
  const std::string text = bigText();
  ScriptedHTTPServer server(
      [&](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", text)}; });
  // A limit of 20000 for a body of 20000 bytes. Together with the refusal at 19999 in the bad
  // responses this fixes the bound from both sides.
  Exchange run = exchange(server.port(), "GET", true, 10, text.size());
  EXPECT_EQ(run.recorder->result, 0);
  // Compared as a bool so that a failure prints the size received and not the whole text twice.
  EXPECT_TRUE(run.recorder->body == text) << run.recorder->body.size();
}

// A request sent again on a fresh connection after a stale pooled one is
// not sent a third time when that fails too.
TEST(ZHTTPSimpleConnectionTest, RetriesOnlyOnce) {
  ScriptedHTTPServer server([](const std::string&, int connection, int index) {
    // The first request is answered to fill the pool. After that, connections 0 and 1 are dropped
    // without an answer, while a third one would succeed and so give away a second retry.
    if (connection == 0 && index == 0) return Answer{httptest::response("200 OK", "", "hi")};
    if (connection <= 1) return Answer{"", true};
    return Answer{httptest::response("200 OK", "", "third")};
  });
  ASSERT_EQ(exchange(server.port(), "GET").recorder->result, 0);
  Exchange second = exchange(server.port(), "GET");
  EXPECT_LT(second.recorder->result, 0);
  EXPECT_EQ(second.recorder->body, "");
  // One connection from the pool and one for the retry, no more.
  EXPECT_EQ(server.connections(), 2);
}

// An exchange without keep-alive neither takes a pooled connection nor
// leaves its own behind.
TEST(ZHTTPSimpleConnectionTest, OnlyKeptAliveExchangesShareConnections) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "hi")}; });
  struct Step {
    bool keepAlive;
    int connections;
  } steps[] = {{false, 1}, {true, 2}, {false, 3}, {true, 3}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.connections);
    Exchange run = exchange(server.port(), "GET", step.keepAlive);
    EXPECT_EQ(run.recorder->result, 0);
    EXPECT_EQ(run.recorder->body, "hi");
    EXPECT_EQ(server.connections(), step.connections);
  }
}

// A thread whose exchange ended takes a later one; one still busy never
// holds a new exchange back.
TEST(ZHTTPSimpleConnectionTest, ThreadsOfEndedExchangesTakeLaterOnes) {
  // Two signals order the test: holding tells that the request for /hold has reached the server,
  // release lets its answer go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  ScriptedHTTPServer server([&](const std::string& head, int, int) {
    if (head.rfind("GET /hold ", 0) == 0) {
      // A promise can be set only once, so the test may send just one request for /hold.
      holding.set_value();
      released.wait();
    }
    return Answer{httptest::response("200 OK", "", "hi")};
  });
  // Starts an exchange without waiting for it. The returned Exchange has to be kept until the end,
  // as its recorder is what the test waits on.
  const auto started = [&](const std::string& path) {
    Exchange run;
    run.connection = new ZHTTPSimpleConnection(request(server.port(), "GET", path), false);
    run.connection->setCookieManager(nullptr);
    run.recorder->attach(run.connection);
    run.connection->start();
    return run;
  };
  Exchange held = started("/hold");
  // From here on one exchange is known to be busy, so the rounds below run beside it.
  holding.get_future().wait();
  std::set<pid_t> threads;
  const int rounds = 20;
  for (int i = 0; i < rounds; ++i) {
    Exchange run = started("/");
    // Each round ends before the next begins, so a thread that has become free can be taken again.
    ASSERT_TRUE(run.recorder->waitEnded());
    EXPECT_EQ(run.recorder->result, 0);
    threads.insert(run.recorder->endThread);
  }
  // Less than one thread per round means that at least one was reused. The bound is loose because
  // the finished callback still runs on the exchange's thread, so that thread may not be free yet
  // when the next round starts.
  EXPECT_LT(threads.size(), static_cast<size_t>(rounds));
  release.set_value();
  ASSERT_TRUE(held.recorder->waitEnded());
  EXPECT_EQ(held.recorder->result, 0);
  // The held exchange kept its thread for itself: none of the rounds ended on it.
  EXPECT_EQ(threads.count(held.recorder->endThread), 0u);
}

TEST(ZHTTPSimpleConnectionTest, StartsOneExchangeOnly) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "hi")}; });
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZHTTPSimpleConnection> connection =
      new ZHTTPSimpleConnection(request(server.port()), false);
  recorder->attach(connection);
  connection->start();
  // The second start has no effect, and neither does runSynchronously() after the end, which
  // returns kZResultOK without a new exchange. The single request at the server proves both.
  connection->start();
  ASSERT_TRUE(recorder->waitEnded());
  EXPECT_EQ(connection->runSynchronously(), kZResultOK);
  // A second exchange would have ended by now too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The recorder's counters are read under its mutex, since a callback from another thread is just
  // what this test rules out.
  std::lock_guard<std::mutex> lock(recorder->mutex);
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_EQ(recorder->responses, 1);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A refused connection reports why, by host name and by endpoint alike.
TEST(ZHTTPSimpleConnectionTest, RefusedConnectionReportsTheRefusal) {
  int port = 0;
  {
    // A port just let go: nothing listens there.
    ScriptedHTTPServer gone([](const std::string&, int, int) { return Answer{""}; });
    // The number outlives the server: leaving the block destroys the server and frees the port.
    port = gone.port();
  }
  for (bool byEndpoint : {false, true}) {
    SCOPED_TRACE(byEndpoint);
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request(port), false);
    connection->setTimeout(10);
    connection->setUseProxy(false);
    if (byEndpoint) {
      ZSmartPtr<ZSocketEndpoint> target;
      ZSocketEndpoint::createFromCString(target, "127.0.0.1", port);
      ASSERT_EQ(connection->setTargetEndpoint(target), kZResultOK);
    }
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    EXPECT_EQ(recorder->ends, 1);
    // The exact code is checked, so neither a general failure nor a time-out passes as a refusal.
    EXPECT_EQ(recorder->result, kZResultSocketConnectionRefused);
    EXPECT_EQ(recorder->responses, 0);
  }
}

// 101 ends the interim heads: it is the response to a request that asked
// for an upgrade, and a failure for any other.
TEST(ZHTTPSimpleConnectionTest, SwitchingProtocolsIsTheFinalHead) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    // Both heads come in one answer, so the client has to skip the 100 and find the 101 in the
    // bytes behind it.
    return Answer{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching Protocols\r\n"
                  "Upgrade: x\r\nConnection: Upgrade\r\n\r\n",
                  true};
  });
  for (bool asked : {true, false}) {
    SCOPED_TRACE(asked);
    ZSmartPtr<ZHTTPRequest> r = request(server.port());
    // Only the fields of the request differ between the rounds; the server's answer is the same in
    // both.
    if (asked) {
      EXPECT_EQ(r->headers()->setField(str("Upgrade"), str("x")), kZResultOK);
      EXPECT_EQ(r->headers()->setField(str("Connection"), str("Upgrade")), kZResultOK);
    }
    ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, true);
    connection->setTimeout(10);
    connection->setCookieManager(nullptr);
    ZSmartPtr<Recorder> recorder = new Recorder;
    recorder->attach(connection);
    ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
    // Without the request for an upgrade the same head is a bad response, and the response
    // callback does not run for it.
    EXPECT_EQ(recorder->result, asked ? 0 : kZResultHTTPBadServerResponse);
    EXPECT_EQ(recorder->responses, asked ? 1 : 0);
    if (asked) EXPECT_EQ(recorder->status, 101);
  }
}

// The time-out holds for all heads together, not for the first alone.
TEST(ZHTTPSimpleConnectionTest, FinalHeadAfterSlowInterimHeadsIsWaitedFor) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    // The first head goes out at once, the other two after a pause each, so the client must wait
    // again after both the 100 and the 102 before it has its result.
    return Answer{"HTTP/1.1 100 Continue\r\n\r\n",
                  false,
                  false,
                  {{150, "HTTP/1.1 102 Processing\r\n\r\n"},
                   {150, httptest::response("200 OK", "", "fine")}}};
  });
  Exchange run = exchange(server.port());
  EXPECT_EQ(run.recorder->result, 0);
  EXPECT_EQ(run.recorder->body, "fine");
}

// A data callback that cancels gets no further piece, even of bytes
// already read: it cancels on a whole piece, which a larger read made.
TEST(ZHTTPSimpleConnectionTest, CancelFromADataCallbackStopsThePieces) {
  const std::string text = bigText();
  ScriptedHTTPServer server(
      [&](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", text)}; });
  ZSmartPtr<ZHTTPSimpleConnection> connection =
      new ZHTTPSimpleConnection(request(server.port()), false);
  connection->setTimeout(10);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  bool cancelled = false;
  int piecesAfter = 0;
  // Comes on top of the recorder's selector, so the recorder still collects the body while this
  // one cancels. The locals it refers to live until runSynchronously() has returned.
  connection->dataCallbacks().add(
      new proxytest::FunctionSelector<ZHTTPSimpleConnection*, ZMutableData*>(
          [&](ZHTTPSimpleConnection* c, ZMutableData* d) {
            if (cancelled) ++piecesAfter;
            // A piece of full size suggests that the read held more bytes than one piece, so there
            // is something left that the cancel must hold back.
            if (d->length() == ZHTTPSimpleConnection::kPieceSize && !cancelled) {
              cancelled = true;
              ignoreResult(c->cancel(), "only the cancellation matters here");
            }
          }));
  ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
  // Without this check the test could pass on a run where no full piece ever came and nothing was
  // cancelled.
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(piecesAfter, 0);
  // A cancel from within a callback reports neither success nor failure, as a cancel from another
  // thread does.
  EXPECT_EQ(recorder->ends, 0);
}

// Chunk framing may come on its own, with no data to hand on yet: the
// body goes on once the data comes.
TEST(ZHTTPSimpleConnectionTest, ChunkFramingArrivingAloneIsWaitedPast) {
  ScriptedHTTPServer server([](const std::string&, int, int) {
    // The head comes alone, then the size line, the data, the last chunk's size line and the
    // closing line break, each on its own. Reads that yield framing but no body bytes must not be
    // taken for the end.
    return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                  false,
                  false,
                  {{50, "4\r\n"}, {50, "Wiki\r\n"}, {50, "0\r\n"}, {50, "\r\n"}}};
  });
  Exchange run = exchange(server.port());
  EXPECT_EQ(run.recorder->result, 0);
  EXPECT_EQ(run.recorder->body, "Wiki");
}

// A compressed stream ends before the chunk framing around it: the last
// chunk arriving later still completes the body, and the connection is
// clean for the next request.
TEST(ZHTTPSimpleConnectionTest, LastChunkAfterTheCompressedEndIsWaitedFor) {
  const std::string text = "compressed text";
  // Both wrappers are tried, 31 for gzip and 15 for deflate, as each marks the end of its stream
  // in its own way.
  for (int bits : {31, 15}) {
    SCOPED_TRACE(bits);
    const std::string packed = compressed(text, bits);
    char size[16];
    snprintf(size, sizeof size, "%zx", packed.size());
    ScriptedHTTPServer server([&](const std::string&, int, int index) {
      if (index > 0) return Answer{httptest::response("200 OK", "", "next")};
      // The first write ends with the last compressed byte, so the inflater is done while the
      // chunk's line break and the last chunk are still to come. These follow in two later writes.
      return Answer{std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n") +
                        "Content-Encoding: " + (bits == 31 ? "gzip" : "deflate") + "\r\n\r\n" +
                        size + "\r\n" + packed,
                    false,
                    false,
                    {{50, "\r\n"}, {50, "0\r\n\r\n"}}};
    });
    Exchange run = exchange(server.port());
    EXPECT_EQ(run.recorder->result, 0);
    EXPECT_EQ(run.recorder->body, text);
    Exchange next = exchange(server.port());
    EXPECT_EQ(next.recorder->result, 0);
    EXPECT_EQ(next.recorder->body, "next");
    // Reuse needs the framing read to its end: a last chunk left on the connection would stand in
    // front of the next response's head.
    EXPECT_EQ(server.connections(), 1);
  }
}

// The jar's cookies take the place of a Cookie field the caller set, in
// any spelling; a Secure one stays off plain http.
TEST(ZHTTPSimpleConnectionTest, JarCookiesReplaceTheCallersAndKeepSecureOnesOffHTTP) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "")}; });
  // A jar of its own, so the cookies of this test stay out of the others.
  ZSmartPtr<ZHTTPCookieManager> jar = new ZHTTPCookieManager;
  for (const char* value : {"plain=1", "secret=2; Secure"}) {
    ZSmartPtr<ZHTTPCookie> cookie;
    // Host and path match the request below, so the Secure attribute alone decides which of the
    // two cookies is sent.
    ZHTTPCookie::createFromHeader(cookie, str(value), str("127.0.0.1"), str("/"));
    ASSERT_NE(cookie, nullptr) << value;
    jar->setCookie(cookie);
  }
  ZSmartPtr<ZHTTPRequest> r = request(server.port());
  EXPECT_EQ(r->headers()->setField(str("cookie"), str("mine=3")), kZResultOK);
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
  connection->setCookieManager(jar);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
  EXPECT_EQ(recorder->result, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  std::string sent = server.requests()[0];
  // Lowers names and values alike; the cookies looked for are written in lower case, so they still
  // match.
  for (char& c : sent) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(sent.find("plain=1"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("secret=2"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("mine=3"), std::string::npos) << sent;
  // One Cookie field only: the jar's field replaces the caller's instead of standing beside it.
  EXPECT_EQ(sent.find("\r\ncookie:"), sent.rfind("\r\ncookie:")) << sent;
}

// A field value that would split the head is refused before anything is
// written: the exchange fails and the server sees no request.
TEST(ZHTTPSimpleConnectionTest, UnsafeFieldFailsWithoutWriting) {
  ScriptedHTTPServer server(
      [](const std::string&, int, int) { return Answer{httptest::response("200 OK", "", "")}; });
  ZSmartPtr<ZHTTPRequest> r = request(server.port());
  // setField() refuses such a value; the dictionary beneath takes it.
  r->headers()->fields()->setObjectForKey(str("a\r\nInjected: 1"), str("X-A"));
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(r, false);
  connection->setTimeout(10);
  ZSmartPtr<Recorder> recorder = new Recorder;
  recorder->attach(connection);
  ignoreResult(connection->runSynchronously(), "the test checks the outcome, not this call");
  // Being refused before writing is still a normal end for the caller: one failure is reported,
  // and no response.
  EXPECT_EQ(recorder->ends, 1);
  EXPECT_LT(recorder->result, 0);
  EXPECT_EQ(recorder->responses, 0);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
