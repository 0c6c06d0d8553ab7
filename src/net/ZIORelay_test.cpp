/*
 * Runs a relay between two socket pairs, with the test playing the application at both outer ends.
 * The fixture wires the inner ends into the relay and records the failures it reports. The loop
 * runs on the test's own thread, inside runUntil or run, so relayed bytes and callbacks move only
 * during those calls. The tests cover bulk copying, ending one side, stopping and restarting, the
 * rate and the refusal of incomplete arguments.
 */
#include "net/ZIORelay.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "foundation/ZDate.h"
#include "foundation/ZLog.h"
#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZIORelaySingle.h"
#include "net/ZSocket.h"
#include "support/Wait.h"

namespace {

// Records each reported failure in order. The relay pointer is kept without a reference and serves
// for comparison only, as the relay may be gone by then.
class Failures : public ZObject {
 public:
  void relayFailed(ZIORelay* relay, ZResult result) { calls.push_back({relay, result}); }
  std::vector<std::pair<ZIORelay*, int32_t>> calls;
};

// An application on each end: "client" talks to the relay's client side,
// "agent" to its agent side.
class ZIORelayTest : public ::testing::TestWithParam<ZSocketFamily> {
 protected:
  // The application keeps the outer ends, clientPair.client and agentPair.server. A byte written
  // at one of them crosses a socket pair, the relay and the other pair before it comes out at the
  // far end.
  void SetUp() override {
    clientPair = sstest::pairOf(GetParam());
    agentPair = sstest::pairOf(GetParam());
    // A fatal failure here ends SetUp early and leaves relay null, which TearDown allows for.
    ASSERT_TRUE(clientPair.client && agentPair.client);
    ZIOLoop::create(loop);
    // The relay holds the server side of the client pair and the client
    // side of the agent pair.
    ZIORelay::createWithSockets(relay, loop, clientPair.server, agentPair.client, "test");
    ASSERT_TRUE(relay);
    failures = new Failures;
    relay->failureCallbacks().add(newSelector(failures.get(), &Failures::relayFailed));
    client = sstest::streamsOf(clientPair.client);
    agent = sstest::streamsOf(agentPair.server);
  }
  void TearDown() override {
    // The pointer is also null after a test in which a callback dropped the relay.
    if (relay) relay->stop();
  }

  wztest::Pair clientPair, agentPair;
  ZSmartPtr<ZIOLoop> loop;
  ZSmartPtr<ZIORelay> relay;
  ZSmartPtr<Failures> failures;
  sstest::Streams client, agent;
};

// Runs every TEST_P below once per socket family, with the family's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Families, ZIORelayTest,
                         ::testing::Values(kZSocketFamilyIPv4, kZSocketFamilyIPv6,
                                           kZSocketFamilyLocal),
                         [](const auto& info) { return sstest::familyName(info.param); });

// Copies megabytes both ways at once while the applications use blocking
// streams on threads of their own.
TEST_P(ZIORelayTest, RelaysBothWays) {
  // The directions differ in size and content, so mixed-up data can't pass. With a 64 KiB buffer,
  // the 3 MiB going up take at least 48 chunks and the 2 MiB going down at least 32.
  auto up = sstest::pattern(3u << 20, 1);
  auto down = sstest::pattern(2u << 20, 2);
  auto readAll = [](ZInputStream* in, size_t size) {
    std::vector<uint8_t> bytes(size);
    uint64_t count = 0;
    ZResult r = in->readFully(bytes.data(), size, &count);
    // Cut to what was really read, so a short read shows up as a mismatch and not as trailing
    // zeros.
    bytes.resize(count);
    return std::make_pair(r, bytes);
  };
  relay->start();
  // Each end writes and reads on separate threads. With one thread per end, both could block in
  // write with full socket buffers and neither would read.
  auto clientWrites = std::async(std::launch::async, [&] { return client.out->write(up.data(), up.size()); });
  auto agentWrites = std::async(std::launch::async, [&] { return agent.out->write(down.data(), down.size()); });
  auto agentReads = std::async(std::launch::async, [&] { return readAll(agent.in, up.size()); });
  auto clientReads = std::async(std::launch::async, [&] { return readAll(client.in, down.size()); });
  auto ready = [](auto& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  // Waiting for the two readers is enough: once they have every byte, the writers have handed
  // everything over and get returns soon.
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return ready(agentReads) && ready(clientReads); }, 30));
  EXPECT_EQ(clientWrites.get(), kZResultOK);
  EXPECT_EQ(agentWrites.get(), kZResultOK);
  auto [upResult, upBytes] = agentReads.get();
  auto [downResult, downBytes] = clientReads.get();
  EXPECT_EQ(upResult, kZResultOK);
  EXPECT_EQ(downResult, kZResultOK);
  EXPECT_TRUE(upBytes == up);
  EXPECT_TRUE(downBytes == down);
  EXPECT_TRUE(failures->calls.empty());

  EXPECT_EQ(relay->clientToAgent()->bytesWritten(), up.size());
  EXPECT_EQ(relay->agentToClient()->bytesWritten(), down.size());
  // A minute of slack: this checks that the time is recent and on the right clock, not its exact
  // value.
  EXPECT_GT(relay->lastActivity(), currentTimeSince2001() - 60);
  // Both directions wait for their next read now.
  EXPECT_EQ(wztest::describe(relay),
            "a2c: RS: isRead 1 write pending 0\nc2a: RS: isRead 1 write pending 0\n");
  EXPECT_EQ(relay->clientToAgent()->pendingWriteBytes(), 0u);
}

