// Shared pieces of the HVP reading-side fuzz targets: a memory stream that
// hands its bytes out in pieces of a chosen size (so frames and messages
// arrive cut), and a channel module per message channel that decodes every
// message it splits off.
//
// Threading: one fuzz run at a time, on libFuzzer's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/ZInputStream.h"
#include "hvp/core/HVPChannelMessage.h"
#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPTransportSrc.h"

namespace wzfuzz {

class PieceInputStream : public ZInputStream {
 public:
  const char* className() const override { return "PieceInputStream"; }
  PieceInputStream(const uint8_t* bytes, uint64_t length, uint64_t piece)
      : m_bytes(bytes), m_length(length), m_piece(std::max<uint64_t>(piece, 1)) {}

  ZResult waitForDataWithTimeout(double) override {
    return m_at < m_length ? kZResultOK : kZResultEOF;
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (m_at >= m_length) return kZResultEOF;
    const uint64_t n = std::min({length, m_piece, m_length - m_at});
    std::memcpy(buffer, m_bytes + m_at, n);
    m_at += n;
    if (bytesRead) *bytesRead = n;
    return kZResultOK;
  }

 private:
  const uint8_t* m_bytes;
  uint64_t m_length;
  uint64_t m_piece;
  uint64_t m_at = 0;
};

// Decodes each message of its channel; what reads must have its type.
class DecodingModule : public HVPClientModule {
 public:
  explicit DecodingModule(HVPChannelKind kind) : m_kind(kind) {}
  const char* className() const override { return "DecodingModule"; }
  void channelOpenResult(HVPTransportDest*, int64_t, int64_t) override {}
  void channelClosed(int64_t) override {}
  uint64_t messageBytes = 0;

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) override {
    messageBytes += length;
    ZSmartPtr<HVPChannelMessage> message;
    uint8_t type = 0;
    ZResult result = HVPChannelMessage::read(m_kind, bytes, length, message, &type);
    if (result.succeeded() && (!message || message->type() != type)) std::abort();
    return result;
  }

 private:
  HVPChannelKind m_kind;
};

// Channels 1 to 4 carry the input, video, clipboard and sound messages.
inline void addDecodingModules(HVPTransportSrc* source,
                               std::vector<ZSmartPtr<DecodingModule>>& modules) {
  int64_t channel = 1;
  for (HVPChannelKind kind : {HVPChannelKind::kInput, HVPChannelKind::kVideo,
                              HVPChannelKind::kClipboard, HVPChannelKind::kSound}) {
    modules.emplace_back(new DecodingModule(kind));
    source->addChannelHandler(channel++, modules.back().get(), nullptr);
  }
}

// Reads until the source fails, ends or stops moving; a read that never
// returns is the fault the fuzzer looks for (the time-out catches it).
// What the channels received cannot exceed the bytes that came in.
inline void readAll(HVPTransportSrc* source, uint64_t inputLength, uint64_t reads,
                    const std::vector<ZSmartPtr<DecodingModule>>& modules) {
  for (uint64_t i = 0; i < reads; ++i) {
    if (source->readNext(0).failed() || source->isEnded()) break;
  }
  uint64_t delivered = 0;
  for (const auto& module : modules) delivered += module->messageBytes;
  if (source->receivedBytes() > inputLength || delivered > inputLength) std::abort();
}

}  // namespace wzfuzz
