/*
 * Checks the buffer pool, the plain buffer, the pixel buffer wrapper and the size limits of the
 * pixel buffer itself. The pool tests drop references by assigning null and watch freeCount,
 * addresses and capacity; the wrapper tests watch lockCount, which shows when the lock is taken
 * and given back.
 */
#include "media/core/ZMediaSampleBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/core/ZMediaSampleBufferCVPB.h"

namespace {

TEST(ZMediaSampleBufferPoolTest, ReturnedBufferComesBackFirstAndKeepsCapacity) {
  ZSmartPtr<ZMediaSampleBufferPool> pool;
  ZMediaSampleBufferPool::create(pool);
  ZSmartPtr<ZMediaSampleBufferPooled> first, second;
  pool->getBuffer(first);
  pool->getBuffer(second);
  first->setLength(1000);
  ZMediaSampleBufferPooled* firstAddress = first.get();
  first = nullptr;
  // Only the first buffer is back; the second is still out and does not count as free.
  EXPECT_EQ(pool->freeCount(), 1u);
  ZSmartPtr<ZMediaSampleBufferPooled> again;
  pool->getBuffer(again);
  EXPECT_EQ(again.get(), firstAddress);
  EXPECT_EQ(again->length(), 0u);
  // The length of 1000 was rounded up to the next power of two, 1024, and that capacity survived
  // the return.
  EXPECT_EQ(again->capacity(), 1024u);
  again->setLength(10);
  EXPECT_EQ(again->capacity(), 1024u);
}

TEST(ZMediaSampleBufferPoolTest, BuffersKeepThePoolAlive) {
  ZSmartPtr<ZMediaSampleBufferPool> pool;
  ZMediaSampleBufferPool::create(pool);
  ZSmartPtr<ZMediaSampleBufferPooled> a, b;
  pool->getBuffer(a);
  pool->getBuffer(b);
  ZMediaSampleBufferPool* raw = pool.get();
  pool = nullptr;
  // Each of the two buffers that are out holds one reference; the test's own is gone.
  EXPECT_EQ(raw->retainCount(), 2);
  a = nullptr;
  // The raw pointer is still good here because b holds the last reference to the pool.
  EXPECT_EQ(raw->freeCount(), 1u);
  // The last buffer takes the pool with it; the sanitizer checks that both
  // buffers are freed.
  b = nullptr;
}

TEST(ZMediaSampleBufferTest, CopiesAndAppends) {
  ZSmartPtr<ZMediaSampleBuffer> buffer(new ZMediaSampleBuffer("ab", 2));
  buffer->appendBytes("cd", 2);
  ASSERT_EQ(buffer->length(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->bytes()), 4), "abcd");
  EXPECT_EQ(buffer->capacity(), 8u);
}

TEST(ZMediaSampleBufferCVPBTest, LocksOnceOnFirstUseAndUnlocksAtTheEnd) {
  ZSmartPtr<CVPixelBuffer> pixels;
  CVPixelBuffer::create(pixels, 4, 2, 0, 16);
  ASSERT_TRUE(pixels);
  {
    ZSmartPtr<ZMediaSampleBufferCVPB> buffer(new ZMediaSampleBufferCVPB(pixels));
    EXPECT_EQ(pixels->lockCount(), 0);
    // length answers 0 for a picture but takes the lock all the same, as the next line shows.
    EXPECT_EQ(buffer->length(), 0u);
    EXPECT_EQ(pixels->lockCount(), 1);
    EXPECT_EQ(buffer->bytes(), pixels->baseAddress());
    EXPECT_EQ(pixels->lockCount(), 1);
    // mutableBytes is not overridden, so it answers from the wrapper's own empty store and not
    // from the picture.
    EXPECT_EQ(buffer->mutableBytes(), nullptr);
  }
  EXPECT_EQ(pixels->lockCount(), 0);
}

// A shared sample is read on several threads: its first use locks once.
TEST(ZMediaSampleBufferCVPBTest, ReadersOnSeveralThreadsLockOnce) {
  ZSmartPtr<CVPixelBuffer> pixels;
  CVPixelBuffer::create(pixels, 4, 2, 0, 16);
  ASSERT_TRUE(pixels);
  for (int round = 0; round < 300; ++round) {
    {
      ZSmartPtr<ZMediaSampleBufferCVPB> buffer(new ZMediaSampleBufferCVPB(pixels));
      std::atomic<int> ready{0};
      std::vector<std::thread> readers;
      for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
          ready.fetch_add(1);
          // Yields while waiting: on fewer cores than readers a bare spin
          // holds the core the last reader needs to start.
          while (ready.load() < 4) std::this_thread::yield();
          EXPECT_EQ(buffer->bytes(), pixels->baseAddress());
        });
      for (std::thread& reader : readers) reader.join();
    }
    // The wrapper unlocks once when it ends, so a second lock by another reader would leave the
    // count above 0.
    ASSERT_EQ(pixels->lockCount(), 0) << "round " << round;
  }
}

TEST(CVPixelBufferTest, RefusesImpossibleSizes) {
  struct Case {
    // Each case should be refused: zero width, negative height, a width of 16385 with 4 bytes for
    // each pixel (65540), and zero row bytes.
    int64_t width, height, rowBytes;
  } cases[] = {{0, 1, 4}, {1, -1, 4}, {16385, 1, 65540}, {1, 1, 0}};
  for (const Case& c : cases) {
    ZSmartPtr<CVPixelBuffer> pixels;
    CVPixelBuffer::create(pixels, c.width, c.height, 0, c.rowBytes);
    EXPECT_FALSE(pixels);
  }
  ZSmartPtr<CVPixelBuffer> pixels;
  CVPixelBuffer::create(pixels, 1, 1, 0, 4);
  ASSERT_TRUE(pixels);
  // Nothing has locked this buffer, so there is no lock to undo.
  EXPECT_EQ(pixels->unlockBaseAddress(CVPixelBuffer::kLockReadOnly), kZResultFail);
}

}  // namespace
