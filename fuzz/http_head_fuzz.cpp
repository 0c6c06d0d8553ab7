// The HTTP message parser against a hostile peer: the input (after one
// byte choosing request or response and one byte where to split it) is fed
// in two calls, the second continuing where the first stopped, then the
// rest of a body.
#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool request = data[0] & 1;
  const bool headOnly = data[0] & 2;
  size_t split = data[1];
  data += 2;
  size -= 2;
  if (split > size) split = size;
  ZSmartPtr<ZHTTPMessage> message;
  if (request)
    ZHTTPMessage::createForRequest(message);
  else
    ZHTTPMessage::createForResponse(message);
  uint64_t consumed = 0;
  if (message->feed(data, split, &consumed, headOnly).failed()) return 0;
  if (consumed > split) __builtin_trap();
  const size_t at = consumed;
  if (message->feed(data + at, size - at, &consumed, headOnly).failed()) return 0;
  if (consumed > size - at) __builtin_trap();
  ZSmartPtr<ZString> head;
  message->headText(head);
  if (message->isComplete()) {
    ZSmartPtr<ZHTTPRequest> fromMessage;
    ZHTTPRequest::createFromMessage(fromMessage, message);
    ZSmartPtr<ZHTTPResponse> response;
    ZHTTPResponse::createFromMessage(response, message);
    ZSmartPtr<ZData> bytes;
    if (response) response->serialize(bytes);
    if (fromMessage) fromMessage->serialize(bytes, false);
  }
  return 0;
}
