/*
 * Tests the stream base class through a minimal sink that appends to a string. One test checks
 * which names a stream can be cast to, the other the time-out, byte counter and cancelled flag.
 */
#include "foundation/ZOutputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/MRunLoopSource.h"

namespace {

class ZStringSinkStream : public ZOutputStream {
 public:
  ZResult write(const void* bytes, uint64_t length) override {
    text.append(static_cast<const char*>(bytes), length);
    // The base class does not count by itself; without this call bytesWritten would stay at 0.
    addBytesWritten(length);
    return kZResultOK;
  }
  // Makes the protected time-out visible to the test.
  double currentTimeout() { return timeout(); }
  std::string text;
};

TEST(ZOutputStreamTest, CastAnswersBaseNamesButNoPollSource) {
  ZSmartPtr<ZStringSinkStream> stream(new ZStringSinkStream);
  ZOutputStream* self = stream.get();
  EXPECT_EQ(zCast<ZOutputStream>(static_cast<ZObject*>(self)), self);
  EXPECT_EQ(zCast<ZStream>(static_cast<ZObject*>(self)), static_cast<ZStream*>(self));
  EXPECT_EQ(zCast<MCancellable>(static_cast<ZObject*>(self)), static_cast<MCancellable*>(self));
  EXPECT_EQ(zCast<MRunLoopSource>(static_cast<ZObject*>(self)), nullptr);
}

TEST(ZOutputStreamTest, CancelTimeoutAndCounter) {
  ZSmartPtr<ZStringSinkStream> stream(new ZStringSinkStream);
  EXPECT_EQ(stream->currentTimeout(), 60.0);
  stream->setTimeout(2.5);
  EXPECT_EQ(stream->currentTimeout(), 2.5);
  EXPECT_EQ(stream->write("hello", 5), kZResultOK);
  EXPECT_EQ(stream->bytesWritten(), 5u);
  EXPECT_FALSE(stream->isCancelled());
  // Cancels through the interface, so the call must reach the stream's own override for the flag
  // to change.
  EXPECT_EQ(zCast<MCancellable>(static_cast<ZObject*>(stream.get()))->cancel(), kZResultOK);
  EXPECT_TRUE(stream->isCancelled());
}

}  // namespace
