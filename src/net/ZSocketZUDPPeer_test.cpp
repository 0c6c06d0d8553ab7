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

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

bool writeAll(ZSocketZUDP* socket, const std::vector<uint8_t>& bytes, double seconds) {
  size_t offset = 0;
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (offset < bytes.size() && Clock::now() < deadline) {
    uint64_t sent = 0;
    size_t piece = std::min<size_t>(bytes.size() - offset, 32768);
    ZResult result = socket->sendTo(bytes.data() + offset, piece, &sent, nullptr);
    if (result == kZResultSocketInProgress) {
      socket->pollWrite(0.2);
      continue;
    }
    if (result.failed()) return false;
    offset += sent;
  }
  return offset == bytes.size();
}

std::vector<uint8_t> readBytes(ZSocketZUDP* socket, size_t n, double seconds) {
  std::vector<uint8_t> out;
  uint8_t buffer[16384];
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (out.size() < n && Clock::now() < deadline) {
    ZResult polled = socket->pollRead(0.2);
    if (polled == kZResultSocketEmpty) continue;
    if (polled.failed()) break;
    uint64_t count = 0;
    ZResult result = socket->recvFrom(buffer, sizeof buffer, &count, nullptr);
    if (result.failed() && result != kZResultSocketEmpty) break;
    out.insert(out.end(), buffer, buffer + count);
  }
  return out;
}

class ZSocketZUDPLossTest : public ::testing::TestWithParam<double> {};

// Both ends run in a namespace whose loopback loses packets; every byte
// must still arrive, in order, in both directions at once.
TEST_P(ZSocketZUDPLossTest, EveryByteArrivesInOrder) {
  const double loss = GetParam();
  wztest::LossyNamespace space;
  std::string why;
  if (!space.create(loss, &why)) GTEST_SKIP() << "lossy link unavailable: " << why;

  ZSmartPtr<ZSocketZUDP> listener, client;
  ZSmartPtr<ZSocketEndpoint> endpoint;
  ASSERT_TRUE(space.runInside([&] {
    ZSmartPtr<ZSocketEndpoint> any;
    ZSocketEndpoint::createFromCString(any, "127.0.0.1", 0);
    ZSocketZUDP::createBound(listener, any);
    ZSocketZUDP::create(client, kZSocketFamilyIPv4);
  }));
  ASSERT_TRUE(listener && client);
  ASSERT_EQ(listener->listen(1).m_code, 0);
  listener->localEndpoint(endpoint);
  ASSERT_EQ(client->connectWithTimeout(endpoint, 10).m_code, 0);
  ASSERT_EQ(listener->pollRead(10).m_code, 0);
  ZSmartPtr<ZSocket> accepted;
  ASSERT_EQ(listener->accept(accepted).m_code, 0);
  ZSmartPtr<ZSocketZUDP> server = zCast<ZSocketZUDP>(static_cast<ZObject*>(accepted.get()));
  ASSERT_TRUE(server);

  std::vector<uint8_t> up = pattern(4 * 1024 * 1024, 11);
  std::vector<uint8_t> down = pattern(1024 * 1024, 12);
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
  EXPECT_TRUE(gotUp == up);
  EXPECT_EQ(gotDown.size(), down.size());
  EXPECT_TRUE(gotDown == down);
  ZUDPSender::Statistics stats = client->sender()->statistics();
  RecordProperty("emulation", space.emulation());
  std::printf("loss %.0f%% via %s: %llu data packets, %llu resent\n", loss,
              space.emulation().c_str(), static_cast<unsigned long long>(stats.dataTransmissions),
              static_cast<unsigned long long>(stats.dataRetransmissions));
  EXPECT_GT(stats.dataRetransmissions, 0u);
  client->cancel();
  server->cancel();
  listener->cancel();
}

INSTANTIATE_TEST_SUITE_P(Loss, ZSocketZUDPLossTest, ::testing::Values(1.0, 5.0),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param)) + "Percent";
                         });

}  // namespace
