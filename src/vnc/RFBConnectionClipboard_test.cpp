// The clipboard, screen lock and Apple drag and drop of a VNC session
// against a scripted server on 127.0.0.1: the server speaks the messages
// byte for byte (ServerInit, with the Apple command bitmap for an Apple
// server, DisplayInfo with the lock bit, cut text in its plain and
// extended forms, the Apple clipboard and drag messages, ServerFileRequest)
// and records what the session sends. Drag sessions are timed by a clock
// the test moves.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "connection/MHVClipboardOperations.h"
#include "connection/MHVScreenLocking.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "support/TestClock.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/MHVAppleRFBFeatures.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBLoopbackServer_test.h"
#include "vnc/RFBZlibTesting_test.h"

namespace {

using rfbtest::Session;
using rfbtest::str;

std::string be16(uint32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The Apple command bitmap: command n is bit 7 - n % 8 of byte n / 8.
std::string commandBitmap(std::initializer_list<int> commands) {
  std::string bitmap(16, '\0');
  for (int n : commands) bitmap[n / 8] = static_cast<char>(bitmap[n / 8] | (0x80 >> (n % 8)));
  return bitmap;
}

const std::string kPixelFormat = std::string("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08", 12) +
                                 std::string(4, '\0');

// A FramebufferUpdate holding only an Apple DisplayInfo with the lock bit.
std::string displayInfo(bool locked) {
  const std::string record = be32(0x42) + be16(4) + be16(4) + be32(7) + kPixelFormat;
  return std::string("\0\0", 2) + be16(1) + be16(0) + be16(0) + be16(4) + be16(4) + be32(1101) +
         be16(4) + be16(4) + be32(locked ? 1 : 0) + be16(1) + record;
}

std::string scrapWithText(const std::string& text) {
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  clipboard->setText(str(text));
  ZSmartPtr<ZMutableData> scrap;
  clipboard->appleScrapData(scrap);
  return std::string(reinterpret_cast<const char*>(scrap->bytes()), scrap->length());
}

std::string serverDragEvent(uint32_t sessionId, const std::string& text) {
  const std::string scrap = scrapWithText(text);
  const std::string compressed = rfbDeflated(scrap);
  return std::string(1, 32) + std::string(3, '\0') + be32(sessionId) +
         be32(static_cast<uint32_t>(scrap.size())) + be32(static_cast<uint32_t>(compressed.size())) +
         compressed;
}

std::string serverFileRequest(uint32_t sessionId, const std::string& path) {
  return std::string(1, 30) + std::string(3, '\0') + be32(sessionId) +
         be32(static_cast<uint32_t>(path.size())) + path;
}

// A FramebufferUpdate that copies the whole 4x4 screen onto itself: a
// complete first picture in whatever pixel format the session chose.
std::string wholePicture() {
  return std::string("\0\0", 2) + be16(1) + be16(0) + be16(0) + be16(4) + be16(4) + be32(1) +
         be16(0) + be16(0);
}

// One session at a time: the handshake with security None, a ServerInit
// (Apple: the Apple version and command bitmap), a DisplayInfo (an Apple
// session waits for one after its encodings) and a complete picture;
// afterwards the test sends what it wants and waits for bytes the session
// sent. A session that comes back after drop() is served the same way.
class ScriptedServer {
 public:
  explicit ScriptedServer(bool apple, bool lockedAtStart = false)
      : m_apple(apple), m_locked(lockedAtStart) {
    m_server.start([this](int fd) { serve(fd); });
  }
  ~ScriptedServer() { m_server.stop(); }
  // Set before the session starts: the Apple flags then let the user only
  // watch.
  std::atomic<bool> observeOnly{false};
  // Cleared, the sessions that start afterwards are not told the lock
  // state (only a plain session can run without it).
  std::atomic<bool> reportsLock{true};
  int64_t port() const { return m_server.port(); }

  // Sends to the current session once its set-up was sent.
  void send(const std::string& bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10),
                       [&] { return m_ready || m_server.stopping(); });
    if (m_ready) rfbtest::LoopbackServer::sendAll(m_fd, bytes);
  }
  // Ends the current session as a broken network would.
  void drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ready) shutdown(m_fd, SHUT_RDWR);
    m_ready = false;
  }
  // Waits until the set-up of the count-th session was sent.
  bool waitForSessions(size_t count, double seconds = 10) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return m_sessionStarts.size() >= count; });
  }
  bool waitFor(const std::string& bytes, double seconds = 10) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      return m_received.find(bytes) != std::string::npos;
    });
  }
  bool saw(const std::string& bytes) { return count(bytes) > 0; }
  // What came between the first occurrence of one message and the next
  // occurrence of another after it; empty when either is missing.
  std::string between(const std::string& first, const std::string& second) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t start = m_received.find(first);
    if (start == std::string::npos) return {};
    const size_t end = m_received.find(second, start + first.size());
    if (end == std::string::npos) return {};
    return m_received.substr(start + first.size(), end - start - first.size());
  }
  // How often the bytes came, in all sessions or from the given one (1
  // the first) on.
  size_t count(const std::string& bytes, size_t fromSession = 1) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t from = 0;
    if (fromSession > 1)
      from = fromSession <= m_sessionStarts.size() ? m_sessionStarts[fromSession - 1]
                                                   : m_received.size();
    size_t n = 0;
    for (size_t at = m_received.find(bytes, from); at != std::string::npos;
         at = m_received.find(bytes, at + 1))
      ++n;
    return n;
  }
  // The four bytes after the last occurrence of the prefix, or none.
  bool wordAfter(const std::string& prefix, uint32_t& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t at = m_received.rfind(prefix);
    if (at == std::string::npos || at + prefix.size() + 4 > m_received.size()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(m_received.data() + at + prefix.size());
    out = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return true;
  }

 private:
  void serve(int fd) {
    const auto put = [fd](const std::string& bytes) {
      rfbtest::LoopbackServer::sendAll(fd, bytes);
    };
    // The Apple version makes the session an Apple one.
    put(m_apple ? "RFB 003.889\n" : "RFB 003.008\n");
    if (!m_server.readCount(fd, 12)) return;
    put(std::string("\x01\x01", 2));
    if (!m_server.readCount(fd, 1)) return;
    put(be32(0));
    if (!m_server.readCount(fd, 1)) return;
    // The Apple form of the name: flags (may control) and the commands.
    const std::string name =
        m_apple ? std::string(2, '\0') + be32(observeOnly ? 1 : 2) +
                      commandBitmap({10, 11, 12, 14, 21, 30, 31, 32, 33, 34}) + "mac"
                : std::string("srv");
    put(std::string("\0\x04\0\x04", 4) + kPixelFormat + be32(static_cast<uint32_t>(name.size())) +
        name);
    {
      // The first picture goes out under the lock that marks the session
      // ready: a test that saw the picture and drops the session at once
      // must find it ready to drop.
      std::lock_guard<std::mutex> lock(m_mutex);
      put((reportsLock ? displayInfo(m_locked) : std::string()) + wholePicture());
      m_fd = fd;
      m_ready = true;
      m_sessionStarts.push_back(m_received.size());
      m_changed.notify_all();
    }
    char buffer[4096];
    for (ssize_t got = 0; (got = m_server.receive(fd, buffer, sizeof buffer)) > 0;) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.append(buffer, static_cast<size_t>(got));
      m_changed.notify_all();
    }
    // The listener closes the socket after this: nothing may send on it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready = false;
    m_fd = -1;
    m_changed.notify_all();
  }

  bool m_apple;
  bool m_locked;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_fd = -1;
  bool m_ready = false;
  std::string m_received;
  // Where in the received bytes each session began.
  std::vector<size_t> m_sessionStarts;
  // Last: its thread stops before the members above go.
  rfbtest::LoopbackServer m_server;
};

