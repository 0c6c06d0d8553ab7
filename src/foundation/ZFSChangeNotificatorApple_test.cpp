/*
 * Exercises the change watcher on real files in temporary folders, with real inotify descriptors
 * and GLib loops. A watcher from watcherOf() reports to a ZChangeRecorder, and the tests spin a
 * loop until the recorder's count moves, since nothing is delivered unless the starting thread's
 * loop runs. Whether start() and stop() balance is checked by counting the process's inotify
 * descriptors.
 */
#include "foundation/ZFSChangeNotificatorApple.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <glib.h>
#include <thread>
#include <unistd.h>

#include "foundation/FileTestSupport.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/Wait.h"

using filetest::TemporaryFolder;

namespace {

// Counts the calls and remembers what they carried and where they ran.
class ZChangeRecorder : public ZObject {
  Z_DECLARE_CLASS(ZChangeRecorder, ZObject)
 public:
  void changed(ZFSChangeNotificator* notificator, ZString* path) {
    lastNotificator = notificator;
    lastPath = path ? path->stdString() : "<null>";
    thread = std::this_thread::get_id();
    if (stopOnCall) notificator->stop();
    // Counted last, so a thread that sees the new count also sees the fields written before it.
    ++calls;
  }
  std::atomic<int> calls{0};
  ZFSChangeNotificator* lastNotificator = nullptr;
  std::string lastPath;
  std::thread::id thread;
  bool stopOnCall = false;
};
Z_CLASS_NAME_DEF(ZChangeRecorder);

// Returns the watcher idle; the test calls start() itself, on the thread whose loop is to deliver.
ZSmartPtr<ZFSChangeNotificatorApple> watcherOf(const std::string& path, ZChangeRecorder* recorder) {
  ZSmartPtr<ZFSChangeNotificatorApple> watcher;
  ZFSChangeNotificatorApple::create(watcher);
  watcher->setPath(filetest::str(path));
  watcher->changeCallbacks.add(newSelector(recorder, &ZChangeRecorder::changed));
  return watcher;
}

// An open inotify descriptor appears under /proc/self/fd as a link to anon_inode:inotify. The
// count covers the whole process, so tests compare it with one taken beforehand rather than with
// zero; -1 means the folder could not be opened.
int inotifyDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink() adds no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target) == "anon_inode:inotify")
      ++count;
  }
  closedir(fds);
  return count;
}

bool runMainLoopUntil(const std::function<bool()>& done) {
  return ZMainThreadLoop::runUntil(done, 10);
}

}  // namespace

TEST(ZFSChangeNotificatorAppleTest, ReportsAWriteThroughTheMainRunLoop) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("watched"), "before"));
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.at("watched"), recorder);
  ASSERT_EQ(watcher->start(), kZResultOK);
  EXPECT_EQ(watcher->start(), kZResultOK) << "already watching";

  FILE* file = std::fopen(folder.at("watched").c_str(), "a");
  ASSERT_NE(file, nullptr);
  std::fputs(" and after", file);
  std::fclose(file);
  // The append may arrive as more than one round, so the test asks for at least one call, not an
  // exact number.
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder->calls > 0; }));
  EXPECT_EQ(recorder->lastNotificator, watcher.get());
  EXPECT_EQ(recorder->lastPath, folder.at("watched"));
  EXPECT_EQ(recorder->thread, std::this_thread::get_id());

  // Armed again after each delivery.
  int before = recorder->calls;
  ASSERT_TRUE(filetest::writeText(folder.at("watched"), "again"));
  EXPECT_TRUE(runMainLoopUntil([&] { return recorder->calls > before; }));
  watcher->stop();
}

TEST(ZFSChangeNotificatorAppleTest, FolderReportsEntriesComingAndGoing) {
  TemporaryFolder folder;
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.path(), recorder);
  ASSERT_EQ(watcher->start(), kZResultOK);

  // The creation is what counts here: a folder watch does not ask for writes to the content.
  ASSERT_TRUE(filetest::writeText(folder.at("new"), "x"));
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder->calls > 0; }));
  EXPECT_EQ(recorder->lastPath, folder.path());
  int before = recorder->calls;
  // A rename inside the folder yields a moved-from and a moved-to event, both part of the folder
  // mask.
  ASSERT_EQ(rename(folder.at("new").c_str(), folder.at("renamed").c_str()), 0);
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder->calls > before; }));
  before = recorder->calls;
  ASSERT_EQ(unlink(folder.at("renamed").c_str()), 0);
  EXPECT_TRUE(runMainLoopUntil([&] { return recorder->calls > before; }));
}

