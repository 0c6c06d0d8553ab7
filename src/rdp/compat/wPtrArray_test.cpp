/*
 * Adds 100 items, so the array grows from 32 to 64 to 128, then checks the index bounds and
 * clearing.
 */
#include "rdp/compat/wPtrArray.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(wPtrArrayTest, GrowsAndAnswersOnlyInsideItsItems) {
  wPtrArray* array = wPtrArray::create(true);
  for (uintptr_t i = 1; i <= 100; ++i) ASSERT_EQ(array->add(reinterpret_cast<void*>(i)), long(i));
  EXPECT_EQ(array->count(), 100u);
  EXPECT_EQ(array->getItem(99), reinterpret_cast<void*>(100));
  EXPECT_EQ(array->getItem(100), nullptr);
  EXPECT_EQ(array->getItem(-1), nullptr);
  // Static, because a lambda with captures would not convert to the plain function pointer that
  // setFreeItem takes.
  static int freed;
  freed = 0;
  array->setFreeItem([](void*) { freed++; });
  array->clear();
  EXPECT_EQ(freed, 100);
  EXPECT_EQ(array->count(), 0u);
  array->destroy();
}

}  // namespace
