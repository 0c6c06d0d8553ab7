// HVP channel messages on hostile input: the bytes are read as a message of
// each channel through the receive path; what reads is written again, and
// what that writes must read again as the same type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hvp/core/HVPChannelMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (HVPChannelKind channel : {HVPChannelKind::kInput, HVPChannelKind::kVideo,
                                 HVPChannelKind::kClipboard, HVPChannelKind::kSound}) {
    ZSmartPtr<HVPChannelMessage> message;
    uint8_t type = 0;
    if (HVPChannelMessage::read(channel, data, size, message, &type).failed()) continue;
    if (!message || message->type() != type) std::abort();
    HVPMessageBuffer buffer;
    if (buffer.encode(message).failed()) continue;
    ZSmartPtr<HVPChannelMessage> again;
    uint8_t typeAgain = 0;
    HVPChannelMessage::read(channel, buffer.bytes(), buffer.length(), again, &typeAgain);
    if (typeAgain != type) std::abort();
  }
  return 0;
}
