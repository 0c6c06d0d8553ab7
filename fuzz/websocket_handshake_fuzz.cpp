// The WebSocket opening handshake against a hostile server on loopback:
// the client connects, the server answers with the input (every "{A}" in
// it replaced by the accept value of the key the client sent, so that the
// fuzzer can pass the digest check) and closes its side. A connect that
// succeeds must have had a 101 answer carrying that accept value; the
// frames behind the answer are then read to the end, and an unmasked text
// frame put first behind the head must come out as its payload.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZWebSocketClient.h"
#include "http/ZWebSocketInputStream.h"

#include "FuzzLoopbackServer.h"
#include "FuzzSupport.h"

namespace {

struct Server {
  std::mutex mutex;
  std::string answer;
  std::string sent;  // the answer as sent, for the check
};

Server* g_server = nullptr;
wzfuzz::LoopbackServer* g_loopback = nullptr;

// Computed here with OpenSSL, apart from the client's own digest code.
std::string acceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1)
    return std::string();
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
}

std::string headerValue(const std::string& request, const std::string& name) {
  size_t at = 0;
  while ((at = request.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(request.c_str() + at, name.c_str(), name.size()) == 0 &&
        request.compare(at + name.size(), 1, ":") == 0) {
      size_t start = request.find_first_not_of(' ', at + name.size() + 1);
      size_t end = request.find("\r\n", start);
      return request.substr(start, end - start);
    }
  }
  return std::string();
}

// The current input with each "{A}" replaced by the request's accept value.
std::string answerFor(const std::string& request) {
  const std::string accept = acceptFor(headerValue(request, "Sec-WebSocket-Key"));
  std::lock_guard<std::mutex> lock(g_server->mutex);
  std::string answer = g_server->answer;
  for (size_t at = 0; (at = answer.find("{A}", at)) != std::string::npos; at += accept.size())
    answer.replace(at, 3, accept);
  g_server->sent = answer;
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  g_server = new Server;
  g_loopback = new wzfuzz::LoopbackServer(answerFor);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(g_server->mutex);
    g_server->answer.assign(reinterpret_cast<const char*>(data), size);
    g_server->sent.clear();
  }
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(
      url, wzfuzz::str(("ws://127.0.0.1:" + std::to_string(g_loopback->port()) + "/socket").c_str()));
  ZSmartPtr<ZWebSocketClient> client;
  ZWebSocketClient::create(client);
  if (!client) std::abort();
  if (client->connect(url, 5).failed()) return 0;

  std::string sent;
  {
    std::lock_guard<std::mutex> lock(g_server->mutex);
    sent = g_server->sent;
  }
  // Only a 101 answer may open the socket (the version word goes unchecked).
  const size_t space = sent.find(' ');
  if (space == std::string::npos || sent.compare(space, 5, " 101 ") != 0) std::abort();
  ZSmartPtr<ZWebSocketInputStream> input;
  client->inputStream(input);
  if (!input) std::abort();
  // Text payload comes with kZResultWebSocketText, control frames with
  // kZResultWebSocketControl; both are data here.
  std::string received;
  char buffer[4096];
  for (int i = 0; i < 256; ++i) {
    uint64_t count = 0;
    const ZResult r = input->read(buffer, sizeof buffer, &count);
    if (r == kZResultSocketEmpty) {
      if (input->waitForDataWithTimeout(2).failed()) break;
      continue;
    }
    if (r != kZResultOK && r != kZResultWebSocketText && r != kZResultWebSocketControl) break;
    if (r != kZResultWebSocketControl) received.append(buffer, static_cast<size_t>(count));
  }
  // An unmasked final text frame right behind the head comes out whole.
  // Only where every line of the head ends in CR LF: the reader also takes
  // bare LF line ends, so another head end would be its own.
  const size_t head = sent.find("\r\n\r\n");
  bool plainLines = head != std::string::npos;
  for (size_t at = 0; plainLines && at < head + 2; ++at)
    if ((sent[at] == '\n' && (at == 0 || sent[at - 1] != '\r')) ||
        (sent[at] == '\r' && sent[at + 1] != '\n'))
      plainLines = false;
  if (plainLines && sent.size() >= head + 6) {
    const auto* f = reinterpret_cast<const uint8_t*>(sent.data() + head + 4);
    const size_t length = f[1] & 0x7F;
    const bool masked = f[1] & 0x80;
    if (f[0] == 0x81 && !masked && length < 126 && sent.size() >= head + 4 + 2 + length &&
        received.compare(0, length, sent, head + 6, length) != 0)
      std::abort();
  }
  client->cancel();
  return 0;
}
