/*
 * Checks the SOCKS handshake of the proxy client byte for byte, for versions 4 and 5, in its
 * blocking and asynchronous forms. The tests script the proxy's side as a list of byte counts to
 * expect and replies to send, connect a pair of streams to it, run the handshake, and compare the
 * result code, the captured log and the bytes the proxy received. Asynchronous cases go through
 * AsyncRun, which holds the loop and the client and records the completion. The test thread itself
 * runs that loop, so a case must start the handshake and then wait before it reads the result.
 * Bytes placed right behind the proxy's last answer show that the client stops reading exactly
 * where the tunnel begins.
 */
#include "net/ZSocksProxyClient.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>

#include "foundation/ZLog.h"
#include "net/ProxyTesting_test.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyInfo.h"
#include "support/Wait.h"

namespace {

using proxytest::bytes;
using proxytest::ClientStreams;
using proxytest::ScriptedServer;
using proxytest::str;

// Version 5, one method offered, method 0 (no authentication). The scripts that expect 3 bytes
// first are waiting for this message.
const std::string kGreetingNone = bytes({5, 1, 0});
// Two methods offered, 0 and 2 (user name and password), which makes the greeting 4 bytes long.
// Scripts for clients with credentials therefore expect 4.
const std::string kGreetingPassword = bytes({5, 2, 0, 2});
const std::string kChooseNone = bytes({5, 0});
// Connect request for "example.org":443.
const std::string kRequest = bytes({5, 1, 0, 3, 11}) + "example.org" + bytes({1, 0xBB});
const std::string kGrantedIPv4 = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90});

// The defaults must stay in step with kRequest, which spells out the same host and port in bytes.
ZSmartPtr<ZHostEndpoint> target(const std::string& host = "example.org", int64_t port = 443) {
  ZSmartPtr<ZHostEndpoint> out;
  ZHostEndpoint::create(out, str(host), port);
  return out;
}

ZSmartPtr<ZSocksProxyClient> newClient() {
  ZSmartPtr<ZSocksProxyClient> client;
  ZSocksProxyClient::create(client);
  return client;
}

// Runs the asynchronous handshake to its completion on a loop of this
// thread; the result and whether the completion ran on this thread.
struct AsyncRun {
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZSocksProxyClient> client = newClient();
  // A count and not a flag, so that a test can keep the loop running and notice a second
  // completion, or prove that none came.
  int completions = 0;
  // Only a placeholder until completed() overwrites it; it says nothing about the handshake while
  // completions is still 0.
  ZResult result = ZResult(1);
  bool onLoopThread = false;
  // Taken when the object is built, so an AsyncRun has to be created on the same thread that later
  // runs the loop.
  pthread_t loopThread = pthread_self();
  // Runs inside the completion when set.
  std::function<void()> inCompletion;

  // Tests that need a loop with scripted look-ups replace this one, which they must do before
  // start() hands it to the client.
  AsyncRun() { ZIOLoop::create(loop); }
  // Stores the outcome before it calls inCompletion, so the hook already sees the final count,
  // result and thread check.
  void completed(ZResult r) {
    ++completions;
    result = r;
    onLoopThread = pthread_equal(pthread_self(), loopThread);
    if (inCompletion) inCompletion();
  }
  // Returns the immediate result of connectAsync, which is separate from the outcome in result. A
  // null user or password is passed on as null, while an empty one goes through str(), so tests
  // can tell absent from empty.
  ZResult start(const char* type, ClientStreams& c, ZHostEndpoint* t, const char* user = nullptr,
                const char* password = nullptr) {
    return client->connectAsync(loop, str(type), c.in, c.out, t, user ? str(user) : nullptr,
                                password ? str(password) : nullptr,
                                new ZSelectorDirectFn(this));
  }
  // Runs the loop until the first completion or until the limit passes, and returns false in the
  // latter case. Later completions need a further run of the loop to show up.
  bool wait(double seconds = 10) {
    return wztest::runUntil(loop, [this] { return completions > 0; }, seconds);
  }

  // A callback object for the completion.
  struct ZSelectorDirectFn : ZSelectorBase<ZResult> {
    // Keeps a plain pointer to the run, so the AsyncRun has to outlive any completion that can
    // still be delivered.
    explicit ZSelectorDirectFn(AsyncRun* run) : run(run) {}
    // The callback has no target object: nothing matches, nothing is retained or released, and
    // invoke() goes straight to the AsyncRun.
    bool isTarget(const ZObject*) const override { return false; }
    ZObject* retainTarget() override { return nullptr; }
    void releaseTarget() override {}
    void invoke(ZResult r) override { run->completed(r); }
    // Does nothing, since the result reaches the run only as the argument of invoke().
    void bind(ZSmartPtr<ZSelector>&, ZResult) override {}
    AsyncRun* run;
  };
};

