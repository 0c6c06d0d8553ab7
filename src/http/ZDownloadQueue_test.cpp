/*
 * Runs the download queue against a scripted loopback server and checks what reaches the delegate,
 * the disk and the wire. A test scripts answers by request path, queues items with a Recorder as
 * their delegate, and runs the main loop until the expected ends are in, because events are
 * delivered on that thread. The recorder notes the state of an item at the moment of the call,
 * which lets tests tell what was true then from what is true later. Tests that write files finally
 * compare the download folders with the fixture's snapshot, after dropping their references to
 * finished items. The last test needs neither server nor queue and checks how an item reads its
 * content length.
 */
#include "http/ZDownloadQueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/DownloadQueueTesting_test.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPResponse.h"
#include "platform/appkit/ZMainThreadLoop.h"

using dltest::End;
using dltest::Recorder;
using httptest::Answer;
using httptest::ScriptedHTTPServer;
using httptest::str;

namespace {

// Bytes of every value, in an order no codec or framing bug keeps.
std::string binaryBody(size_t size) {
  // The fixed start value makes the bytes repeatable: server and expectation can each call this
  // with the same size and agree.
  std::string out(size, '\0');
  uint32_t state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(state >> 16);
  }
  return out;
}

// Cuts out the text between the first two spaces: in "GET /big HTTP/1.1" the start is 4 and the
// next space is at 8, which gives "/big".
std::string pathOf(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

std::string urlOf(const ScriptedHTTPServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

ZSmartPtr<ZDownloadQueueItem> memoryItem(const std::string& url) {
  return new ZDownloadQueueItem(str(url), nullptr);
}

// The name is passed as the destination path. The item itself chooses the folder, so tests read
// the real path back from it.
ZSmartPtr<ZDownloadQueueItem> fileItem(const std::string& url, const std::string& name) {
  return new ZDownloadQueueItem(str(url), str(name), nullptr);
}

// Body sent, then the connection is held open without the rest.
Answer stalledAfter(size_t sent, size_t promised) {
  // The response is built for the promised size and then cut, so its head still announces the
  // whole body. The 4 is the length of the blank line that ends the head, so sent counts body
  // bytes only.
  const std::string whole = httptest::response("200 OK", "", binaryBody(promised));
  return Answer{whole.substr(0, whole.find("\r\n\r\n") + 4 + sent), false, true};
}

// A gzip stream of that many zero bytes: a few hundred bytes a megabyte.
std::string gzipOfZeros(size_t size) {
  // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
  // allocator.
  z_stream stream{};
  // 15 is the largest window, and adding 16 asks for a gzip wrapper instead of a zlib one.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  // One block of 1 MiB serves as the input of every round, so the full uncompressed size is never
  // held in memory.
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // Feeds up to 1 MiB a round. For 256 MiB that makes 256 rounds, and the last one, with nothing
  // left, finishes the stream. A size of 0 still gets one finishing round and yields a valid empty
  // stream.
  for (size_t left = size;;) {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    // zlib declares the input pointer without const but only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A completely filled buffer means that deflate may hold more output, so it is called again
    // until it leaves some room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(status, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&stream);
  return out;
}

// The most memory the process held at once since the last reset.
uint64_t peakResidentKiB() {
  // Reads the VmHWM line of the Linux status file. Dropping the 6 characters of the label leaves
  // blanks, the number and "kB"; stoull skips the blanks and stops at the unit. Gives 0 when there
  // is no such line.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// On Linux, writing 5 here sets the peak back to the current resident size. The temporary stream
// closes at once, so the reset has been written when this returns.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The members are built anew for each test, so the snapshot is older than any item of that test.
class ZDownloadQueueTest : public ::testing::Test {
 protected:
  dltest::NoProxy m_noProxy;
  std::set<std::string> m_foldersBefore = dltest::downloadFolders();
};

// Queues all cases at once and expects their ends in the same order. The table therefore also
// fixes the order of requests checked near the end.
TEST_F(ZDownloadQueueTest, DownloadsEachQueuedItemInTurn) {
  const std::string big = binaryBody(300000);
  ScriptedHTTPServer server([&](const std::string& request, int, int) {
    const std::string path = pathOf(request);
    if (path == "/big") return Answer{httptest::response("200 OK", "", big)};
    if (path == "/missing") return Answer{httptest::response("404 Not Found", "", "missing")};
    if (path == "/moved")
      return Answer{httptest::response("302 Found", "Location: /final\r\n", "")};
    if (path == "/final") return Answer{httptest::response("200 OK", "", "final body")};
    if (path == "/chunked")
      return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n"};
    // 206 is the last status accepted and 207 the first refused above it, so these two answers pin
    // the upper edge of the range.
    if (path == "/partial") return Answer{httptest::response("206 Partial Content", "", "part")};
    if (path == "/multi") return Answer{httptest::response("207 Multi-Status", "", "multi")};
    if (path == "/empty") return Answer{httptest::response("200 OK", "", "")};
    return Answer{httptest::response("200 OK", "", "hello")};
  });
  struct Case {
    const char* what;
    std::string url;
    bool file;
    int32_t code;
    std::string bytes;
    // Compared for successful items only. The redirected item expects 10, the length of "final
    // body", so it is the final response that counts. The chunked answer carries no length and
    // gives -1.
    int32_t expectedLength;
  } cases[] = {
      {"no URL", "no url at all", false, kZResultDownloadRefused, "", -1},
      {"memory", urlOf(server, "/big"), false, 0, big, 300000},
      {"file", urlOf(server, "/big"), true, 0, big, 300000},
      {"not found", urlOf(server, "/missing"), true, kZResultDownloadRefused, "", 7},
      {"redirect", urlOf(server, "/moved"), true, 0, "final body", 10},
      {"chunked", urlOf(server, "/chunked"), false, 0, "abcdefg", -1},
      {"206 accepted", urlOf(server, "/partial"), false, 0, "part", 4},
      {"207 refused", urlOf(server, "/multi"), false, kZResultDownloadRefused, "", 5},
      {"empty file", urlOf(server, "/empty"), true, 0, "", 0},
      {"after the others", urlOf(server, "/hello"), false, 0, "hello", 5},
  };
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  std::vector<ZSmartPtr<ZDownloadQueueItem>> items;
  for (const Case& c : cases) {
    items.push_back(c.file ? fileItem(c.url, "saved.bin") : memoryItem(c.url));
    queue->addItem(items.back(), recorder);
    // The item without a URL comes first so that it meets an idle queue. It must be reported
    // before addItem returns and must leave the list empty.
    if (items.size() == 1) {
      SCOPED_TRACE("an item that is no URL fails within addItem");
      ASSERT_EQ(recorder->ends.size(), 1u);
      EXPECT_EQ(queue->count(), 0u);
    }
  }
  // The loop has not run yet, so every item but the failed one is still queued, the running one
  // included.
  EXPECT_EQ(queue->count(), std::size(cases) - 1);
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return recorder->ends.size() == std::size(cases); }, 30));
  EXPECT_EQ(queue->count(), 0u);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Stops the test here, since the checks below would compare the wrong pair.
    ASSERT_EQ(recorder->ends[i].item.get(), items[i].get()) << "ends out of order";
    const End& end = recorder->ends[i];
    EXPECT_EQ(end.code, c.code);
    EXPECT_TRUE(end.bytes == c.bytes) << end.bytes.size() << " bytes";
    EXPECT_EQ(recorder->endsOf(items[i]), 1);
    if (c.code == 0) {
      EXPECT_EQ(end.expectedLength, c.expectedLength);
      EXPECT_EQ(items[i]->received(), c.bytes.size());
    }
    // Refused bodies must not reach the item, and an empty body has no piece to report. In both
    // cases the recorder must have no entry for the item.
    if (c.code != 0 || c.bytes.empty()) {
      EXPECT_EQ(recorder->pieces.count(items[i].get()), 0u);
    }
    // This covers the empty body as well: its file exists although no piece ever arrived to create
    // it.
    if (c.file && c.code == 0) {
      ASSERT_NE(items[i]->destinationPath(), nullptr);
      EXPECT_EQ(end.path, items[i]->destinationPath()->stdString());
      EXPECT_TRUE(dltest::exists(end.path));
    } else {
      EXPECT_EQ(items[i]->destinationPath(), nullptr);
    }
  }
  // Strictly one after another, the redirect followed on the way.
  std::vector<std::string> paths;
  for (const std::string& request : server.requests()) paths.push_back(pathOf(request));
  // "/big" appears twice, for the memory and the file item. The redirect takes two requests, and
  // the text that is no URL takes none.
  EXPECT_EQ(paths, (std::vector<std::string>{"/big", "/big", "/missing", "/moved", "/final",
                                             "/chunked", "/partial", "/multi", "/empty",
                                             "/hello"}));

  // A finished file stays until its item goes.
  const std::string kept = items[2]->destinationPath()->stdString();
  // The path was copied beforehand because the item goes here. The recorder's ends hold the second
  // reference, so clearing one list alone would keep the file.
  items.clear();
  recorder->ends.clear();
  EXPECT_FALSE(dltest::exists(kept));
  EXPECT_FALSE(dltest::exists(dltest::parentOf(kept)));
  EXPECT_EQ(dltest::downloadFolders(), m_foldersBefore);
}

