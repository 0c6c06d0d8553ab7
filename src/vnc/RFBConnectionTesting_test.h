// What the connection tests share: a VNC record made from a vnc:// URL, a
// connection made by the factory from it, and an observer that records
// what the connection reports on its lists and lets a test wait for it,
// as a controller would see it. Test code only.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "net/SSLTestPKI_test.h"
#include "net/ZOpenSSLCertificate.h"
#include "settings/HVSettingsFromURL.h"
#include "session_renderer/layers/HVHeadlessRenderer.h"
#include "settings/RFBSettings.h"
#include "support/TestClock.h"
#include "support/XvncPeer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBPeerTesting_test.h"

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
// thread with no lock of the connection held; they only note and notify.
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
    // The certificate questions: host, the certificate's SHA-256 text, and
    // whether it changed.
    struct CertificateQuestion {
      std::string host;
      std::string fingerprint;
      bool changed;
    };
    std::vector<CertificateQuestion> certificateQuestions;
  };

  void attach(HVRemoteConnection* connection) {
    connection->errorList().add(newSelector(this, &Observer::onFinished));
    connection->authenticationList().add(newSelector(this, &Observer::onAuthentication));
    connection->framebufferValidatedList().add(newSelector(this, &Observer::onFetched));
    connection->framebufferProgressList().add(newSelector(this, &Observer::onProgress));
    connection->reconnectingList().add(newSelector(this, &Observer::onReconnecting));
    connection->reconnectFinishedList().add(newSelector(this, &Observer::onReconnected));
    connection->desktopResizedList().add(newSelector(this, &Observer::onResized));
    if (auto* rfb = zCast<MHVRemoteConnectionRFB>(connection)) {
      rfb->securityTypeRequestedList().add(newSelector(this, &Observer::onSecurityQuestion));
      rfb->certificateRequestedList().add(newSelector(this, &Observer::onCertificateQuestion));
    }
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

  void onCertificateQuestion(HVRemoteConnection*, ZString* host, ZObject* certificate,
                             bool changed) {
    ZSmartPtr<ZString> fingerprint;
    if (auto* c = zCast<ZSSLCertificate>(certificate)) c->sha256FingerprintText(fingerprint);
    const std::string hostText = host ? host->UTF8String() : "";
    const std::string fingerprintText = fingerprint ? fingerprint->UTF8String() : "";
    note([&](Events& e) { e.certificateQuestions.push_back({hostText, fingerprintText, changed}); });
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Events m_events;
};

using Events = Observer::Events;

// On the test's clock, waits until the session waits the delay before its
// next attempt, checks that nothing happens a moment before it ends
// (stillWaiting answers whether that is so; none: not checked) and moves
// the clock to its end.
inline bool passReconnectDelay(wztest::TestClock& clock,
                               double delay = RFBConnection::kFirstReconnectDelay,
                               const std::function<bool()>& stillWaiting = nullptr) {
  if (!clock.waitForWaitEnding(delay)) return false;
  constexpr double kMoment = 0.001;
  clock.advance(delay - kMoment);
  if (stillWaiting && (!stillWaiting() || !clock.waitForWaitEnding(kMoment))) return false;
  clock.advance(kMoment);
  return true;
}

// A connection from the factory for the record, observed, not started.
struct Session {
  ZSmartPtr<Observer> observer = new Observer;
  ZSmartPtr<HVHeadlessRenderer> renderer = new HVHeadlessRenderer;
  ZSmartPtr<RFBConnection> connection;
  // The viewer's idle time-out in seconds; none when negative.
  double autocloseSeconds = -1;

  // sharedCredential: the controller's shared credential, or null.
  bool create(RFBSettings* record, uint32_t options = 0, ZDictionary* hostAliases = nullptr,
              ZObject* sharedCredential = nullptr) {
    ZSmartPtr<HVRemoteConnectionInitArgs> args;
    HVRemoteConnectionInitArgs::create(args, record);
    args->options = options;
    args->hostAliases = hostAliases;
    args->reserved1 = sharedCredential;
    args->viewerAutocloseTimeout = autocloseSeconds;
    ZSmartPtr<HVRemoteConnection> made;
    HVRemoteConnection::create(made, args);
    connection = zCast<RFBConnection>(made.get());
    if (!connection) return false;
    connection->setDelegate(renderer);
    observer->attach(connection);
    return true;
  }
  // Waits for the session thread to end by itself; false when it did not
  // end within the time.
  bool ended(double seconds = 10) {
    if (!connection) return true;
    ZSmartPtr<ZThread> thread;
    connection->sessionThread(thread);
    if (!thread) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!thread->isFinished()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

// What the client can ask for by name; null is Raw.
inline const char* const kEncodings[] = {nullptr, "Hextile", "Zlib", "ZRLE", "Tight"};

// The first picture came, or the session ended.
inline bool fetched(const Events& e) { return e.fetched > 0 || !e.finished.empty(); }

// The session ended.
inline bool finished(const Events& e) { return !e.finished.empty(); }

// The SHA-256 text of a certificate, as the record keeps an accepted one.
inline std::string sha256Text(X509* certificate) {
  ZSmartPtr<ZOpenSSLCertificate> wrapped;
  ZOpenSSLCertificate::certificateWithX509(wrapped, certificate);
  ZSmartPtr<ZString> text;
  if (wrapped) wrapped->sha256FingerprintText(text);
  return text ? text->UTF8String() : "";
}


// The log-in has a result, the server's certificate is asked about, or
// the session ended before either.
inline bool authenticatedOrFinished(const Events& e) {
  return !e.authentication.empty() || !e.certificateQuestions.empty() || !e.finished.empty();
}

// What logInDiffers expects of a session that asks about the server's
// certificate (no result code: codes are never positive).
constexpr int32_t kAsksAboutCertificate = 1;

// Once authenticatedOrFinished holds (and, for a question, the session
// ended), what differs from the log-in expected: kZResultOK, the one
// log-in result kZResultOK; kAsksAboutCertificate, one certificate
// question and no end report; any other code, the session ended with it.
// Never a log-in result or picture before a failure or question, nor a
// reconnect. A line each; empty when all is as expected.
inline std::string logInDiffers(const Events& e, int32_t expected) {
  const auto codes = [](const std::vector<int32_t>& list) {
    std::string out;
    for (int32_t code : list) out += (out.empty() ? "" : " ") + std::to_string(code);
    return "[" + out + "]";
  };
  if (expected == kZResultOK) {
    std::string out;
    if (e.authentication != std::vector<int32_t>{kZResultOK})
      out += "log-in results " + codes(e.authentication) + ", finished " + codes(e.finished) + "\n";
    if (!e.certificateQuestions.empty()) out += "a certificate question came\n";
    return out;
  }
  std::string out;
  if (!e.authentication.empty()) out += "log-in results " + codes(e.authentication) + "\n";
  if (expected == kAsksAboutCertificate) {
    if (e.certificateQuestions.size() != 1)
      out += std::to_string(e.certificateQuestions.size()) + " certificate questions\n";
    if (!e.finished.empty()) out += "finished " + codes(e.finished) + "\n";
  } else if (e.finished != std::vector<int32_t>{expected}) {
    out += "finished " + codes(e.finished) + ", not [" + std::to_string(expected) + "]\n";
  }
  if (expected != kAsksAboutCertificate && !e.certificateQuestions.empty())
    out += "a certificate question came\n";
  if (e.fetched != 0) out += "a picture came\n";
  if (e.reconnecting != 0) out += "reconnect tried\n";
  return out;
}

// A test authority the system trusts while this lives and one it does not
// know, each with a server certificate for vnc.test at 127.0.0.1.
struct TestAuthorities {
  ssltest::Authority authority;
  ssltest::Authority stranger{"Stranger Root"};
  ssltest::SystemAnchors anchors{{authority.root.get()}};
  ssltest::X509Ptr right =
      authority.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}, {"127.0.0.1"}));
  ssltest::X509Ptr unknown =
      stranger.issue(ssltest::serverSpec("vnc.test", {"vnc.test"}, {"127.0.0.1"}));

  const ssltest::Authority& issuer(bool trusted) const { return trusted ? authority : stranger; }
  X509* leaf(bool trusted) const { return trusted ? right.get() : unknown.get(); }
};

