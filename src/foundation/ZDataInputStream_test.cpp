/*
 * Reads, seeks and switches sources on small in-memory streams and checks the result code, the
 * count and the position after each step. Much of it is about the end: the first read that finds
 * nothing sets the count to 0, later ones leave it alone, and only a new source makes reading
 * possible again. The streams borrow their bytes from string literals and local arrays, which
 * outlive them here.
 */
#include "foundation/ZDataInputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZData.h"

namespace {

std::string text(const ZData* data) {
  return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

TEST(ZDataInputStreamTest, ReadsInPiecesThenReportsTheEnd) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "hello", 5);
  struct Step {
    int32_t result;
    uint64_t count;
    std::string bytes;
  };
  // The last read leaves the count as it was.
  const Step steps[] = {{kZResultOK, 3, "hel"},
                        {kZResultOK, 2, "lo"},
                        {kZResultEOF, 0, ""},
                        {kZResultEOF, 1234, ""}};
  for (const Step& s : steps) {
    // Three bytes of room split the five into "hel" and "lo".
    char buffer[3];
    // Set anew for each step, so a read that does not touch the count leaves 1234 to be seen.
    uint64_t count = 1234;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), s.result);
    EXPECT_EQ(count, s.count);
    if (s.result == kZResultOK) {
      EXPECT_EQ(std::string(buffer, count), s.bytes);
    }
  }
}

TEST(ZDataInputStreamTest, SeekingWithinAndBeyondTheBytes) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "abcde", 5);
  EXPECT_EQ(stream->seek(6), kZResultInvalidArguments);
  EXPECT_EQ(stream->seek(-1), kZResultInvalidArguments);
  // The two refused seeks must not have moved the position.
  EXPECT_EQ(stream->position(), 0);
  EXPECT_EQ(stream->seek(3), kZResultOK);
  char c;
  uint64_t count = 0;
  EXPECT_EQ(stream->read(&c, 1, &count), kZResultOK);
  EXPECT_EQ(c, 'd');
  // The length itself is a valid offset; the read after it finds nothing and reports the end.
  EXPECT_EQ(stream->seek(5), kZResultOK);
  EXPECT_EQ(stream->read(&c, 1, &count), kZResultEOF);
  EXPECT_EQ(count, 0u);
}

TEST(ZDataInputStreamTest, TheEndStaysUntilNewBytesAreGiven) {
  const char bytes[] = "xy";
  ZSmartPtr<ZDataInputStream> stream;
  // The array also holds a terminating zero, so the length is given as 2 to keep it out of the
  // stream.
  ZDataInputStream::streamWithBytes(stream, bytes, 2);
  char buffer[4];
  EXPECT_EQ(stream->read(buffer, sizeof buffer, nullptr), kZResultOK);
  EXPECT_EQ(stream->read(buffer, sizeof buffer, nullptr), kZResultEOF);
  // The seek succeeds and moves the position, yet the next read still reports the end.
  EXPECT_EQ(stream->seek(0), kZResultOK);
  EXPECT_EQ(stream->read(buffer, sizeof buffer, nullptr), kZResultEOF);
  // Even the same bytes count as a new source and clear the end flag.
  stream->setBytes(bytes, 2);
  uint64_t count = 0;
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(count, 2u);
}

// New data or bytes start over: from their start, an earlier end forgotten.
TEST(ZDataInputStreamTest, NewBytesStartOver) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "0123", 4);
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "abcdef", 6);
  char buffer[8];
  uint64_t count = 0;
  ASSERT_EQ(stream->read(buffer, 2, &count), kZResultOK);
  // The switch comes with four of the six old bytes unread; they must not show up in the next
  // read.
  stream->setData(data);
  EXPECT_EQ(stream->position(), 0);
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "0123");
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultEOF);
  // Gives the same object again after its end was reported, so the reset cannot depend on the
  // source being a different one.
  stream->setData(data);
  ASSERT_EQ(stream->read(buffer, 3, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "012");
  // One byte of the data object is still unread here and is dropped with it.
  stream->setBytes("xyz", 3);
  EXPECT_EQ(stream->position(), 0);
  ASSERT_EQ(stream->read(nullptr, 0, &count), kZResultOK);  // nothing asked, nothing copied
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultOK);
  EXPECT_EQ(std::string(buffer, count), "xyz");
  // Without bytes a length means nothing.
  stream->setBytes(nullptr, 5);
  // The length was stored as 0 because the pointer is null, so offset 3 lies outside and the end
  // is at 0.
  EXPECT_EQ(stream->seek(3), kZResultInvalidArguments);
  EXPECT_EQ(stream->seekToEnd(), 0);
}

