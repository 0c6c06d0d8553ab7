/*
 * Runs the searcher on real temporary trees and checks what its callbacks report. The recorder
 * subscribes to the three callback lists, counts starts and finishes, and stores each batch under
 * its own mutex; a condition variable wakes the waiting test thread. Most of the tests go through
 * the fixture's search(), which waits for the finish and then calls stop() to join the thread.
 * After that join the recorder's fields can be read without its lock.
 */
#include "foundation/services/ZFileSearcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "support/TestJanitor.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

ZSmartPtr<ZArray> strings(const std::vector<std::string>& texts) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const std::string& t : texts) out->addObject(str(t));
  // The same array under its base type; the new pointer takes its hold before out lets go.
  return ZSmartPtr<ZArray>(out.get());
}

// Notes what the searcher reports, from its thread; a started search may be
// held at its start until the test lets it go.
class Recorder : public ZObject {
  Z_DECLARE_CLASS(Recorder, ZObject)

 public:
  void attach(ZFileSearcher* searcher) {
    searcher->searchStarted().add(newSelector(this, &Recorder::started));
    searcher->searchFinished().add(newSelector(this, &Recorder::finished));
    searcher->filesFound().add(newSelector(this, &Recorder::found));
  }
  // Signals before it waits, so a test can see the start while the search is held. The wait frees
  // this mutex, and the searcher's own is not held here, so the test can still call start() and
  // isSearching().
  void started(ZFileSearcher*) {
    std::unique_lock<std::mutex> lock(mutex);
    ++starts;
    changed.notify_all();
    changed.wait(lock, [&] { return !holdAtStart; });
  }
  void finished(ZFileSearcher*) {
    std::lock_guard<std::mutex> lock(mutex);
    ++finishes;
    changed.notify_all();
  }
  // Runs with the searcher's mutex held, so it only copies the paths out and returns. It gives no
  // signal: tests wait for the counts of starts and finishes.
  void found(ZFileSearcher*, ZArray* paths) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> batch;
    for (uint64_t i = 0; i < paths->count(); ++i)
      batch.push_back(zCast<ZString>(paths->objectAtIndexUnretained(i))->stdString());
    batches.push_back(batch);
  }
  // The condition runs with the mutex held, so it may read the counters but must not call all(),
  // which would lock it again. The time limit turns a hang into a failure.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mutex);
    holdAtStart = false;
    changed.notify_all();
  }
  // Sorted, because a directory's listing order is not something to rely on.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool holdAtStart = false;
  int starts = 0;
  int finishes = 0;
  std::vector<std::vector<std::string>> batches;
};
inline const char Recorder::kClassName[] = "Recorder";

class ZFileSearcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    ZFileSearcher::create(searcher);
    recorder = new Recorder;
    recorder->attach(searcher);
  }
  void touch(const std::string& name) { std::ofstream(folder.at(name)) << "x"; }
  // Makes one level only, so a test names parents first. The :: picks the system call over this
  // member.
  void mkdir(const std::string& name) { ::mkdir(folder.at(name).c_str(), 0755); }
  // Runs one search to its end.
  void search() {
    // Good for one search per recorder: finishes stays above zero, so a second wait would return
    // at once.
    searcher->start();
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->finishes > 0; }));
    searcher->stop();
  }

  wztest::TempFolder folder{"wz-file-search-"};
  ZSmartPtr<ZFileSearcher> searcher;
  ZSmartPtr<Recorder> recorder;
};

TEST_F(ZFileSearcherTest, FullBatchesGoOutDuringTheWalkAndTheRestAtTheEnd) {
  for (const char* name : {"1.png", "2.png", "3.png", "4.png", "5.png", "notes.txt"}) touch(name);
  searcher->setPaths(strings({folder.path()}));
  searcher->addFilter(str("png"));
  searcher->setBatchSize(2);
  search();
  // The batches hold 2, 2 and 1. The count is three whether the interval or the end sends the
  // fifth, since an empty delivery calls nobody.
  ASSERT_EQ(recorder->batches.size(), 3u);
  EXPECT_EQ(recorder->batches[0].size(), 2u);
  EXPECT_EQ(recorder->batches[1].size(), 2u);
  EXPECT_EQ(recorder->batches[2].size(), 1u);
  EXPECT_EQ(recorder->all().size(), 5u);
  EXPECT_EQ(recorder->finishes, 1);
}

