// One HTTP exchange against a hostile server on loopback: the engine reads
// the head, stores cookies, frames the body (length, chunks, to the close)
// and decodes gzip or deflate, handing the pieces on. The input, after one
// byte of options, is everything the server answers; it then closes its
// side. Checked: exactly one of finished and failed is reported, after at
// most one response; pieces are at most 8192 bytes; a body limit holds; a
// HEAD exchange that finishes has no body.
//
// Byte 0: bit 0 HEAD instead of GET, bit 1 a 100-byte body limit, bit 2 a
// cookie jar of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPSimpleConnection.h"

#include "FuzzLoopbackServer.h"
#include "FuzzSupport.h"

namespace {

// What the server answers: the current input.
struct Server {
  std::mutex mutex;
  std::string answer;
};

Server* g_server = nullptr;
wzfuzz::LoopbackServer* g_loopback = nullptr;

class Recorder : public ZObject {
 public:
  const char* className() const override { return "Recorder"; }
  void response(ZHTTPSimpleConnection*, ZHTTPResponse*) { ++responses; }
  void data(ZHTTPSimpleConnection*, ZMutableData* piece) {
    if (!piece) std::abort();
    if (piece->length() > ZHTTPSimpleConnection::kPieceSize) std::abort();
    body += piece->length();
  }
  void finished(ZHTTPSimpleConnection*) { ++finishes; }
  void failed(ZHTTPSimpleConnection*, ZError*) { ++failures; }
  int responses = 0;
  int finishes = 0;
  int failures = 0;
  uint64_t body = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  g_server = new Server;
  g_loopback = new wzfuzz::LoopbackServer([](const std::string&) {
    std::lock_guard<std::mutex> lock(g_server->mutex);
    return g_server->answer;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool head = data[0] & 1;
  const uint64_t limit = (data[0] & 2) ? 100 : 0;
  const bool jar = data[0] & 4;
  {
    std::lock_guard<std::mutex> lock(g_server->mutex);
    g_server->answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(
      url, wzfuzz::str(("http://127.0.0.1:" + std::to_string(g_loopback->port()) + "/a/b?c").c_str()));
  ZSmartPtr<ZHTTPRequest> request;
  ZHTTPRequest::create(request, url, wzfuzz::str(head ? "HEAD" : "GET"));
  ZSmartPtr<ZHTTPSimpleConnection> connection = new ZHTTPSimpleConnection(request, false);
  connection->setTimeout(5);
  connection->setUseProxy(false);
  ZSmartPtr<ZHTTPCookieManager> cookies;
  if (jar) cookies = new ZHTTPCookieManager;
  connection->setCookieManager(cookies);
  connection->setMaxBodyLength(limit);
  ZSmartPtr<Recorder> recorder = new Recorder;
  connection->responseCallbacks().add(newSelector(recorder.get(), &Recorder::response));
  connection->dataCallbacks().add(newSelector(recorder.get(), &Recorder::data));
  connection->finishedCallbacks().add(newSelector(recorder.get(), &Recorder::finished));
  connection->failedCallbacks().add(newSelector(recorder.get(), &Recorder::failed));
  if (connection->runSynchronously() != kZResultOK) std::abort();
  if (recorder->finishes + recorder->failures != 1) std::abort();
  if (recorder->responses > 1) std::abort();
  if (recorder->finishes && recorder->responses != 1) std::abort();
  if (limit && recorder->body > limit) std::abort();
  if (head && recorder->finishes && recorder->body != 0) std::abort();
  return 0;
}
