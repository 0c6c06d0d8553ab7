/*
 * Drives the pointer queue with small integers cast to pointers, so that no test needs real
 * objects. One test fills and grows the ring from several head positions, one follows the event
 * through changes between empty and not empty, and one records what the free callback receives and
 * in which order.
 */
#include "rdp/compat/wPtrQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "rdp/compat/CompatHandles.h"

namespace {

void* word(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<uintptr_t> gFreed;
void recordFree(void* p) { gFreed.push_back(reinterpret_cast<uintptr_t>(p)); }

TEST(wPtrQueueTest, WrappedFullQueueGrowsAndKeepsItsOrder) {
  // Full at each head position, so that every amount of wrap is grown.
  for (uintptr_t head = 0; head < 4; ++head) {
    SCOPED_TRACE(head);
    wPtrQueue* queue = wPtrQueue::create(false, 4, 2);
    ASSERT_NE(queue, nullptr);
    // Values start at 1, since a null item would end the dequeue loop below as if the queue were
    // empty.
    uintptr_t next = 1, expected = 1;
    // Each pair leaves the queue empty but one slot further on; with head 3 the fill is then 4 to
    // 7, and 8 and 9 follow.
    for (uintptr_t i = 0; i < head; ++i) {
      queue->enqueue(word(next++));
      EXPECT_EQ(queue->dequeue(), word(expected++));
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue->enqueue(word(next++)));
    ASSERT_TRUE(queue->enqueue(word(next++)));  // grows here
    ASSERT_TRUE(queue->enqueue(word(next++)));
    EXPECT_EQ(queue->count(), 6u);
    EXPECT_EQ(queue->peek(), word(expected));
    while (void* item = queue->dequeue()) EXPECT_EQ(item, word(expected++));
    EXPECT_EQ(expected, next);
    queue->destroy();
  }
}

TEST(wPtrQueueTest, EventIsSignalledExactlyWhileNotEmpty) {
  wPtrQueue* queue = wPtrQueue::create(true, 0, 0);
  HANDLE event = queue->event();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(queue->dequeue(), nullptr);
  queue->enqueue(word(1));
  queue->enqueue(word(2));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  queue->dequeue();
  // The wait above must not have reset the event: one item is left, so it is still signalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  queue->dequeue();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  queue->enqueue(word(3));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  queue->clear();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  queue->destroy();
}

TEST(wPtrQueueTest, ClearAndDestroyFreeTheQueuedItemsFromTheHead) {
  gFreed.clear();
  wPtrQueue* queue = wPtrQueue::create(false, 2, 0);
  queue->setFreeItem(recordFree);
  // Three items exceed the capacity of 2, so the ring has grown before the head moves.
  for (uintptr_t i = 1; i <= 3; ++i) queue->enqueue(word(i));
  queue->dequeue();
  queue->enqueue(word(4));
  queue->destroy();
  EXPECT_EQ(gFreed, (std::vector<uintptr_t>{2, 3, 4}));
}

}  // namespace
