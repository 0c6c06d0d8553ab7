// Socket streams against socat started on 127.0.0.1 / ::1 as an echo
// server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/SocketStreamTesting_test.h"
#include "net/ZIOLoop.h"
#include "net/ZNetTesting.h"
#include "net/ZSocket.h"
#include "support/Wait.h"

namespace {

using wztest::SocatEcho;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of anything that needs the program.
#define REQUIRE_SOCAT()                                                   \
  if (!SocatEcho::installed()) GTEST_SKIP() << "socat is not installed (" \
                                            << SocatEcho::kProgram << ")"

// Target for write completions; it keeps their results in the order they ran.
class Done : public ZObject {
 public:
  // Runs on the loop's thread. The test drives the loop itself, so the vector needs no lock.
  void written(ZObject*, ZResult result) { results.push_back(result); }
  std::vector<int32_t> results;
};

// socat echoes through a pipe of its own and stops for good when that
// pipe fills, so the tests keep less than a pipe's worth in flight.
constexpr size_t kInFlight = 48 * 1024;

TEST(ZSocketOutputStreamPeerTest, BlockingWritesComeBackWhole) {
  REQUIRE_SOCAT();
  for (const char* kind : {"TCP4", "TCP6"}) {
    SocatEcho socat;
    ASSERT_TRUE(socat.start(kind)) << kind;
    ZSmartPtr<ZSocket> socket;
    ZSocket::createStream(socket, std::string(kind) == "TCP6" ? kZSocketFamilyIPv6
                                                              : kZSocketFamilyIPv4);
    ASSERT_EQ(socket->connectWithTimeout(socat.endpoint(), 5), kZResultOK);
    auto streams = sstest::streamsOf(socket);
    // Bounds each read, so an echo that stalls fails the test instead of hanging it.
    streams.in->setTimeout(10);
    // Twelve rounds of 48 KiB, 589824 bytes in all, which both byte counters must show at the end.
    auto out = sstest::pattern(kInFlight * 12);
    std::vector<uint8_t> in(out.size());
    // Each piece is read back whole before the next is written, which keeps at most kInFlight
    // bytes under way.
    for (size_t offset = 0; offset < out.size(); offset += kInFlight) {
      ASSERT_EQ(streams.out->write(out.data() + offset, kInFlight), kZResultOK) << kind;
      uint64_t count = 0;
      ASSERT_EQ(streams.in->readFully(in.data() + offset, kInFlight, &count), kZResultOK)
          << kind << " at " << offset;
    }
    EXPECT_TRUE(in == out) << kind;
    EXPECT_EQ(streams.out->bytesWritten(), out.size());
    EXPECT_EQ(streams.in->bytesRead(), out.size());
  }
}

TEST(ZSocketOutputStreamPeerTest, AsyncWritesComeBackInOrder) {
  REQUIRE_SOCAT();
  SocatEcho socat;
  ASSERT_TRUE(socat.start("TCP4"));
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  ASSERT_EQ(socket->connectWithTimeout(socat.endpoint(), 5), kZResultOK);
  auto streams = sstest::streamsOf(socket);
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<Done> done = new Done;
  auto first = sstest::pattern(kInFlight, 1);
  auto second = sstest::pattern(1000, 2);
  // The stream is idle, so this write only asks for a pass of the loop; nothing is sent until
  // runUntil drives it.
  ASSERT_EQ(streams.out->writeAsync(loop, first.data(), first.size(),
                                    newSelector(done.get(), &Done::written)),
            kZResultOK);
  // Joins the queue behind the first write. Its selector is a new object, so it gets a completion
  // of its own: the first is due at 49152 sent bytes, this one at 50152. Handing the same selector
  // again would have merged the two into one call.
  ASSERT_EQ(streams.out->writeAsync(loop, second.data(), second.size(),
                                    newSelector(done.get(), &Done::written)),
            kZResultOK);
  std::vector<uint8_t> in;
  ASSERT_TRUE(wztest::runUntil(
      loop,
      [&] {
        // Reads from the socket directly between passes, so the echo keeps flowing while the loop
        // sends.
        ignoreResult(sstest::drain(socket, in), "the test checks the outcome, not this call");
        // A completion says that bytes were sent, not that they came back, so both conditions are
        // needed.
        return in.size() == first.size() + second.size() && done->results.size() == 2;
      },
      20));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), in.begin()));
  // The second pattern must begin exactly where the first ends; interleaved writes would fail
  // here.
  EXPECT_TRUE(std::equal(second.begin(), second.end(), in.begin() + first.size()));
  EXPECT_EQ(done->results, std::vector<int32_t>({kZResultOK, kZResultOK}));
}

}  // namespace
