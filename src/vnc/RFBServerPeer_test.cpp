// The VNC session against every server we test with (RFBServerPeer_test.h
// lists them by row): the scenarios that are the same whichever server it
// is. What only one server does stays in that server's own peer tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "vnc/RFBServerPeer_test.h"

namespace {

using rfbtest::Leaving;
using rfbtest::PeerServer;
using rfbtest::PeerServerRow;
using rfbtest::Session;
using rfbtest::fetched;
using rfbtest::finished;
using rfbtest::onlyEncoding;

class RFBServerPeerTest : public testing::TestWithParam<PeerServerRow> {
 protected:
  void SetUp() override {
    const std::string missing = GetParam().missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

// Each encoding the session asks for, in each pixel size, shows the
// server's screenshot of the known picture (after the server's narrowing),
// with and without the server's lossy mode where it has one.
TEST_P(RFBServerPeerTest, FramebufferMatchesTheScreenshot) {
  const PeerServerRow& row = GetParam();
  if (!row.knownPicture) GTEST_SKIP() << row.name << " takes no screenshots here";
  for (bool lossy : {false, true}) {
    if (lossy && !row.lossy) continue;
    auto server = row.make();
    ASSERT_TRUE(server->start({.lossy = lossy})) << server->log();
    wztest::XvncPicture shot;
    ASSERT_TRUE(server->showKnownPicture(shot)) << server->log();
    for (const char* encoding : rfbtest::kEncodings)
      for (int32_t bpp : {32, 16, 8}) {
        SCOPED_TRACE(std::string(encoding ? encoding : "Raw") + " bpp " + std::to_string(bpp) +
                     (lossy ? " lossy" : ""));
        ZLogCapture log;
        auto record = rfbtest::recordForPort(server->port());
        server->prepare(record.get(), false);
        record->setPreferredEncodings(onlyEncoding(encoding));
        record->setPreferredBpp(bpp);
        Session session;
        ASSERT_TRUE(session.create(record));
        ASSERT_EQ(session.connection->start(), kZResultOK);
        ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
        EXPECT_TRUE(session.observer->events().finished.empty())
            << "finished " << session.observer->events().finished.at(0);
        server->expectShows(session.connection, log, shot, bpp);
        EXPECT_TRUE(session.stop());
      }
  }
}

// The server goes away mid-session, at rest or while it draws, killed or
// asked to end, in the clear or inside TLS: the session reports a failure
// and ends without hanging.
TEST_P(RFBServerPeerTest, ServerGoingAwayIsReported) {
  const PeerServerRow& row = GetParam();
  struct Case {
    const char* name;
    Leaving how;
    bool busy;
    bool tls;
  } cases[] = {{"killed", Leaving::kKilled, false, false},
               {"ends", Leaving::kEnds, false, false},
               {"killed busy", Leaving::kKilled, true, false},
               {"killed busy under TLS", Leaving::kKilled, true, true},
               {"ends under TLS", Leaving::kEnds, false, true}};
  for (const Case& c : cases) {
    if (!(c.how == Leaving::kEnds ? row.ends : row.kills) || (c.busy && !row.busy) ||
        (c.tls && !row.tls))
      continue;
    SCOPED_TRACE(c.name);
    auto server = row.make();
    ASSERT_TRUE(server->start({.tls = c.tls})) << server->log();
    auto record = rfbtest::recordForPort(server->port());
    server->prepare(record.get(), c.tls);
    record->setPreferredEncodings(onlyEncoding("Tight"));
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
    ASSERT_TRUE(session.observer->events().finished.empty());
    for (int i = 0; c.busy && i < 4; ++i)
      ASSERT_TRUE(server->busyStep(session.connection, i)) << server->log();
    server->leave(c.how);
    ASSERT_TRUE(session.observer->waitFor(finished)) << server->log();
    EXPECT_LT(session.observer->events().finished[0], 0);
    EXPECT_TRUE(session.stop());
  }
}

// A resize on the server's side reaches the controller and the
// framebuffer, the picture in the new size with it, in each encoding and
// pixel size.
TEST_P(RFBServerPeerTest, ServerResizeReachesTheFramebuffer) {
  const PeerServerRow& row = GetParam();
  if (row.resizeSteps == 0) GTEST_SKIP() << row.why("resize", "it is not resized here");
  struct Case {
    const char* encoding;  // null: Raw
    int32_t bpp;
  } cases[] = {{"ZRLE", 32}, {"Tight", 32}, {nullptr, 8},     {"Hextile", 16},
               {"Zlib", 32}, {"ZRLE", 16},  {"Tight", 8}, {"Tight", 16}};
  // The steps bring the screen back to its first size: one server serves
  // every case.
  auto server = row.make();
  ASSERT_TRUE(server->start({})) << server->log();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding ? c.encoding : "Raw") + " " + std::to_string(c.bpp));
    auto record = rfbtest::recordForPort(server->port());
    server->prepare(record.get(), false);
    record->setPreferredEncodings(onlyEncoding(c.encoding));
    record->setPreferredBpp(c.bpp);
    ZLogCapture log;
    Session session;
    ASSERT_TRUE(session.create(record));
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
    for (int step = 0; step < row.resizeSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const size_t before = session.observer->events().resized.size();
      wztest::XvncPicture shot;
      ASSERT_TRUE(server->resizeStep(session.connection, step, shot)) << server->log();
      // A guest's mode switch may pass through a size of its own (QEMU's
      // VGA sets width and height apart): the last size must be the final.
      const std::pair<int64_t, int64_t> finalSize{shot.width, shot.height};
      EXPECT_TRUE(session.observer->waitFor([&](const rfbtest::Events& e) {
        return e.resized.size() > before && e.resized.back() == finalSize;
      }));
      ASSERT_GT(session.observer->events().resized.size(), before);
      EXPECT_EQ(session.observer->events().resized.back(), finalSize);
      ZSmartPtr<RFBFramebuffer> fb;
      session.connection->framebuffer(fb);
      ASSERT_TRUE(fb);
      EXPECT_EQ(std::make_pair(fb->size().width, fb->size().height),
                std::make_pair(shot.width, shot.height));
      server->expectShows(session.connection, log, shot, c.bpp);
    }
    EXPECT_TRUE(session.observer->events().finished.empty());
    EXPECT_TRUE(session.stop());
  }
}

