/*
 * Exercises the wait handle from one thread and from two, and looks at the kernel's own counter to
 * tell how often the descriptor was really written. Further tests cover very long time-outs and
 * the interfaces a run loop finds by casting.
 */
#include "foundation/ZWaitHandlePosix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/ZThread.h"

namespace {

// The descriptor's count of writes not yet read, as the kernel shows it
// without consuming it; -1 when it cannot be read.
long pendingWrites(ZWaitHandlePosix* handle) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(handle->readDescriptor()));
  std::string key;
  while (info >> key) {
    // Labels and values are read as separate words, so the values of other lines are skipped here
    // too.
    if (key != "eventfd-count:") continue;
    std::string hex;
    info >> hex;
    return std::stol(hex, nullptr, 16);
  }
  return -1;
}

TEST(ZWaitHandlePosixTest, SignalResetAndWait) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->wait(0), kZResultTimeout);

  handle->signal();
  handle->signal();
  // The second signal found the event pending and wrote nothing, so the counter is 1, not 2.
  EXPECT_EQ(pendingWrites(handle), 1);
  EXPECT_EQ(handle->wait(0), kZResultOK);
  EXPECT_EQ(handle->wait(-1), kZResultOK);  // waiting does not consume

  handle->reset();
  EXPECT_EQ(pendingWrites(handle), 0);
  EXPECT_EQ(handle->wait(0), kZResultTimeout);
  handle->reset();  // a reset of an unsignalled handle reads nothing
  handle->signal();
  EXPECT_EQ(handle->wait(0.01), kZResultOK);
}

// The signal may come before or during the poll; both end the wait, because the descriptor stays
// readable. The ten-second limit turns a lost signal into a failure instead of a hang.
TEST(ZWaitHandlePosixTest, WaitEndsWhenAnotherThreadSignals) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  pthread_t helper;
  pthread_create(
      &helper, nullptr,
      [](void* p) -> void* {
        static_cast<ZWaitHandlePosix*>(p)->signal();
        return nullptr;
      },
      handle.get());
  EXPECT_EQ(handle->wait(10), kZResultOK);
  pthread_join(helper, nullptr);
}

TEST(ZWaitHandlePosixTest, WaitBeyondTheMillisecondRangeStillAnswers) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  ASSERT_TRUE(handle);
  handle->signal();
  // 2147483.648 seconds is 2147483648 ms, one more than INT_MAX. The handle is already signalled,
  // so even the capped time-outs return at once.
  for (double seconds : {1e9, 1e300, 2147483.648})
    EXPECT_EQ(handle->wait(seconds), kZResultOK) << seconds;
}

TEST(ZWaitHandlePosixTest, IsANativeRunLoopSource) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  // Casting from ZObject makes the lookup rely on the interfaces the class declares, not on the
  // static type.
  auto* native = zCast<MRunLoopSourceNative>(static_cast<ZObject*>(handle.get()));
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->nativeDescriptor(), handle->readDescriptor());
  EXPECT_NE(zCast<MRunLoopSource>(static_cast<ZObject*>(handle.get())), nullptr);
  EXPECT_NE(zCast<ZWaitHandle>(static_cast<ZObject*>(handle.get())), nullptr);
  EXPECT_EQ(zCast<MRunLoopSourcePoll>(static_cast<ZObject*>(handle.get())), nullptr);
  // Counts taken through the interface land on the object.
  ZSmartPtr<MRunLoopSourceNative> held(native);
  // One reference belongs to handle, the other to held.
  EXPECT_EQ(handle->retainCount(), 2);
}

}  // namespace
