// HVP control messages on hostile input: the bytes are parsed as buffered
// messages in both framings, every body is decoded by every message record
// that could meet it, and the same bytes are read back as a stream. A
// stream read must agree with the buffered parse about what the first
// message is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "hvp/core/HVPClientAuthDH2.h"
#include "hvp/core/HVPControlFraming.h"
#include "hvp/core/HVPControlMessages.h"

namespace {

template <class Message>
void decode(const uint8_t* bytes, uint64_t length) {
  Message message;
  ZByteReader reader(bytes, length);
  if (message.decode(reader).succeeded() && reader.position > length) std::abort();
}

void decodeAll(const uint8_t* body, uint64_t length) {
  decode<HVPCAuthTypes>(body, length);
  decode<HVPCByte>(body, length);
  decode<HVPCAuthResult>(body, length);
  decode<HVPCAuthResponse>(body, length);
  decode<HVPCResultReply>(body, length);
  decode<HVPCRelayRequest>(body, length);
  decode<HVPCClientInfo>(body, length);
  decode<HVPCServerInfo>(body, length);
  decode<HVPCValue>(body, length);
  decode<HVPCSessionSelect>(body, length);
  decode<HVPCChannelOpen>(body, length);
  decode<HVPCOpenConfirm>(body, length);
  decode<HVPCRoundTrip>(body, length);
  decode<HVPCServerError>(body, length);
  HVPCAuthChallenge challenge;
  ZByteReader reader(body, length);
  if (challenge.decode(reader).succeeded()) HVPClientAuthDH2::checkChallenge(challenge);
  HVPCSessionList list;
  ZByteReader listReader(body, length);
  if (list.decode(listReader).succeeded()) {
    ZSmartPtr<ZArray> sessions;
    list.sessions(sessions);
  }
  ZByteReader hello(body, length);
  HVPControlFraming::decodeHello(hello, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (HVPFraming framing : {HVPFraming::kLegacy, HVPFraming::kFraming13}) {
    uint64_t at = 0;
    HVPControlFraming::Parsed first;
    bool haveFirst = false;
    while (at < size) {
      HVPControlFraming::Parsed parsed;
      if (HVPControlFraming::parse(data + at, size - at, framing, &parsed).failed()) break;
      if (parsed.consumed == 0 || parsed.bodyOffset + parsed.bodyLength > size - at) std::abort();
      if (!haveFirst) first = parsed, haveFirst = true;
      decodeAll(data + at + parsed.bodyOffset, parsed.bodyLength);
      at += parsed.consumed;
    }
    ZSmartPtr<ZDataInputStream> stream;
    ZDataInputStream::streamWithBytes(stream, data, size);
    uint32_t type = 0;
    ZSmartPtr<ZMutableData> body;
    const ZResult read = HVPControlFraming::read(stream, framing, &type, body);
    if (haveFirst && (read.failed() || type != first.type || body->length() != first.bodyLength))
      std::abort();
  }
  return 0;
}