// The type is matched exactly: upper case is refused, and so is socks4a, although it begins with
// an accepted name.
TEST(ZSocksProxyClientTest, AcceptsOnlySocksTypes) {
  auto client = newClient();
  struct Case {
    const char* type;
    bool accepted;
  } cases[] = {{"socks", true},  {"socks4", true}, {"socks5", true},
               {"SOCKS", false}, {"http", false},  {"socks4a", false}};
  for (const Case& c : cases) {
    ZSmartPtr<ZProxyInfo> proxy;
    ZProxyInfo::create(proxy, str(c.type), str("h"), 1080, nullptr, nullptr);
    EXPECT_EQ(client->acceptsProxy(proxy), c.accepted) << c.type;
  }
  // The general factory must reach the same verdict: given a socks5 proxy, it has to create this
  // class and not another proxy client.
  ZSmartPtr<ZProxyClient> chosen;
  ZSmartPtr<ZProxyInfo> proxy;
  ZProxyInfo::create(proxy, str("socks5"), str("h"), 1080, nullptr, nullptr);
  ZProxyClient::createForProxy(chosen, proxy);
  ASSERT_TRUE(chosen);
  EXPECT_STREQ(chosen->className(), "ZSocksProxyClient");
}

// An empty user name or password counts as a missing one, so the client offers method 2 only when
// both have content.
TEST(ZSocksProxyClientTest, GreetingOffersPasswordOnlyWithBothCredentials) {
  struct Case {
    const char* user;
    const char* password;
    std::string greeting;
  } cases[] = {{nullptr, nullptr, kGreetingNone},
               {"alice", "secret", kGreetingPassword},
               {"alice", "", kGreetingNone},
               {"", "secret", kGreetingNone}};
  for (const Case& c : cases) {
    // The proxy picks method 0 in every case, even when the password method was offered as well.
    // The expected length follows the greeting, 3 or 4 bytes.
    ScriptedServer server({ScriptedServer::expect(c.greeting.size()),
                           ScriptedServer::reply(kChooseNone),
                           ScriptedServer::expect(kRequest.size()),
                           ScriptedServer::reply(kGrantedIPv4)});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    auto client = newClient();
    ZResult r = client->connect(str("socks5"), s.in, s.out, target(),
                                c.user ? str(c.user) : nullptr,
                                c.password ? str(c.password) : nullptr);
    // The blocking form reports success as any non-negative value, so the test does not compare
    // with one fixed code.
    EXPECT_GE(r, 0) << c.user;
    // The request must follow the greeting directly. For alice and secret this proves that offered
    // credentials stay unsent when the proxy chooses no authentication.
    EXPECT_EQ(server.received(), c.greeting + kRequest);
  }
}

TEST(ZSocksProxyClientTest, BlockingFailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    // The counts follow the client's messages: 3 is the greeting without credentials, 4 the one
    // with them. The password message takes 3 + 5 + 6 = 14 bytes: a version byte and two length
    // bytes, plus "alice" and "secret".
    std::vector<ScriptedServer::Step> script;
    const char* user;
    const char* password;
    int32_t expected;
    // Null where the case makes no statement about the log.
    const char* logLine;
  } cases[] = {
      {"no acceptable method",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 0xFF}))},
       nullptr, nullptr, kZResultProxyAuthTypeInvalid, "no valid auth"},
      {"wrong version",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({4, 0}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, "wrong socks version reply"},
      {"password method not offered",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 2}))},
       nullptr, nullptr, kZResultProxyAuthFailed, nullptr},
      {"unknown method",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 1}))},
       nullptr, nullptr, kZResultProxyAuthFailed, nullptr},
      {"password refused",
       {ScriptedServer::expect(4), ScriptedServer::reply(bytes({5, 2})),
        ScriptedServer::expect(3 + 5 + 6), ScriptedServer::reply(bytes({1, 1}))},
       "alice", "secret", kZResultProxyAuthFailed, nullptr},
      {"request refused",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()),
        ScriptedServer::reply(bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, nullptr},
      {"unknown address type",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(bytes({5, 0, 0, 9}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, nullptr},
  };
  for (Case& c : cases) {
    // Has to exist before the handshake runs, or the line looked for below would be missed.
    ZLogCapture log;
    ScriptedServer server(c.script);
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    ZResult r = newClient()->connect(str("socks"), s.in, s.out, target(),
                                     c.user ? str(c.user) : nullptr,
                                     c.password ? str(c.password) : nullptr);
    EXPECT_EQ(r, c.expected) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.name;
    }
    // Picks the cases in which the proxy named a method that was never offered. The refused
    // password gives the same code but has a user, and there the credentials were rightly sent.
    if (c.expected == kZResultProxyAuthFailed && !c.user) {
      // Nothing but the greeting went out: no credentials, no request.
      server.waitDone();
      EXPECT_EQ(server.received(), kGreetingNone) << c.name;
    }
  }
}