// Each row ends a file item in a different way after at least one body piece has been stored. The
// file and its folder must then be gone while the item itself is still alive.
TEST_F(ZDownloadQueueTest, FailedOrCancelledFileLeavesNothingBehind) {
  enum Action { kNone, kCancelItem, kCancelAll, kReleaseQueue };
  struct Case {
    const char* what;
    std::string path;
    // 0 sets no limit. The limited row allows 1,048,575 bytes for a body of 1,048,576, so a single
    // byte too many must fail the item.
    uint64_t maxLength;
    Action action;
    int32_t code;  // 1: no report
  } cases[] = {
      // The queue's connections come from the platform engine, which
      // reports a body cut short as a broken pipe.
      {"cut body", "/cut", 0, kNone, kZResultSocketBrokenPipe},
      {"over the limit", "/long", (1 << 20) - 1, kNone, kZResultFileIOError},
      {"cancelled item", "/stall", 0, kCancelItem, 1},
      {"all cancelled", "/stall", 0, kCancelAll, 1},
      {"queue released", "/stall", 0, kReleaseQueue, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHTTPServer server([](const std::string& request, int, int) {
      const std::string path = pathOf(request);
      // The 5000 counts the head as well, so somewhat less of the promised 100,000 body bytes is
      // sent.
      if (path == "/cut")
        return Answer{httptest::response("200 OK", "", binaryBody(100000)).substr(0, 5000), true};
      if (path == "/stall") return stalledAfter(5000, 100000);
      if (path == "/long") return Answer{httptest::response("200 OK", "", binaryBody(1 << 20))};
      return Answer{httptest::response("200 OK", "", "next")};
    });
    ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
    ZSmartPtr<Recorder> recorder = new Recorder;
    ZSmartPtr<ZDownloadQueueItem> item = fileItem(urlOf(server, c.path), "partial.bin");
    item->setMaxLength(c.maxLength);
    // A memory item, so that its own end leaves no folder to confuse the comparison below.
    ZSmartPtr<ZDownloadQueueItem> next = memoryItem(urlOf(server, "/next"));
    bool acted = false;
    // Acts on the first piece of the watched item and then no more. It runs inside the queue's
    // call to its delegate, so releasing the queue here takes away the test's reference while the
    // queue is still at work.
    recorder->onData = [&](ZDownloadQueue* q, ZDownloadQueueItem* i) {
      if (i != item.get() || acted) return;
      // Without this check, the later test that the file is gone would also pass if it had never
      // been made.
      EXPECT_TRUE(dltest::exists(recorder->paths[i]));
      acted = true;
      if (c.action == kCancelItem) q->cancelItem(i);
      if (c.action == kCancelAll) q->cancelAll();
      if (c.action == kReleaseQueue) queue = nullptr;
    };
    queue->addItem(item, recorder);
    queue->addItem(next, recorder);
    // After a failure or a single cancel the queue must go on to the next item. The other two
    // actions must drop that item as well.
    if (c.action == kNone || c.action == kCancelItem) {
      ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->endOf(next) != nullptr; }, 30));
      EXPECT_EQ(recorder->endOf(next)->bytes, "next");
    } else {
      ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return acted; }, 30));
      // The condition is never true, so this simply runs the loop for 0.2 seconds. A report that
      // should not come gets time to show up before its absence is checked.
      ZMainThreadLoop::runUntil([] { return false; }, 0.2);
      EXPECT_EQ(recorder->endOf(next), nullptr);
      // The pointer is null in the row that released the queue.
      if (queue) {
        EXPECT_EQ(queue->count(), 0u);
      }
    }
    // With no piece recorded the path below would be empty, and the checks that it is gone would
    // prove nothing.
    ASSERT_EQ(recorder->pieces.count(item.get()), 1u) << "no body piece arrived";
    const std::string path = recorder->paths[item.get()];
    if (c.code == 1) {
      EXPECT_EQ(recorder->endOf(item), nullptr);
    } else {
      ASSERT_NE(recorder->endOf(item), nullptr);
      EXPECT_EQ(recorder->endOf(item)->code, c.code);
      // The recorder took this path when the failure was reported. An empty one shows that the
      // file was discarded before the delegate was told.
      EXPECT_EQ(recorder->endOf(item)->path, "") << "reported before the file went";
    }
    EXPECT_FALSE(dltest::exists(path));
    EXPECT_FALSE(dltest::exists(dltest::parentOf(path)));
    // The item is still held here, so the folder went because of the failure or cancel and not
    // through the item's destructor.
    EXPECT_EQ(item->destinationPath(), nullptr);
    EXPECT_EQ(dltest::downloadFolders(), m_foldersBefore);
  }
}

