// What the connection tests share: a VNC record made from a vnc:// URL, a
// connection made by the factory from it, and an observer that records
// what the connection reports on its lists and lets a test wait for it,
// as a controller would see it. Test code only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsFromURL.h"
#include "session_renderer/HVHeadlessRenderer.h"
#include "settings/RFBSettings.h"
#include "viewer/RFBFramebuffer.h"
#include "vnc/RFBConnection.h"

namespace rfbtest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// The VNC record of "vnc://<host>:<port>/".
inline ZSmartPtr<RFBSettings> recordForPort(int64_t port, const std::string& host = "127.0.0.1") {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str("vnc://" + host + ":" + std::to_string(port) + "/"));
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  return ZSmartPtr<RFBSettings>(zCast<RFBSettings>(record.get()));
}

// Records the events of one connection. Callbacks run on the session
// thread under the connection's mutex: they only note and notify.
class Observer : public ZObject {
 public:
  struct Events {
    std::vector<int32_t> finished;
    std::vector<int32_t> authentication;
    std::vector<std::vector<int32_t>> securityQuestions;
    int fetched = 0;
    int reconnecting = 0;
    int reconnected = 0;
    std::vector<std::pair<int64_t, int64_t>> resized;
    std::vector<int32_t> progress;
  };

  void attach(HVRemoteConnection* connection) {
    connection->errorList().add(newSelector(this, &Observer::onFinished));
    connection->authenticationList().add(newSelector(this, &Observer::onAuthentication));
    connection->framebufferValidatedList().add(newSelector(this, &Observer::onFetched));
    connection->framebufferProgressList().add(newSelector(this, &Observer::onProgress));
    connection->reconnectingList().add(newSelector(this, &Observer::onReconnecting));
    connection->reconnectFinishedList().add(newSelector(this, &Observer::onReconnected));
    connection->desktopResizedList().add(newSelector(this, &Observer::onResized));
    if (auto* rfb = zCast<MHVRemoteConnectionRFB>(connection))
      rfb->securityTypeRequestedList().add(newSelector(this, &Observer::onSecurityQuestion));
  }

  // Waits until the events satisfy the predicate; false when the time ran
  // out first.
  template <class Predicate>
  bool waitFor(Predicate done, double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return done(m_events); });
  }
  Events events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  template <class Change>
  void note(Change change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_events);
    m_changed.notify_all();
  }
  void onFinished(HVRemoteConnection*, int32_t code) {
    note([&](Events& e) { e.finished.push_back(code); });
  }
  void onAuthentication(HVRemoteConnection* c, int32_t code) {
    note([&](Events& e) { e.authentication.push_back(code); });
    // The controller lets the session go on once it has seen the result.
    if (code == 0) c->continueWithInit();
  }
  void onFetched(HVRemoteConnection* c) {
    note([&](Events& e) { ++e.fetched; });
    c->continueWithInit();
  }
  void onProgress(HVRemoteConnection*, int32_t percent) {
    note([&](Events& e) { e.progress.push_back(percent); });
  }
  void onReconnecting(HVRemoteConnection*, ZObject*) {
    note([&](Events& e) { ++e.reconnecting; });
  }
  void onReconnected(HVRemoteConnection*) {
    note([&](Events& e) { ++e.reconnected; });
  }
  void onResized(HVRemoteConnection*, int64_t w, int64_t h) {
    note([&](Events& e) { e.resized.emplace_back(w, h); });
  }
  void onSecurityQuestion(HVRemoteConnection*, ZArray* types) {
    std::vector<int32_t> offered;
    for (uint64_t i = 0; types && i < types->count(); ++i)
      if (auto* n = zCast<ZNumber>(types->objectAtIndexUnretained(i)))
        offered.push_back(n->intValue());
    note([&](Events& e) { e.securityQuestions.push_back(offered); });
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Events m_events;
};

using Events = Observer::Events;

// A connection from the factory for the record, observed, not started.
struct Session {
  ZSmartPtr<Observer> observer = new Observer;
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  ZSmartPtr<RFBConnection> connection;

  // sharedCredential: the controller's shared credential, or null.
  bool create(RFBSettings* record, uint32_t options = 0, ZDictionary* hostAliases = nullptr,
              ZObject* sharedCredential = nullptr) {
    ZSmartPtr<HVRemoteConnectionInitArgs> args;
    HVRemoteConnectionInitArgs::create(args, record);
    args->options = options;
    args->hostAliases = hostAliases;
    args->reserved1 = sharedCredential;
    ZSmartPtr<HVRemoteConnection> made;
    HVRemoteConnection::create(made, args);
    connection = zCast<RFBConnection>(made.get());
    if (!connection) return false;
    connection->setDelegate(renderer);
    observer->attach(connection);
    return true;
  }
  // Cancels and waits for the session thread to end; false when it did
  // not end within the time.
  bool stop(double seconds = 10) {
    if (!connection) return true;
    connection->cancel();
    ZSmartPtr<ZThread> thread;
    connection->sessionThread(thread);
    if (!thread) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!thread->isFinished()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->join();
    return true;
  }
  ~Session() { stop(); }
};

// A record's encoding preferences with only the named one switched on;
// null switches all off (Raw).
inline ZSmartPtr<ZArray> onlyEncoding(const char* name) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const char* each : {"Zlib", "ZRLE", "ZlibHex", "Tight", "Hextile", "CoRRE", "RRE"}) {
    ZSmartPtr<ZMutableArray> pair;
    ZMutableArray::create(pair);
    pair->addObject(str(each));
    ZSmartPtr<ZNumber> on;
    ZNumber::numberWithBool(on, name && std::string(name) == each);
    pair->addObject(on);
    list->addObject(pair);
  }
  return ZSmartPtr<ZArray>(list.get());
}

// The first picture came, or the session ended.
inline bool fetched(const Events& e) { return e.fetched > 0 || !e.finished.empty(); }

// Waits until difference(framebuffer) is 0 (updates keep coming) or the
// time passes; worst holds the last difference (256 without a framebuffer).
template <class Difference>
bool framebufferSettles(RFBConnection* connection, Difference difference, int& worst,
                        double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    ZSmartPtr<RFBFramebuffer> fb;
    connection->framebuffer(fb);
    worst = fb ? difference(fb.get()) : 256;
    if (worst == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What a session reports of the server's clipboard, acting as the
// controller does: promises are answered by asking for the data.
class ClipboardObserver : public ZObject {
 public:
  void attach(MHVClipboardOperations* clipboard) {
    clipboard->promisesReceivedList().add(newSelector(this, &ClipboardObserver::onPromises));
    clipboard->dataReceivedList().add(newSelector(this, &ClipboardObserver::onData));
  }
  bool waitForText(const std::string& text, double seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_lastText == text; });
  }
  std::string lastText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastText;
  }

 private:
  void onPromises(MHVClipboardOperations* operations, HVClipboard* promised) {
    operations->requestData(promised);
  }
  void onData(MHVClipboardOperations*, HVClipboard* clipboard, int32_t) {
    ZSmartPtr<ZString> text;
    if (clipboard) clipboard->text(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastText = text ? text->stdString() : std::string();
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_lastText;
};

}  // namespace rfbtest
