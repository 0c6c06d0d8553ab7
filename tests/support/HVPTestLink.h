// One direction of an HVP connection for tests and benchmarks: the
// transport output side (with its writer) on one end of a loopback TCP
// pair, the reading side on the other with a reading thread, and a pair of
// channel modules per channel (one sends, the other counts what arrives
// and, for stamped messages, how long each took). Also a channel module
// that keeps every message it receives, and messages of random sizes.
//
// Threading: made and dropped on one thread; senders from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZMonotonicClock.h"
#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZNetTesting.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "net/ZUDPInterfaces.h"
#include "support/Wait.h"

namespace wztest {

class HVPTestChannel : public HVPClientModule {
 public:
  const char* className() const override { return "HVPTestChannel"; }
  explicit HVPTestChannel(int32_t priority) : m_priority(priority) {}
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t) override {
    ignoreResult(attachChannelStream(dest, channel, m_priority),
                 "the test checks the outcome, not this call");
    dest->channelStream(stream, uint32_t(channel));
  }
  void channelClosed(int64_t) override {}

  // With more than limit bytes waiting in the writer for this channel,
  // waits until half of them went, as a producer with a high and a low
  // mark does (not woken for every frame the writer takes).
  void throttle(uint64_t limit) {
    auto* info = zCast<MOutputStreamBufferInfo>(static_cast<ZObject*>(stream.get()));
    if (!info || info->bufferedBytes() <= limit) return;
    while (info->waitBufferedBelow(limit / 2, 100000) == kZResultSocketInProgress) {
    }
  }
  // Sends messages of the size until total bytes went or stop is set.
  void sendBulk(uint64_t total, size_t size, uint64_t queued, const std::atomic<bool>* stop) {
    std::vector<uint8_t> message(size, 0x5A);
    for (uint64_t sent = 0; sent < total && !(stop && *stop); sent += size) {
      throttle(queued);
      if (sendMessage(message.data(), message.size()).failed()) return;
    }
  }
  // A message that starts with its send time.
  ZResult sendStamped(size_t size) {
    std::vector<uint8_t> message(std::max<size_t>(size, 8));
    const uint64_t now = monotonicMicroseconds();
    std::memcpy(message.data(), &now, 8);
    return sendMessage(message.data(), message.size());
  }

  ByteCount received;
  std::atomic<uint64_t> messages{0};
  bool stamped = false;
  // When set, the source's received count is noted as each message is
  // handled: what came before it, not what came while a test looked.
  HVPTransportSrc* countedBy = nullptr;
  std::mutex mutex;
  std::vector<double> delays;  // microseconds, of stamped messages
  std::vector<uint64_t> receivedAt;
  ZSmartPtr<ZOutputStream> stream;

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    if (countedBy) {
      const uint64_t count = countedBy->receivedBytes();
      std::lock_guard<std::mutex> lock(mutex);
      receivedAt.push_back(count);
    }
    if (stamped && length >= 8) {
      uint64_t sent = 0;
      std::memcpy(&sent, bytes, 8);
      std::lock_guard<std::mutex> lock(mutex);
      delays.push_back(double(monotonicMicroseconds() - sent));
    }
    ++messages;
    received.add(length);
    return kZResultOK;
  }

 private:
  int32_t m_priority;
};

// A channel module that keeps every message it receives; its stream is
// attached at the priority once the opening succeeds.
class HVPKeepingChannel : public HVPClientModule {
 public:
  using Bytes = std::vector<uint8_t>;
  const char* className() const override { return "HVPKeepingChannel"; }
  explicit HVPKeepingChannel(int32_t priority = 5) : m_priority(priority) {}
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) override {
    if (result == 0 && attachChannelStream(dest, channel, m_priority).failed()) result = -1;
    opened = result;
  }
  void channelClosed(int64_t) override {}

  std::vector<Bytes> received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }
  std::atomic<int64_t> opened{1};
  std::atomic<size_t> count{0};

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.emplace_back(bytes, bytes + length);
    ++count;
    return kZResultOK;
  }

 private:
  int32_t m_priority;
  std::mutex m_lock;
  std::vector<Bytes> m_messages;
};

// Messages of random bytes, their sizes from 1 byte to largest spread
// evenly over their orders of magnitude, with both ends always among them.
inline std::vector<std::vector<uint8_t>> randomMessages(uint32_t seed, size_t count,
                                                        size_t largest) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> magnitude(0, std::log(double(largest)));
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < count; ++i) {
    size_t size = size_t(std::exp(magnitude(random)));
    if (i == 0) size = 1;
    if (i == 1) size = largest;
    std::vector<uint8_t> message(std::max<size_t>(size, 1));
    for (uint8_t& b : message) b = uint8_t(random());
    out.push_back(std::move(message));
  }
  return out;
}

struct HVPTestLink {
  Pair pair;
  ZSmartPtr<HVPTransportDest> dest;
  ZSmartPtr<HVPTransportSrc> source;
  std::vector<ZSmartPtr<HVPTestChannel>> senders, receivers;
  std::thread reader;
  std::atomic<bool> stop{false};

  // One channel per priority; encrypted with a fixed key when asked.
  HVPTestLink(bool encrypted, const std::vector<int32_t>& priorities) {
    pair = connectedPair(kZSocketFamilyIPv4);
    ZSmartPtr<ZSocketOutputStream> plainOut;
    ZSocketOutputStream::create(plainOut, pair.client);
    ZSmartPtr<ZSocketInputStream> plainIn;
    ZSocketInputStream::create(plainIn, pair.server);
    ZSmartPtr<ZOutputStream> out = plainOut.get();
    ZSmartPtr<ZInputStream> in = plainIn.get();
    HVPTransportDest::create(dest);
    // The plain stream first, as in a session, so the socket is found.
    dest->setOutputStream(out, false);
    if (encrypted) {
      const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      ZSmartPtr<ZData> key;
      ZData::dataWithBytes(key, bytes, sizeof bytes);
      ignoreResult(HVPStreamEncryption::wrapStreams(key, plainIn, plainOut, in, out),
                   "the test checks the outcome, not this call");
      dest->setOutputStream(out, false);
    }
    ignoreResult(dest->startFrames(), "the test checks the outcome, not this call");
    HVPTransportSrc::create(source, nullptr, nullptr, nullptr);
    source->setStream(in);
    source->startFrames();
    for (int32_t priority : priorities) {
      senders.emplace_back(new HVPTestChannel(priority));
      receivers.emplace_back(new HVPTestChannel(priority));
      const int64_t channel = source->allocateChannel();
      source->addChannelHandler(channel, receivers.back().get(), nullptr);
      senders.back()->channelOpenResult(dest, channel, 0);
    }
    reader = std::thread([this] {
      while (!stop && source->readNext(0.1).succeeded()) {
      }
    });
  }
  ~HVPTestLink() {
    stop = true;
    ignoreResult(source->cancel(), "only the cancellation matters here");
    ignoreResult(dest->cancel(), "only the cancellation matters here");
    if (pair.client) pair.client->cancel();
    if (pair.server) pair.server->cancel();
    reader.join();
  }
  HVPTestLink(const HVPTestLink&) = delete;
  HVPTestLink& operator=(const HVPTestLink&) = delete;
};

}  // namespace wztest
