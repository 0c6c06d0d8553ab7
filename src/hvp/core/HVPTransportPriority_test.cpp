// Input beside bulk data on a slow link: a 10 Mbit loopback in a network
// namespace, whose queue holds 100 ms, kept full by a bulk channel.
// Measured in bytes, not time, so a busy machine does not change the
// answer: the bulk bytes that reach the far side between an input
// message's write and its arrival are what stood in its way. Both ends of
// that span are taken where they happen (the kernel's count of what
// crossed, the far side's count as it handles the message), and a sample
// whose write the test thread was held up around is taken again.
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "hvp/core/HVPMultichannelWriter.h"
#include "support/HVPTestLink.h"
#include "support/NetNamespace.h"

namespace {

// Stream bytes the far socket's TCP has taken in, whether read or not: one
// count the kernel keeps, so no read in progress on the far side can slip
// between two looks.
uint64_t crossedTheLink(int descriptor) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return 0;
  return info.tcpi_bytes_received;
}

TEST(HVPTransportPriorityTest, InputOvertakesBulkDataOnASlowLink) {
  wztest::NetNamespace space;
  if (!space.ok()) GTEST_SKIP() << space.reason();
  if (!space.setRate("10mbit")) GTEST_SKIP() << space.reason();
  std::unique_ptr<wztest::HVPTestLink> link;
  {
    wztest::NetNamespace::Enter inside(space);
    ASSERT_TRUE(inside.ok());
    link = std::make_unique<wztest::HVPTestLink>(false, std::vector<int32_t>{5, 9});
  }
  ASSERT_TRUE(link->pair.client);
  wztest::HVPTestChannel* bulk = link->senders[0].get();
  wztest::HVPTestChannel* input = link->senders[1].get();
  wztest::HVPTestChannel* bulkIn = link->receivers[0].get();
  HVPTransportSrc* far = link->source.get();
  wztest::HVPTestChannel* inputIn = link->receivers[1].get();
  std::atomic<bool> stop{false};
  std::thread sender([&] { bulk->sendBulk(UINT64_MAX, 60000, 1u << 20, &stop); });
  // The link's queue is full once the far side has seen this much.
  bulkIn->received.waitFor(256u << 10);

  inputIn->countedBy = far;
  const int descriptor = link->pair.server->descriptor();
  uint64_t worst = 0;
  int samples = 0;
  for (uint64_t sent = 1; samples < 8 && sent <= 40; ++sent) {
    // What has crossed the link, so a slow reader on a busy machine does
    // not count as link. In stream bytes: the frame heads make it a few
    // hundred bytes more than the payload counted below.
    const uint64_t before = crossedTheLink(descriptor);
    ASSERT_GT(before, 0u);
    ASSERT_EQ(input->sendStamped(64), kZResultOK);
    const uint64_t written = crossedTheLink(descriptor);
    ASSERT_TRUE(wztest::waitUntil([&] { return inputIn->messages >= sent; }, 20));
    // Over 5 ms of the link went by around the write: the message came
    // into being late, and what crossed meanwhile was never ahead of it.
    if (written - before > 6000) continue;
    std::lock_guard<std::mutex> lock(inputIn->mutex);
    const uint64_t after = inputIn->receivedAt.at(sent - 1);
    worst = std::max(worst, after > before ? after - before : 0);
    ++samples;
  }
  EXPECT_GE(samples, 1) << "every write was held up";
  stop = true;
  sender.join();
  // Ahead of an input message: at most the bulk frame being written, the
  // few unsent bytes the socket may hold and what the link's queue held;
  // and two more frames, since arrivals are counted as whole frames. Without
  // the socket's limit on unsent bytes, several times this stands ahead.
  const uint64_t frame = HVPMultichannelWriter::kMaxFramePayload + 16;
  // 100 ms at 10 Mbit and the bucket's 16 KiB burst, in packets whose
  // headers take a few percent.
  const uint64_t linkQueue = (10'000'000 / 8 / 10 + (16u << 10)) * 105 / 100;
  EXPECT_LE(worst, 3 * frame + HVPTransportDest::kUnsentLowWater + linkQueue)
      << "bulk bytes ahead of an input message";
}

}  // namespace
