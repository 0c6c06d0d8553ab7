/*
 * Checks that attaching ten bytes to a cursor already in use clears its old position and
 * accumulator and gives 80 bits.
 */
#include "rdp/compat/wBitCursor.h"

#include <gtest/gtest.h>

namespace {

TEST(wBitCursorTest, AttachStartsAtTheFirstBit) {
  uint8_t bytes[10] = {};
  wBitCursor cursor;
  cursor.position = 17;
  cursor.accumulator = 5;
  cursor.attach(bytes, sizeof bytes);
  EXPECT_EQ(cursor.pointer, bytes);
  EXPECT_EQ(cursor.position, 0u);
  EXPECT_EQ(cursor.accumulator, 0u);
  EXPECT_EQ(cursor.length, 80u);
  EXPECT_EQ(cursor.capacity, 10u);
}

}  // namespace