// The second reply carries status 0, which lets the handshake go on to the connect request; the
// refused cases send status 1 in the same place.
TEST(ZSocksProxyClientTest, PasswordRequestCarriesTheCredentials) {
  ScriptedServer server({ScriptedServer::expect(4), ScriptedServer::reply(bytes({5, 2})),
                         ScriptedServer::expect(3 + 5 + 6), ScriptedServer::reply(bytes({1, 0})),
                         ScriptedServer::expect(kRequest.size()),
                         ScriptedServer::reply(kGrantedIPv4)});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  EXPECT_GE(newClient()->connect(str("socks"), s.in, s.out, target(), str("alice"),
                                 str("secret")),
            0);
  // The password message is 1, then 5 and "alice", then 6 and "secret". It must stand between the
  // greeting and the request, with nothing else around it.
  EXPECT_EQ(server.received(),
            kGreetingPassword + bytes({1, 5}) + "alice" + bytes({6}) + "secret" + kRequest);
}

// The connect answer is consumed whole, whatever its address type, and
// the tunnel starts right after it.
TEST(ZSocksProxyClientTest, ConsumesTheWholeAnswerInBothForms) {
  // The length to read depends on the address type: 10 bytes for IPv4, 4 + 1 + 9 + 2 = 16 for the
  // name "bound.org", 7 for an empty name, and 4 + 16 + 2 = 22 for IPv6. The empty name checks
  // that a length of 0 still leaves the port to be read.
  const std::string answers[] = {
      kGrantedIPv4,
      bytes({5, 0, 0, 3, 9}) + "bound.org" + bytes({0, 80}),
      bytes({5, 0, 0, 3, 0, 0, 80}),
      bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
  };
  for (bool async : {false, true}) {
    for (const std::string& answer : answers) {
      // TUNNEL is sent in one piece with the answer, so its bytes can already be waiting when the
      // client reads the end of the answer.
      ScriptedServer server({ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
                             ScriptedServer::expect(kRequest.size()),
                             ScriptedServer::reply(answer + "TUNNEL")});
      ClientStreams s = proxytest::connectTo(server.port());
      ASSERT_TRUE(s.socket);
      if (async) {
        AsyncRun run;
        ASSERT_EQ(run.start("socks5", s, target()), kZResultOK);
        ASSERT_TRUE(run.wait());
        EXPECT_EQ(run.result, kZResultOK);
        EXPECT_TRUE(run.onLoopThread);
      } else {
        EXPECT_GE(newClient()->connect(str("socks5"), s.in, s.out, target(), nullptr, nullptr),
                  0);
      }
      // Reading too little of the answer would leave address or port bytes in front of TUNNEL, and
      // reading too much would cut off its start. Either way the comparison fails.
      EXPECT_EQ(proxytest::readExactly(s.in, 6), "TUNNEL") << answer.size() << async;
    }
  }
}

// The cuts fall inside fields: after the version of the method reply, after the status of the
// connect answer, and in the middle of the 4-byte name "abcd". The client must keep what it has
// and go on reading.
TEST(ZSocksProxyClientTest, AnswerSplitIntoPiecesIsReassembled) {
  // The proxy sends its answer a byte group at a time.
  ScriptedServer server({ScriptedServer::expect(3), ScriptedServer::reply(bytes({5})),
                         ScriptedServer::reply(bytes({0})), ScriptedServer::expect(kRequest.size()),
                         ScriptedServer::reply(bytes({5, 0})),
                         ScriptedServer::reply(bytes({0, 3, 4}) + "ab"),
                         ScriptedServer::reply("cd" + bytes({0, 1}) + "X")});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  AsyncRun run;
  ASSERT_EQ(run.start("socks", s, target()), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultOK);
  // X shares the last piece with the rest of the name and the port, so finding it here shows that
  // the client stopped after the port.
  EXPECT_EQ(proxytest::readExactly(s.in, 1), "X");
}