// Hands the session a copy of its settings that change() edited, as the
// controller does while the session runs; false when it has none.
template <class Change>
bool changeLiveSettings(RFBConnection* connection, Change change) {
  ZSmartPtr<RFBServerSettings> copy;
  connection->settings(copy);
  auto* next = zCast<RFBSettings>(copy.get());
  if (!next) return false;
  change(next);
  ignoreResult(connection->applyLiveSettings(next), "the test checks the outcome, not this call");
  return true;
}

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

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
    ignoreResult(operations->requestData(promised), "the test checks the outcome, not this call");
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

// The framebuffer's top left width x height pixels as red, green, blue and
// alpha bytes, rows packed.
inline std::vector<uint8_t> framebufferRGBA(RFBFramebuffer* fb, int64_t width, int64_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4));
  fb->getPixelsRGBA(rgba.data(), width * 4, {{0, 0}, {width, height}});
  // getPixelsRGBA copies 32-bit bitmaps as they are stored.
  if (fb->internalFormat() == kZBitmapFormatBGRA32)
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return rgba;
}

// The largest difference of a colour component between the framebuffer and
// a screenshot, both cut to the client's bits, for servers that narrow by
// dropping the low bits (QEMU, neatvnc); 256 when the sizes differ. mean,
// when given, takes the mean difference.
inline int worstDifference(RFBFramebuffer* fb, const wztest::XvncPicture& shot, int32_t bpp,
                           std::pair<int64_t, int64_t>& where, double* mean = nullptr) {
  const ZIntSize size = fb->size();
  if (size.width != shot.width || size.height != shot.height) return 256;
  const std::vector<uint8_t> got = framebufferRGBA(fb, shot.width, shot.height);
  const int bits[3] = {bpp == 8 ? 3 : bpp == 16 ? 5 : 8, bpp == 8 ? 3 : bpp == 16 ? 6 : 8,
                       bpp == 8 ? 2 : bpp == 16 ? 5 : 8};
  int worst = 0;
  double sum = 0;
  for (int64_t y = 0; y < shot.height; ++y)
    for (int64_t x = 0; x < shot.width; ++x)
      for (int k = 0; k < 3; ++k) {
        const int expected = shot.pixel(x, y)[k] >> (8 - bits[k]);
        const int actual = got[static_cast<size_t>((y * shot.width + x) * 4 + k)] >> (8 - bits[k]);
        if (std::abs(expected - actual) > worst) where = {x, y};
        worst = std::max(worst, std::abs(expected - actual));
        sum += std::abs(expected - actual);
      }
  if (mean) *mean = sum / static_cast<double>(shot.width * shot.height * 3);
  return worst;
}