// What the screen lock, drag and clipboard lists report, in order. Like a
// controller, it answers promises by asking for the data when told to.
class EventObserver : public ZObject {
 public:
  void attach(RFBConnection* connection) {
    zCast<MHVScreenLocking>(connection->object())
        ->lockStateChangedList()
        .add(newSelector(this, &EventObserver::onLock));
    zCast<MHVAppleRFBFeatures>(connection->object())
        ->dragReplyReceivedList()
        .add(newSelector(this, &EventObserver::onDrag));
    auto* clipboard = zCast<MHVClipboardOperations>(connection->object());
    clipboard->promisesReceivedList().add(newSelector(this, &EventObserver::onPromises));
    clipboard->dataReceivedList().add(newSelector(this, &EventObserver::onData));
    clipboard->dataRequestedList().add(newSelector(this, &EventObserver::onRequested));
    clipboard->dataReceivingList().add(newSelector(this, &EventObserver::onReceiving));
    clipboard->dataSentList().add(newSelector(this, &EventObserver::onSent));
    connection->settingsChangedList().add(newSelector(this, &EventObserver::onSettings));
  }
  std::atomic<bool> requestOnPromises{false};
  // Waits until count events of the kind ("lock", "drag", "settings" ...)
  // arrived.
  bool waitFor(const std::string& kind, size_t count, double seconds = 10) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return ofKind(kind).size() >= count; });
  }
  std::vector<std::string> events(const std::string& kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ofKind(kind);
  }

 private:
  std::vector<std::string> ofKind(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : m_events)
      if (e.compare(0, kind.size(), kind) == 0) out.push_back(e);
    return out;
  }
  void note(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  static std::string typesOf(HVClipboard* clipboard) {
    std::string types;
    for (uint64_t i = 0; clipboard && i < clipboard->types()->count(); ++i)
      if (auto* type = zCast<ZString>(clipboard->types()->objectAtIndexUnretained(i)))
        types += (types.empty() ? "" : " ") + type->stdString();
    return types;
  }
  static std::string textOf(HVClipboard* clipboard) {
    ZSmartPtr<ZString> text;
    if (clipboard) clipboard->text(text);
    return text ? text->stdString() : std::string("(none)");
  }
  void onLock(HVRemoteConnection*, bool locked) { note(locked ? "lock on" : "lock off"); }
  void onSettings(HVRemoteConnection*) { note("settings"); }
  void onPromises(MHVClipboardOperations* operations, HVClipboard* clipboard) {
    note("promises " + typesOf(clipboard));
    if (requestOnPromises)
      ignoreResult(operations->requestData(clipboard),
                   "the test checks the outcome, not this call");
  }
  void onRequested(MHVClipboardOperations*, HVClipboard* clipboard) {
    note("requested " + typesOf(clipboard));
  }
  void onReceiving(MHVClipboardOperations*) { note("receiving"); }
  void onSent(MHVClipboardOperations*, int32_t status) { note("sent " + std::to_string(status)); }
  void onData(MHVClipboardOperations*, HVClipboard* clipboard, int32_t status) {
    note("data " + textOf(clipboard) + (status == 0 ? "" : " status " + std::to_string(status)));
  }
  void onDrag(HVRemoteConnection*, HVAppleDrag* drag) {
    ZSmartPtr<ZString> text;
    drag->clipboard()->text(text);
    note("drag " + (text ? text->stdString() : std::string("(none)")));
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

constexpr uint32_t kAppleOptions = kHVOptionClipboard | kHVOptionDragAndDrop | kHVOptionFileTransfer;

// Sessions with and without the clipboard allowed.
struct ClipboardOptionCase {
  const char* name;
  uint32_t options;
  size_t messages;  // of a clipboard kind the case expects
};
const ClipboardOptionCase kClipboardOptionCases[] = {
    {"clipboard allowed", kAppleOptions, 1},
    {"clipboard not allowed", kAppleOptions & ~kHVOptionClipboard, 0},
};
// The head of an Apple ClipboardSend with only promises.
const std::string kPromisesHead = std::string(1, 31) + std::string(1, '\0') + std::string(1, 1);

struct TestSession {
  ScriptedServer server;
  // Before the session, so it outlives the connection whose threads call it.
  ZSmartPtr<EventObserver> observer = new EventObserver;
  Session session;
  MHVAppleRFBFeatures* features = nullptr;
  MHVScreenLocking* locking = nullptr;
  MHVClipboardOperations* clipboard = nullptr;
  bool isApple;
  bool lockedAtStart;
  bool autoSync;
  uint32_t options = kAppleOptions;
  // The test's clock, if the session runs on one.
  wztest::TestClock* clock = nullptr;
  // Changes the record before the session is made from it.
  std::function<void(RFBSettings*)> adjustRecord;

  explicit TestSession(bool apple = true, bool lockedAtStart = false, bool autoSyncOn = true)
      : server(apple, lockedAtStart), isApple(apple), lockedAtStart(lockedAtStart),
        autoSync(autoSyncOn) {}

  // Creates the session; start() runs it until the set-up is done.
  bool create() {
    auto record = rfbtest::recordForPort(server.port());
    if (!record) return false;
    record->setClipboardAutoSyncEnabled(autoSync);
    if (adjustRecord) adjustRecord(record);
    if (!session.create(record, options)) return false;
    observer->attach(session.connection);
    features = zCast<MHVAppleRFBFeatures>(session.connection->object());
    locking = zCast<MHVScreenLocking>(session.connection->object());
    clipboard = zCast<MHVClipboardOperations>(session.connection->object());
    return features && locking && clipboard;
  }
  // Until the set-up is done and the first DisplayInfo was read (an Apple
  // session reads it during the set-up).
  bool start() {
    if (session.connection->start().failed()) return false;
    return session.observer->waitFor(
               [](const rfbtest::Events& e) { return !e.authentication.empty(); }) &&
           (isApple || observer->waitFor("lock", 1));
  }
  // The session's own settings record as it now reads.
  ZSmartPtr<RFBServerSettings> settings() {
    ZSmartPtr<RFBServerSettings> out;
    session.connection->settings(out);
    return out;
  }
  // Returns once the session has read everything sent before: the server
  // flips the lock bit, and the session reports that.
  bool barrier() {
    const size_t seen = observer->events("lock").size();
    m_lockBit = !m_lockBit;
    server.send(displayInfo(m_lockBit));
    return observer->waitFor("lock", seen + 1);
  }
  bool m_lockBit = false;
  // Returns once the server has everything the session sent before: a
  // pointer event goes out after it.
  bool flush() {
    const std::string pointer = std::string("\x05\x00\x00\x01\x00\x02", 6);
    return session.connection->sendPointerEvent(0, 1, 2, true) == kZResultOK &&
           server.waitFor(pointer);
  }

  // The server drops the session: until the session reconnects (the
  // options must allow it), what the test runs meanwhile happens during
  // the wait before the next attempt.
  bool dropAndAwaitReconnecting() {
    // Only a session that had its first picture comes back after a drop.
    if (!session.observer->waitFor([](const rfbtest::Events& e) { return e.fetched > 0; }))
      return false;
    const int before = session.observer->events().reconnecting;
    server.drop();
    return session.observer->waitFor(
        [&](const rfbtest::Events& e) { return e.reconnecting > before; });
  }
  // Until the session that came back has its first picture; on the test's
  // clock, if it has one, moved over the wait before the attempt.
  bool awaitReconnected() {
    if (clock && !rfbtest::passReconnectDelay(*clock)) return false;
    if (!session.observer->waitFor([](const rfbtest::Events& e) { return e.reconnected > 0; }))
      return false;
    // The new reader reported the server's first lock bit.
    m_lockBit = lockedAtStart;
    return true;
  }

  // The drag object of the running attempt.
  ZSmartPtr<HVAppleDrag> drag() {
    ZSmartPtr<HVAppleDrag> out;
    features->appleDrag(out);
    return out;
  }
};

TEST(RFBConnectionAppleTest, ScreenLockAskedBeforeTheSessionIsAppliedAndReported) {
  TestSession apple(true, false);
  ASSERT_TRUE(apple.create());
  // Before the session runs the wish is kept, then applied when the server
  // first reports an unlocked screen.
  EXPECT_EQ(apple.locking->setScreenLocked(true, str("away")), kZResultOK);
  ASSERT_TRUE(apple.start());
  EXPECT_TRUE(apple.locking->supportsScreenLock());
  const std::string hide = std::string(1, 12) + std::string(1, 0) + be16(0) + be16(4) + "away";
  ASSERT_TRUE(apple.server.waitFor(hide));
  EXPECT_FALSE(apple.locking->isLockStateKnown());

  // The server's report of the locked screen is what the viewer hears.
  apple.server.send(displayInfo(true));
  ASSERT_TRUE(apple.observer->waitFor("lock", 1));
  EXPECT_TRUE(apple.locking->isLockStateKnown());
  EXPECT_TRUE(apple.locking->isScreenLocked());

  // Unlocking shows the session again; asking twice sends once.
  EXPECT_EQ(apple.locking->setScreenLocked(false, nullptr), kZResultOK);
  EXPECT_EQ(apple.locking->setScreenLocked(false, nullptr), kZResultOK);
  const std::string show = std::string(1, 12) + std::string(1, 0) + be16(1) + be16(0);
  ASSERT_TRUE(apple.server.waitFor(show));
  apple.server.send(displayInfo(false));
  ASSERT_TRUE(apple.observer->waitFor("lock", 2));
  EXPECT_EQ(apple.observer->events("lock"), (std::vector<std::string>{"lock on", "lock off"}));
  const std::string all = show + show;
  EXPECT_FALSE(apple.server.saw(all));
}

TEST(RFBConnectionAppleTest, DragRepliesCountOnlyForTheLivingCurrentDrag) {
  wztest::TestClock clock;
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ZSmartPtr<HVAppleDrag> drag = apple.drag();

  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  const uint32_t first = drag->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 14) + std::string(3, '\0') + be32(first)));
  // Another session's number, then the right one.
  apple.server.send(serverDragEvent(first ^ 0x5A5A, "not ours"));
  apple.server.send(serverDragEvent(first, "ours"));
  ASSERT_TRUE(apple.observer->waitFor("drag", 1));

  // A reply after the drag's 10 seconds is dropped.
  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  const uint32_t late = drag->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 14) + std::string(3, '\0') + be32(late)));
  clock.advance(11);
  apple.server.send(serverDragEvent(late, "too late"));
  ASSERT_TRUE(apple.barrier());

  // A new drag still works; the earlier number no longer does.
  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  const uint32_t last = drag->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 14) + std::string(3, '\0') + be32(last)));
  apple.server.send(serverDragEvent(late, "old number"));
  apple.server.send(serverDragEvent(last, "last"));
  ASSERT_TRUE(apple.observer->waitFor("drag", 2));
  EXPECT_EQ(apple.observer->events("drag"), (std::vector<std::string>{"drag ours", "drag last"}));
}