// Encodings and pixel sizes change while the server keeps drawing (QEMU's
// guest changes its mode at each step): the session goes on, and once the
// server rests the picture matches the server's screenshot.
TEST_P(RFBServerPeerTest, LiveSettingsChangesWhileTheServerDraws) {
  const PeerServerRow& row = GetParam();
  if (!row.liveSettings)
    GTEST_SKIP() << row.why("liveSettings", "it is not kept drawing step by step here");
  auto server = row.make();
  ASSERT_TRUE(server->start({})) << server->log();
  auto record = rfbtest::recordForPort(server->port());
  server->prepare(record.get(), false);
  record->setPreferredEncodings(onlyEncoding("Tight"));
  record->setPreferredBpp(32);
  ZLogCapture log;
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
  struct Step {
    const char* encoding;
    int32_t bpp;
  } steps[] = {{"ZRLE", 16}, {"Tight", 8}, {"Zlib", 32}, {"Hextile", 16},
               {"Tight", 32}, {"ZRLE", 8},  {"Zlib", 16}, {"Tight", 16}, {"ZRLE", 32}};
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.encoding) + " " + std::to_string(s.bpp));
    ASSERT_TRUE(rfbtest::changeLiveSettings(session.connection, [&](RFBSettings* next) {
      next->setPreferredEncodings(onlyEncoding(s.encoding));
      next->setPreferredBpp(s.bpp);
    }));
    ASSERT_TRUE(server->busyStep(session.connection, step++)) << server->log();
    ASSERT_TRUE(session.observer->events().finished.empty())
        << "finished " << session.observer->events().finished.at(0);
  }
  wztest::XvncPicture shot;
  ASSERT_TRUE(server->restingPicture(shot)) << server->log();
  server->expectShows(session.connection, log, shot, steps[std::size(steps) - 1].bpp);
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// Sends each key of the chord down in order, then up in reverse; false
// when the session refused one.
bool typeChord(RFBConnection* connection, const std::vector<uint32_t>& keys) {
  for (uint32_t key : keys)
    if (connection->sendKeyEvent(key, true) != kZResultOK) return false;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    if (connection->sendKeyEvent(*key, false) != kZResultOK) return false;
  return true;
}

// Why the row's server notes no keys here; empty when it does.
std::string keysSkipped(const PeerServerRow& row) {
  if (!row.keysMissing) return row.why("keys", "it notes no keys here");
  const std::string missing = row.keysMissing();
  return missing.empty() ? "" : row.name + ": " + missing;
}