TEST(ZDataInputStreamTest, WithoutASourceReadFails) {
  ZSmartPtr<ZDataInputStream> stream(new ZDataInputStream);
  char c;
  uint64_t count = 7;
  EXPECT_EQ(stream->read(&c, 1, &count), kZResultFail);
  // A failed read leaves the count alone, unlike the first report of the end, which sets it to 0.
  EXPECT_EQ(count, 7u);
}

TEST(ZDataInputStreamTest, ReadToEndCopiesWhatRemains) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "0123456789", 10);
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithData(stream, data);
  // One count for the local pointer and one for the stream, which shares the object instead of
  // copying it.
  EXPECT_EQ(data->retainCount(), 2);
  char skip[4];
  EXPECT_EQ(stream->read(skip, sizeof skip, nullptr), kZResultOK);
  ZSmartPtr<ZMutableData> rest;
  stream->readToEnd(rest);
  ASSERT_TRUE(rest);
  EXPECT_EQ(text(rest), "456789");
  // The rest has a buffer of its own and does not point into the source at offset 4.
  EXPECT_NE(rest->bytes(), data->bytes() + 4);
}

TEST(ZDataInputStreamTest, ReadFullyNeverWaits) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "abc", 3);
  stream->setTimeout(1000);
  char buffer[8];
  uint64_t count = 0;
  // Eight bytes are asked for and three exist, so the end is reported together with the count of
  // those that arrived.
  EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(stream->waitForDataWithTimeout(1000), kZResultOK);
}

TEST(ZDataInputStreamTest, SeekingThroughTheInterface) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "abcdef", 6);
  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(stream.get()));
  // The interface is a second base and may lie at another address within the object. The cast from
  // ZObject must give the same adjusted pointer as static_cast does.
  ASSERT_EQ(seeking, static_cast<MStreamSeeking*>(stream.get()));
  EXPECT_EQ(seeking->seekToEnd(), 6);
  EXPECT_EQ(seeking->seek(2), kZResultOK);
  EXPECT_EQ(seeking->position(), 2);
  EXPECT_EQ(zCast<ZInputStream>(static_cast<ZObject*>(stream.get())), stream.get());
  EXPECT_EQ(std::string(stream->className()), "ZDataInputStream");
}

// A reader using the bytes in place moves the position as read() would,
// never past the end, and leaves telling the end to read().
TEST(ZDataInputStreamTest, BytesUsedInPlaceMoveThePosition) {
  ZSmartPtr<ZDataInputStream> stream;
  ZDataInputStream::streamWithBytes(stream, "abcdef", 6);
  std::string seen;
  // Builds a callback that records the bytes it was shown and claims to have used count of them.
  // The count is captured by value because the parameter is gone by the time the callback runs.
  auto take = [&seen](uint64_t count) {
    return [&seen, count](const uint8_t* bytes, uint64_t unread) -> uint64_t {
      seen.assign(reinterpret_cast<const char*>(bytes), size_t(unread));
      return count;
    };
  };
  ASSERT_TRUE(stream->readInPlace(take(2)));
  EXPECT_EQ(seen, "abcdef");
  EXPECT_EQ(stream->position(), 2);
  // Using 0 bytes is allowed and leaves the position at 2, so the next call sees "cdef" again.
  ASSERT_TRUE(stream->readInPlace(take(0)));
  EXPECT_EQ(seen, "cdef");
  ASSERT_TRUE(stream->readInPlace(take(100)));  // more than given: up to the end
  EXPECT_EQ(stream->position(), 6);
  // A marker that would be overwritten if the callback ran.
  seen = "untouched";
  EXPECT_FALSE(stream->readInPlace(take(1)));
  EXPECT_EQ(seen, "untouched");
  char buffer[4];
  uint64_t count = 9;
  // All bytes were used in place, but the end was not reported yet, so this read is the first to
  // do so and sets the count to 0.
  EXPECT_EQ(stream->read(buffer, sizeof buffer, &count), kZResultEOF);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(stream->readInPlace(take(1)));
  EXPECT_EQ(stream->seek(1), kZResultOK);
  EXPECT_FALSE(stream->readInPlace(take(1)));  // the end stays reported
}

}  // namespace