// A server without the screen lock is not sent it: the wish fails once the
// session knows the server.
TEST(RFBConnectionAppleTest, ScreenLockIsRefusedWhereTheServerHasNone) {
  TestSession plain(false);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  EXPECT_FALSE(plain.locking->supportsScreenLock());
  EXPECT_EQ(plain.locking->setScreenLocked(true, str("away")), kZResultFail);
  EXPECT_FALSE(plain.locking->isScreenLocked());
  ASSERT_TRUE(plain.flush());
  EXPECT_FALSE(plain.server.saw(std::string(1, 12) + std::string(1, 0) + be16(0)));
}

// The user's last wish before the session runs is the one that counts:
// locking and then unlocking again leaves the screen alone.
TEST(RFBConnectionAppleTest, ScreenLockWithdrawnBeforeTheSessionIsNotApplied) {
  TestSession apple;
  ASSERT_TRUE(apple.create());
  EXPECT_EQ(apple.locking->setScreenLocked(true, str("away")), kZResultOK);
  EXPECT_EQ(apple.locking->setScreenLocked(false, nullptr), kZResultOK);
  ASSERT_TRUE(apple.start());
  ASSERT_TRUE(apple.observer->waitFor("lock", 1));
  EXPECT_EQ(apple.observer->events("lock"), (std::vector<std::string>{"lock off"}));
  ASSERT_TRUE(apple.flush());
  EXPECT_FALSE(apple.server.saw(std::string(1, 12) + std::string(3, '\0')));
  EXPECT_FALSE(apple.locking->isScreenLocked());
  EXPECT_TRUE(apple.locking->isLockStateKnown());
}

// The screen the user locked stays locked when the session comes back:
// the new server session shows it unlocked, and the wish is sent again.
TEST(RFBConnectionAppleTest, ScreenLockIsReappliedAfterAReconnect) {
  wztest::TestClock clock;
  TestSession apple;
  apple.clock = &clock;
  apple.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  const std::string hide = std::string(1, 12) + std::string(1, 0) + be16(0) + be16(4) + "away";
  ASSERT_EQ(apple.locking->setScreenLocked(true, str("away")), kZResultOK);
  // The wish is the state now, but only the server's report makes it known.
  EXPECT_TRUE(apple.locking->isScreenLocked());
  EXPECT_FALSE(apple.locking->isLockStateKnown());
  ASSERT_TRUE(apple.server.waitFor(hide));
  apple.server.send(displayInfo(true));
  // After the set-up's report of the unlocked screen.
  ASSERT_TRUE(apple.observer->waitFor("lock", 2));

  ASSERT_TRUE(apple.dropAndAwaitReconnecting());
  ASSERT_TRUE(apple.awaitReconnected());
  ASSERT_TRUE(wztest::waitUntil([&] { return apple.server.count(hide, 2) == 1; }));
  EXPECT_FALSE(apple.locking->isLockStateKnown());
  apple.server.send(displayInfo(true));
  ASSERT_TRUE(apple.observer->waitFor("lock", 3));
  // The unlocked screen of the new session was never the viewer's state.
  EXPECT_EQ(apple.observer->events("lock"),
            (std::vector<std::string>{"lock off", "lock on", "lock on"}));
  EXPECT_TRUE(apple.locking->isScreenLocked());
  EXPECT_TRUE(apple.locking->isLockStateKnown());
}

// The lock state one session reported is not known of the next: a server
// that does not report it leaves it unknown.
TEST(RFBConnectionAppleTest, LockStateIsUnknownAgainAfterAReconnect) {
  wztest::TestClock clock;
  TestSession plain(false);
  plain.clock = &clock;
  plain.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  EXPECT_TRUE(plain.locking->isLockStateKnown());
  plain.server.reportsLock = false;
  ASSERT_TRUE(plain.dropAndAwaitReconnecting());
  ASSERT_TRUE(plain.awaitReconnected());
  EXPECT_FALSE(plain.locking->isLockStateKnown());
  EXPECT_EQ(plain.observer->events("lock").size(), 1u);
}

// A reconnect ends the drag in progress: the server's reply to it, coming
// in the new session, is no reply to anything; a new drag works.
TEST(RFBConnectionAppleTest, DragReplyAfterAReconnectIsDropped) {
  wztest::TestClock clock;
  TestSession apple;
  apple.clock = &clock;
  apple.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ZSmartPtr<HVAppleDrag> old = apple.drag();
  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  const uint32_t broken = old->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 14) + std::string(3, '\0') + be32(broken)));

  ASSERT_TRUE(apple.dropAndAwaitReconnecting());
  EXPECT_EQ(apple.features->startDrag(), kZResultRFBReconnecting);
  EXPECT_EQ(apple.features->startDrop(), kZResultRFBReconnecting);
  EXPECT_EQ(apple.features->sendDropWithoutData(), kZResultRFBReconnecting);
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  items->addObject(str("/srv/wanted"));
  EXPECT_EQ(apple.features->retrieveFiles(items, str("/tmp")), kZResultRFBReconnecting);
  ASSERT_TRUE(apple.awaitReconnected());
  apple.server.send(serverDragEvent(broken, "stale"));
  ASSERT_TRUE(apple.barrier());
  EXPECT_TRUE(apple.observer->events("drag").empty());

  ZSmartPtr<HVAppleDrag> now = apple.drag();
  EXPECT_NE(now.get(), old.get());
  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  const uint32_t fresh = now->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 14) + std::string(3, '\0') + be32(fresh)));
  apple.server.send(serverDragEvent(broken, "stale again"));
  apple.server.send(serverDragEvent(fresh, "fresh"));
  ASSERT_TRUE(apple.observer->waitFor("drag", 1));
  EXPECT_EQ(apple.observer->events("drag"), (std::vector<std::string>{"drag fresh"}));
}

// A drop carries the dragged clipboard as a scrap under the drop's number;
// a drop without data names the same number and carries nothing.
TEST(RFBConnectionAppleTest, DropCarriesTheDraggedClipboard) {
  wztest::TestClock clock;
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ZSmartPtr<HVAppleDrag> drag = apple.drag();
  drag->clipboard()->setText(str("dropped text"));
  ZSmartPtr<ZMutableData> scrap;
  drag->clipboard()->appleScrapData(scrap);
  ASSERT_TRUE(scrap && scrap->length() > 0);
  ASSERT_EQ(apple.features->startDrop(), kZResultOK);
  const std::string head = std::string(1, 32) + std::string(3, '\0') + be32(drag->sessionId());
  ASSERT_TRUE(apple.server.waitFor(head + be32(static_cast<uint32_t>(scrap->length()))));
  ASSERT_EQ(apple.features->sendDropWithoutData(), kZResultOK);
  EXPECT_TRUE(apple.server.waitFor(head + be32(0) + be32(0)));
}

// Whether dragging is available is the session's to say: a record that
// still says so from an earlier session sends no drag to a server that
// has none, or when drag and drop is not allowed.
TEST(RFBConnectionAppleTest, DragNeedsTheSessionsSupport) {
  struct Case {
    const char* name;
    bool apple;
    uint32_t options;
  } cases[] = {
      {"plain server", false, kAppleOptions},
      {"drag and drop not allowed", true, kAppleOptions & ~kHVOptionDragAndDrop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSession session(c.apple);
    session.options = c.options;
    session.adjustRecord = [](RFBSettings* record) { record->setDraggingAvailable(true); };
    ASSERT_TRUE(session.create());
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.features->startDrag(), kZResultOK);
    EXPECT_EQ(session.features->startDrop(), kZResultFail);
    EXPECT_EQ(session.features->sendDropWithoutData(), kZResultOK);
    ASSERT_TRUE(session.flush());
    EXPECT_FALSE(session.server.saw(std::string(1, 14) + std::string(3, '\0')));
    // A drop's head; an Apple set-up has the same bytes in other messages.
    if (!c.apple) {
      EXPECT_FALSE(session.server.saw(std::string(1, 32) + std::string(3, '\0')));
    }
    ZSmartPtr<RFBServerSettings> now = session.settings();
    auto* record = zCast<RFBSettings>(now.get());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isDraggingAvailable());
  }
}