// Relaying checks each side for waiting bytes without blocking, which must
// cost no wake-up descriptors: a server relaying thousands of connections
// would otherwise run out of descriptors long before it runs out of sockets.
TEST_P(ZIORelayTest, RelayingCostsNoDescriptorsBeyondItsSockets) {
  // Counted after SetUp, when the sockets, loop and relay exist, so a difference can come only
  // from relaying.
  const size_t before = wztest::openDescriptors();
  relay->start();
  uint64_t sent = 0;
  ASSERT_EQ(clientPair.client->sendTo("ping", 4, &sent, nullptr), kZResultOK);
  // Looks at the waiting bytes without taking them. The ping and the pong together drive each
  // direction through a whole read and write before the second count.
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return agentPair.server->bytesAvailable() == 4; }));
  ASSERT_EQ(agentPair.server->sendTo("pong", 4, &sent, nullptr), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return clientPair.client->bytesAvailable() == 4; }));
  EXPECT_EQ(wztest::openDescriptors(), before);
}

TEST_P(ZIORelayTest, AgentSideEndingIsReportedNotActedOn) {
  ZLogCapture log;
  relay->start();
  // The streams are released as well as the pair's pointer, so that nothing in the test keeps the
  // agent's socket open.
  agent = {};
  agentPair.server = nullptr;  // the agent goes away
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !failures->calls.empty(); }));
  EXPECT_EQ(failures->calls[0].first, relay.get());
  EXPECT_EQ(failures->calls[0].second, kZResultEOF);
  // The "a->c" direction read the end of the agent's input, hence isAgent 1.
  EXPECT_TRUE(log.contains("relay test fail -103, isAgent 1")) << log.lines().size();

  // The client direction still runs until the owner stops it.
  ASSERT_EQ(client.out->write("late", 4), kZResultOK);
  relay->stop();
  // After stop, neither the direction that failed nor the one still reading may leave a source on
  // the loop.
  EXPECT_EQ(loop->sourceCount(), 0u);
}

// The last activity is the later direction's; the description tells each
// direction's own state.
TEST_P(ZIORelayTest, ActivityAndDescriptionFollowEachDirection) {
  ZLogCapture log;
  relay->start();
  uint64_t sent = 0;
  ASSERT_EQ(clientPair.client->sendTo("ping", 4, &sent, nullptr), kZResultOK);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return agentPair.server->bytesAvailable() == 4; }));
  // Only "c->a" has read so far, so the other time is still 0 and the relay's activity equals this
  // one.
  EXPECT_GT(relay->clientToAgent()->lastReadTime(), 0);
  EXPECT_EQ(relay->agentToClient()->lastReadTime(), 0);
  EXPECT_EQ(relay->lastActivity(), relay->clientToAgent()->lastReadTime());

  agent = {};
  agentPair.server = nullptr;  // only "a->c" ends
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !failures->calls.empty(); }));
  // The failed read cleared its flag and no new read followed, so a2c shows isRead 0 while c2a
  // still waits for input.
  EXPECT_EQ(wztest::describe(relay),
            "a2c: RS: isRead 0 write pending 0\nc2a: RS: isRead 1 write pending 0\n");
}