TEST(ZSocksProxyClientTest, AsyncFailuresGiveTheirCodesOnce) {
  struct Case {
    const char* name;
    std::vector<ScriptedServer::Step> script;
    const char* user;
    const char* password;
    int32_t expected;
    const char* logLine;
    // All that the proxy may have received by the end. It stops at the message whose answer
    // failed, so a refused password is not followed by a connect request.
    std::string sent;
  } cases[] = {
      {"no acceptable method",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 0xFF}))},
       nullptr, nullptr, kZResultProxyAuthTypeInvalid, "no valid auth", kGreetingNone},
      {"password method not offered",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 2}))},
       nullptr, nullptr, kZResultProxyAuthFailed, nullptr, kGreetingNone},
      {"password refused",
       {ScriptedServer::expect(4), ScriptedServer::reply(bytes({5, 2})),
        ScriptedServer::expect(3 + 5 + 6), ScriptedServer::reply(bytes({1, 1}))},
       "alice", "secret", kZResultProxyAuthFailed, "auth is failed",
       kGreetingPassword + bytes({1, 5}) + "alice" + bytes({6}) + "secret"},
      {"request refused",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()),
        ScriptedServer::reply(bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, "not request granted, error code 2",
       kGreetingNone + kRequest},
      {"wrong version in answer",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(bytes({4, 0, 0, 1}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, "wrong socks version reply",
       kGreetingNone + kRequest},
      {"unknown address type",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(bytes({5, 0, 0, 9}))},
       nullptr, nullptr, kZResultProxyInvalidResponse, "unknown address type 9",
       kGreetingNone + kRequest},
      {"truncated answer",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(bytes({5, 0, 0, 1, 1}))},
       nullptr, nullptr, kZResultEOF, nullptr, kGreetingNone + kRequest},
  };
  for (Case& c : cases) {
    ZLogCapture log;
    // The truncated answer ends with the connection closing.
    ScriptedServer server(c.script, c.expected == kZResultEOF);
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    AsyncRun run;
    // Starting succeeds even in these cases, because the failure depends on the proxy's answer and
    // can reach the caller only through the completion.
    ASSERT_EQ(run.start("socks5", s, target(), c.user, c.password), kZResultOK);
    ASSERT_TRUE(run.wait()) << c.name;
    EXPECT_EQ(run.result, c.expected) << c.name;
    EXPECT_TRUE(run.onLoopThread) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.name;
    }
    // Gives a mistaken second completion 50 ms to arrive before the count is checked.
    ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(run.completions, 1) << c.name;
    EXPECT_EQ(server.received(), c.sent) << c.name;
  }
}

// The completion hands work to another thread that asks the client for its
// streams, and waits for it: the client's mutex must not be held.
TEST(ZSocksProxyClientTest, AsyncCompletionRunsWithTheClientUnlocked) {
  struct Case {
    const char* name;
    std::vector<ScriptedServer::Step> script;
    int32_t expected;
  } cases[] = {
      {"granted",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(kGrantedIPv4)},
       kZResultOK},
      {"refused",
       {ScriptedServer::expect(3), ScriptedServer::reply(bytes({5, 0xFF}))},
       kZResultProxyAuthTypeInvalid},
  };
  for (Case& c : cases) {
    ScriptedServer server(c.script);
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    AsyncRun run;
    // Declared outside the completion on purpose. The destructor of a future from std::async waits
    // for its thread, so a local one would block the completion for good if the mutex were held.
    // Standing after run, it is also destroyed first, before the client the thread uses.
    std::future<bool> call;
    bool otherThreadGotIn = false;
    run.inCompletion = [&] {
      ZSocksProxyClient* client = run.client;
      call = std::async(std::launch::async, [client] {
        ZSmartPtr<ZInputStream> in;
        client->inputStream(in);
        return static_cast<bool>(in);
      });
      // The wait is bounded so that a held mutex gives a failed check and not a hang. Once the
      // completion returns, the mutex is released and the other thread can still finish.
      otherThreadGotIn = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    ASSERT_EQ(run.start("socks5", s, target()), kZResultOK);
    ASSERT_TRUE(run.wait()) << c.name;
    EXPECT_EQ(run.result, c.expected) << c.name;
    EXPECT_TRUE(otherThreadGotIn) << c.name << ": the completion ran with the mutex held";
    // Also joins up with the other thread before the client goes away. The client must still hand
    // out its input stream here, after a refused handshake as well as after a granted one.
    EXPECT_TRUE(call.get()) << c.name;
  }
}

// A proxy that has reset the connection fails the greeting's write: the
// asynchronous handshake ends with that failure, not with the time-out.
TEST(ZSocksProxyClientTest, AsyncWriteFailureEndsTheHandshake) {
  // Uses a bare listening socket because the test needs to control how the accepted connection is
  // closed.
  const int listener = proxytest::listenOn(AF_INET);
  ASSERT_GE(listener, 0);
  // The 30 second stream time-out is longer than the 20 second wait below, so a handshake that
  // ended only by time-out would fail the test.
  ClientStreams s = proxytest::connectTo(proxytest::portOf(listener), 30);
  ASSERT_TRUE(s.socket);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // Lingering switched on with a time of 0 makes close() reset the connection instead of ending it
  // in order. The option must be set before the close.
  const linger reset = {1, 0};
  setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(accepted);
  close(listener);
  // The read takes the reset; the socket's next write fails.
  char byte = 0;
  uint64_t count = 0;
  // The read may report an error or simply no bytes; both are accepted, since this step is only
  // there to take the reset off the socket.
  EXPECT_TRUE(s.in->read(&byte, 1, &count).failed() || count == 0);

  AsyncRun run;
  ASSERT_EQ(run.start("socks5", s, target()), kZResultOK);
  ASSERT_TRUE(run.wait(20));
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.result.failed());
  EXPECT_NE(run.result, kZResultTimeout);
}

