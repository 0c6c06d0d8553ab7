// The WebSocket client driven line by line from standard input, for
// websocket_crosscheck.py, whose server is written apart from our code.
// Commands, one per line; every answer is one line (reads: several, then
// "end"):
//
//   new                      a fresh client (drops the old one's streams)
//   header NAME VALUE...     an extra handshake field for later connects
//   sslflags N               the TLS flag word (decimal or 0x hex)
//   connect URL SECONDS      blocking connect: "connect RESULT"
//   aconnect URL SECONDS     asynchronous connect on a loop of this thread:
//                            "connect RESULT" (the completion's)
//   write N SEED             one write of N pattern bytes: "write RESULT"
//   awrite N SEED            the same through writeAsync: "awrite RESULT"
//                            with the completion's result
//   read N WAIT [MAX]        reads of up to N bytes, one line "r RESULT HEX"
//                            each, until a failure other than the stream's
//                            own codes, or until nothing has moved for WAIT
//                            seconds (then "r -102 " ends it); then "end"
//   quit
//
// Pattern byte i of seed s is (i * 131 + s * 7 + (i >> 8)) & 255.
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZWebSocketClient.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/ZIOLoop.h"
#include "ToolResults.h"
#include "support/FunctionSelector.h"

namespace {

FILE*& gResults = crosscheck::results();

using wztest::FunctionSelector;

ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, value);
  return out;
}

std::vector<uint8_t> pattern(uint64_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed * 7 + (i >> 8));
  return out;
}

void answer(const std::string& line) {
  std::fputs(line.c_str(), gResults);
  std::fputc('\n', gResults);
  std::fflush(gResults);
}

// Runs the loop until done is set or the seconds have passed.
void runUntil(ZIOLoop* loop, const bool& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done && std::chrono::steady_clock::now() < deadline)
    ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
}

struct Tool {
  ZSmartPtr<ZWebSocketClient> client;
  ZSmartPtr<ZMutableDictionary> headers;
  ZSmartPtr<ZIOLoop> loop;
  uint32_t sslFlags = 0xE00;

  void fresh() {
    if (client) client->cancelAsync();
    client = nullptr;
    ZWebSocketClient::create(client);
    ZMutableDictionary::dictionary(headers);
    sslFlags = 0xE00;
  }

  void configure() {
    client->setHeaders(headers);
    client->setSSLFlags(sslFlags);
  }

  void connect(const std::string& address, double seconds, bool async) {
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, text(address));
    configure();
    if (!async) {
      answer("connect " + std::to_string(client->connect(url, seconds).m_code));
      return;
    }
    if (!loop) ZIOLoop::create(loop);
    bool done = false;
    int32_t result = 0;
    const ZResult started = client->connectAsync(
        loop, url, new FunctionSelector<ZWebSocketClient*, ZResult>([&](ZWebSocketClient*, ZResult r) {
          result = r.m_code;
          done = true;
        }));
    if (started.failed()) {
      answer("connect " + std::to_string(started.m_code));
      return;
    }
    runUntil(loop, done, seconds + 5);
    if (!done) {
      client->cancelAsync();
      answer("connect none");
      return;
    }
    answer("connect " + std::to_string(result));
  }

  void write(uint64_t n, uint64_t seed, bool async) {
    ZSmartPtr<ZWebSocketOutputStream> out;
    client->outputStream(out);
    if (!out) return answer("write none");
    const std::vector<uint8_t> bytes = pattern(n, seed);
    if (!async) return answer("write " + std::to_string(out->write(bytes.data(), n).m_code));
    if (!loop) ZIOLoop::create(loop);
    bool done = false;
    int32_t result = 0;
    const ZResult started = out->writeAsync(
        loop, bytes.data(), n, new FunctionSelector<ZObject*, ZResult>([&](ZObject*, ZResult r) {
          result = r.m_code;
          done = true;
        }));
    if (started.failed()) return answer("awrite " + std::to_string(started.m_code));
    runUntil(loop, done, 10);
    answer(done ? "awrite " + std::to_string(result) : "awrite none");
  }

  void read(uint64_t n, double wait, int max) {
    ZSmartPtr<ZWebSocketInputStream> in;
    client->inputStream(in);
    if (!in) return answer("end none");
    std::vector<uint8_t> buffer(n);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < max; ++i) {
      const uint64_t before = in->bytesRead();
      uint64_t count = 0;
      const ZResult result = in->read(buffer.data(), n, &count);
      if (result == kZResultSocketEmpty && count == 0 && in->bytesRead() == before) {
        // Nothing moved: wait for the peer, once; still nothing is the end.
        const ZResult waited = in->waitReadableFor(wait);
        if (waited == kZResultOK || waited == kZResultEOF) {
          const uint64_t again = in->bytesRead();
          const ZResult retry = in->read(buffer.data(), n, &count);
          if (!(retry == kZResultSocketEmpty && count == 0 && in->bytesRead() == again)) {
            std::string line = "r " + std::to_string(retry.m_code) + " ";
            for (uint64_t k = 0; k < count; ++k) {
              line += kHex[buffer[k] >> 4];
              line += kHex[buffer[k] & 15];
            }
            answer(line);
            if (retry.failed() && retry != kZResultSocketEmpty && retry.m_code != -150 &&
                retry.m_code != -151)
              break;
            continue;
          }
        }
        answer("r -102 ");
        break;
      }
      std::string line = "r " + std::to_string(result.m_code) + " ";
      for (uint64_t k = 0; k < count; ++k) {
        line += kHex[buffer[k] >> 4];
        line += kHex[buffer[k] & 15];
      }
      answer(line);
      if (result.failed() && result != kZResultSocketEmpty && result.m_code != -150 &&
          result.m_code != -151)
        break;
    }
    answer("end");
  }
};

}  // namespace

int main() {
  crosscheck::separateResults();
  Tool tool;
  tool.fresh();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "new") {
      tool.fresh();
      answer("ok");
    } else if (command == "header") {
      std::string name, value;
      words >> name;
      std::getline(words >> std::ws, value);
      tool.headers->setObjectForKey(text(value), text(name));
      answer("ok");
    } else if (command == "sslflags") {
      std::string value;
      words >> value;
      tool.sslFlags = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
      answer("ok");
    } else if (command == "connect" || command == "aconnect") {
      std::string url;
      double seconds = 5;
      words >> url >> seconds;
      tool.connect(url, seconds, command == "aconnect");
    } else if (command == "write" || command == "awrite") {
      uint64_t n = 0, seed = 0;
      words >> n >> seed;
      tool.write(n, seed, command == "awrite");
    } else if (command == "read") {
      uint64_t n = 1;
      double wait = 1;
      int max = 0;
      words >> n >> wait;
      if (!(words >> max)) max = 100000;
      tool.read(n ? n : 1, wait, max);
    } else {
      answer("unknown");
    }
  }
  tool.fresh();
  tool.client = nullptr;
  return 0;
}