TEST(ZFSChangeNotificatorAppleTest, CallbacksArriveOnTheThreadThatStarted) {
  TemporaryFolder folder;
  ASSERT_TRUE(filetest::writeText(folder.at("watched"), "x"));
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  std::atomic<bool> started{false};
  std::atomic<bool> delivered{false};
  std::thread::id watcherThread;
  std::thread worker([&] {
    watcherThread = std::this_thread::get_id();
    // The worker makes a private context its thread default before start(), so the watch is
    // registered there and the main loop plays no part.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.at("watched"), recorder);
    started = watcher->start() == kZResultOK;
    delivered = started && wztest::waitUntil([&] {
                  // FALSE keeps the iteration from blocking, so the condition is looked at again
                  // even when nothing arrives.
                  g_main_context_iteration(context, FALSE);
                  return recorder->calls > 0;
                });
    // The watch leaves its loop on the thread that started it, before the context is released.
    watcher->stop();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  // inotify reports only what happens after the watch exists, so an earlier write would be missed.
  ASSERT_TRUE(wztest::waitUntil([&] { return started.load(); }));
  ASSERT_TRUE(filetest::writeText(folder.at("watched"), "changed"));
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(recorder->thread, watcherThread);
}

TEST(ZFSChangeNotificatorAppleTest, StopClosesTheWatchOnceAndStartMakesANewOne) {
  TemporaryFolder folder;
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  int idle = inotifyDescriptors();
  ASSERT_GE(idle, 0);
  {
    ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.path(), recorder);
    ASSERT_EQ(watcher->start(), kZResultOK);
    EXPECT_TRUE(watcher->isWatching());
    EXPECT_EQ(inotifyDescriptors(), idle + 1);
    watcher->stop();
    // The second stop() finds no watch and returns; closing the number again could hit an
    // unrelated descriptor.
    watcher->stop();
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_EQ(inotifyDescriptors(), idle);

    ASSERT_EQ(watcher->start(), kZResultOK);
    EXPECT_EQ(inotifyDescriptors(), idle + 1);
    ASSERT_TRUE(filetest::writeText(folder.at("entry"), "x"));
    EXPECT_TRUE(runMainLoopUntil([&] { return recorder->calls > 0; }));
  }
  EXPECT_EQ(inotifyDescriptors(), idle) << "destruction stops the watch";
}

TEST(ZFSChangeNotificatorAppleTest, MissingPathLeavesItIdle) {
  TemporaryFolder folder;
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  int idle = inotifyDescriptors();
  ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.at("later"), recorder);
  // The inotify descriptor is already open when stat() fails, so the count below shows that the
  // error path closed it.
  EXPECT_EQ(watcher->start(), kZResultFileNotFound);
  EXPECT_FALSE(watcher->isWatching());
  EXPECT_EQ(inotifyDescriptors(), idle);

  ZSmartPtr<ZFSChangeNotificatorApple> unset;
  ZFSChangeNotificatorApple::create(unset);
  // No path at all gives the same result as a missing item.
  EXPECT_EQ(unset->start(), kZResultFileNotFound);

  ASSERT_TRUE(filetest::writeText(folder.at("later"), "x"));
  // The failed start() left no state behind that would keep the same watcher from starting now.
  EXPECT_EQ(watcher->start(), kZResultOK);
}

TEST(ZFSChangeNotificatorAppleTest, CallbackMayStopTheWatch) {
  TemporaryFolder folder;
  ZSmartPtr<ZChangeRecorder> recorder(new ZChangeRecorder);
  recorder->stopOnCall = true;
  ZSmartPtr<ZFSChangeNotificatorApple> watcher = watcherOf(folder.path(), recorder);
  ASSERT_EQ(watcher->start(), kZResultOK);
  ASSERT_TRUE(filetest::writeText(folder.at("entry"), "x"));
  ASSERT_TRUE(runMainLoopUntil([&] { return recorder->calls > 0; }));
  // stop() ran inside readEvents(), which must then not arm the watch again.
  EXPECT_FALSE(watcher->isWatching());
}
