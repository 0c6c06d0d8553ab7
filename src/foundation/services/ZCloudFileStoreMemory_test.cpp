#include "foundation/services/ZCloudFileStoreMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

TEST(ZCloudFileStoreMemoryTest, APeerReleasedWhileAnotherWritesIsDestroyedOnce) {
  // A write reports to every peer; a peer whose last count goes on another
  // thread at that moment must not be taken up again and destroyed twice.
  ZSmartPtr<ZCloudFileStoreMemory> writer;
  ZCloudFileStoreMemory::create(writer);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "x", 1);
  std::atomic<bool> stop{false};
  std::thread writing([&] {
    while (!stop) writer->setData(data, str("a.credentials"));
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    ZSmartPtr<ZCloudFileStoreMemory> peer;
    ZCloudFileStoreMemory::create(peer, writer);
    peer = nullptr;
  }
  stop = true;
  writing.join();
  EXPECT_EQ(writer->fileCount(), 1u);
}

}  // namespace
