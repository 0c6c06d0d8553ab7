// Input beside bulk data on a slow link: a 10 Mbit loopback in a network
// namespace, whose queue holds 100 ms, kept full by a bulk channel.
// Measured in bytes, not time, so a busy machine does not change the
// answer: the bulk bytes that reach the far side between an input
// message's write and its arrival are what stood in its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "hvp/core/HVPMultichannelWriter.h"
#include "support/HVPTestLink.h"
#include "support/NetNamespace.h"

namespace {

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

  uint64_t worst = 0;
  for (uint64_t i = 1; i <= 8; ++i) {
    // What has crossed the link: read by the far side or waiting in its
    // socket, so a slow reader on a busy machine does not count as link.
    const int64_t waiting = link->pair.server->bytesAvailable();
    const uint64_t before = far->receivedBytes() + uint64_t(std::max<int64_t>(waiting, 0));
    ASSERT_EQ(input->sendStamped(64), kZResultOK);
    ASSERT_TRUE(wztest::waitUntil([&] { return inputIn->messages >= i; }, 20));
    const uint64_t after = far->receivedBytes();
    worst = std::max(worst, after > before ? after - before : 0);
  }
  stop = true;
  sender.join();
  // Ahead of an input message: at most the bulk frame being written, the
  // few unsent bytes the socket may hold and what the link's queue held;
  // and two more frames, since bytes are counted as whole frames arrive
  // and the far side reads 8 KiB at a time. Without the socket's limit on
  // unsent bytes, several times this stands ahead.
  const uint64_t frame = HVPMultichannelWriter::kMaxFramePayload + 16;
  // 100 ms at 10 Mbit and the bucket's 16 KiB burst, in packets whose
  // headers take a few percent.
  const uint64_t linkQueue = (10'000'000 / 8 / 10 + (16u << 10)) * 105 / 100;
  EXPECT_LE(worst, 3 * frame + HVPTransportDest::kUnsentLowWater + linkQueue)
      << "bulk bytes ahead of an input message";
}

}  // namespace