// A small compressed body that inflates far beyond the item's limit fails
// the item at its limit, and nobody inflates it whole on the way.
TEST_F(ZDownloadQueueTest, CompressedBombStopsAtTheItemsLimit) {
  // Inflates to 256 MiB, against a limit of 1 MiB for the item and an allowance of 24 MiB for the
  // process. Inflating it whole would overshoot both by far.
  const std::string bomb = gzipOfZeros(size_t{256} << 20);
  ScriptedHTTPServer server([&](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "Content-Encoding: gzip\r\n", bomb)};
  });
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZDownloadQueueItem> item = memoryItem(urlOf(server, "/bomb"));
  item->setMaxLength(uint64_t{1} << 20);
  // Reset only after the compressed body has been built, so that the memory used for building it
  // does not raise the starting peak.
  resetPeakResident();
  const uint64_t before = peakResidentKiB();
  queue->addItem(item, recorder);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->endOf(item) != nullptr; }, 30));
  const uint64_t grown = peakResidentKiB() - before;
  EXPECT_EQ(recorder->endOf(item)->code, kZResultFileIOError);
  // The count covers stored bytes, so the piece that breaks the limit must not push it past 1 MiB.
  EXPECT_LE(item->received(), uint64_t{1} << 20);
  // Both sides are in KiB: 24 << 10 is 24,576 KiB, which is 24 MiB. The peak is used because
  // memory already freed again would not show in the current size.
  EXPECT_LT(grown, uint64_t{24} << 10) << grown << " KiB more memory at the peak";
}

