// The session's clipboard against TigerVNC's Xvnc on 127.0.0.1: text set
// in the X clipboard with xclip reaches the session, and text the session
// sends can be pasted there. Xvnc speaks the extended clipboard, so text
// travels as UTF-8 both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "clipboard/model/HVClipboard.h"
#include "connection/MHVClipboardOperations.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"
#include "support/XvncPeer.h"
#include "vnc/RFBConnectionTesting_test.h"

namespace {

using rfbtest::ClipboardObserver;
using rfbtest::Session;
using rfbtest::str;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Texts {
  const char* what;
  std::string text;
} const kTexts[] = {
    {"ASCII", "plain ascii, line one\nline two"},
    {"Latin-1", "caf\xC3\xA9 \xC3\xBC\xC3\xA6\xC3\xB8 \xC2\xA3"},
    {"UTF-8 beyond Latin-1", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93"},
};

TEST(RFBConnectionClipboardPeerTest, TextTravelsBothWaysThroughTheXClipboard) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  if (wztest::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  // Both selections, both ways (the defaults, said here because the test
  // relies on them).
  options.extraArguments = {"-SendCutText=1", "-AcceptCutText=1", "-SetPrimary=1",
                            "-SendPrimary=1"};
  ASSERT_TRUE(server.start(options)) << server.log();
  auto record = rfbtest::recordForPort(server.port());
  ASSERT_TRUE(record);
  record->setClipboardAutoSyncEnabled(true);
  Session session;
  ASSERT_TRUE(session.create(record, kHVOptionClipboard));
  auto* operations = zCast<MHVClipboardOperations>(session.connection->object());
  ASSERT_NE(operations, nullptr);
  ZSmartPtr<ClipboardObserver> observer = new ClipboardObserver;
  observer->attach(operations);
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(session.observer->waitFor([](const rfbtest::Events& e) { return e.fetched > 0; }))
      << server.log();

  wztest::TempFolder folder("wz-vnc-clip-");
  for (const Texts& t : kTexts) {
    SCOPED_TRACE(t.what);
    // Server to session: xclip owns the X clipboard until the next owner.
    ASSERT_EQ(server.runClient({"/bin/sh", "-c",
                                "printf '%s' " + shellQuoted(t.text) +
                                    " | xclip -i -selection clipboard"}),
              0);
    EXPECT_TRUE(observer->waitForText(t.text)) << "last seen: " << observer->lastText();

    // Session to server: pasted back out of the X clipboard.
    const std::string sent = t.text + " (sent)";
    ZSmartPtr<HVClipboard> clipboard;
    operations->createClipboard(clipboard);
    ASSERT_TRUE(clipboard);
    clipboard->setText(str(sent));
    ASSERT_EQ(operations->sendData(clipboard), kZResultOK);
    const std::string out = folder.path() + "/paste";
    EXPECT_TRUE(wztest::waitUntil([&] {
      server.runClient({"/bin/sh", "-c", "xclip -o -selection clipboard > " + out});
      return readFile(out) == sent;
    }, 20)) << "pasted: " << readFile(out);
  }
  EXPECT_TRUE(session.stop());
}

// A copy made before the session is up (before the first connection, or
// while it reconnects) waits for it. Xvnc tells its extended clipboard only
// in answer to the session's encodings: text beyond ISO 8859-1 sent before
// that would go out as plain cut text, which Xvnc reads as ISO 8859-1.
TEST(RFBConnectionClipboardPeerTest, TextCopiedBeforeTheSessionIsUpKeepsItsCharacters) {
  if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
  if (wztest::findProgram("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  const std::string text = "\xE2\x82\xAC 5, \xE6\x97\xA5\xE6\x9C\xAC";
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "while reconnecting" : "before the first connection");
    wztest::XvncPeer server;
    ASSERT_TRUE(server.start()) << server.log();
    auto record = rfbtest::recordForPort(server.port());
    ASSERT_TRUE(record);
    record->setClipboardAutoSyncEnabled(true);
    Session session;
    ASSERT_TRUE(session.create(record, kHVOptionClipboard | kHVOptionAutoReconnect));
    auto* operations = zCast<MHVClipboardOperations>(session.connection->object());
    ASSERT_NE(operations, nullptr);
    const auto sendText = [&] {
      ZSmartPtr<HVClipboard> clipboard;
      operations->createClipboard(clipboard);
      ASSERT_TRUE(clipboard);
      clipboard->setText(str(text));
      ASSERT_EQ(operations->sendData(clipboard), kZResultOK);
    };
    if (!reconnect) sendText();
    ASSERT_EQ(session.connection->start(), kZResultOK);
    ASSERT_TRUE(session.observer->waitFor([](const rfbtest::Events& e) { return e.fetched > 0; }))
        << server.log();
    wztest::XvncPeer* peer = &server;
    wztest::XvncPeer again;
    if (reconnect) {
      const uint16_t port = server.port();
      server.stop();
      ASSERT_TRUE(session.observer->waitFor(
          [](const rfbtest::Events& e) { return e.reconnecting > 0; }));
      sendText();
      wztest::XvncPeer::Options options;
      options.extraArguments = {"-rfbport", std::to_string(port)};
      ASSERT_TRUE(again.start(options)) << again.log();
      ASSERT_TRUE(session.observer->waitFor(
          [](const rfbtest::Events& e) { return e.reconnected > 0; }, 30));
      peer = &again;
    }
    wztest::TempFolder folder("wz-vnc-clip-");
    const std::string out = folder.path() + "/paste";
    EXPECT_TRUE(wztest::waitUntil([&] {
      peer->runClient({"/bin/sh", "-c", "xclip -o -selection clipboard > " + out});
      return !readFile(out).empty();
    }, 20));
    EXPECT_EQ(readFile(out), text);
    EXPECT_TRUE(session.stop());
  }
}

}  // namespace