TEST(RFBConnectionAppleTest, FileRequestIsHonouredOnceForALivingDrop) {
  wztest::TempFolder folder("wz-vnc-drop-");
  const std::string file = folder.path() + "/dropped.txt";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("dropped", f);
  fclose(f);

  wztest::TestClock clock;
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ZSmartPtr<HVAppleDrag> drag = apple.drag();
  ZSmartPtr<ZMutableArray> paths;
  ZMutableArray::create(paths);
  paths->addObject(str(file));

  // No drop yet: the server may not fetch anything.
  apple.server.send(serverFileRequest(1, "/srv/without-drop"));
  ASSERT_TRUE(apple.barrier());
  // A drag is no drop either.
  ASSERT_EQ(apple.features->startDrag(), kZResultOK);
  apple.server.send(serverFileRequest(drag->sessionId(), "/srv/during-drag"));
  ASSERT_TRUE(apple.barrier());

  // The user's drop: one request is honoured, a second is not.
  drag->clipboard()->setFilePaths(paths);
  ASSERT_EQ(apple.features->startDrop(), kZResultOK);
  const uint32_t drop = drag->sessionId();
  ASSERT_TRUE(apple.server.waitFor(std::string(1, 32) + std::string(3, '\0') + be32(drop)));
  apple.server.send(serverFileRequest(drop, "/srv/first"));
  ASSERT_TRUE(apple.server.waitFor("/srv/first"));
  // The file's bytes follow once the session's output is free.
  ASSERT_TRUE(apple.server.waitFor(be32(7) + "dropped"));
  apple.server.send(serverFileRequest(drop, "/srv/second"));
  ASSERT_TRUE(apple.barrier());

  // After the drop's 10 seconds nothing more goes.
  drag->clipboard()->setFilePaths(paths);
  ASSERT_EQ(apple.features->startDrop(), kZResultOK);
  clock.advance(11);
  apple.server.send(serverFileRequest(drag->sessionId(), "/srv/expired"));
  ASSERT_TRUE(apple.barrier());

  // A fresh drop is served again; everything refused before it stayed out.
  drag->clipboard()->setFilePaths(paths);
  ASSERT_EQ(apple.features->startDrop(), kZResultOK);
  apple.server.send(serverFileRequest(drag->sessionId(), "/srv/fresh"));
  ASSERT_TRUE(apple.server.waitFor("/srv/fresh"));
  for (const char* refused : {"/srv/without-drop", "/srv/during-drag", "/srv/second", "/srv/expired"})
    EXPECT_FALSE(apple.server.saw(refused)) << refused;
}

// ---- Clipboard ----

std::string cutText(uint8_t type, const std::string& text) {
  return std::string(1, static_cast<char>(type)) + std::string(3, '\0') +
         be32(static_cast<uint32_t>(text.size())) + text;
}
// The extended form: a negative length, the flags and the payload.
std::string extended(uint8_t type, uint32_t flags, const std::string& payload) {
  return std::string(1, static_cast<char>(type)) + std::string(3, '\0') +
         be32(0u - static_cast<uint32_t>(payload.size() + 4)) + be32(flags) + payload;
}

ZSmartPtr<HVClipboard> textClipboard(MHVClipboardOperations* operations, const std::string& text) {
  ZSmartPtr<HVClipboard> clipboard;
  operations->createClipboard(clipboard);
  if (clipboard) clipboard->setText(str(text));
  return clipboard;
}

// A string of a rich clipboard message: its length, then its bytes.
std::string richString(const std::string& s) {
  return be32(static_cast<uint32_t>(s.size())) + s;
}
// RichClipboardAvailable: sequence 0 tells of the server's rich clipboard,
// others offer the types (tab-separated) of a pasteboard.
std::string richAvailable(uint32_t sequence, const std::string& name, const std::string& types) {
  std::string m = std::string(1, static_cast<char>(131)) + std::string(3, '\0') + be32(sequence);
  return sequence == 0 ? m : m + richString(name) + richString(types);
}
// RichClipboardRequest (132) and RichClipboardData (133), either way.
std::string richRequest(uint32_t sequence, const std::string& name, const std::string& type) {
  return std::string(1, static_cast<char>(132)) + std::string(3, '\0') + be32(sequence) +
         richString(name) + richString(type);
}
std::string richData(uint32_t sequence, const std::string& name, const std::string& type,
                     const std::string& data) {
  return std::string(1, static_cast<char>(133)) + std::string(3, '\0') + be32(sequence) +
         richString(name) + richString(type) + richString(data);
}

TEST(RFBConnectionClipboardTest, PlainCutTextIsLatin1WhereTheTextFits) {
  TestSession plain(false);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  plain.server.send(cutText(3, "caf\xE9"));
  ASSERT_TRUE(plain.observer->waitFor("data", 1));
  EXPECT_EQ(plain.observer->events("data"), (std::vector<std::string>{"data caf\xC3\xA9"}));

  struct Case {
    std::string text;
    std::string wire;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xC2\xA3", "caf\xE9 \xA3"},
      // Beyond ISO 8859-1 the text goes as UTF-8.
      {"\xD0\x9F\xE2\x9C\x93", "\xD0\x9F\xE2\x9C\x93"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, c.text)), kZResultOK);
    EXPECT_TRUE(plain.server.waitFor(cutText(6, c.wire))) << c.text;
  }
  // A zero character inside does not end the text, in either form.
  const Case zeros[] = {{std::string("\xD0\x9F\0x", 4), std::string("\xD0\x9F\0x", 4)},
                        {std::string("\xC3\xA9\0x", 4), std::string("\xE9\0x", 3)}};
  for (const Case& c : zeros) {
    ZSmartPtr<ZString> text;
    ZString::stringWithBytes(text, c.text.data(), c.text.size(), kZStringEncodingUTF8);
    ZSmartPtr<HVClipboard> clipboard;
    plain.clipboard->createClipboard(clipboard);
    clipboard->setText(text);
    ASSERT_EQ(plain.clipboard->sendData(clipboard), kZResultOK);
    EXPECT_TRUE(plain.server.waitFor(cutText(6, c.wire))) << c.wire.size();
  }
  // A plain server has no way to be asked for its clipboard.
  EXPECT_EQ(plain.clipboard->requestData(nullptr), kZResultFail);
}

TEST(RFBConnectionClipboardTest, OnlyTheLastClipboardWaitingForTheSessionGoes) {
  TestSession plain(false);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  // Paused, the session thread sends nothing; both wait, the second
  // replaces the first.
  plain.session.connection->pause();
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "first")), kZResultOK);
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "second")), kZResultOK);
  ASSERT_EQ(plain.session.connection->resume(), kZResultOK);
  ASSERT_TRUE(plain.server.waitFor(cutText(6, "second")));
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "third")), kZResultOK);
  ASSERT_TRUE(plain.server.waitFor(cutText(6, "third")));
  EXPECT_FALSE(plain.server.saw("first"));
}

// A clipboard the user sends while the session reconnects goes once the
// session is back, once; what went before the drop does not go again.
TEST(RFBConnectionClipboardTest, ClipboardWaitingDuringAReconnectGoesOnce) {
  wztest::TestClock clock;
  TestSession plain(false);
  plain.clock = &clock;
  plain.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "before")), kZResultOK);
  ASSERT_TRUE(plain.server.waitFor(cutText(6, "before")));

  ASSERT_TRUE(plain.dropAndAwaitReconnecting());
  EXPECT_EQ(plain.clipboard->requestData(nullptr), kZResultRFBReconnecting);
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "waiting")), kZResultOK);
  ASSERT_TRUE(plain.awaitReconnected());
  ASSERT_TRUE(plain.server.waitFor(cutText(6, "waiting")));
  ASSERT_TRUE(plain.barrier());
  EXPECT_EQ(plain.server.count(cutText(6, "waiting")), 1u);
  EXPECT_EQ(plain.server.count(cutText(6, "before")), 1u);
  EXPECT_EQ(plain.server.count(cutText(6, "before"), 2), 0u);
}

TEST(RFBConnectionClipboardTest, CutTextIsDroppedWithAutoSyncOff) {
  TestSession plain(false, false, false);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  plain.server.send(cutText(3, "not wanted"));
  ASSERT_TRUE(plain.barrier());
  EXPECT_TRUE(plain.observer->events("data").empty());
  // Promises need auto-sync; data the user sends still goes.
  EXPECT_EQ(plain.clipboard->sendPromises(textClipboard(plain.clipboard, "p")), kZResultFail);
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "sent")), kZResultOK);
  EXPECT_TRUE(plain.server.waitFor(cutText(6, "sent")));
}

