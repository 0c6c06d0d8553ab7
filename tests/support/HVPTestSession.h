// A client session for tests against the fake HVP agent: the socket, both
// transport sides and the control client, with a reading thread. It
// answers the offered authentication types with its credentials, picks a
// session from a list, and notes how the dialogue ends (running, the first
// failure code from the client, the reader or the writer, or a refusal).
//
// Threading: start() and end() on the test's thread; the observers run on
// the reading thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPClientAsync.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/Wait.h"
#include "support/hvp/FakeHVPAgent.h"

namespace wztest {

inline ZSmartPtr<ZString> text(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value.c_str());
  return out;
}

// The session's part: answers the offered types with credentials, picks a
// session from a list, and notes how the dialogue ends.
class HVPTestSession : public ZObject {
 public:
  const char* className() const override { return "TestSession"; }

  uint8_t authType = wztest::hvp::kAuthUserPassword;
  std::string user = "alice", password = "correct horse";
  std::vector<uint8_t> token;
  std::string choose;  // the session picked from a list of several

  ZSmartPtr<ZSocket> socket;
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  ZSmartPtr<HVPTransportDest> dest;
  ZSmartPtr<HVPTransportSrc> source;
  ZSmartPtr<HVPClientAsync> client;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  // How the dialogue failed: the client's error code, else the reader's
  // or the writer's failure (0 while none).
  std::atomic<int32_t> failure{0};
  std::atomic<int32_t> clientError{0};
  std::atomic<int32_t> transportError{0};
  std::atomic<int32_t> refusal{0};
  std::atomic<int> listed{0};
  std::atomic<int> offeredCount{0};

  ~HVPTestSession() override { end(); }

  // The whole dialogue through the control client.
  ZResult start(uint16_t port) {
    ZResult result = connect(port);
    if (result.failed()) return result;
    HVPClientAsync::create(client);
    if (!client) return kZResultNotFound;
    client->setStreams(input, output, nullptr, nullptr);
    client->addTypesObserver(newSelector(this, &HVPTestSession::offered));
    client->addAuthFailedObserver(newSelector(this, &HVPTestSession::refused));
    client->addSessionsObserver(newSelector(this, &HVPTestSession::sessions));
    client->addRunningObserver(newSelector(this, &HVPTestSession::isRunning));
    client->addErrorObserver(newSelector(this, &HVPTestSession::error));
    result = client->sendClientHello(101, nullptr, source, dest);
    if (result.failed()) return result;
    startReading();
    return kZResultOK;
  }

  // Plain transport frames from the start, without a dialogue (an agent
  // with transportOnly set).
  ZResult startTransportOnly(uint16_t port) {
    ZResult result = connect(port);
    if (result.failed()) return result;
    dest->setOutputStream(output, false);
    dest->setFraming13();
    source->setStream(input);
    source->setFraming13();
    source->startFrames();
    result = dest->startFrames();
    if (result.failed()) return result;
    running = true;
    startReading();
    return kZResultOK;
  }

  ZResult connect(uint16_t port) {
    ZSmartPtr<ZSocketEndpoint> endpoint;
    ZSocketEndpoint::createFromCString(endpoint, "127.0.0.1", port);
    ZSocket::createStream(socket, kZSocketFamilyIPv4);
    ZResult result = socket->connectWithTimeout(endpoint, 5);
    if (result.failed()) return result;
    ZSmartPtr<ZSocketInputStream> in;
    ZSocketInputStream::create(in, socket);
    ZSmartPtr<ZSocketOutputStream> out;
    ZSocketOutputStream::create(out, socket);
    input = in.get();
    output = out.get();
    HVPTransportDest::create(dest);
    HVPTransportSrc::create(source, dest, nullptr, nullptr);
    dest->failureObservers().add(newSelector(this, &HVPTestSession::transportFailed));
    return kZResultOK;
  }

  void startReading() {
    reader = std::thread([this] {
      while (!stop) {
        ZResult r = source->readNext(0.05);
        if (r.failed()) {
          note(int32_t(r));
          return;
        }
      }
    });
  }

  bool waitForEnd(double seconds) {
    return wztest::waitUntil([&] { return running || failure != 0 || refusal != 0; }, seconds);
  }

  void end() {
    stop = true;
    if (client) ignoreResult(client->cancel(), "only the cancellation matters here");
    if (source) ignoreResult(source->cancel(), "only the cancellation matters here");
    if (dest) ignoreResult(dest->cancel(), "only the cancellation matters here");
    if (socket) socket->cancel();
    if (reader.joinable()) reader.join();
    if (client) client->removeObservers(this);
  }

  void note(int32_t code) {
    int32_t none = 0;
    transportError.compare_exchange_strong(none, code);
    failure = clientError != 0 ? clientError.load() : transportError.load();
  }
  void offered(ZArray* types) {
    offeredCount = int(types->count());
    ZSmartPtr<ZData> tokenData;
    if (!token.empty()) ZData::dataWithBytes(tokenData, token.data(), token.size());
    ZSmartPtr<HVPClientAuthCredentials> credentials(
        new HVPClientAuthCredentials(authType, text(user), text(password), tokenData));
    ignoreResult(client->setCredentials(credentials), "the test checks the outcome, not this call");
  }
  void refused(int32_t code, ZString*, ZArray*) { refusal = code; }
  void sessions(ZArray* list) {
    listed = int(list->count());
    ignoreResult(client->selectSession(text(choose)), "the test checks the outcome, not this call");
  }
  void isRunning() { running = true; }
  void error(int32_t code, ZString*) {
    int32_t none = 0;
    clientError.compare_exchange_strong(none, code);
    failure = clientError.load();
  }
  void transportFailed(int32_t code) { note(code); }
};

}  // namespace wztest
