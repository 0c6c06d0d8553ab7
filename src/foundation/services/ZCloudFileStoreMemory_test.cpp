/*
 * Checks the in-memory cloud store through small groups of stores, some sharing files through a
 * peer and some apart. Recorders registered on the stores log each callback as a line of text, and
 * a test compares the whole log at its end, so a missing, extra or misordered report fails it.
 * Since reports arrive on the writing thread, the logs need no waiting. The last test uses two
 * threads and no recorder, and looks only at object lifetime while writes are under way.
 */
#include "foundation/services/ZCloudFileStoreMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"

namespace {

// Used inline as an argument: the returned temporary keeps the string alive until the end of the
// full expression, which covers the call it is passed to.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Null becomes a visible word, so comparing a missing file with expected content fails with a
// readable message instead of reading through null. The length is passed on, so the bytes need no
// terminator.
std::string text(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : std::string("<null>");
}

// What one store's callbacks heard, in order.
class StoreEvents : public ZObject {
  Z_DECLARE_CLASS(StoreEvents, ZObject)

 public:
  // Registers all four kinds of callback on one store. Listening must start before the first write
  // of a test, because the expected logs begin with that write.
  void listen(ZCloudFileStore* store) {
    store->addFileAddedCallback(newSelector(this, &StoreEvents::added));
    store->addFileChangedCallback(newSelector(this, &StoreEvents::changed));
    store->addFileRemovedCallback(newSelector(this, &StoreEvents::removed));
    store->addAvailabilityCallback(newSelector(this, &StoreEvents::availability));
  }
  void added(ZString* path) { heard.push_back("added " + path->stdString()); }
  void changed(ZString* path) { heard.push_back("changed " + path->stdString()); }
  void removed(ZString* path) { heard.push_back("removed " + path->stdString()); }
  // Asks the store for its state during the callback, so the logged number also shows that the new
  // value was in place before the callbacks ran.
  void availability(ZCloudFileStore* store) {
    heard.push_back("availability " + std::to_string(store->availability()));
  }
  // Has no lock. That suits the tests using it, which write from a single thread and so are called
  // back on that same thread.
  std::vector<std::string> heard;
};
Z_CLASS_NAME_DEF(StoreEvents);

// Stores made with a peer share the files; only the others hear of a write,
// and a store of its own neither sees nor hears anything.
TEST(ZCloudFileStoreMemoryTest, PeersShareFilesAndHearOfEachOthersWrites) {
  ZSmartPtr<StoreEvents> mine(new StoreEvents), theirs(new StoreEvents), apart(new StoreEvents);
  ZSmartPtr<ZCloudFileStoreMemory> store, peer, other;
  ZCloudFileStoreMemory::create(store);
  ZCloudFileStoreMemory::create(peer, store);
  ZCloudFileStoreMemory::create(other);
  mine->listen(store);
  theirs->listen(peer);
  apart->listen(other);

  // The store keeps copies: the caller's later edits move nothing.
  ZSmartPtr<ZMutableString> path;
  // Both path and data are mutable here so that they can be edited after the write; a store that
  // held on to the caller's objects would then show the edits.
  ZMutableString::createWithCString(path, "a.credentials", kZStringEncodingUTF8);
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, "one", 3);
  ASSERT_EQ(store->setData(data, path), kZResultOK);
  // The caller's string now reads "a.credentials~", while the lookup below still uses the old
  // path.
  path->appendString(str("~"));
  // With shared bytes the peer would read "Xne" instead of "one".
  data->mutableBytes()[0] = 'X';
  ZSmartPtr<ZData> got;
  peer->dataForPath(got, str("a.credentials"));
  EXPECT_EQ(text(got), "one");
  ZSmartPtr<ZData> two;
  ZData::dataWithBytes(two, "two", 3);
  // Writing an existing path replaces the content: the peer logs "changed" rather than "added",
  // and the count stays at one.
  ASSERT_EQ(store->setData(two, str("a.credentials")), kZResultOK);
  peer->dataForPath(got, str("a.credentials"));
  EXPECT_EQ(text(got), "two");
  EXPECT_EQ(peer->fileCount(), 1u);
  // The variable still holds "two" from the lookup before, so the null result shows that a miss
  // clears the output.
  other->dataForPath(got, str("a.credentials"));
  EXPECT_FALSE(got);
  EXPECT_EQ(other->fileCount(), 0u);

  // Here the peer is the writer, which is why the removal turns up in the first store's log and
  // not in the peer's own.
  EXPECT_EQ(peer->removePath(str("a.credentials")), kZResultOK);
  EXPECT_EQ(peer->removePath(str("a.credentials")), kZResultFail) << "already gone";
  store->dataForPath(got, str("a.credentials"));
  EXPECT_FALSE(got);