TEST(RFBConnectionClipboardTest, ExtendedClipboardAnnouncesProvidesAndFetches) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ultra.observer->requestOnPromises = true;
  ASSERT_TRUE(ultra.start());
  // The server's caps (text up to 1 MiB) make it an extended-clipboard
  // server; the session answers with its own caps.
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  EXPECT_TRUE(ultra.settings()->isClipboardAutoSyncAvailable());

  // Sending announces the text, then provides it.
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "a\nb")), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000001, "")));
  ASSERT_TRUE(ultra.server.waitFor(be32(0x10000001)));
  // The server fetching it later gets it again.
  ultra.server.send(extended(3, 0x02000001, ""));
  ASSERT_TRUE(wztest::waitUntil([&] { return ultra.server.count(be32(0x10000001)) == 2; }));

  // The server's change is announced, fetched and delivered.
  ultra.server.send(extended(3, 0x08000001, ""));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x02000001, "")));
  const std::string item = be32(5) + std::string("x\r\ny\0", 5);
  ultra.server.send(extended(3, 0x10000001, rfbDeflated(item)));
  ASSERT_TRUE(ultra.observer->waitFor("data", 1));
  EXPECT_EQ(ultra.observer->events("promises").size(), 1u);
  EXPECT_EQ(ultra.observer->events("data"), (std::vector<std::string>{"data x\ny"}));
  // The viewer was told the data was on its way.
  EXPECT_EQ(ultra.observer->events("receiving").size(), 1u);

  // A provide above what the session takes goes, and the session with it
  // stays; the viewer told the data was on its way hears it will not come.
  ultra.server.send(extended(3, 0x10000001, std::string(RFBClipboard::kMaxProvideLength + 1, 'z')));
  ASSERT_TRUE(ultra.barrier());
  EXPECT_EQ(ultra.observer->events("data"),
            (std::vector<std::string>{"data x\ny", "data (none) status -1"}));

  // Caps shorter than their format bits announce: what is there is read,
  // and the next message still is.
  ultra.server.send(extended(3, 0x01000003, be32(1 << 20) + "xyz"));
  ASSERT_TRUE(ultra.barrier());
}

// The text size the server's caps allow holds for what the session sends:
// a longer text is neither announced nor provided.
TEST(RFBConnectionClipboardTest, ExtendedClipboardKeepsTheServersSizeLimit) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(4)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "too long")), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000000, "")));
  // With its terminating zero, a text of three bytes fits.
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "abc")), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000001, "")));
  // Nothing to provide went between the two: no empty provide. Update
  // requests may go between them.
  const std::string between =
      ultra.server.between(extended(6, 0x08000000, ""), extended(6, 0x08000001, ""));
  EXPECT_EQ(between.find(be32(0x10000000)), std::string::npos);
  ASSERT_TRUE(wztest::waitUntil([&] { return ultra.server.count(be32(0x10000001)) > 0; }));
  ASSERT_TRUE(ultra.flush());
  EXPECT_EQ(ultra.server.count(be32(0x10000001)), 1u);
}

// The caps give a size for each format they name, in format order: the
// size after the text's is the picture's when the caps name only those two.
TEST(RFBConnectionClipboardTest, ExtendedClipboardKeepsEachFormatsSizeLimit) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000009, be32(1 << 20) + be32(4)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  const auto withPicture = [&](size_t bytes) {
    ZSmartPtr<HVClipboard> clipboard = textClipboard(ultra.clipboard, "t");
    ZSmartPtr<ZData> dib;
    const std::string picture(bytes, 'p');
    ZData::dataWithBytes(dib, picture.data(), picture.size());
    clipboard->setDIB(dib);
    return clipboard;
  };
  ASSERT_EQ(ultra.clipboard->sendData(withPicture(4)), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000001, "")));
  // With its count of one more byte, a picture of three bytes fits.
  ASSERT_EQ(ultra.clipboard->sendData(withPicture(3)), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000009, "")));
  ASSERT_TRUE(ultra.server.waitFor(be32(0x10000009)));
}

// A server's announcement of every format is fetched in every format; a
// request without a clipboard to follow asks for the text.
TEST(RFBConnectionClipboardTest, ExtendedClipboardNotifyIsFetchedInEveryFormat) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ultra.observer->requestOnPromises = true;
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x0100000F, be32(1 << 20) + be32(1 << 20) + be32(1 << 20) +
                                                be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  ultra.server.send(extended(3, 0x0800000F, ""));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x0200000F, "")));
  ASSERT_EQ(ultra.clipboard->requestData(nullptr), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x02000001, "")));
}

// Only a clipboard with data reports its sending, with the result; a
// promise neither reports nor takes the place of what the server fetches.
TEST(RFBConnectionClipboardTest, OnlyDataSentIsReportedAndFetchedAgain) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "data")), kZResultOK);
  ASSERT_TRUE(ultra.observer->waitFor("sent", 1));
  EXPECT_EQ(ultra.observer->events("sent"), (std::vector<std::string>{"sent 0"}));
  ASSERT_TRUE(ultra.server.waitFor(be32(0x10000001)));

  ZSmartPtr<HVClipboard> promise;
  ultra.clipboard->createClipboard(promise);
  promise->setText(nullptr);
  ASSERT_TRUE(promise->isPromise());
  ASSERT_EQ(ultra.clipboard->sendPromises(promise), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000000, "")));
  // The server fetching now gets the data sent before the promise.
  ultra.server.send(extended(3, 0x02000001, ""));
  ASSERT_TRUE(wztest::waitUntil([&] { return ultra.server.count(be32(0x10000001)) == 2; }));
  ASSERT_TRUE(ultra.barrier());
  EXPECT_EQ(ultra.observer->events("sent").size(), 1u);

  // Data that cannot go is reported as failed.
  TestSession plain(false);
  ASSERT_TRUE(plain.create());
  ASSERT_TRUE(plain.start());
  ASSERT_EQ(plain.clipboard->sendData(textClipboard(plain.clipboard, "")), kZResultOK);
  ASSERT_TRUE(plain.observer->waitFor("sent", 1));
  EXPECT_EQ(plain.observer->events("sent"), (std::vector<std::string>{"sent -1"}));
}

// Caps repeated in a session set the new sizes without a second answer;
// the session that comes back after a drop answers the caps again, and
// what went before the drop is not what the new session fetches.
TEST(RFBConnectionClipboardTest, ExtendedClipboardCapsHoldForTheirSession) {
  wztest::TestClock clock;
  TestSession ultra(false);
  ultra.clock = &clock;
  ultra.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  const std::string answer = extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20));
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(answer));
  ultra.server.send(extended(3, 0x01000001, be32(4)));
  ASSERT_TRUE(ultra.barrier());
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "before")), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000000, "")));
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.barrier());
  ASSERT_EQ(ultra.clipboard->sendData(textClipboard(ultra.clipboard, "sent")), kZResultOK);
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x08000001, "")));
  ASSERT_TRUE(ultra.server.waitFor(be32(0x10000001)));
  // Fetched after the limit fell, the text is left out.
  ultra.server.send(extended(3, 0x01000001, be32(4)));
  ultra.server.send(extended(3, 0x02000001, ""));
  ASSERT_TRUE(ultra.barrier());
  ASSERT_TRUE(ultra.flush());
  EXPECT_EQ(ultra.server.count(answer), 1u);
  EXPECT_EQ(ultra.server.count(be32(0x10000001)), 1u);

  ASSERT_TRUE(ultra.dropAndAwaitReconnecting());
  ASSERT_TRUE(ultra.awaitReconnected());
  // The new session knows nothing of the server's clipboard until told.
  ASSERT_EQ(ultra.session.connection->sendPointerEvent(0, 2, 1, true), kZResultOK);
  ASSERT_TRUE(wztest::waitUntil([&] {
    return ultra.server.count(std::string("\x05\x00\x00\x02\x00\x01", 6), 2) > 0;
  }));
  EXPECT_EQ(ultra.server.count(answer, 2), 0u);
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(wztest::waitUntil([&] { return ultra.server.count(answer, 2) == 1; }));
  ultra.server.send(extended(3, 0x02000001, ""));
  ASSERT_TRUE(ultra.barrier());
  ASSERT_TRUE(ultra.flush());
  EXPECT_EQ(ultra.server.count(be32(0x10000001), 2), 0u);
}

// The server stops inside an extended clipboard's payload: the session
// waits for the rest without its lock, so input goes out while the payload
// is still cut short (a held lock would keep it until the read failed and
// ended the session), and a cancel ends the wait.
TEST(RFBConnectionClipboardTest, StalledExtendedClipboardHoldsNeitherInputNorCancel) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  uint32_t y = 0;  // inside the small desktop, and apart from flush()'s (1, 2)
  for (uint32_t flags : {0x01000001u, 0x10000001u}) {
    SCOPED_TRACE(flags == 0x01000001u ? "caps" : "provide");
    const std::string message = extended(3, flags, std::string(1000, 'z'));
    ultra.server.send(message.substr(0, message.size() - 20));
    // The session's reader is inside the payload by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ultra.session.connection->sendPointerEvent(0, 1, y, true), kZResultOK);
    EXPECT_TRUE(ultra.server.waitFor(std::string{5, 0} + be16(1) + be16(y)));
    EXPECT_TRUE(ultra.session.observer->events().finished.empty());
    ultra.server.send(message.substr(message.size() - 20));
    ++y;
  }
  const std::string message = extended(3, 0x10000001, std::string(1000, 'z'));
  ultra.server.send(message.substr(0, message.size() - 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ultra.session.observer->events().finished.empty());
  EXPECT_TRUE(ultra.session.stop(5));
}

// With auto-sync off the server's announcements are no promises: the user
// fetches the server's clipboard when he wants it.
TEST(RFBConnectionClipboardTest, ExtendedClipboardNotifyIsDroppedWithAutoSyncOff) {
  TestSession ultra(false, false, false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, std::string(8, '\0'))));
  ultra.server.send(extended(3, 0x08000001, ""));
  ASSERT_TRUE(ultra.barrier());
  EXPECT_TRUE(ultra.observer->events("promises").empty());
}