// A proxy that stops answering ends the handshake with a time-out in both
// forms: the input stream's time-out, which the blocking form waits per read.
TEST(ZSocksProxyClientTest, SilentProxyTimesOutInBothForms) {
  struct Case {
    const char* name;
    const char* type;
    // After its last step the proxy keeps the connection open and says nothing more, so the client
    // has to run into the time-out and not the end of the stream.
    std::vector<ScriptedServer::Step> script;
    // The version 4 request carries an IPv4 address and no name, so its case gives a numeric host.
    const char* host;
  } cases[] = {
      {"no answer to the greeting", "socks5", {ScriptedServer::expect(3)}, "example.org"},
      {"answer stops inside the bound address", "socks5",
       {ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
        ScriptedServer::expect(kRequest.size()), ScriptedServer::reply(bytes({5, 0, 0, 1, 10}))},
       "example.org"},
      {"no answer to the version 4 request", "socks4", {ScriptedServer::expect(9)}, "127.0.0.1"},
  };
  for (bool async : {false, true}) {
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? " (async)" : " (blocking)"));
      ZLogCapture log;
      ScriptedServer server(c.script);
      // The 0.3 seconds set here are the time-out under test, and the same figure must appear in
      // the asynchronous form's log line.
      ClientStreams s = proxytest::connectTo(server.port(), 0.3);
      ASSERT_TRUE(s.socket);
      const auto start = std::chrono::steady_clock::now();
      if (async) {
        AsyncRun run;
        ASSERT_EQ(run.start(c.type, s, target(c.host, 443)), kZResultOK);
        ASSERT_TRUE(run.wait(5));
        EXPECT_EQ(run.result, kZResultTimeout);
        EXPECT_TRUE(log.contains("no answer from the proxy within 0.3 seconds"));
        ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
        EXPECT_EQ(run.completions, 1);
      } else {
        EXPECT_EQ(newClient()->connect(str(c.type), s.in, s.out, target(c.host, 443), nullptr,
                                       nullptr),
                  kZResultTimeout);
      }
      // Rules out a time-out that is reported at once. The limit lies 50 ms below the configured
      // 300 ms to leave room for timer inaccuracy.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }
  }
}

// The proxy sends one of the two bytes of its method reply and then closes, as the second argument
// asks. The result must be the end of the stream, not a time-out or a malformed reply.
TEST(ZSocksProxyClientTest, TruncatedBlockingAnswerEndsTheStream) {
  ScriptedServer server({ScriptedServer::expect(3), ScriptedServer::reply(bytes({5}))}, true);
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  EXPECT_EQ(newClient()->connect(str("socks5"), s.in, s.out, target(), nullptr, nullptr),
            kZResultEOF);
}

TEST(ZSocksProxyClientTest, OverlongFieldsAreRefusedBeforeSending) {
  // The longest host that a single length byte can describe. The request is then 4 + 1 + 255 + 2 =
  // 262 bytes, which the script writes as 7 + 255.
  const std::string host255(255, 'h');
  ScriptedServer accepted({ScriptedServer::expect(3), ScriptedServer::reply(kChooseNone),
                           ScriptedServer::expect(7 + 255), ScriptedServer::reply(kGrantedIPv4)});
  ClientStreams s = proxytest::connectTo(accepted.port());
  ASSERT_TRUE(s.socket);
  EXPECT_GE(newClient()->connect(str("socks5"), s.in, s.out, target(host255, 80), nullptr,
                                 nullptr),
            0);

  // Each row has one field of 256 bytes, one more than a length byte can hold, and keeps the
  // others short so that the log line names the right field.
  struct Case {
    std::string host, user, password;
    const char* logLine;
  } cases[] = {{std::string(256, 'h'), "", "", "address too long"},
               {"h", std::string(256, 'u'), "p", "username too long"},
               {"h", "u", std::string(256, 'p'), "password too long"}};
  for (const Case& c : cases) {
    ZLogCapture log;
    ScriptedServer server({});
    ClientStreams s2 = proxytest::connectTo(server.port());
    ASSERT_TRUE(s2.socket);
    AsyncRun run;
    // The refusal comes back from the start itself, so the completion must stay silent; a caller
    // that got both would handle the same failure twice.
    EXPECT_EQ(run.start("socks5", s2, target(c.host, 80), c.user.c_str(), c.password.c_str()),
              kZResultFail);
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
    EXPECT_EQ(run.completions, 0);
    // Not even the greeting may go out, although that message would have been valid by itself.
    EXPECT_EQ(server.received(), "") << c.logLine;
  }
}