// Keys typed in the session reach the server's desktop with the modifiers
// held, chord by chord and in order: a letter, a capital under Shift,
// Control+C, Return and Escape.
TEST_P(RFBServerPeerTest, KeysReachTheDesktop) {
  const PeerServerRow& row = GetParam();
  if (const std::string skipped = keysSkipped(row); !skipped.empty()) GTEST_SKIP() << skipped;
  auto server = row.make();
  ASSERT_TRUE(server->start({})) << server->log();
  auto record = rfbtest::recordForPort(server->port());
  server->prepare(record.get(), false);
  Session session;
  ASSERT_TRUE(session.create(record));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
  ASSERT_TRUE(server->watchKeys(session.connection)) << server->log();
  constexpr uint32_t kShift = 0xFFE1, kControl = 0xFFE3;
  struct Chord {
    std::vector<uint32_t> keys;
    const char* noted;
  } chords[] = {{{'a'}, "a"},
                {{kShift, 'Z'}, "Shift+Z"},
                {{kControl, 'c'}, "Ctrl+c"},
                {{0xFF0D}, "Return"},
                {{0xFF1B}, "Escape"}};
  // One chord at a time: a desktop may note each in a process of its own.
  for (size_t i = 0; i < std::size(chords); ++i) {
    SCOPED_TRACE(chords[i].noted);
    ASSERT_TRUE(typeChord(session.connection, chords[i].keys));
    std::string noted;
    ASSERT_TRUE(server->keyNoted(i, noted)) << server->log();
    EXPECT_EQ(noted, chords[i].noted);
  }
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// With automatic reconnect, a server that goes away and comes back on the
// same port: the session reconnects (showing the new server's picture
// where the server can show a known one) and ends cleanly when cancelled.
// Without it, ServerGoingAwayIsReported sees the end reported.
TEST_P(RFBServerPeerTest, ServerRestartIsReconnected) {
  const PeerServerRow& row = GetParam();
  if (!row.restarts) GTEST_SKIP() << row.why("restart", "it is not restarted on its port here");
  auto server = row.make();
  ASSERT_TRUE(server->start({})) << server->log();
  auto record = rfbtest::recordForPort(server->port());
  server->prepare(record.get(), false);
  record->setPreferredEncodings(onlyEncoding("Tight"));
  record->setPreferredBpp(32);
  // From the start: the picture after the reconnect may come before it is
  // looked at, and how it came (JPEG) decides how close it must be.
  ZLogCapture log;
  Session session;
  ASSERT_TRUE(session.create(record, kHVOptionAutoReconnect));
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor(fetched)) << server->log();
  server->leave(row.kills ? Leaving::kKilled : Leaving::kEnds);
  ASSERT_TRUE(session.observer->waitFor(
      [](const rfbtest::Events& e) { return e.reconnecting > 0; }))
      << server->log();
  ASSERT_TRUE(server->restart()) << server->log();
  ASSERT_TRUE(session.observer->waitFor(
      [](const rfbtest::Events& e) { return e.reconnected > 0; }, 30))
      << server->log();
  if (row.knownPicture) {
    wztest::XvncPicture shot;
    ASSERT_TRUE(server->showKnownPicture(shot)) << server->log();
    server->expectShows(session.connection, log, shot, 32);
  }
  // Input goes to the new connection.
  if (keysSkipped(row).empty()) {
    ASSERT_TRUE(server->watchKeys(session.connection)) << server->log();
    ASSERT_TRUE(typeChord(session.connection, {'a'}));
    std::string noted;
    ASSERT_TRUE(server->keyNoted(0, noted)) << server->log();
    EXPECT_EQ(noted, "a");
  }
  EXPECT_TRUE(session.observer->events().finished.empty());
  EXPECT_TRUE(session.stop());
}

// Text one session copies reaches another session on the same server, both
// ways, up to the longest text the server passes on.
TEST_P(RFBServerPeerTest, ClipboardTravelsBetweenTwoSessions) {
  const PeerServerRow& row = GetParam();
  if (row.longestClipboardText == 0)
    GTEST_SKIP() << row.name << " keeps no clipboard for its clients";
  auto server = row.make();
  ASSERT_TRUE(server->start({})) << server->log();
  std::vector<std::string> texts = {"plain ascii, line one\nline two",
                                    "caf\xC3\xA9 \xC3\xBC\xC3\xA6\xC3\xB8 \xC2\xA3"};
  if (row.clipboardBeyondLatin1)
    texts.push_back("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93");
  texts.push_back(std::string(row.longestClipboardText - 3, 'x') + "end");
  EXPECT_EQ(rfbtest::clipboardTravelsBetweenTwoSessions(server->port(), texts), "")
      << server->log();
}

INSTANTIATE_TEST_SUITE_P(Servers, RFBServerPeerTest, testing::ValuesIn(rfbtest::peerServerRows()),
                         [](const testing::TestParamInfo<PeerServerRow>& info) {
                           return info.param.name;
                         });

}  // namespace