TEST(RFBConnectionClipboardTest, SwitchingAutoSyncOffTellsTheServer) {
  TestSession ultra(false);
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, be32(1 << 20) + be32(1 << 20))));
  ZSmartPtr<RFBServerSettings> changed = ultra.settings();
  changed->setClipboardAutoSyncEnabled(false);
  ASSERT_EQ(ultra.session.connection->applyLiveSettings(changed), kZResultOK);
  // New caps without limits: nothing is sent unasked any more.
  ASSERT_TRUE(ultra.server.waitFor(extended(6, 0x1B000003, std::string(8, '\0'))));
  ASSERT_TRUE(wztest::waitUntil([&] { return ultra.settings()->clipboardCanUserRequest(); }));
  EXPECT_TRUE(ultra.settings()->clipboardCanUserSend());
}

// Without auto-sync allowed, an extended clipboard server offers none and
// leaves requesting and sending to the user.
TEST(RFBConnectionClipboardTest, ExtendedClipboardWithoutAutoSyncAllowedIsTheUsers) {
  TestSession ultra(false);
  ultra.options |= kHVOptionNoClipboardAutoSync;
  ASSERT_TRUE(ultra.create());
  ASSERT_TRUE(ultra.start());
  ultra.server.send(extended(3, 0x01000001, be32(1 << 20)));
  ASSERT_TRUE(ultra.server.waitFor(std::string(1, 6) + std::string(3, '\0')));
  ASSERT_TRUE(ultra.barrier());
  ZSmartPtr<RFBServerSettings> settings = ultra.settings();
  EXPECT_FALSE(settings->isClipboardAutoSyncAvailable());
  EXPECT_TRUE(settings->clipboardCanUserRequest());
  EXPECT_TRUE(settings->clipboardCanUserSend());
}

// A live change of both clipboard values switches an Apple server's
// clipboard mode once (one AutoPasteboard, one settings change); without
// the clipboard option the values are only kept and nothing is sent.
TEST(RFBConnectionClipboardTest, ClipboardSettingsSwitchTheModeOnce) {
  const auto autoPasteboard = [](uint8_t command) {
    return std::string(1, 21) + std::string(2, '\0') + std::string(1, static_cast<char>(command)) +
           std::string(4, '\0');
  };
  for (const ClipboardOptionCase& c : kClipboardOptionCases) {
    SCOPED_TRACE(c.name);
    TestSession apple;
    apple.options = c.options;
    ASSERT_TRUE(apple.create());
    ASSERT_TRUE(apple.start());
    const size_t settingsBefore = apple.observer->events("settings").size();

    ZSmartPtr<RFBServerSettings> changed = apple.settings();
    auto* rfb = zCast<RFBSettings>(changed.get());
    ASSERT_TRUE(rfb);
    rfb->setClipboardAutoSyncEnabled(false);
    rfb->setAppleKeyboardModeSendClipboard(true);
    ASSERT_EQ(apple.session.connection->applyLiveSettings(changed), kZResultOK);
    ASSERT_TRUE(apple.observer->waitFor("settings", settingsBefore + 1));
    ASSERT_TRUE(apple.flush());
    ASSERT_TRUE(apple.barrier());

    EXPECT_EQ(apple.observer->events("settings").size(), settingsBefore + 1);
    // The set-up's mode, then the changed one.
    EXPECT_EQ(apple.server.count(autoPasteboard(1)), c.messages);
    EXPECT_EQ(apple.server.count(autoPasteboard(2)), c.messages);
    EXPECT_EQ(apple.server.count(kPromisesHead), c.messages);
    ZSmartPtr<RFBServerSettings> now = apple.settings();
    auto* kept = zCast<RFBSettings>(now.get());
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isClipboardAutoSyncEnabled());
    EXPECT_TRUE(kept->appleKeyboardModeSendClipboard());
    if (c.options & kHVOptionClipboard) {
      // Keyboard mode sends the clipboard with keys: no user actions.
      EXPECT_FALSE(kept->isClipboardAutoSyncAvailable());
      EXPECT_FALSE(kept->clipboardCanUserRequest());
      EXPECT_FALSE(kept->clipboardCanUserSend());
    }
  }
}

// Keyboard mode switched on alone, auto-sync staying on, stops the
// server's automatic clipboard too.
TEST(RFBConnectionClipboardTest, KeyboardModeAloneSwitchesTheMode) {
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ZSmartPtr<RFBServerSettings> changed = apple.settings();
  auto* rfb = zCast<RFBSettings>(changed.get());
  ASSERT_TRUE(rfb);
  rfb->setAppleKeyboardModeSendClipboard(true);
  ASSERT_EQ(apple.session.connection->applyLiveSettings(changed), kZResultOK);
  const std::string off = std::string(1, 21) + std::string(2, '\0') + std::string(1, 2) +
                          std::string(4, '\0');
  EXPECT_TRUE(apple.server.waitFor(off));
  ZSmartPtr<RFBServerSettings> now = apple.settings();
  EXPECT_FALSE(now->isClipboardAutoSyncAvailable());
  EXPECT_FALSE(now->clipboardCanUserRequest());
  EXPECT_FALSE(now->clipboardCanUserSend());
}

// Pausing with auto-sync on offers the server an empty promise clipboard,
// only when the clipboard is allowed at all.
TEST(RFBConnectionClipboardTest, PauseOffersPromisesOnlyWithTheClipboard) {
  for (const ClipboardOptionCase& c : kClipboardOptionCases) {
    SCOPED_TRACE(c.name);
    TestSession apple;
    apple.options = c.options;
    ASSERT_TRUE(apple.create());
    ASSERT_TRUE(apple.start());
    ASSERT_TRUE(wztest::waitUntil([&] {
      return apple.session.connection->state() == RFBConnectionState::running;
    }));
    apple.session.connection->pause();
    ASSERT_TRUE(wztest::waitUntil([&] {
      return apple.session.connection->state() == RFBConnectionState::paused;
    }));
    ASSERT_EQ(apple.session.connection->resume(), kZResultOK);
    ASSERT_TRUE(apple.flush());
    EXPECT_EQ(apple.server.count(kPromisesHead), c.messages);
  }
}

TEST(RFBConnectionClipboardTest, RichClipboardServerMakesUserActionsFollowAutoSync) {
  for (const bool autoSync : {true, false}) {
    SCOPED_TRACE(autoSync);
    TestSession rich(false, false, autoSync);
    ASSERT_TRUE(rich.create());
    ASSERT_TRUE(rich.start());
    rich.server.send(std::string(1, static_cast<char>(131)) + std::string(3, '\0') + be32(0));
    ASSERT_TRUE(rich.barrier());
    ZSmartPtr<RFBServerSettings> settings = rich.settings();
    EXPECT_TRUE(settings->isClipboardAutoSyncAvailable());
    EXPECT_TRUE(settings->clipboardCanSendPromises());
    EXPECT_EQ(settings->clipboardCanUserRequest(), !autoSync);
    EXPECT_EQ(settings->clipboardCanUserSend(), !autoSync);
    if (autoSync) {
      // Local changes are offered as promises on the general pasteboard.
      ZSmartPtr<HVClipboard> offer = textClipboard(rich.clipboard, "");
      offer->setText(nullptr);
      ASSERT_EQ(rich.clipboard->sendPromises(offer), kZResultOK);
      EXPECT_TRUE(rich.server.waitFor(be32(1) + be32(26) + "Apple CFPasteboard general"));
    }
  }
}

// A RichClipboardAvailable offers promises only with a pasteboard name and
// at least one type.
TEST(RFBConnectionClipboardTest, RichClipboardOfferWithoutTypesPromisesNothing) {
  TestSession rich(false);
  ASSERT_TRUE(rich.create());
  ASSERT_TRUE(rich.start());
  const auto offer = [](const std::string& types) {
    return std::string(1, static_cast<char>(131)) + std::string(3, '\0') + be32(1) + be32(7) +
           "general" + be32(static_cast<uint32_t>(types.size())) + types;
  };
  rich.server.send(offer(""));
  ASSERT_TRUE(rich.barrier());
  EXPECT_TRUE(rich.observer->events("promises").empty());
  rich.server.send(offer("public.utf8-plain-text"));
  ASSERT_TRUE(rich.observer->waitFor("promises", 1));
  // The session thread leaves the observer before the test ends.
  ASSERT_TRUE(rich.barrier());
}

