#include "net/ZSocketPollEpoll.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZString.h"
#include "net/ZSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor as a native run-loop source; closes it when it dies.
class ZTestFd : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestFd, ZObject, MRunLoopSourceNative, MRunLoopSource)
 public:
  explicit ZTestFd(int fd) : m_fd(fd) {}
  ~ZTestFd() override {
    if (m_fd >= 0) close(m_fd);
  }
  int32_t nativeDescriptor() const override { return m_fd; }
  MRunLoopSourceNative* source() { return this; }
  int m_fd;
};
Z_CLASS_NAME_DEF(ZTestFd);

struct Pair {
  ZSmartPtr<ZTestFd> a, b;
};

Pair makePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{ZSmartPtr<ZTestFd>(new ZTestFd(fds[0])), ZSmartPtr<ZTestFd>(new ZTestFd(fds[1]))};
}

ZSmartPtr<ZSocketPoll> makePoll() {
  ZSmartPtr<ZSocketPoll> poll;
  ZSocketPoll::create(poll);
  EXPECT_TRUE(poll);
  return poll;
}

struct Waited {
  ZResult result;
  std::vector<ZSocketPollEvent> events;
};

Waited waitOnce(ZSocketPoll* poll, int64_t micros, uint32_t capacity = 64) {
  std::vector<ZSocketPollEvent> records(capacity + 8);
  uint32_t count = 0;
  ZResult result = poll->wait(records.data(), capacity, &count, micros);
  records.resize(count);
  return Waited{result, records};
}

TEST(ZSocketPollTest, RegistryCreatesTheEpollPoll) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  EXPECT_NE(zCast<ZSocketPollEpoll>(poll.get()), nullptr);
  EXPECT_TRUE(poll->canWake());
  EXPECT_TRUE(poll->supportsTimers());
}

class ZTestBarePoll : public ZSocketPoll {
 public:
  bool canHandle(const ZObject*) override { return false; }
  ZResult addSource(MRunLoopSourceNative*, uint32_t) override { return 0; }
  ZResult modifySource(MRunLoopSourceNative*, uint32_t) override { return 0; }
  ZResult removeSource(MRunLoopSourceNative*) override { return 0; }
  ZResult wait(ZSocketPollEvent*, uint32_t, uint32_t*, int64_t) override { return -102; }
};

TEST(ZSocketPollTest, BaseCannotWakeNorTime) {
  ZSmartPtr<ZSocketPoll> poll(new ZTestBarePoll);
  EXPECT_FALSE(poll->canWake());
  EXPECT_FALSE(poll->supportsTimers());
  int64_t id = 0;
  EXPECT_EQ(poll->addTimer(&id, false, nullptr, 1), kZResultNotImplemented);
  EXPECT_EQ(poll->removeTimer(1), kZResultNotImplemented);
  poll->wake();
}

TEST(ZSocketPollTest, CanHandleTheSystemSocketsOnly) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ZSmartPtr<ZSocket> tcp, udp, local;
  ZSocket::createStream(tcp, kZSocketFamilyIPv4);
  ZSocket::createDatagram(udp, kZSocketFamilyIPv6);
  ZSocket::createLocalStream(local);
  ASSERT_TRUE(tcp && udp && local);
  Pair pair = makePair();
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "not a socket");
  struct Case {
    const char* name;
    const ZObject* source;
    bool expected;
  };
  const Case cases[] = {
      {"stream socket", tcp.get(), true},
      {"datagram socket", udp.get(), true},
      {"local socket", local.get(), true},
      {"descriptor that is no socket object", static_cast<ZObject*>(pair.a.get()), false},
      {"other object", text.get(), false},
      {"null", nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(poll->canHandle(c.source), c.expected) << c.name;
}

TEST(ZSocketPollTest, WakeBeforeWaitReturnsAtOnceAndTwoWakesCostOne) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  poll->wake();
  poll->wake();
  auto begin = Clock::now();
  Waited w = waitOnce(poll, 10 * 1000 * 1000);
  EXPECT_EQ(w.result, kZResultSocketEmpty);
  EXPECT_TRUE(w.events.empty());
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  // Nothing is left over: the next wait runs its full time.
  begin = Clock::now();
  EXPECT_EQ(waitOnce(poll, 30 * 1000).result, kZResultSocketEmpty);
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(29));
}