// The blocking form learns the method before it builds the later
// messages: a field too long for its length byte fails the handshake,
// and neither it nor anything after it goes to the proxy.
TEST(ZSocksProxyClientTest, BlockingFormStopsAtAnOverlongField) {
  struct Case {
    // The method in chosen decides which message is built next: 0 leads to the connect request
    // with the host, 2 to the password message.
    std::string host, user, password, chosen;
    const char* logLine;
    std::string sent;
  } cases[] = {
      {std::string(256, 'h'), "", "", bytes({5, 0}), "address too long", kGreetingNone},
      {"h", std::string(256, 'u'), "p", bytes({5, 2}), "username too long", kGreetingPassword},
      {"h", "u", std::string(256, 'p'), bytes({5, 2}), "password too long", kGreetingPassword},
  };
  for (const Case& c : cases) {
    ZLogCapture log;
    // The granted answer follows without waiting for another message. A client that carried on
    // past the bad field would find a reply to read and show up by its result, instead of
    // stalling.
    ScriptedServer server({ScriptedServer::expect(c.sent.size()), ScriptedServer::reply(c.chosen),
                           ScriptedServer::reply(kGrantedIPv4)});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    EXPECT_EQ(newClient()->connect(str("socks5"), s.in, s.out, target(c.host, 80), str(c.user),
                                   str(c.password)),
              kZResultFail)
        << c.logLine;
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    // Lets the script finish first, so that the received bytes are compared once the proxy has
    // gone through all its steps.
    server.waitDone();
    EXPECT_EQ(server.received(), c.sent) << c.logLine;
  }
}

// Credentials are passed in but must not appear on the wire: the user field of the request stays
// empty, just its closing zero byte. This holds for both forms.
TEST(ZSocksProxyClientTest, Version4SendsAddressAndNoUser) {
  // A version 4 answer is 8 bytes long, with 90 in its second byte for a granted request. The T
  // behind it is the first byte of the tunnel.
  ScriptedServer server({ScriptedServer::expect(9), ScriptedServer::reply(bytes(
                                                        {0, 90, 0, 0, 0, 0, 0, 0}) + "T")});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  EXPECT_GE(newClient()->connect(str("socks4"), s.in, s.out, target("127.0.0.1", 5900),
                                 str("alice"), str("secret")),
            0);
  EXPECT_EQ(proxytest::readExactly(s.in, 1), "T");
  EXPECT_EQ(server.received(), bytes({4, 1, 0x17, 0x0C, 127, 0, 0, 1, 0}));

  ScriptedServer server2({ScriptedServer::expect(9),
                          ScriptedServer::reply(bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "T")});
  ClientStreams s2 = proxytest::connectTo(server2.port());
  ASSERT_TRUE(s2.socket);
  AsyncRun run;
  ASSERT_EQ(run.start("socks4", s2, target("127.0.0.1", 5900), "alice", "secret"), kZResultOK);
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultOK);
  EXPECT_TRUE(run.onLoopThread);
  EXPECT_EQ(proxytest::readExactly(s2.in, 1), "T");
  EXPECT_EQ(server2.received(), bytes({4, 1, 0x17, 0x0C, 127, 0, 0, 1, 0}));
}

// The two forms report the same refusal with different codes: kZResultFail from the blocking one,
// kZResultProxyInvalidResponse from the asynchronous one.
TEST(ZSocksProxyClientTest, Version4RefusalAndMissingAddresses) {
  {
    ZLogCapture log;
    ScriptedServer server({ScriptedServer::expect(9),
                           ScriptedServer::reply(bytes({0, 91, 0, 0, 0, 0, 0, 0}))});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    EXPECT_EQ(newClient()->connect(str("socks4"), s.in, s.out, target("127.0.0.1", 80), nullptr,
                                   nullptr),
              kZResultFail);
    EXPECT_TRUE(log.contains("socks4 answer 91"));
  }
  {
    ZLogCapture log;
    ScriptedServer server({ScriptedServer::expect(9),
                           ScriptedServer::reply(bytes({0, 91, 0, 0, 0, 0, 0, 0}))});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    AsyncRun run;
    ASSERT_EQ(run.start("socks4", s, target("127.0.0.1", 80)), kZResultOK);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.result, kZResultProxyInvalidResponse);
    EXPECT_TRUE(log.contains("not request granted, error code 91"));
    // The only address has been refused, so the asynchronous form logs the refusal first and then
    // that no address is left to offer.
    EXPECT_TRUE(log.contains("out of addresses"));
  }
  // Only an IPv6 address: nothing is sent.
  for (bool async : {false, true}) {
    ZLogCapture log;
    ScriptedServer server({});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    if (async) {
      AsyncRun run;
      // The start still succeeds; that no address is usable turns up later and is reported through
      // the completion.
      ASSERT_EQ(run.start("socks4", s, target("::1", 80)), kZResultOK);
      ASSERT_TRUE(run.wait());
      EXPECT_EQ(run.result, kZResultProxyInvalidResponse);
      EXPECT_TRUE(log.contains("out of addresses"));
    } else {
      EXPECT_EQ(newClient()->connect(str("socks4"), s.in, s.out, target("::1", 80), nullptr,
                                     nullptr),
                kZResultFail);
    }
    EXPECT_EQ(server.received(), "");
  }
}

