/*
 * Checks that writes land in order behind the bytes the target already holds, and that a null
 * target gives no stream.
 */
#include "foundation/ZDataOutputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZData.h"

namespace {

TEST(ZDataOutputStreamTest, AppendsToTheTargetData) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, "ab", 2);
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, data);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->write("cd", 2), kZResultOK);
  // An empty write may come with a null pointer; it succeeds and adds nothing.
  EXPECT_EQ(stream->write(nullptr, 0), kZResultOK);
  EXPECT_EQ(stream->write("e", 1), kZResultOK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "abcde");
  EXPECT_EQ(zCast<ZOutputStream>(static_cast<ZObject*>(stream.get())), stream.get());
}

TEST(ZDataOutputStreamTest, NoStreamWithoutTarget) {
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, nullptr);
  EXPECT_FALSE(stream);
}

}  // namespace