TEST_F(ZDownloadQueueTest, HostileNamesStayInTheItemsPrivateFolder) {
  // Longer than the 255 bytes that common file systems allow for one name.
  const std::string longName(300, 'n');
  ScriptedHTTPServer server([](const std::string&, int, int) {
    return Answer{httptest::response("200 OK", "", "payload")};
  });
  const std::string root = dltest::temporaryRoot();
  ASSERT_FALSE(root.empty());
  struct Case {
    const char* what;
    // Only the last component may name the file: "../../wz-dl-escape" gives "wz-dl-escape", and
    // "folder/" has an empty one and gives "download". Percent escapes are not decoded, so
    // "..%2F..%2Fwz-dl-encoded" is one plain name. The explicit length 10 keeps the bytes after
    // the NUL in the string; that path ends in "x", yet "download" is expected.
    ZSmartPtr<ZString> destination;
    std::string name;
  } cases[] = {
      {"parent", str("../wz-dl-parent"), "wz-dl-parent"},
      {"parents", str("../../wz-dl-escape"), "wz-dl-escape"},
      {"absolute", str("/tmp/wz-dl-absolute"), "wz-dl-absolute"},
      {"temporary folder and URL name", str(root + "/..%2F..%2Fwz-dl-encoded"),
       "..%2F..%2Fwz-dl-encoded"},
      {"dot dot", str(".."), "download"},
      {"dot", str("a/."), "download"},
      {"trailing slash", str("folder/"), "download"},
      {"empty", str(""), "download"},
      {"none", nullptr, "download"},
      {"too long", str(longName), "download"},
      {"NUL inside", str(std::string("evil\0/../x", 10)), "download"},
      {"plain", str("update.tar.gz"), "update.tar.gz"},
  };
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  std::vector<ZSmartPtr<ZDownloadQueueItem>> items;
  for (const Case& c : cases) {
    // The URL carries escaped parent steps of its own. The expected names come from the
    // destinations alone, so nothing of the URL may show up in a path.
    items.push_back(new ZDownloadQueueItem(str(urlOf(server, "/dl/..%2F..%2Fx")), c.destination,
                                           nullptr));
    queue->addItem(items.back(), recorder);
  }
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return recorder->ends.size() == std::size(cases); }, 30));
  std::set<std::string> folders;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const End& end = recorder->ends[i];
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.bytes, "payload");
    const std::string folder = dltest::parentOf(end.path);
    EXPECT_EQ(end.path, folder + "/" + cases[i].name);
    EXPECT_EQ(dltest::parentOf(folder), root);
    // Skips the root and the slash after it, then compares the 9 characters of "download-". What
    // follows differs from folder to folder.
    EXPECT_EQ(folder.substr(root.size() + 1, 9), "download-");
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(end.path.c_str(), resolved), nullptr);
    // realpath resolves links and dot components, so an unchanged path proves that neither the
    // folder nor the file leads elsewhere.
    EXPECT_EQ(std::string(resolved), end.path);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask leaves just the permission bits: full access for the owner and none for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    folders.insert(folder);
  }
  // The set drops duplicates, so equal sizes mean one folder for each item. Seven of the twelve
  // files are named "download" and are kept apart by their folders alone.
  EXPECT_EQ(folders.size(), std::size(cases)) << "a folder was shared";
  // Places where a file could land if a destination were simply joined to the temporary folder.
  for (const char* naive : {"/wz-dl-parent", "/../wz-dl-parent", "/../../wz-dl-escape", "/wz-dl-encoded"})
    EXPECT_FALSE(dltest::exists(root + naive)) << naive;
  EXPECT_FALSE(dltest::exists("/tmp/wz-dl-absolute"));
  items.clear();
  recorder->ends.clear();
  EXPECT_EQ(dltest::downloadFolders(), m_foldersBefore);
}

