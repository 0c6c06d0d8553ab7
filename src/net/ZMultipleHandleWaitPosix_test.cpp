#include "net/ZMultipleHandleWaitPosix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Pipes whose descriptors a test owns; closed on destruction.
struct Pipes {
  std::vector<int> readEnds;
  std::vector<int> writeEnds;
  explicit Pipes(int count) {
    for (int i = 0; i < count; ++i) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      readEnds.push_back(ends[0]);
      writeEnds.push_back(ends[1]);
    }
  }
  ~Pipes() {
    for (int fd : readEnds) close(fd);
    for (int fd : writeEnds) close(fd);
  }
};

ZSmartPtr<ZMultipleHandleWait> makeWait() {
  ZSmartPtr<ZMultipleHandleWait> wait;
  ZMultipleHandleWait::create(wait);
  return wait;
}

double secondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ZMultipleHandleWaitTest, RegistryGivesThePosixWait) {
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  ASSERT_TRUE(wait);
  EXPECT_STREQ(wait->className(), "ZMultipleHandleWaitPosix");
}

// More descriptors than a select set holds, and values beyond its limit:
// the last read end becomes readable and the wait sees it.
TEST(ZMultipleHandleWaitTest, ManyDescriptorsBeyondTheSelectLimit) {
  Pipes pipes(700);  // 1,400 descriptors, most of them above 1023
  ASSERT_EQ(pipes.readEnds.size(), 700u) << "descriptor limit too low for this test";
  ASSERT_GT(pipes.writeEnds.back(), 1023);
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();

  EXPECT_EQ(wait->wait(pipes.readEnds.data(), pipes.readEnds.size(), nullptr, 0, 20000),
            kZResultTimeout);
  ASSERT_EQ(write(pipes.writeEnds.back(), "x", 1), 1);
  EXPECT_EQ(wait->wait(pipes.readEnds.data(), pipes.readEnds.size(), nullptr, 0, 5000000),
            kZResultOK);
  // A pipe's write end is writable at once.
  EXPECT_EQ(wait->wait(nullptr, 0, &pipes.writeEnds.back(), 1, 5000000), kZResultOK);
}

TEST(ZMultipleHandleWaitTest, EmptySetWaitsForTheTimeOut) {
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  ZResult result = kZResultOK;
  double seconds = secondsOf([&] { result = wait->wait(nullptr, 0, nullptr, 0, 50000); });
  EXPECT_EQ(result, kZResultTimeout);
  EXPECT_GE(seconds, 0.045);
}

TEST(ZMultipleHandleWaitTest, DescriptorZeroIsWaitedFor) {
  // Descriptor 0 is the read end of a pipe here, with nothing in it.
  Pipes pipes(1);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipes.readEnds[0], 0), 0);
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  const int32_t zero = 0;
  EXPECT_EQ(wait->wait(&zero, 1, nullptr, 0, 20000), kZResultTimeout);
  ASSERT_EQ(write(pipes.writeEnds[0], "x", 1), 1);
  EXPECT_EQ(wait->wait(&zero, 1, nullptr, 0, 5000000), kZResultOK);
  dup2(saved, 0);
  close(saved);
}

TEST(ZMultipleHandleWaitTest, ErrorsAreReported) {
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  Pipes pipes(1);
  int closed = pipes.readEnds[0];
  close(closed);
  pipes.readEnds.clear();
  EXPECT_EQ(wait->wait(&closed, 1, nullptr, 0, 20000), kZResultFail);
  EXPECT_EQ(wait->wait(nullptr, 1, nullptr, 0, 20000), kZResultFail);
  EXPECT_EQ(wait->wait(nullptr, 0, nullptr, 0, -1), kZResultFail);
}

// A negative descriptor is not open: -1 at once, not a wait for the
// time-out, whatever else is in the sets.
TEST(ZMultipleHandleWaitTest, NegativeDescriptorIsAnErrorAtOnce) {
  Pipes pipes(1);
  ASSERT_EQ(write(pipes.writeEnds[0], "x", 1), 1);
  const int32_t ready = pipes.readEnds[0];
  struct Case {
    const char* name;
    std::vector<int32_t> reads, writes;
  } cases[] = {
      {"read", {-1}, {}},
      {"write", {}, {-5}},
      {"beside a ready one", {ready, INT32_MIN}, {}},
  };
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZResult result = kZResultOK;
    double seconds = secondsOf([&] {
      result = wait->wait(c.reads.data(), c.reads.size(), c.writes.data(), c.writes.size(),
                          2000000);
    });
    EXPECT_EQ(result, kZResultFail);
    EXPECT_LT(seconds, 1.0);
  }
}

// The longest time-out waits (no overflow of the deadline) until a
// descriptor becomes ready.
TEST(ZMultipleHandleWaitTest, LongestTimeOutWaitsForReadiness) {
  Pipes pipes(1);
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(pipes.writeEnds[0], "x", 1), 1);
  });
  EXPECT_EQ(wait->wait(pipes.readEnds.data(), 1, nullptr, 0, INT64_MAX), kZResultOK);
  writer.join();
}

TEST(ZMultipleHandleWaitTest, HangUpCountsAsReady) {
  ZSmartPtr<ZMultipleHandleWait> wait = makeWait();
  Pipes pipes(1);
  close(pipes.writeEnds[0]);
  pipes.writeEnds.clear();
  EXPECT_EQ(wait->wait(pipes.readEnds.data(), 1, nullptr, 0, 5000000), kZResultOK);
}

}  // namespace
