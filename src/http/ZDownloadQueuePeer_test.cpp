// The download queue against a real server: lighttpd on 127.0.0.1 serving
// files the test writes, with a redirect of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "http/DownloadQueueTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZDownloadQueue.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

using dltest::Recorder;
using httptest::str;

namespace {

// Xorshift generator with a fixed seed, so each run serves the same bytes and a mismatch can be
// reproduced. The seed must not be zero, because shifts and xors of zero stay zero.
std::string randomBytes(size_t size) {
  std::string out(size, '\0');
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return out;
}

// lighttpd serving big.bin and small.txt, with /moved redirecting (302) to
// big.bin; stopped with its process group on destruction.
class FileServer {
 public:
  // 3 << 20 is 3,145,728 bytes. The size matters to the cancel test, which needs the body to
  // arrive in more than one piece.
  FileServer() : m_big(randomBytes(3 << 20)) {
    m_program = wztest::findProgram("lighttpd");
    // Leaves the port at 0. A missing program shows in installed(), a missing folder only in
    // ready().
    if (m_program.empty() || m_folder.path().empty()) return;
    // The folder must exist first, since an ofstream creates no directories.
    mkdir(m_folder.at("www").c_str(), 0700);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the server starts.
    std::ofstream(m_folder.at("www/big.bin"), std::ios::binary) << m_big;
    std::ofstream(m_folder.at("www/small.txt")) << "small text";
    m_port = wztest::startOnFreePort(
        [this](uint16_t port) {
          const std::string config = m_folder.at("lighttpd.conf");
          // Rewritten for the port of this call, and closed before the spawn below reads it.
          std::ofstream(config)
              << "server.document-root = \"" << m_folder.at("www") << "\"\n"
              << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
              << "server.errorlog = \"" << m_folder.at("error.log") << "\"\n"
              << "server.modules = (\"mod_redirect\")\n"
              << "mimetype.assign = (\".bin\" => \"application/octet-stream\", "
                 "\".txt\" => \"text/plain\")\n"
              << "$HTTP[\"url\"] == \"/moved\" { url.redirect = (\"\" => \"/big.bin\") "
                 "url.redirect-code = 302 }\n";
          // -D keeps lighttpd in the foreground, so the pid returned here is the server itself and
          // not a parent that exits.
          std::vector<std::string> args = {m_program, "-D", "-f", config};
          std::vector<char*> argv;
          // The pointers lead into the strings of args, so args must not change or go before the
          // spawn returns. The null pointer ends the list.
          for (std::string& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          pid_t pid = -1;
          return wztest::spawnWatched(&pid, m_program.c_str(), nullptr, argv.data()) == 0 ? pid
                                                                                          : -1;
        },
        &m_pid);
  }
  // Runs before the members are destroyed, so the server is stopped before its document folder
  // goes.
  ~FileServer() { wztest::stopWatched(m_pid); }

  bool installed() const { return !m_program.empty(); }
  bool ready() const { return m_port != 0; }
  const std::string& big() const { return m_big; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  std::string m_big;
  std::string m_program;
  wztest::TempFolder m_folder{"wz-dlq-www-"};
  pid_t m_pid = -1;
  uint16_t m_port = 0;
};

// The folder snapshot is taken before the test makes an item. Comparing with it at the end shows
// any private folder left behind.
class ZDownloadQueuePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing lighttpd skips the test, while one that is installed but does not start fails it.
    if (!m_server.installed()) GTEST_SKIP() << "lighttpd is not installed";
    ASSERT_TRUE(m_server.ready()) << "lighttpd did not start";
  }

  // The server path doubles as the destination, so "/big.bin" is stored under the name "big.bin".
  ZSmartPtr<ZDownloadQueueItem> fileItem(const std::string& path) {
    return new ZDownloadQueueItem(str(m_server.url(path)), str(path), nullptr);
  }

  dltest::NoProxy m_noProxy;
  std::set<std::string> m_foldersBefore = dltest::downloadFolders();
  FileServer m_server;
};

TEST_F(ZDownloadQueuePeerTest, StoresEachFileByteExact) {
  struct Case {
    const char* what;
    std::string path;
    bool file;
    int32_t code;
    std::string bytes;
  } cases[] = {
      {"file", "/big.bin", true, 0, m_server.big()},
      {"redirected", "/moved", true, 0, m_server.big()},
      {"missing", "/missing.bin", true, kZResultDownloadRefused, ""},
      {"memory", "/small.txt", false, 0, "small text"},
  };
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  std::vector<ZSmartPtr<ZDownloadQueueItem>> items;
  for (const Case& c : cases) {
    // Both arms of the conditional need one type, hence the explicit smart pointer.
    items.push_back(c.file ? fileItem(c.path)
                           : ZSmartPtr<ZDownloadQueueItem>(
                                 new ZDownloadQueueItem(str(m_server.url(c.path)), nullptr)));
    queue->addItem(items.back(), recorder);
  }
  // Events arrive on the main thread, so nothing progresses unless the test runs the loop.
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return recorder->ends.size() == std::size(cases); }, 60));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const dltest::End& end = recorder->ends[i];
    ASSERT_EQ(end.item.get(), items[i].get());
    EXPECT_EQ(end.code, cases[i].code);
    // Compared as a bool so that a mismatch prints the size and not megabytes of binary.
    EXPECT_TRUE(end.bytes == cases[i].bytes) << end.bytes.size() << " bytes";
    if (cases[i].file && cases[i].code == 0) {
      // Both successful file cases end at big.bin, the redirected one included, so one length
      // serves both.
      EXPECT_EQ(end.expectedLength, static_cast<int32_t>(m_server.big().size()));
      // The first step up gives the private folder, the second the folder that holds it.
      EXPECT_EQ(dltest::parentOf(dltest::parentOf(end.path)), dltest::temporaryRoot());
    } else {
      EXPECT_EQ(end.path, "");
    }
  }
  // The recorder's ends hold references to the items too. Both lists must be emptied before the
  // items go and take their folders with them.
  items.clear();
  recorder->ends.clear();
  EXPECT_EQ(dltest::downloadFolders(), m_foldersBefore);
}

TEST_F(ZDownloadQueuePeerTest, CancelMidwayRemovesThePartialFile) {
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZDownloadQueueItem> big = fileItem("/big.bin");
  ZSmartPtr<ZDownloadQueueItem> small = fileItem("/small.txt");
  std::string partial;
  recorder->onData = [&](ZDownloadQueue* q, ZDownloadQueueItem* item) {
    // The saved path doubles as the flag that the cancel has been done.
    if (item != big.get() || !partial.empty()) return;
    // Must be read before the cancel, which discards the file and leaves the item without a path.
    partial = item->destinationPath()->stdString();
    // Shows that the cancel really falls in the middle of the body.
    EXPECT_LT(item->received(), m_server.big().size());
    q->cancelItem(item);
  };
  queue->addItem(big, recorder);
  queue->addItem(small, recorder);
  // The small item ends only if the queue moves on after the running item is cancelled.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->endOf(small) != nullptr; }, 60));
  EXPECT_EQ(recorder->endOf(small)->bytes, "small text");
  EXPECT_EQ(recorder->endOf(big), nullptr);
  ASSERT_FALSE(partial.empty());
  EXPECT_FALSE(dltest::exists(partial));
  EXPECT_FALSE(dltest::exists(dltest::parentOf(partial)));
  // A finished file lives as long as its item, so both references are dropped. The big item may
  // stay, as its folder went with the cancel.
  small = nullptr;
  recorder->ends.clear();
  EXPECT_EQ(dltest::downloadFolders(), m_foldersBefore);
}

}  // namespace