// The cancel comes before the loop first runs. The first item has been started by addItem, and the
// second is still waiting behind it.
TEST_F(ZDownloadQueueTest, CancellingAWaitingItemLeavesTheRunningOneAlone) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    return Answer{httptest::response("200 OK", "", pathOf(request))};
  });
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZDownloadQueueItem> first = fileItem(urlOf(server, "/first"), "first");
  ZSmartPtr<ZDownloadQueueItem> waiting = memoryItem(urlOf(server, "/waiting"));
  ZSmartPtr<ZDownloadQueueItem> last = memoryItem(urlOf(server, "/last"));
  for (ZDownloadQueueItem* item : {first.get(), waiting.get(), last.get()})
    queue->addItem(item, recorder);
  queue->cancelItem(waiting);
  EXPECT_EQ(queue->count(), 2u);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->ends.size() == 2; }, 30));
  EXPECT_EQ(recorder->endOf(first)->bytes, "/first");
  EXPECT_EQ(recorder->endOf(last)->bytes, "/last");
  EXPECT_EQ(recorder->endOf(waiting), nullptr);
  // The cancelled item must never have been requested, not merely left unreported.
  EXPECT_EQ(server.requests().size(), 2u);
}

// From within the report about the first item, the delegate empties the queue and adds a new item.
// The queue is idle at that point, so addItem starts the new item at once. When the delegate
// returns, the queue must notice this and not start it again.
TEST_F(ZDownloadQueueTest, DelegateMayRestartTheQueueFromItsCalls) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    return Answer{httptest::response("200 OK", "", pathOf(request))};
  });
  ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
  ZSmartPtr<Recorder> recorder = new Recorder;
  ZSmartPtr<ZDownloadQueueItem> one = memoryItem(urlOf(server, "/one"));
  ZSmartPtr<ZDownloadQueueItem> two = memoryItem(urlOf(server, "/two"));
  ZSmartPtr<ZDownloadQueueItem> three = memoryItem(urlOf(server, "/three"));
  // Must exist before the items are added, so that the start messages checked at the end are
  // captured.
  ZLogCapture log;
  recorder->onEnd = [&](ZDownloadQueue* q, ZDownloadQueueItem* item) {
    if (item != one.get()) return;
    q->cancelAll();
    q->addItem(three, recorder);
  };
  queue->addItem(one, recorder);
  queue->addItem(two, recorder);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->endOf(three) != nullptr; }, 30));
  // Leaves time for a second, unwanted report of the third item before the ends are counted.
  ZMainThreadLoop::runUntil([] { return false; }, 0.2);
  // The ends of the first and third items. The second was cancelled silently and, as the paths
  // below show, never requested.
  EXPECT_EQ(recorder->ends.size(), 2u);
  EXPECT_EQ(recorder->endsOf(three), 1);
  EXPECT_EQ(recorder->endOf(three)->bytes, "/three");
  std::vector<std::string> paths;
  for (const std::string& request : server.requests()) paths.push_back(pathOf(request));
  EXPECT_EQ(paths, (std::vector<std::string>{"/one", "/three"}));
  EXPECT_EQ(queue->count(), 0u);
  // Started once: a second start would have replaced the first exchange.
  const std::string started = "starting [" + urlOf(server, "/three") + "].";
  const std::vector<std::string> lines = log.lines();
  // The requests alone might not show a start that was replaced before it sent anything, so the
  // starts are counted in the log.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), started), 1);
}

