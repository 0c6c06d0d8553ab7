/*
 * Exercises accepting on real loopback listeners, both with a time-out and through a run loop. The
 * asynchronous tests register a completion, let a client connect or cancel the listener, run the
 * loop and then look at what was reported and at how many sources stay registered. Mostly the
 * test's own thread runs the loop, so the recorded fields need no lock; the withdrawal test gives
 * the loop a thread of its own and counts with an atomic instead.
 */
#include "net/ZServerSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/ZLog.h"
#include "net/ZIOLoop.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketEndpoint.h"
#include "support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records the accept reports.
class ZTestAcceptor : public ZObject {
  Z_DECLARE_CLASS(ZTestAcceptor, ZObject)
 public:
  void accepted(ZServerSocket* server, ZResult result, ZSocket* socket) {
    m_server = server;
    m_results.push_back(result);
    // Holds the accepted socket beyond the completion call. A null socket is stored too, so
    // results and sockets keep matching indexes.
    m_sockets.emplace_back(socket);
    m_thread = std::this_thread::get_id();
  }
  // Target for requests that must never be reported; the tests expect its count to stay 0.
  void other(ZServerSocket*, ZResult, ZSocket*) { ++m_otherCalls; }
  ZServerSocket* m_server = nullptr;
  std::vector<int32_t> m_results;
  std::vector<ZSmartPtr<ZSocket>> m_sockets;
  std::thread::id m_thread;
  int m_otherCalls = 0;
};
Z_CLASS_NAME_DEF(ZTestAcceptor);

// Returns once the connection is established, which the listener's backlog allows before anything
// has called accept.
ZSmartPtr<ZSocket> connectTo(const wztest::Listener& listener) {
  ZSmartPtr<ZSocket> client;
  ZSocket::createStream(client, listener.endpoint->address()->kind());
  EXPECT_EQ(client->connectWithTimeout(listener.endpoint, 5), kZResultOK);
  return client;
}

TEST(ZServerSocketTest, AcceptWithTimeoutWaitsThenTimesOut) {
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZSocket> accepted;
  auto begin = Clock::now();
  EXPECT_EQ(listener.socket->acceptWithTimeout(accepted, 0.2), kZResultTimeout);
  // Slightly under the 0.2 seconds asked for, to leave room for timer rounding.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - begin).count(), 0.19);
  EXPECT_FALSE(accepted);

  auto client = connectTo(listener);
  ASSERT_EQ(listener.socket->acceptWithTimeout(accepted, 5), kZResultOK);
  ASSERT_TRUE(accepted);
  ZSmartPtr<ZSocketEndpoint> peer, name;
  accepted->remoteEndpoint(peer);
  client->localEndpoint(name);
  // The accepted end must name this client's local endpoint as its peer, which proves that it is
  // this connection and not just some socket.
  EXPECT_TRUE(peer->isEqual(name));

  // A cancelled listener passes the wait's answer on.
  listener.socket->cancel();
  EXPECT_EQ(listener.socket->acceptWithTimeout(accepted, 5), kZResultCancelled);
}