// The owner may let go of the relay from its failure callback.
TEST_P(ZIORelayTest, FailureCallbackMayDropTheLastReference) {
  // Holds a reference to the fixture's own smart pointer, so clearing it here releases the relay
  // itself and not a copy of the pointer.
  class Dropper : public ZObject {
   public:
    explicit Dropper(ZSmartPtr<ZIORelay>& relay) : m_relay(relay) {}
    void relayFailed(ZIORelay*, ZResult) {
      ++calls;
      m_relay = nullptr;
    }
    ZSmartPtr<ZIORelay>& m_relay;
    int calls = 0;
  };
  ZLogCapture log;
  ZSmartPtr<Dropper> dropper(new Dropper(relay));
  relay->failureCallbacks().add(newSelector(dropper.get(), &Dropper::relayFailed));
  relay->start();
  // Makes sure that the callback really drops the last reference. It also shows that the selectors
  // registered on the relay's directions don't retain it.
  ASSERT_EQ(relay->retainCount(), 1);
  agent = {};
  agentPair.server = nullptr;
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return dropper->calls > 0; }));
  // The relay was released in the middle of its own failure report; directionFailed and readDone
  // each hold a temporary reference until they return.
  EXPECT_FALSE(relay);
  EXPECT_EQ(dropper->calls, 1);
}

TEST_P(ZIORelayTest, ClientHalfCloseIsReportedWhileTheOtherWayGoesOn) {
  ZLogCapture log;
  relay->start();
  ASSERT_EQ(client.out->write("bye", 3), kZResultOK);
  // Closes only the sending half: the relay sees the end of the client's input, while the client
  // can still receive.
  ASSERT_EQ(shutdown(clientPair.client->descriptor(), SHUT_WR), 0);
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return !failures->calls.empty(); }));
  EXPECT_EQ(failures->calls[0].second, kZResultEOF);
  EXPECT_TRUE(log.contains("relay test fail -103, isAgent 0"));

  char buffer[3];
  uint64_t count = 0;
  agent.in->setTimeout(5);
  // This may block without running the loop, because "bye" has already been passed on: the read
  // that reported the end started only after the write of those three bytes had finished.
  ASSERT_EQ(agent.in->readFully(buffer, 3, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, 3), "bye");

  // The agent's answer still reaches the half-closed client.
  ASSERT_EQ(agent.out->write("answer", 6), kZResultOK);
  std::vector<uint8_t> in;
  // The loop has to run for the answer to cross, so the socket is drained between passes and the
  // bytes add up in the vector until all six are there.
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(sstest::drain(clientPair.client, in),
                 "the test checks the outcome, not this call");
    return in.size() == 6;
  }));
  EXPECT_EQ(std::string(in.begin(), in.end()), "answer");
}

TEST_P(ZIORelayTest, StoppedRelayMovesNothing) {
  relay->start();
  relay->stop();
  // Stopping before the loop has run must already withdraw both reads.
  EXPECT_EQ(loop->sourceCount(), 0u);
  ASSERT_EQ(client.out->write("held", 4), kZResultOK);
  // Gives the loop a chance to move the bytes, so that the zero below means something.
  ignoreResult(loop->run(0.1), "the test checks the outcome, not this call");
  EXPECT_EQ(agentPair.server->bytesAvailable(), 0);
  // Started again, it picks up where it stopped.
  relay->start();
  std::vector<uint8_t> in;
  // The four bytes stayed in the relay's client-side socket while it was stopped, so the new read
  // finds them there.
  ASSERT_TRUE(wztest::runUntil(loop, [&] {
    ignoreResult(sstest::drain(agentPair.server, in), "the test checks the outcome, not this call");
    return in.size() == 4;
  }));
  EXPECT_EQ(std::string(in.begin(), in.end()), "held");
}