// The rich clipboard's messages name the pasteboard and the type: the
// server's request is answered once, with the type asked for; the
// session's request for an offer names the offer's pasteboard and first
// type; the server's data arrives under its type. Messages without a
// pasteboard name or a type ask for nothing and give nothing.
TEST(RFBConnectionClipboardTest, RichClipboardMessagesNamePasteboardAndType) {
  const std::string text = "public.utf8-plain-text";
  TestSession rich(false);
  ASSERT_TRUE(rich.create());
  rich.observer->requestOnPromises = true;
  ASSERT_TRUE(rich.start());
  rich.server.send(richAvailable(0, "", ""));
  rich.server.send(richRequest(9, "general", ""));
  rich.server.send(richRequest(9, "general", text));
  ASSERT_TRUE(rich.observer->waitFor("requested", 1));
  EXPECT_EQ(rich.observer->events("requested"), (std::vector<std::string>{"requested " + text}));
  ASSERT_EQ(rich.clipboard->sendData(textClipboard(rich.clipboard, "mine")), kZResultOK);
  ASSERT_TRUE(rich.server.waitFor(richData(0, "general", text, "mine")));
  // Nothing asked for any more: the next data stays.
  ASSERT_EQ(rich.clipboard->sendData(textClipboard(rich.clipboard, "unasked")), kZResultOK);

  rich.server.send(richAvailable(5, "", text));
  rich.server.send(richAvailable(5, "general", "com.example.private\t" + text));
  ASSERT_TRUE(rich.observer->waitFor("promises", 1));
  EXPECT_EQ(rich.observer->events("promises"), (std::vector<std::string>{"promises " + text}));
  ASSERT_TRUE(rich.server.waitFor(std::string(1, static_cast<char>(132)) + std::string(3, '\0') +
                                  be32(0xFFFFFFFF) + richString("general") + richString(text)));

  // Data under no type cannot be kept: it is refused, not delivered.
  rich.server.send(richData(0, "general", "", "lost"));
  rich.server.send(richData(0, "general", text, "theirs"));
  ASSERT_TRUE(rich.observer->waitFor("data", 2));
  ASSERT_TRUE(rich.barrier());
  EXPECT_EQ(rich.observer->events("data"),
            (std::vector<std::string>{"data (none) status -1", "data theirs"}));
  ASSERT_TRUE(rich.flush());
  EXPECT_FALSE(rich.server.saw("unasked"));
  EXPECT_EQ(rich.observer->events("requested").size(), 1u);
}

// An offer ends with the session that made it: the session that comes
// back asks the server for its clipboard with no pasteboard or type of the
// broken one.
TEST(RFBConnectionClipboardTest, RichClipboardOfferEndsWithItsSession) {
  wztest::TestClock clock;
  TestSession rich(false);
  rich.clock = &clock;
  rich.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(rich.create());
  ASSERT_TRUE(rich.start());
  rich.server.send(richAvailable(0, "", ""));
  rich.server.send(richAvailable(5, "general", "public.utf8-plain-text"));
  ASSERT_TRUE(rich.observer->waitFor("promises", 1));

  ASSERT_TRUE(rich.dropAndAwaitReconnecting());
  ASSERT_TRUE(rich.awaitReconnected());
  rich.server.send(richAvailable(0, "", ""));
  ASSERT_TRUE(rich.barrier());
  ASSERT_EQ(rich.clipboard->requestData(nullptr), kZResultOK);
  const std::string request = std::string(1, static_cast<char>(132)) + std::string(3, '\0') +
                              be32(0xFFFFFFFF) + be32(0) + be32(0);
  EXPECT_TRUE(wztest::waitUntil([&] { return rich.server.count(request, 2) == 1; }));
}

// An Apple server syncing the clipboard by itself leaves the user nothing
// to request or send; with auto-sync off both are his.
TEST(RFBConnectionClipboardTest, AppleServerMakesUserActionsFollowAutoSync) {
  for (const bool autoSync : {true, false}) {
    SCOPED_TRACE(autoSync);
    TestSession apple(true, false, autoSync);
    ASSERT_TRUE(apple.create());
    ASSERT_TRUE(apple.start());
    ASSERT_TRUE(apple.barrier());
    ZSmartPtr<RFBServerSettings> settings = apple.settings();
    EXPECT_TRUE(settings->isClipboardAutoSyncAvailable());
    EXPECT_TRUE(settings->clipboardCanSendPromises());
    EXPECT_EQ(settings->clipboardCanUserRequest(), !autoSync);
    EXPECT_EQ(settings->clipboardCanUserSend(), !autoSync);
  }
}

// Where the options allow no automatic clipboard, an Apple server is not
// asked for it: the user's own copy and paste are all there is.
// In keyboard mode the clipboard goes as keys: there is nothing for him.
TEST(RFBConnectionClipboardTest, AppleServerIsNotAskedForAutoSyncTheOptionsForbid) {
  for (const bool keyboardMode : {false, true}) {
    SCOPED_TRACE(keyboardMode);
    TestSession apple;
    apple.options |= kHVOptionNoClipboardAutoSync;
    apple.adjustRecord = [&](RFBSettings* record) {
      record->setAppleKeyboardModeSendClipboard(keyboardMode);
    };
    ASSERT_TRUE(apple.create());
    ASSERT_TRUE(apple.start());
    ASSERT_TRUE(apple.barrier());
    for (char command : {1, 2})
      EXPECT_FALSE(apple.server.saw(std::string(1, 21) + std::string(2, '\0') +
                                    std::string(1, command) + std::string(4, '\0')))
          << static_cast<int>(command);
    ZSmartPtr<RFBServerSettings> settings = apple.settings();
    EXPECT_FALSE(settings->isClipboardAutoSyncAvailable());
    EXPECT_EQ(settings->clipboardCanUserRequest(), !keyboardMode);
    EXPECT_EQ(settings->clipboardCanUserSend(), !keyboardMode);
  }
}

// Without the clipboard allowed the session makes no clipboard and takes
// none; a clipboard of the local side goes with its data, as one of the
// session's kind.
TEST(RFBConnectionClipboardTest, LocalClipboardsNeedTheOptionAndGoWithTheirData) {
  for (const bool apple : {true, false}) {
    for (const ClipboardOptionCase& o : kClipboardOptionCases) {
      SCOPED_TRACE(std::string(apple ? "Apple, " : "plain, ") + o.name);
      TestSession t(apple);
      t.options = o.options;
      ASSERT_TRUE(t.create());
      ASSERT_TRUE(t.start());
      ZSmartPtr<HVClipboard> made;
      t.clipboard->createClipboard(made);
      ZSmartPtr<HVClipboard> local;
      HVClipboard::create(local);
      local->setText(str("local text"));
      if (o.messages == 0) {
        EXPECT_FALSE(made);
        EXPECT_EQ(t.clipboard->sendData(local), kZResultFail);
        continue;
      }
      auto* kind = zCast<RFBClipboard>(made.get());
      ASSERT_TRUE(kind);
      EXPECT_EQ(kind->isForAppleServer(), apple);
      ASSERT_EQ(t.clipboard->sendData(local), kZResultOK);
      const std::string scrap = scrapWithText("local text");
      EXPECT_TRUE(t.server.waitFor(apple ? std::string(1, 31) + std::string(7, '\0') +
                                               be32(static_cast<uint32_t>(scrap.size()))
                                         : cutText(6, "local text")));
    }
  }
}

// A server that has told of no clipboard of its own yet syncs by cut text,
// unless the options forbid it.
TEST(RFBConnectionClipboardTest, PlainServerSyncsUnlessTheOptionsForbid) {
  for (const bool forbidden : {false, true}) {
    SCOPED_TRACE(forbidden);
    TestSession plain(false);
    if (forbidden) plain.options |= kHVOptionNoClipboardAutoSync;
    ASSERT_TRUE(plain.create());
    ASSERT_TRUE(plain.start());
    EXPECT_EQ(plain.settings()->isClipboardAutoSyncAvailable(), !forbidden);
  }
}

// A session that may only watch gives the server no clipboard.
TEST(RFBConnectionClipboardTest, ObserveOnlySessionSendsNoClipboard) {
  TestSession apple;
  apple.server.observeOnly = true;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  ASSERT_TRUE(apple.barrier());
  EXPECT_EQ(apple.clipboard->sendData(textClipboard(apple.clipboard, "mine")), kZResultFail);
}

// A server that pushes its clipboard or offers it unasked reaches the
// local side only when the clipboard is allowed.
TEST(RFBConnectionClipboardTest, ServerClipboardNeedsTheClipboardOption) {
  const auto appleData = [] {
    const std::string scrap = scrapWithText("pushed");
    const std::string compressed = rfbDeflated(scrap);
    return std::string(1, 31) + std::string(3, '\0') + be32(0x12345678) +
           be32(static_cast<uint32_t>(scrap.size())) +
           be32(static_cast<uint32_t>(compressed.size())) + compressed;
  };
  struct Case {
    const char* name;
    bool apple;
    std::string message;
    const char* kind;  // of the events it gives
  } cases[] = {
      {"Apple clipboard data", true, appleData(), "data"},
      // The server's caps first, then its text.
      {"extended clipboard provide", false,
       extended(3, 0x01000001, be32(1 << 20)) +
           extended(3, 0x10000001, rfbDeflated(be32(7) + std::string("pushed\0", 7))),
       "data"},
      {"extended clipboard notify", false,
       extended(3, 0x01000001, be32(1 << 20)) + extended(3, 0x08000001, ""), "promises"},
      {"plain cut text", false, cutText(3, "pushed"), "data"},
      {"rich clipboard offer", false,
       richAvailable(0, "", "") + richAvailable(1, "general", "public.utf8-plain-text"),
       "promises"},
  };
  for (const Case& c : cases) {
    for (const ClipboardOptionCase& o : kClipboardOptionCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + o.name);
      TestSession t(c.apple);
      t.options = o.options;
      ASSERT_TRUE(t.create());
      ASSERT_TRUE(t.start());
      t.server.send(c.message);
      ASSERT_TRUE(t.barrier());
      EXPECT_EQ(t.observer->events(c.kind).size(), o.messages);
    }
  }
}