TEST(ZServerSocketTest, AcceptsOneConnectionPerAsynchronousAccept) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv6);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZTestAcceptor> acceptor = new ZTestAcceptor;
  ASSERT_EQ(listener.socket->acceptAsync(
                loop, newSelector(acceptor.get(), &ZTestAcceptor::accepted), nullptr),
            kZResultOK);
  // A second request while one is pending is ignored.
  EXPECT_EQ(listener.socket->acceptAsync(
                loop, newSelector(acceptor.get(), &ZTestAcceptor::other), "other"),
            kZResultOK);
  // One source, although two requests were made: the second returned success without registering
  // anything.
  EXPECT_EQ(loop->sourceCount(), 1u);

  // Two connections wait while one accept is pending, so a listener that went on accepting would
  // show up as a second report.
  auto first = connectTo(listener);
  auto second = connectTo(listener);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !acceptor->m_results.empty(); }));
  // Runs on after the first report to give a wrongful second one time to arrive.
  ignoreResult(loop->run(0.1), "the test checks the outcome, not this call");
  ASSERT_EQ(acceptor->m_results.size(), 1u);
  EXPECT_EQ(acceptor->m_results[0], kZResultOK);
  EXPECT_TRUE(acceptor->m_sockets[0]);
  EXPECT_EQ(acceptor->m_server, listener.socket.get());
  EXPECT_EQ(acceptor->m_thread, std::this_thread::get_id());
  EXPECT_EQ(acceptor->m_otherCalls, 0);
  // acceptEvent takes its source off the loop before it calls the completion.
  EXPECT_EQ(loop->sourceCount(), 0u);

  // The next accept takes the connection still waiting.
  ASSERT_EQ(listener.socket->acceptAsync(
                loop, newSelector(acceptor.get(), &ZTestAcceptor::accepted), nullptr),
            kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return acceptor->m_results.size() == 2; }));
  EXPECT_EQ(acceptor->m_results[1], kZResultOK);
  EXPECT_EQ(acceptor->m_otherCalls, 0);
}

TEST(ZServerSocketTest, AsynchronousAcceptRegistersUnderItsDefaultTag) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ZSmartPtr<ZTestAcceptor> acceptor = new ZTestAcceptor;
  ignoreResult(listener.socket->acceptAsync(
                   loop, newSelector(acceptor.get(), &ZTestAcceptor::accepted), nullptr),
               "the test checks the outcome, not this call");
  // Capturing starts after the registration, so the text has to come from the dump. Passing a null
  // tag above is what selects the default one.
  ZLogCapture log;
  loop->dumpDebugInfo();
  EXPECT_TRUE(log.contains("non free native source serversocket accept"));
  // The accept is still pending, and the loop holds a registered socket, so it is withdrawn before
  // the test ends.
  listener.socket->stopAccepting();
}

TEST(ZServerSocketTest, StopAcceptingWithdrawsTheRequest) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ZSmartPtr<ZTestAcceptor> acceptor = new ZTestAcceptor;
  ignoreResult(listener.socket->acceptAsync(
                   loop, newSelector(acceptor.get(), &ZTestAcceptor::other), nullptr),
               "the test checks the outcome, not this call");
  listener.socket->stopAccepting();
  EXPECT_EQ(loop->sourceCount(), 0u);
  // Connects after the withdrawal, so the listener does become readable while the loop runs, and
  // silence means that nobody is watching it. The connection stays in the backlog and serves the
  // second request below.
  auto client = connectTo(listener);
  ignoreResult(loop->run(0.2), "the test checks the outcome, not this call");
  EXPECT_EQ(acceptor->m_otherCalls, 0);

  // Accepting works again afterwards.
  ignoreResult(listener.socket->acceptAsync(
                   loop, newSelector(acceptor.get(), &ZTestAcceptor::accepted), nullptr),
               "the test checks the outcome, not this call");
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !acceptor->m_results.empty(); }));
  EXPECT_EQ(acceptor->m_results[0], kZResultOK);
  EXPECT_EQ(acceptor->m_otherCalls, 0);
}