TEST_F(ZDownloadQueueTest, CarriesCookiesOnlyWithACookieManager) {
  ScriptedHTTPServer server([](const std::string& request, int, int) {
    if (pathOf(request) == "/set")
      return Answer{httptest::response("200 OK", "Set-Cookie: k=v; Path=/\r\n", "set")};
    return Answer{httptest::response("200 OK", "", "checked")};
  });
  for (bool withManager : {false, true}) {
    SCOPED_TRACE(withManager ? "with a manager" : "without");
    ZSmartPtr<ZDownloadQueue> queue = new ZDownloadQueue;
    // Set before any item is added, because a manager reaches only the connections started after
    // this call. The temporary pointer goes at the end of the statement; the queue holds its own
    // reference.
    if (withManager) queue->setCookieManager(ZSmartPtr<ZHTTPCookieManager>(new ZHTTPCookieManager));
    ZSmartPtr<Recorder> recorder = new Recorder;
    // The first answer sets the cookie and the second request shows whether it is sent back. This
    // depends on the queue running the items one after another.
    queue->addItem(memoryItem(urlOf(server, "/set")), recorder);
    queue->addItem(memoryItem(urlOf(server, "/check")), recorder);
    ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return recorder->ends.size() == 2; }, 30));
    // The server is shared by both rounds, but the last request is always the "/check" of the
    // round that has just finished.
    const std::string check = server.requests().back();
    // One comparison covers both rounds: the cookie must be there with a manager and missing
    // without one.
    EXPECT_EQ(check.find("Cookie: k=v") != std::string::npos, withManager) << check;
  }
}

TEST(ZDownloadQueueItemTest, ExpectedLengthIsTheContentLengthOrMinusOne) {
  struct Case {
    const char* name;
    // 2147483647 is the largest value that fits, and one more gives -1 instead of wrapping round.
    // Leading zeros do not count towards an overflow, so the long run of zeros before 42 still
    // gives 42. Blanks around the number are accepted, while a sign, trailing letters or an empty
    // value give -1. The differently cased names must all find the same field.
    const char* value;
    int32_t expected;
  } cases[] = {
      {"Content-Length", "1234", 1234},
      {"content-length", " 42 ", 42},
      {"CONTENT-LENGTH", "0", 0},
      {"Content-Length", "2147483647", 2147483647},
      {"Content-Length", "2147483648", -1},
      {"Content-Length", "99999999999999999999", -1},
      {"Content-Length", "000000000000000000042", 42},
      {"Content-Length", "00000000002147483648", -1},
      {"Content-Length", "-5", -1},
      {"Content-Length", "12abc", -1},
      {"Content-Length", "", -1},
      {"Transfer-Encoding", "chunked", -1},
  };
  ZSmartPtr<ZDownloadQueueItem> item = memoryItem("http://127.0.0.1/");
  EXPECT_EQ(item->expectedLength(), -1) << "without a response";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    ZSmartPtr<ZHTTPHeader> headers;
    // A fresh header for each case, so that no field of the previous one can answer for it.
    ZHTTPHeader::create(headers);
    EXPECT_EQ(headers->setField(str(c.name), str(c.value)), kZResultOK);
    // Replaces the response of the same item, so the length must be read from the current response
    // and not remembered from an earlier one.
    item->setResponse(ZSmartPtr<ZHTTPResponse>(new ZHTTPResponse(200, nullptr, nullptr, headers)));
    EXPECT_EQ(item->expectedLength(), c.expected);
  }
}

}  // namespace