// An Apple server's word that its pasteboard changed, or that it needs the
// local one, is acted on only when the clipboard is allowed.
TEST(RFBConnectionClipboardTest, ApplePasteboardNewsNeedsTheClipboardOption) {
  const auto miscStatus = [](uint16_t status) {
    return std::string(1, 20) + std::string(5, '\0') + be16(status);
  };
  for (const ClipboardOptionCase& o : kClipboardOptionCases) {
    SCOPED_TRACE(o.name);
    TestSession apple;
    apple.options = o.options;
    ASSERT_TRUE(apple.create());
    ASSERT_TRUE(apple.start());
    apple.server.send(miscStatus(2) + miscStatus(3));
    ASSERT_TRUE(apple.barrier());
    ASSERT_TRUE(apple.flush());
    EXPECT_EQ(apple.server.count(std::string("\x0b\x01\x00\x00", 4)), o.messages);
    EXPECT_EQ(apple.observer->events("requested").size(), o.messages);
  }
}

// An Apple ServerClipboardResponse carrying the scrap under the request id.
std::string appleResponse(uint32_t requestId, const std::string& scrap) {
  const std::string compressed = rfbDeflated(scrap);
  return std::string(1, 31) + std::string(3, '\0') + be32(requestId) +
         be32(static_cast<uint32_t>(scrap.size())) +
         be32(static_cast<uint32_t>(compressed.size())) + compressed;
}

// Tells the Apple session that the server's pasteboard changed and waits
// for the promise request that follows; its fresh id goes to `id`.
bool pasteboardChangedAndPromisesAsked(TestSession& apple, uint32_t& id) {
  apple.server.send(std::string(1, 20) + std::string(5, '\0') + be16(2));
  const std::string promiseRequest = std::string("\x0b\x01\x00\x00", 4);
  return apple.server.waitFor(promiseRequest) &&
         wztest::waitUntil([&] { return apple.server.wordAfter(promiseRequest, id); });
}

TEST(RFBConnectionClipboardTest, AppleClipboardAnswersTellPromisesFromData) {
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  // The server's pasteboard changed: the session asks for its promises
  // under a fresh id.
  uint32_t id = 0;
  ASSERT_TRUE(pasteboardChangedAndPromisesAsked(apple, id));
  apple.server.send(appleResponse(id, scrapWithText("promised")));
  apple.server.send(appleResponse(0x12345678, scrapWithText("the data")));
  ASSERT_TRUE(apple.observer->waitFor("data", 1));
  ASSERT_EQ(apple.observer->events("promises").size(), 1u);
  EXPECT_EQ(apple.observer->events("data"), (std::vector<std::string>{"data the data"}));

  // The user's clipboard goes as a scrap with its data.
  ASSERT_EQ(apple.clipboard->sendData(textClipboard(apple.clipboard, "mine")), kZResultOK);
  EXPECT_TRUE(apple.server.waitFor(std::string(1, 31) + std::string(3, '\0')));
}

// Promises asked for in a broken session are no longer awaited: the first
// data request of the session that comes back goes as a fresh session's.
TEST(RFBConnectionClipboardTest, ApplePromiseRequestEndsWithItsSession) {
  wztest::TestClock clock;
  TestSession apple;
  apple.clock = &clock;
  apple.options |= kHVOptionAutoReconnect;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  apple.server.send(std::string(1, 20) + std::string(5, '\0') + be16(2));
  ASSERT_TRUE(apple.server.waitFor(std::string("\x0b\x01\x00\x00", 4)));
  ASSERT_TRUE(apple.dropAndAwaitReconnecting());
  ASSERT_TRUE(apple.awaitReconnected());
  ASSERT_EQ(apple.clipboard->requestData(nullptr), kZResultOK);
  const std::string dataRequest = std::string("\x0b\x00\x00\x00", 4);
  EXPECT_TRUE(apple.server.waitFor(dataRequest + be32(0x12345678)));
}

// Like a controller, the observer asks for the data of the promises: the
// data request goes under id 0 while the promises are outstanding, and the
// server's answer under that id is the data, fetched once.
TEST(RFBConnectionClipboardTest, AppleDataAnsweringPromisesArrivesAsDataOnce) {
  TestSession apple;
  ASSERT_TRUE(apple.create());
  apple.observer->requestOnPromises = true;
  ASSERT_TRUE(apple.start());
  const std::string dataRequest = std::string("\x0b\x00\x00\x00", 4);
  uint32_t id = 0;
  ASSERT_TRUE(pasteboardChangedAndPromisesAsked(apple, id));
  apple.server.send(appleResponse(id, scrapWithText("promised")));
  ASSERT_TRUE(apple.server.waitFor(dataRequest + be32(0)));
  apple.server.send(appleResponse(0, scrapWithText("the data")));
  ASSERT_TRUE(apple.observer->waitFor("data", 1, 5));
  EXPECT_EQ(apple.observer->events("data"), (std::vector<std::string>{"data the data"}));
  ASSERT_TRUE(apple.barrier());
  EXPECT_EQ(apple.observer->events("promises").size(), 1u);
  EXPECT_FALSE(apple.server.saw(dataRequest + be32(0x12345678)));
  // The promises were answered: the next request asks for data again.
  ASSERT_EQ(apple.clipboard->requestData(nullptr), kZResultOK);
  EXPECT_TRUE(apple.server.waitFor(dataRequest + be32(0x12345678)));
}

// A clipboard the server sends and the session does not take in (too
// large, not inflating) ends as data received without a clipboard and with
// a failure, so that whoever waits for it hears; the session goes on and
// takes the next one. Promises nobody asked for are refused quietly.
TEST(RFBConnectionClipboardTest, RefusedServerClipboardIsReportedWithoutData) {
  const uint32_t over = RFBClipboard::kMaxClipboardSize + 1;
  const std::string text = "public.utf8-plain-text";
  const auto appleTooLarge = [&](uint32_t requestId) {
    const std::string compressed = rfbDeflated("x");
    return std::string(1, 31) + std::string(3, '\0') + be32(requestId) + be32(over) +
           be32(static_cast<uint32_t>(compressed.size())) + compressed;
  };
  struct Case {
    const char* what;
    bool apple;
    std::string setup;    // makes the server the clipboard kind
    std::string refused;  // a clipboard the session does not take
    std::string taken;    // one it takes, after
    std::vector<std::string> data;
  } cases[] = {
      {"extended provide above the limit", false, extended(3, 0x01000001, be32(1 << 20)),
       extended(3, 0x10000001, std::string(RFBClipboard::kMaxProvideLength + 1, 'z')),
       extended(3, 0x10000001, rfbDeflated(be32(3) + std::string("ok\0", 3))),
       {"data (none) status -1", "data ok"}},
      {"extended provide that does not inflate", false, extended(3, 0x01000001, be32(1 << 20)),
       extended(3, 0x10000001, "not zlib at all"),
       extended(3, 0x10000001, rfbDeflated(be32(3) + std::string("ok\0", 3))),
       {"data (none) status -1", "data ok"}},
      {"rich data above the limit", false, richAvailable(0, "", ""),
       std::string(1, static_cast<char>(133)) + std::string(3, '\0') + be32(0) +
           richString("general") + richString(text) + be32(over) + std::string(over, 'r'),
       richData(0, "general", text, "ok"), {"data (none) status -1", "data ok"}},
      {"Apple data above the limit", true, "", appleTooLarge(0x12345678),
       appleResponse(0x12345678, scrapWithText("ok")), {"data (none) status -1", "data ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSession session(c.apple);
    ASSERT_TRUE(session.create());
    ASSERT_TRUE(session.start());
    if (!c.setup.empty()) session.server.send(c.setup);
    session.server.send(c.refused);
    session.server.send(c.taken);
    ASSERT_TRUE(session.observer->waitFor("data", c.data.size()));
    ASSERT_TRUE(session.barrier());
    EXPECT_EQ(session.observer->events("data"), c.data);
  }

  // An Apple answer to the session's own promise request asked nothing of
  // the user's: refused, it reports nothing.
  TestSession apple;
  ASSERT_TRUE(apple.create());
  ASSERT_TRUE(apple.start());
  uint32_t id = 0;
  ASSERT_TRUE(pasteboardChangedAndPromisesAsked(apple, id));
  apple.server.send(appleTooLarge(id));
  ASSERT_TRUE(apple.barrier());
  EXPECT_TRUE(apple.observer->events("data").empty());
  EXPECT_TRUE(apple.observer->events("promises").empty());
}

}  // namespace