// A listener closed from another thread while an accept waits on a loop:
// the accept ends with a failure instead of waiting for ever, and nothing
// stays registered.
TEST(ZServerSocketTest, CancelFromAnotherThreadEndsAPendingAsynchronousAccept) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto listener = wztest::listen(kZSocketFamilyIPv4);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZTestAcceptor> acceptor = new ZTestAcceptor;
  ASSERT_EQ(listener.socket->acceptAsync(
                loop, newSelector(acceptor.get(), &ZTestAcceptor::accepted), nullptr),
            kZResultOK);
  // A short run first, so that the cancel meets an accept the loop has already been watching.
  ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
  std::thread([&] { listener.socket->cancel(); }).join();
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !acceptor->m_results.empty(); }));
  // No particular code is expected, as the loop may report an error, an end or a readable socket
  // whose accept then fails.
  EXPECT_LT(acceptor->m_results[0], 0);
  EXPECT_FALSE(acceptor->m_sockets[0]);
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// The owner of an asynchronous accept withdraws it and lets go of itself on
// another thread while the loop's thread is handling the connection that
// came: the completion either does not run or runs on a live owner. The
// timing varies from round to round to meet the loop's thread anywhere in
// the event.
TEST(ZServerSocketTest, WithdrawalAndReleaseOnAnotherThreadDuringTheEventAreSafe) {
  class Owner : public ZObject {
   public:
    explicit Owner(std::atomic<int>* calls) : m_calls(calls) {}
    // Reads two members of the owner, so a call on a freed one would touch released memory, where
    // a memory checker can see it.
    void accepted(ZServerSocket*, ZResult, ZSocket*) { m_calls->fetch_add(m_step); }

   private:
    // Points at a counter that outlives the owners, so it can still be read after they are gone.
    std::atomic<int>* m_calls;
    int m_step = 1;
  };
  auto listener = wztest::listen(kZSocketFamilyIPv4, 64);
  ASSERT_TRUE(listener.socket);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  std::atomic<bool> stop{false};
  // The short runs make the thread look at the stop flag about every millisecond, even when
  // nothing happens.
  std::thread looper([&] {
    while (!stop) ignoreResult(loop->run(0.001), "the test checks the outcome, not this call");
  });
  std::atomic<int> calls{0};
  for (int round = 0; round < 300; ++round) {
    ZSmartPtr<Owner> owner = new Owner(&calls);
    ignoreResult(
        listener.socket->acceptAsync(loop, newSelector(owner.get(), &Owner::accepted), nullptr),
        "the test checks the outcome, not this call");
    ZSmartPtr<ZSocket> client;
    ZSocket::createStream(client, kZSocketFamilyIPv4);
    ignoreResult(client->connect(listener.endpoint), "the test checks the outcome, not this call");
    // Sweeps from 0 to 380 microseconds in steps of 20 and starts over every 20 rounds: round 7
    // and round 27 both wait 140. The wait spins because a sleep would be too coarse for such
    // steps.
    const auto until = Clock::now() + std::chrono::microseconds(round % 20 * 20);
    while (Clock::now() < until) {
    }
    // Withdrawing comes first, then the last reference of the test goes. An event that has already
    // claimed the completion keeps the owner alive through the target it retained.
    listener.socket->stopAccepting();
    owner = nullptr;
    ZSmartPtr<ZSocket> left;
    // When the withdrawal won, the connection is still queued; taking it out keeps it from
    // triggering the next round's accept and from filling the backlog.
    while (listener.socket->accept(left).succeeded()) {
    }
  }
  // The loop's thread must have finished before the count is read and before the loop and the
  // listener are destroyed.
  stop = true;
  looper.join();
  // An upper bound only, since timing decides which rounds get their report; more than 300 would
  // mean that one accept was reported twice.
  EXPECT_LE(calls.load(), 300);
}

// When the loop refuses the source, acceptAsync returns the failure and clears its pending state.
// Had that state stayed set, the second call would return 0 as a duplicate request, and its check
// for a negative result would fail.
TEST(ZServerSocketTest, LoopRefusalLeavesTheSocketFreeToAcceptAgain) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZTestAcceptor> acceptor = new ZTestAcceptor;
  // A closed socket has no descriptor for the loop to watch.
  ZSmartPtr<ZServerSocket> closed;
  ZSocket::createBoundServerSocket(closed, wztest::loopback(kZSocketFamilyIPv4, 0), true);
  closed->cancel();
  EXPECT_LT(closed->acceptAsync(loop, newSelector(acceptor.get(), &ZTestAcceptor::other),
                                nullptr),
            0);
  EXPECT_EQ(loop->sourceCount(), 0u);
  // Not left marked as accepting: the next request is tried, not ignored.
  EXPECT_LT(closed->acceptAsync(loop, newSelector(acceptor.get(), &ZTestAcceptor::other),
                                nullptr),
            0);
  // The refusal reaches the caller as the return value alone; the completion is not run for it.
  EXPECT_EQ(acceptor->m_otherCalls, 0);
}

}  // namespace