  // One line shows two things: the store heard nothing of its own two writes, and the failed
  // second removal was not reported.
  EXPECT_EQ(mine->heard, std::vector<std::string>{"removed a.credentials"});
  EXPECT_EQ(theirs->heard,
            (std::vector<std::string>{"added a.credentials", "changed a.credentials"}));
  EXPECT_TRUE(apart->heard.empty());
}

TEST(ZCloudFileStoreMemoryTest, NullArgumentsAndInjectedFailures) {
  ZSmartPtr<StoreEvents> mine(new StoreEvents), theirs(new StoreEvents);
  ZSmartPtr<ZCloudFileStoreMemory> store, peer;
  ZCloudFileStoreMemory::create(store);
  ZCloudFileStoreMemory::create(peer, store);
  mine->listen(store);
  theirs->listen(peer);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "x", 1);
  // These rejected calls must leave no trace. Had the first one stored a file, the later write of
  // "a" would be logged as "changed" instead of "added".
  EXPECT_EQ(store->setData(nullptr, str("a")), kZResultInvalidArguments);
  EXPECT_EQ(store->setData(data, nullptr), kZResultInvalidArguments);
  EXPECT_EQ(store->removePath(nullptr), kZResultInvalidArguments);
  // Starts out filled, so the check after the call shows that a null path clears the output.
  ZSmartPtr<ZData> got = data;
  store->dataForPath(got, nullptr);
  EXPECT_FALSE(got);
  ASSERT_EQ(store->setData(data, str("a")), kZResultOK);

  // A write failure holds for every store sharing the files.
  peer->setWriteFailure(kZResultNotFound);
  // The failure was set through the peer but hits this store's write. The literal is the expected
  // number behind the result name used above.
  EXPECT_EQ(store->setData(data, str("b")), -9);
  EXPECT_EQ(store->removePath(str("a")), -9);
  // The refused write added no "b" and the refused removal kept "a".
  EXPECT_EQ(store->fileCount(), 1u);
  peer->setWriteFailure(kZResultOK);
  EXPECT_EQ(store->removePath(str("a")), kZResultOK);

  ZSmartPtr<ZArray> paths;
  ZSmartPtr<ZError> error;
  store->setListFailure(kZResultNotImplemented);
  // The output starts as an existing empty array, so a failed listing has to set it to null and
  // cannot pass by leaving it alone.
  ZArray::createEmpty(paths);
  peer->listPaths(paths, nullptr, error);
  EXPECT_FALSE(paths);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -7);
  store->setListFailure(kZResultOK);
  ASSERT_EQ(store->setData(data, str("c")), kZResultOK);
  peer->listPaths(paths, nullptr, error);
  EXPECT_FALSE(error) << "an earlier error is cleared";
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->count(), 1u);
  EXPECT_EQ(zCast<ZString>(paths->objectAtIndexUnretained(0))->stdString(), "c");

  // Availability is each store's own.
  store->setAvailability(kZCloudFileStoreOffline);
  EXPECT_EQ(store->availability(), kZCloudFileStoreOffline);
  EXPECT_EQ(peer->availability(), kZCloudFileStoreAvailable);
  // The offline state is logged as 1. The peer's log has no such line, and no line for the refused
  // calls on "a" and "b" either.
  EXPECT_EQ(mine->heard, std::vector<std::string>{"availability 1"});
  EXPECT_EQ(theirs->heard, (std::vector<std::string>{"added a", "removed a", "added c"}));
}

TEST(ZCloudFileStoreMemoryTest, APeerReleasedWhileAnotherWritesIsDestroyedOnce) {
  // A write reports to every peer; a peer whose last count goes on another
  // thread at that moment must not be taken up again and destroyed twice.
  ZSmartPtr<ZCloudFileStoreMemory> writer;
  ZCloudFileStoreMemory::create(writer);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "x", 1);
  std::atomic<bool> stop{false};
  // Writes the same path over and over, so the peers get a steady stream of reports while the file
  // count stays at one.
  std::thread writing([&] {
    while (!stop) EXPECT_EQ(writer->setData(data, str("a.credentials")), kZResultOK);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    // Each round joins the shared files and drops the last reference at once, so that over one
    // second many releases fall in the middle of the writer's reports.
    ZSmartPtr<ZCloudFileStoreMemory> peer;
    ZCloudFileStoreMemory::create(peer, writer);
    peer = nullptr;
  }
  // Must come before the join, since the writing loop ends on this flag alone.
  stop = true;
  writing.join();
  EXPECT_EQ(writer->fileCount(), 1u);
}

}  // namespace
