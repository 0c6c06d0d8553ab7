// A URL transfer's client for tests: keeps the body and how it ended.
// Threading: the main thread, where transfers report.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZData.h"
#include "platform/cfnetwork/urltransfer/URLTransferCurl.h"

namespace urltest {

struct RecordingClient : URLTransferClient {
  ZResult transferHeadLine(URLTransferCurl*, const char*, size_t) override { return kZResultOK; }
  void transferDidReceiveHead(URLTransferCurl*) override {}
  void transferDidReceiveData(URLTransferCurl*, ZMutableData* data) override {
    body.append(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
  void transferDidFinish(URLTransferCurl*) override { ended = true; }
  void transferDidFail(URLTransferCurl*, int32_t code) override {
    ended = true;
    error = code;
  }
  bool ended = false;
  int32_t error = 0;
  std::string body;
};

}  // namespace urltest