TEST(ZSocketPollTest, WakeFromAnotherThreadEndsALongWait) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  auto begin = Clock::now();
  std::thread waker([&] { poll->wake(); });
  Waited w = waitOnce(poll, 20 * 1000 * 1000);
  waker.join();
  // Either the wake came first or it cut the wait short.
  EXPECT_EQ(w.result, kZResultSocketEmpty);
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));
}

TEST(ZSocketPollTest, ReportsReadableWithTheRegisteredSource) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  EXPECT_EQ(waitOnce(poll, 0).result, kZResultSocketEmpty);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.result, kZResultOK);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].user, static_cast<void*>(p.a->source()));
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable);

  EXPECT_EQ(poll->removeSource(p.a->source()), kZResultOK);
  EXPECT_EQ(waitOnce(poll, 0).result, kZResultSocketEmpty);
}

TEST(ZSocketPollTest, EndIsReportedOnlyOnceBufferedBytesAreRead) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  ASSERT_EQ(write(p.b->m_fd, "abc", 3), 3);
  p.b = nullptr;  // the peer closes with bytes still buffered
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable);
  char buffer[8];
  ASSERT_EQ(read(p.a->m_fd, buffer, sizeof buffer), 3);
  w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollEnd);
}

TEST(ZSocketPollTest, PipeWhoseWriterClosedIsReadableAndEnded) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZTestFd> reader(new ZTestFd(fds[0]));
  close(fds[1]);
  ASSERT_EQ(poll->addSource(reader->source(), kZSocketPollReadable), kZResultOK);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollEnd);
}

TEST(ZSocketPollTest, ModifyLeavesExactlyTheGivenKinds) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable | kZSocketPollWritable),
            kZResultOK);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollWritable);

  ASSERT_EQ(poll->modifySource(p.a->source(), kZSocketPollWritable), kZResultOK);
  w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollWritable);
}

TEST(ZSocketPollTest, RefusedConnectIsWritableWithError) {
  // A port that nothing listens on: bind one, learn its number, close it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ZSmartPtr<ZTestFd> socketFd(new ZTestFd(fd));
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ASSERT_EQ(poll->addSource(socketFd->source(), kZSocketPollWritable), kZResultOK);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events & (kZSocketPollWritable | kZSocketPollError),
            kZSocketPollWritable | kZSocketPollError);
}

TEST(ZSocketPollTest, AtMost64EventsPerWait) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  std::vector<Pair> pairs;
  for (int i = 0; i < 70; ++i) {
    pairs.push_back(makePair());
    ASSERT_EQ(write(pairs.back().b->m_fd, "x", 1), 1);
    ASSERT_EQ(poll->addSource(pairs.back().a->source(), kZSocketPollReadable), kZResultOK);
  }
  EXPECT_EQ(waitOnce(poll, 5 * 1000 * 1000, 100).events.size(), 64u);
  EXPECT_EQ(waitOnce(poll, 5 * 1000 * 1000, 3).events.size(), 3u);
}

TEST(ZSocketPollTest, FailedRegistrationIsLoggedAndRefused) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ZSmartPtr<ZTestFd> closed(new ZTestFd(-1));
  EXPECT_EQ(poll->addSource(closed->source(), kZSocketPollReadable), kZResultFail);
  EXPECT_EQ(poll->modifySource(closed->source(), kZSocketPollWritable), kZResultFail);
}

TEST(ZSocketPollTest, OneShotAndRepeatingTimers) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  int once = 0, again = 0;
  int64_t onceId = 0, againId = 0;
  ASSERT_EQ(poll->addTimer(&onceId, false, &once, 0.001), kZResultOK);
  ASSERT_EQ(poll->addTimer(&againId, true, &again, 0.001), kZResultOK);
  EXPECT_NE(onceId, againId);
  int onceFired = 0, againFired = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (againFired < 3 && Clock::now() < deadline) {
    for (const ZSocketPollEvent& e : waitOnce(poll, 1000 * 1000).events) {
      EXPECT_EQ(e.events, kZSocketPollTimer);
      if (e.user == &once) ++onceFired;
      if (e.user == &again) ++againFired;
    }
  }
  EXPECT_EQ(onceFired, 1);
  EXPECT_GE(againFired, 3);
  EXPECT_EQ(poll->removeTimer(onceId), kZResultFail);  // a one-shot timer is gone once fired
  EXPECT_EQ(poll->removeTimer(againId), kZResultOK);
}

}  // namespace