// Waits until the framebuffer shows the screenshot, by worstDifference.
inline bool framebufferShows(RFBConnection* connection, const wztest::XvncPicture& shot,
                             int32_t bpp, int& worst, std::pair<int64_t, int64_t>& where,
                             double seconds = 10) {
  return framebufferSettles(
      connection, [&](RFBFramebuffer* fb) { return worstDifference(fb, shot, bpp, where); }, worst,
      seconds);
}

// Waits until the framebuffer shows the screenshot, by worstDifference:
// empty when it does, else the last worst difference and where it was.
inline std::string pictureDiffers(RFBConnection* connection, const wztest::XvncPicture& shot,
                                  int32_t bpp, double seconds = 10) {
  int worst = 0;
  std::pair<int64_t, int64_t> where;
  if (framebufferShows(connection, shot, bpp, worst, where, seconds)) return {};
  return std::to_string(worst) + " at " + std::to_string(where.first) + "," +
         std::to_string(where.second);
}

// How a whole picture fetched message by message compares with a
// screenshot, by worstDifference.
struct DirectPicture {
  bool jpeg = false;  // Tight sent some of it as JPEG
  int worst = 256;
  std::pair<int64_t, int64_t> where;
  double mean = 0;
};

// A client driven message by message asks the server on the port for the
// whole picture in the pixel size and encodings, and compares it with the
// screenshot.
inline ZResult fetchDirectPicture(uint16_t port, int32_t bpp, const std::vector<int32_t>& encodings,
                                  const wztest::XvncPicture& shot, DirectPicture& out) {
  RFBTestDirectSession session;
  if (!session.connect(port)) return kZResultFail;
  ZLogCapture log;
  if (ZResult r = session.fullPicture(bpp, encodings); r.failed()) return r;
  out.jpeg = log.contains("got JPEG-encoded rect from Tight.");
  out.worst = worstDifference(session.fb, shot, bpp, out.where, &out.mean);
  return kZResultOK;
}

// Two sessions with the server on the port, clipboard synchronisation on,
// copy the texts in turn, the first from one session, the next from the
// other: each must reach the other session through the server, and neither
// session may end. What went wrong, a line each; empty when all came through.
inline std::string clipboardTravelsBetweenTwoSessions(int64_t port,
                                                      const std::vector<std::string>& texts) {
  Session sessions[2];
  ZSmartPtr<ClipboardObserver> observers[2] = {new ClipboardObserver, new ClipboardObserver};
  MHVClipboardOperations* operations[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string which = "session " + std::to_string(i) + ": ";
    auto record = recordForPort(port);
    record->setClipboardAutoSyncEnabled(true);
    if (!sessions[i].create(record, kHVOptionClipboard)) return which + "not made\n";
    operations[i] = zCast<MHVClipboardOperations>(sessions[i].connection->object());
    if (!operations[i]) return which + "no clipboard operations\n";
    observers[i]->attach(operations[i]);
    if (sessions[i].connection->start() != kZResultOK) return which + "did not start\n";
    if (!sessions[i].observer->waitFor(fetched)) return which + "no first picture\n";
  }
  std::string failures;
  int from = 0;
  for (const std::string& text : texts) {
    const std::string which = "\"" + text.substr(0, 20) + "\" from session " +
                              std::to_string(from) + ": ";
    ZSmartPtr<HVClipboard> clipboard;
    operations[from]->createClipboard(clipboard);
    if (!clipboard) return failures + which + "no clipboard made\n";
    clipboard->setText(str(text));
    if (ZResult r = operations[from]->sendData(clipboard); r != kZResultOK)
      return failures + which + "not sent: " + std::to_string(int32_t(r)) + "\n";
    if (!observers[1 - from]->waitForText(text))
      failures += which + "last seen \"" + observers[1 - from]->lastText().substr(0, 40) + "\"\n";
    from = 1 - from;
  }
  for (int i = 0; i < 2; ++i) {
    const auto ended = sessions[i].observer->events().finished;
    if (!ended.empty())
      failures += "session " + std::to_string(i) + " finished " + std::to_string(ended[0]) + "\n";
    if (!sessions[i].stop()) failures += "session " + std::to_string(i) + " did not stop\n";
  }
  return failures;
}

}  // namespace rfbtest