// A client whose blocking version 4 look-ups answer a fixed list; the
// asynchronous form asks its loop (FixedResolveLoop in the tests).
class FixedSocksClient : public ZSocksProxyClient {
 public:
  explicit FixedSocksClient(std::vector<std::string> addresses)
      : m_addresses(std::move(addresses)) {}

 protected:
  // Each call builds a new resolver from the stored list, so every look-up of this client gives
  // the same addresses whatever the host name.
  void createResolver(ZSmartPtr<ZSocketAddressResolver>& out) override {
    out = new proxytest::FixedResolver(m_addresses);
  }

 private:
  // An empty list plays the part of a look-up that finds nothing.
  std::vector<std::string> m_addresses;
};

TEST(ZSocksProxyClientTest, Version4OffersTheNextAddressAfterARefusal) {
  const std::vector<std::string> addresses = {"::1", "127.0.0.3", "127.0.0.4"};
  const std::string refused = bytes({0, 91, 0, 0, 0, 0, 0, 0});
  const std::string granted = bytes({0, 90, 0, 0, 0, 0, 0, 0});
  // Two complete requests for port 80, one per IPv4 address in list order, with no trace of the
  // skipped ::1.
  const std::string expected =
      bytes({4, 1, 0, 80, 127, 0, 0, 3, 0}) + bytes({4, 1, 0, 80, 127, 0, 0, 4, 0});
  for (bool async : {false, true}) {
    ZLogCapture log;
    // Both attempts run over the same connection, so the client has to consume all 8 bytes of the
    // refusal before it sends the next request.
    ScriptedServer server({ScriptedServer::expect(9), ScriptedServer::reply(refused),
                           ScriptedServer::expect(9), ScriptedServer::reply(granted + "T")});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    if (async) {
      AsyncRun run;
      // The plain pointer is kept only to question the loop afterwards; run.loop holds the object
      // and must be set before the start.
      auto* resolving = new proxytest::FixedResolveLoop(addresses);
      run.loop = resolving;
      ASSERT_EQ(run.start("socks4", s, target("two.test", 80)), kZResultOK);
      ASSERT_TRUE(run.wait());
      EXPECT_EQ(run.result, kZResultOK);
      EXPECT_TRUE(run.onLoopThread);
      EXPECT_EQ(resolving->lookedUp(), "two.test");
      EXPECT_TRUE(log.contains("not request granted, error code 91"));
    } else {
      ZSmartPtr<ZSocksProxyClient> client(new FixedSocksClient(addresses));
      EXPECT_GE(client->connect(str("socks4"), s.in, s.out, target("two.test", 80), nullptr,
                                nullptr),
                0);
      EXPECT_TRUE(log.contains("socks4 answer 91"));
    }
    // Reaching T directly shows that nothing of either answer was left in the stream.
    EXPECT_EQ(proxytest::readExactly(s.in, 1), "T") << async;
    EXPECT_EQ(server.received(), expected) << async;
  }
}

// With no address to offer, the proxy must receive nothing. The asynchronous form still starts and
// then fails through its completion, while the blocking form returns its failure directly.
TEST(ZSocksProxyClientTest, Version4WithoutLookUpResult) {
  for (bool async : {false, true}) {
    ZLogCapture log;
    ScriptedServer server({});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    if (async) {
      AsyncRun run;
      run.loop = new proxytest::FixedResolveLoop({});
      ASSERT_EQ(run.start("socks4", s, target("nowhere.test", 80)), kZResultOK);
      ASSERT_TRUE(run.wait());
      EXPECT_EQ(run.result, kZResultProxyInvalidResponse);
      EXPECT_TRUE(run.onLoopThread);
      EXPECT_TRUE(log.contains("resolver fail"));
    } else {
      ZSmartPtr<ZSocksProxyClient> client(new FixedSocksClient({}));
      EXPECT_EQ(client->connect(str("socks4"), s.in, s.out, target("nowhere.test", 80), nullptr,
                                nullptr),
                kZResultFail);
    }
    EXPECT_EQ(server.received(), "");
  }
}

