#include "foundation/ZWaitHandlePosix.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include "foundation/ZThread.h"

namespace {

int pendingBytes(ZWaitHandlePosix* handle) {
  int bytes = -1;
  ioctl(handle->readDescriptor(), FIONREAD, &bytes);
  return bytes;
}

TEST(ZWaitHandlePosixTest, SignalResetAndWait) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->wait(0), kZResultTimeout);

  handle->signal();
  handle->signal();
  EXPECT_EQ(pendingBytes(handle), 1);
  EXPECT_EQ(handle->wait(0), kZResultOK);
  EXPECT_EQ(handle->wait(-1), kZResultOK);  // waiting does not consume

  handle->reset();
  EXPECT_EQ(pendingBytes(handle), 0);
  EXPECT_EQ(handle->wait(0), kZResultTimeout);
  handle->reset();  // a reset of an unsignalled handle reads nothing
  handle->signal();
  EXPECT_EQ(handle->wait(0.01), kZResultOK);
}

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

TEST(ZWaitHandlePosixTest, IsANativeRunLoopSource) {
  ZSmartPtr<ZWaitHandlePosix> handle;
  ZWaitHandlePosix::create(handle);
  auto* native = zCast<MRunLoopSourceNative>(static_cast<ZObject*>(handle.get()));
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->nativeDescriptor(), handle->readDescriptor());
  EXPECT_NE(zCast<MRunLoopSource>(static_cast<ZObject*>(handle.get())), nullptr);
  EXPECT_NE(zCast<ZWaitHandle>(static_cast<ZObject*>(handle.get())), nullptr);
  EXPECT_EQ(zCast<MRunLoopSourcePoll>(static_cast<ZObject*>(handle.get())), nullptr);
  // Counts taken through the interface land on the object.
  ZSmartPtr<MRunLoopSourceNative> held(native);
  EXPECT_EQ(handle->retainCount(), 2);
}

}  // namespace