TEST_F(ZFileSearcherTest, RecursiveWalkMatchesExtensionsExactlyAndSkipsApplications) {
  mkdir("sub");
  mkdir("sub/deeper");
  mkdir("Tool.APP");
  mkdir("Viewer.app");
  for (const char* name : {"a.png", "b.PNG", "sub/c.png", "sub/deeper/d.png", "Tool.APP/e.png",
                           "Viewer.app/f.png", "png", "sub/.png"})
    touch(name);
  struct Case {
    bool recursive;
    std::vector<std::string> filters;
    std::vector<std::string> found;
  };
  // The file "png" has no dot and so never matches, while "sub/.png" does. Without recursion "sub"
  // is not read, which leaves only a.png.
  const Case cases[] = {
      {true, {"png"}, {".png", "a.png", "c.png", "d.png"}},
      {false, {"png"}, {"a.png"}},
      // A matching application is reported, never entered.
      {true, {"APP", "app"}, {"Tool.APP", "Viewer.app"}},
      {true, {"PNG"}, {"b.PNG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters[0] + (c.recursive ? " recursive" : ""));
    // A new searcher and recorder for each row, over the same folder; the old recorder already
    // counts a finish.
    SetUp();
    searcher->setPaths(strings({folder.path()}));
    searcher->setFilters(strings(c.filters));
    searcher->setRecursive(c.recursive);
    search();
    std::vector<std::string> names;
    for (const std::string& path : recorder->all()) names.push_back(path.substr(path.rfind('/') + 1));
    // all() sorted by full path. Cutting off the directories changes the order: "sub/.png" came
    // after "a.png", but ".png" comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.found);
  }
}

TEST_F(ZFileSearcherTest, MissingPathsAreSkippedAndAFilePathIsMatchedItself) {
  touch("single.rec");
  ZLogCapture log;
  // The missing path stands first, so the search has to go on past it to find the file.
  searcher->setPaths(strings({folder.at("missing"), folder.at("single.rec")}));
  searcher->addFilter(str("rec"));
  search();
  EXPECT_EQ(recorder->all(), std::vector<std::string>{folder.at("single.rec")});
  EXPECT_TRUE(log.contains("path does not exists."));
  EXPECT_TRUE(log.contains("search path is not a dir."));
}

TEST_F(ZFileSearcherTest, EmptyPathListFinishesOnceWithNothingFound) {
  ZLogCapture log;
  searcher->setPaths(strings({}));
  searcher->addFilter(str("png"));
  search();
  EXPECT_TRUE(log.contains("no paths to search."));
  // With no match there is no filesFound call at all, rather than one with an empty array.
  EXPECT_TRUE(recorder->batches.empty());
  EXPECT_EQ(recorder->finishes, 1);
  EXPECT_EQ(recorder->starts, 1);
}

TEST_F(ZFileSearcherTest, SettingsKeepTheirLimits) {
  searcher->setNotifyInterval(0.1);
  EXPECT_DOUBLE_EQ(searcher->notifyInterval(), 0.5);
  searcher->setNotifyInterval(2);
  EXPECT_DOUBLE_EQ(searcher->notifyInterval(), 2);
  ZSmartPtr<ZMutableArray> mine;
  ZMutableArray::create(mine);
  mine->addObject(str("png"));
  searcher->setFilters(mine);
  mine->addObject(str("jpg"));  // the searcher keeps its own copy
  ZSmartPtr<ZArray> filters;
  searcher->filters(filters);
  EXPECT_EQ(filters->count(), 1u);
  EXPECT_FALSE(searcher->isSearching());
}

TEST_F(ZFileSearcherTest, SecondStartDuringASearchStartsNothing) {
  touch("a.png");
  searcher->setPaths(strings({folder.path()}));
  searcher->addFilter(str("png"));
  // Set before start(), while no other thread reads it. The hold makes sure the second start()
  // meets a running search.
  recorder->holdAtStart = true;
  searcher->start();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->starts == 1; }));
  EXPECT_TRUE(searcher->isSearching());
  searcher->start();
  recorder->letGo();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->finishes == 1; }));
  searcher->stop();
  // stop() has joined the thread, so the count is final; a second search would have made it 2.
  EXPECT_EQ(recorder->starts, 1);
  EXPECT_EQ(recorder->all().size(), 1u);
}

TEST_F(ZFileSearcherTest, OwnerMayLetGoDuringTheSearch) {
  touch("a.png");
  searcher->setPaths(strings({folder.path()}));
  searcher->addFilter(str("png"));
  recorder->holdAtStart = true;
  searcher->start();
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->starts == 1; }));
  searcher = nullptr;  // the search holds it to its end
  recorder->letGo();
  // With the pointer gone there is no stop() to join with, so the finish signal is what the test
  // waits for, and all() reads under the lock.
  ASSERT_TRUE(recorder->waitFor([&] { return recorder->finishes == 1; }));
  // Its files went out first, to a searcher still alive.
  EXPECT_EQ(recorder->all().size(), 1u);
}

}  // namespace