TEST(ZSocksProxyClientTest, CancelEndsABlockingHandshake) {
  // The proxy never answers the greeting.
  ScriptedServer server({ScriptedServer::expect(3)});
  // A time-out of 30 seconds keeps it from ending the handshake before the cancellation does.
  ClientStreams s = proxytest::connectTo(server.port(), 30);
  ASSERT_TRUE(s.socket);
  auto client = newClient();
  // Waits until the proxy has the greeting, so that the cancellation meets a connect that is under
  // way and not one that has yet to begin.
  std::thread canceller([&] {
    server.waitDone();
    ignoreResult(client->cancel(), "only the cancellation matters here");
  });
  EXPECT_EQ(client->connect(str("socks5"), s.in, s.out, target(), nullptr, nullptr),
            kZResultCancelled);
  // The thread refers to the local server and client, so it has to be joined before they go out of
  // scope.
  canceller.join();
}

TEST(ZSocksProxyClientTest, CancelAsyncSilencesTheCompletion) {
  ScriptedServer server({ScriptedServer::expect(3)});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  AsyncRun run;
  ASSERT_EQ(run.start("socks5", s, target()), kZResultOK);
  // Polls the proxy without blocking while the loop keeps running. A blocking wait would stop the
  // very loop that carries the handshake forward.
  ASSERT_TRUE(wztest::runUntil(run.loop, [&] { return server.waitDone(0); }));
  run.client->cancelAsync();
  // Leaves 100 ms in which a completion that slipped past the withdrawal would be counted.
  ignoreResult(run.loop->run(0.1), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0);
}

// Withdrawing the version 4 handshake during its look-up: the loop drops
// the look-up, and an answer that still arrives is ignored.
TEST(ZSocksProxyClientTest, Version4CancelAsyncDuringTheLookUp) {
  // The first round lets the loop drop the look-up for good, the second still delivers its answer
  // after the withdrawal. The client must stay silent in both.
  for (bool answerOnItsWay : {false, true}) {
    ScriptedServer server({});
    ClientStreams s = proxytest::connectTo(server.port());
    ASSERT_TRUE(s.socket);
    AsyncRun run;
    auto* resolving = new proxytest::FixedResolveLoop({"127.0.0.1"});
    resolving->holdAnswers = true;
    resolving->deliverCancelled = answerOnItsWay;
    run.loop = resolving;
    ASSERT_EQ(run.start("socks4", s, target("slow.test", 80)), kZResultOK);
    ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
    // Confirms that the handshake is really waiting for its look-up; otherwise the withdrawal
    // below would test some other stage.
    EXPECT_EQ(resolving->pending(), 1u);
    run.client->cancelAsync();
    // The withdrawal has to be passed on to the loop exactly once, not merely remembered by the
    // client.
    EXPECT_EQ(resolving->cancels(), 1);
    resolving->releaseAnswers();
    ignoreResult(run.loop->run(0.2), "the test checks the outcome, not this call");
    EXPECT_EQ(resolving->pending(), 0u);
    EXPECT_EQ(run.completions, 0) << answerOnItsWay;
    // Nothing went to the proxy.
    EXPECT_EQ(server.received(), "") << answerOnItsWay;
  }
}

// Unlike cancelAsync(), which silences the completion, cancel() lets it run once with
// kZResultCancelled, and on the loop's thread.
TEST(ZSocksProxyClientTest, Version4CancelDuringTheLookUpReportsCancelled) {
  ScriptedServer server({});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  AsyncRun run;
  auto* resolving = new proxytest::FixedResolveLoop({"127.0.0.1"});
  resolving->holdAnswers = true;
  run.loop = resolving;
  ASSERT_EQ(run.start("socks4", s, target("slow.test", 80)), kZResultOK);
  ignoreResult(run.client->cancel(), "only the cancellation matters here");
  // The held look-up has a usable address, yet releasing it after the cancellation must not revive
  // the handshake or change its result.
  resolving->releaseAnswers();
  ASSERT_TRUE(run.wait());
  EXPECT_EQ(run.result, kZResultCancelled);
  EXPECT_TRUE(run.onLoopThread);
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 1);
}

// A loop that cannot look up names fails the start itself, even for a numeric host such as
// 127.0.0.1. The completion is then never called and nothing is sent.
TEST(ZSocksProxyClientTest, Version4NeedsALoopThatResolves) {
  ScriptedServer server({});
  ClientStreams s = proxytest::connectTo(server.port());
  ASSERT_TRUE(s.socket);
  AsyncRun run;
  auto* resolving = new proxytest::FixedResolveLoop({"127.0.0.1"});
  resolving->cannotResolve = true;
  run.loop = resolving;
  EXPECT_EQ(run.start("socks4", s, target("127.0.0.1", 80)), kZResultFail);
  ignoreResult(run.loop->run(0.05), "the test checks the outcome, not this call");
  EXPECT_EQ(run.completions, 0);
  EXPECT_EQ(server.received(), "");
}

}  // namespace