// The rate is the bytes written over the last sample, which covers more
// than a second: bytes written before the sample began do not count.
TEST_P(ZIORelayTest, RateCountsOnlyTheLastSamplesBytes) {
  relay->start();
  ZIORelaySingle* single = relay->clientToAgent();
  std::vector<uint8_t> in;
  // The size is the running total, since the vector is not cleared between calls: first 1000, then
  // 1000 + 100 = 1100.
  auto relayed = [&](size_t size) {
    return wztest::runUntil(loop, [&] {
      ignoreResult(sstest::drain(agentPair.server, in),
                   "the test checks the outcome, not this call");
      return in.size() == size;
    });
  };
  ASSERT_EQ(client.out->write(std::string(1000, 'a').data(), 1000), kZResultOK);
  ASSERT_TRUE(relayed(1000));
  // This call stores 1000 bytes as the starting point and returns 0, as there is no earlier sample
  // to compare with.
  EXPECT_EQ(single->rate(), 0u);  // the first sample begins
  ASSERT_EQ(client.out->write(std::string(100, 'b').data(), 100), kZResultOK);
  ASSERT_TRUE(relayed(1100));
  uint64_t rate = 0;
  // Stays 0 until more than a second has passed since the first sample, then divides the 100 new
  // bytes by the elapsed time.
  ASSERT_TRUE(wztest::runUntil(loop, [&] { return (rate = single->rate()) != 0; }));
  // After 1.25 s the rate would be 100 / 1.25 = 80. Counting the first 1000 bytes as well would
  // give 880 and break the bound.
  EXPECT_LE(rate, 100u);
}

// Checks on a relay that is never started that the accessors return the very streams passed in and
// that times and rate begin at 0. Casting by class name must tell the relay from its directions.
TEST(ZIORelayBasics, AccessorsAndClassName) {
  auto clientPair = sstest::pairOf(kZSocketFamilyIPv4);
  auto agentPair = sstest::pairOf(kZSocketFamilyIPv4);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto c = sstest::streamsOf(clientPair.server);
  auto a = sstest::streamsOf(agentPair.client);
  ZSmartPtr<ZIORelay> relay;
  ZIORelay::create(relay, loop, c.in, c.out, a.in, a.out, "acc");
  ASSERT_TRUE(relay);
  ZSmartPtr<ZInputStream> in;
  ZSmartPtr<ZOutputStream> out;
  relay->clientInput(in);
  EXPECT_EQ(in.get(), c.in.get());
  relay->agentInput(in);
  EXPECT_EQ(in.get(), a.in.get());
  relay->clientOutput(out);
  EXPECT_EQ(out.get(), c.out.get());
  relay->agentOutput(out);
  EXPECT_EQ(out.get(), a.out.get());
  EXPECT_STREQ(relay->clientToAgent()->tag(), "c->a");
  EXPECT_STREQ(relay->agentToClient()->tag(), "a->c");
  EXPECT_NE(relay->castTo(ZIORelay::kClassName), nullptr);
  EXPECT_EQ(relay->castTo(ZIORelaySingle::kClassName), nullptr);
  EXPECT_EQ(relay->lastActivity(), 0);
  EXPECT_EQ(relay->clientToAgent()->rate(), 0u);
  ZSmartPtr<ZIORelay> none;
  // With the client's output missing, create gives no relay.
  ZIORelay::create(none, loop, c.in, nullptr, a.in, a.out, "x");
  EXPECT_FALSE(none);
}

// Without its loop or any one of its four streams there is no relay; nor
// without either socket.
TEST(ZIORelayBasics, AMissingPartMakesNoRelay) {
  auto clientPair = sstest::pairOf(kZSocketFamilyIPv4);
  auto agentPair = sstest::pairOf(kZSocketFamilyIPv4);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  auto c = sstest::streamsOf(clientPair.server);
  auto a = sstest::streamsOf(agentPair.client);
  // Each pass leaves out exactly one argument: 0 the loop, 1 and 2 the client's input and output,
  // 3 and 4 the agent's. The other four are valid, so a refusal can be due only to the missing
  // one.
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE("missing part " + std::to_string(missing));
    ZSmartPtr<ZIORelay> relay;
    ZIORelay::create(relay, missing == 0 ? nullptr : loop.get(),
                     missing == 1 ? nullptr : c.in.get(), missing == 2 ? nullptr : c.out.get(),
                     missing == 3 ? nullptr : a.in.get(), missing == 4 ? nullptr : a.out.get(),
                     "x");
    EXPECT_FALSE(relay);
  }
  ZSmartPtr<ZIORelay> relay;
  // A missing socket is refused before any stream is made for the other one.
  ZIORelay::createWithSockets(relay, loop, clientPair.server, nullptr, "x");
  EXPECT_FALSE(relay);
  ZIORelay::createWithSockets(relay, loop, nullptr, agentPair.client, "x");
  EXPECT_FALSE(relay);
}

}  // namespace
