/*
 * Streams two byte patterns in opposite directions at once over one ZUDP connection on a lossy
 * link, then compares what arrived with what was sent. Two threads write and a third reads at the
 * client, while the test thread reads at the server. Results are checked only after the three are
 * joined.
 */
#include "net/ZSocketZUDP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/ZSocketEndpoint.h"
#include "net/ZUDPSender.h"
#include "net/ZUDPTesting.h"

namespace {

using wztest::pattern;
using wztest::readBytes;

bool writeAll(ZSocketZUDP* socket, const std::vector<uint8_t>& bytes, double seconds) {
  return wztest::writeAll(socket, bytes, seconds, 32768);
}

class ZSocketZUDPLossTest : public ::testing::TestWithParam<double> {};

// Both ends run in a namespace whose loopback loses packets; every byte
// must still arrive, in order, in both directions at once.
TEST_P(ZSocketZUDPLossTest, EveryByteArrivesInOrder) {
  const double loss = GetParam();
  wztest::NetNamespace space;
  // Loss is on before the sockets connect, so the handshake has to survive it too.
  if (!space.setLoss(loss)) GTEST_SKIP() << "lossy link unavailable: " << space.reason();

  ZSmartPtr<ZSocketZUDP> listener, client, server;
  ASSERT_EQ(wztest::connectZUDPInside(space, 10, listener, client, server).m_code, 0);

  std::vector<uint8_t> up = pattern(4 * 1024 * 1024, 11);
  std::vector<uint8_t> down = pattern(1024 * 1024, 12);
  // Plain bools suffice: one thread writes each, and they are read only after its join.
  bool upWritten = false, downWritten = false;
  std::vector<uint8_t> gotDown;
  std::thread a([&] { upWritten = writeAll(client.get(), up, 90); });
  std::thread b([&] { downWritten = writeAll(server.get(), down, 90); });
  std::thread c([&] { gotDown = readBytes(client.get(), down.size(), 90); });
  std::vector<uint8_t> gotUp = readBytes(server.get(), up.size(), 90);
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(upWritten);
  EXPECT_TRUE(downWritten);
  EXPECT_EQ(gotUp.size(), up.size());
  // Compared inside EXPECT_TRUE so a mismatch doesn't print megabytes.
  EXPECT_TRUE(gotUp == up);
  EXPECT_EQ(gotDown.size(), down.size());
  EXPECT_TRUE(gotDown == down);
  ZUDPSender::Statistics stats = client->sender()->statistics();
  RecordProperty("emulation", space.emulation());
  std::printf("loss %.0f%% via %s: %llu data packets, %llu resent\n", loss,
              space.emulation().c_str(), static_cast<unsigned long long>(stats.dataTransmissions),
              static_cast<unsigned long long>(stats.dataRetransmissions));
  // Counts the client's sender only. With 1400-byte packets, 4 MiB would make about 3000, so 1%
  // loss would hit about 30.
  EXPECT_GT(stats.dataRetransmissions, 0u);
  client->cancel();
  server->cancel();
  listener->cancel();
}

INSTANTIATE_TEST_SUITE_P(Loss, ZSocketZUDPLossTest, ::testing::Values(1.0, 5.0),
                         [](const auto& info) {
                           // Test names can't contain a dot, so 5.0 becomes "5Percent"; 1.0 and
                           // 1.5 would collide.
                           return std::to_string(static_cast<int>(info.param)) + "Percent";
                         });

}  // namespace
