// Connects through a proxy on 127.0.0.1 for proxies_crosscheck.py, whose
// proxy is written apart from our code. Reads one case per line from
// standard input, tab-separated:
//
//   FORM TYPE PROXYPORT HOST PORT USER PASSWORD SEND
//
// FORM: "blocking" (ZSocketConnector::connect) or "async"
// (ZSocketConnector::connectAsync on a loop of this thread). HOST, USER,
// PASSWORD and SEND are hex; "-" stands for null (USER, PASSWORD) or
// nothing. After a successful connect the tool writes SEND on the tunnel
// and reads it to its end. Answers one line per case:
//
//   result R tunnel HEX end E
//
// R: the connect's result; HEX: the tunnel bytes read; E: the result that
// ended the tunnel read ("-" after a failed connect).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "net/ZIOLoop.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocketConnector.h"
#include "ToolResults.h"

namespace {

constexpr double kSeconds = 2;

FILE*& gResults = crosscheck::results();
using crosscheck::separateResults;

// A completion that stores the result.
class Done : public ZSelectorBase<ZSocketConnector*, ZResult> {
 public:
  explicit Done(ZResult* result) : m_result(result) {}
  bool isTarget(const ZObject*) const override { return false; }
  ZObject* retainTarget() override { return nullptr; }
  void releaseTarget() override {}
  void invoke(ZSocketConnector*, ZResult result) override { *m_result = result; }
  void bind(ZSmartPtr<ZSelector>&, ZSocketConnector*, ZResult) override {}

 private:
  ZResult* m_result;
};

bool fromHex(const std::string& hex, std::string& out) {
  out.clear();
  if (hex == "-") return true;
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return true;
}

std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

ZSmartPtr<ZString> text(const std::string& hex) {
  if (hex == "-") return nullptr;
  std::string bytes;
  fromHex(hex, bytes);
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, bytes);
  return out;
}

// Writes the bytes on the tunnel and reads it to its end; the read's last
// result.
ZResult useTunnel(ZSocketConnector* connector, const std::string& send, std::string& read) {
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  connector->inputStream(input);
  connector->outputStream(output);
  if (!input || !output) return kZResultFail;
  input->setTimeout(kSeconds);
  output->setTimeout(kSeconds);
  if (!send.empty()) {
    const ZResult written = output->write(send.data(), send.size());
    if (written.failed()) return written;
  }
  char buffer[4096];
  for (;;) {
    uint64_t count = 0;
    const ZResult result = input->readFully(buffer, sizeof buffer, &count);
    read.append(buffer, count);
    if (result.failed()) return result;
  }
}

std::string runCase(const std::vector<std::string>& f) {
  if (f.size() != 8) return "bad case";
  ZSmartPtr<ZProxyInfo> proxy;
  ZProxyInfo::create(proxy, text(toHex(f[1])), text(toHex("127.0.0.1")), std::stoll(f[2]),
                     text(f[5]), text(f[6]));
  ZSmartPtr<ZString> host = text(f[3]);
  const int32_t port = std::stoi(f[4]);
  std::string send;
  fromHex(f[7], send);

  ZSmartPtr<ZSocketConnector> connector;
  ZSocketConnector::create(connector);
  connector->setProxy(proxy);
  ZResult result = kZResultFail;
  if (f[0] == "blocking") {
    ZSmartPtr<ZHostEndpoint> target;
    ZHostEndpoint::create(target, host, port);
    result = connector->connect(target, nullptr, kSeconds);
  } else {
    ZSmartPtr<ZIOLoop> loop;
    ZIOLoop::create(loop);
    connector->setAsyncTimeout(kSeconds);
    ZResult done{1};
    result = connector->connectAsync(loop, host, port, new Done(&done), nullptr);
    if (result.succeeded()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (done == 1 && std::chrono::steady_clock::now() < deadline)
        ignoreResult(loop->run(0.02), "the test checks the outcome, not this call");
      result = done == 1 ? ZResult(kZResultTimeout) : done;
    }
  }
  std::ostringstream line;
  line << "result " << static_cast<int>(result);
  if (result.failed()) {
    line << " tunnel  end -";
  } else {
    std::string read;
    const ZResult end = useTunnel(connector, send, read);
    line << " tunnel " << toHex(read) << " end " << static_cast<int>(end);
  }
  return line.str();
}

}  // namespace

int main() {
  separateResults();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    const std::string answer = runCase(fields);
    std::fprintf(gResults, "%s\n", answer.c_str());
    std::fflush(gResults);
  }
  return 0;
}
