#include "foundation/ZSourceStreamDoubler.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZStreamTesting.h"

namespace {

// Everything the doubler's copy holds now.
std::string takeAllCopied(ZSourceStreamDoubler* doubler) {
  std::string out;
  char chunk[64];
  uint64_t count = 0;
  while (doubler->takeCopied(chunk, sizeof chunk, &count) == kZResultOK) out.append(chunk, count);
  return out;
}

TEST(ZSourceStreamDoublerTest, AnswersItsNames) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  ASSERT_TRUE(doubler);
  EXPECT_STREQ(doubler->className(), "ZSourceStreamDoubler");
  EXPECT_NE(zCast<ZInputStream>(static_cast<ZObject*>(doubler.get())), nullptr);
  ZSmartPtr<ZSourceStreamDoubler> none;
  ZSourceStreamDoubler::create(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZSourceStreamDoublerTest, PassesReadsThroughAndCopiesExactlyWhatWasRead) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(0)), kZResultSocketEmpty);
  char bytes[8];
  uint64_t count = 5;
  EXPECT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), kZResultSocketEmpty);

  source->push("hello world");
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(0)), 0);
  ASSERT_EQ(int32_t(doubler->read(bytes, 5, &count)), 0);
  EXPECT_EQ(std::string(bytes, count), "hello");
  // Bytes still in the source are not in the copy.
  EXPECT_EQ(takeAllCopied(doubler), "hello");
  ASSERT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), 0);
  EXPECT_EQ(std::string(bytes, count), " world");
  EXPECT_EQ(takeAllCopied(doubler), " world");
  EXPECT_EQ(doubler->bytesRead(), 11u);
}

TEST(ZSourceStreamDoublerTest, EndAndFailureOfTheSourceReachTheCopyOnceDrained) {
  struct Case {
    const char* name;
    bool fail;
    int32_t expected;
  };
  const Case cases[] = {{"end", false, kZResultEOF}, {"failure", true, kZResultSocketReset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
    ZSmartPtr<ZSourceStreamDoubler> doubler;
    ZSourceStreamDoubler::create(doubler, source);
    source->push("xy");
    char bytes[8];
    uint64_t count = 0;
    ASSERT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), 0);
    if (c.fail)
      source->fail(c.expected);
    else
      source->finish();
    EXPECT_EQ(int32_t(doubler->read(bytes, sizeof bytes, &count)), c.expected);
    EXPECT_EQ(int32_t(doubler->waitForCopied(0, nullptr)), 0);
    EXPECT_EQ(takeAllCopied(doubler), "xy");
    EXPECT_EQ(int32_t(doubler->takeCopied(bytes, sizeof bytes, &count)), c.expected);
    EXPECT_EQ(int32_t(doubler->waitForCopied(5, nullptr)), c.expected);
  }
}

TEST(ZSourceStreamDoublerTest, CancelReachesTheSource) {
  ZSmartPtr<ZScriptedInputStream> source(new ZScriptedInputStream());
  ZSmartPtr<ZSourceStreamDoubler> doubler;
  ZSourceStreamDoubler::create(doubler, source);
  doubler->cancel();
  EXPECT_TRUE(source->isCancelled());
  EXPECT_EQ(int32_t(doubler->waitForDataWithTimeout(5)), kZResultCancelled);
  char byte;
  EXPECT_EQ(int32_t(doubler->read(&byte, 1, nullptr)), kZResultCancelled);
  EXPECT_EQ(int32_t(doubler->waitForCopied(5, nullptr)), kZResultCancelled);
}

}  // namespace
