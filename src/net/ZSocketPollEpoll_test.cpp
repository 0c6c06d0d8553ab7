/*
 * Drives the epoll poll through real descriptors: socket pairs, a pipe, a regular file, system
 * sockets and timers. The typical test takes a poll from makePoll, registers one end of a
 * makePair, makes it ready from the other end and compares what waitOnce returns. Readiness is
 * usually produced before the wait, so the long timeouts bound a failing run and are not time
 * spent. The fixtures own their descriptors: a test that closes or hands on a number by itself
 * must set m_fd to -1, or the number would be closed twice.
 */
#include "net/ZSocketPollEpoll.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "net/ZSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor as a native run-loop source; closes it when it dies.
class ZTestFd : public ZObject, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestFd, ZObject, MRunLoopSourceNative, MRunLoopSource)
 public:
  // Takes ownership of fd. A value of -1 stands for no descriptor, and the destructor then closes
  // nothing.
  explicit ZTestFd(int fd) : m_fd(fd) {}
  ~ZTestFd() override {
    if (m_fd >= 0) close(m_fd);
  }
  int32_t nativeDescriptor() const override { return m_fd; }
  // Gives the interface part of the object, whose address may differ from that of the object
  // itself. The poll hands this pointer back as an event's user, so comparisons must go through
  // source() and not through the smart pointer.
  MRunLoopSourceNative* source() { return this; }
  // Open to the tests, which read and write through it and set it to -1 once the descriptor is
  // closed or has another owner.
  int m_fd;
};
Z_CLASS_NAME_DEF(ZTestFd);

// The two connected ends: the tests watch a and act as the peer through b. Setting b to null
// closes that end, since the smart pointer holds the only reference.
struct Pair {
  ZSmartPtr<ZTestFd> a, b;
};

// Both ends are non-blocking. The check is an EXPECT because gtest's ASSERT macros work only in
// functions returning void.
Pair makePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return Pair{ZSmartPtr<ZTestFd>(new ZTestFd(fds[0])), ZSmartPtr<ZTestFd>(new ZTestFd(fds[1]))};
}

// Goes through the factory rather than the constructor, so each test using it also depends on the
// epoll poll being what the factory picks.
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

// Runs one wait and returns its result with exactly the records it reported.
Waited waitOnce(ZSocketPoll* poll, int64_t micros, uint32_t capacity = 64) {
  // The eight spare records lie beyond the capacity told to the poll, so a wait that overfills by
  // a few shows up as a wrong event count instead of writing past the vector.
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

// Overrides the source and wait methods and leaves waking and timers to the base class, whose
// defaults the next test checks.
class ZTestBarePoll : public ZSocketPoll {
 public:
  bool canHandle(const ZObject*) override { return false; }
  ZResult addSource(MRunLoopSourceNative*, uint32_t) override { return kZResultOK; }
  ZResult modifySource(MRunLoopSourceNative*, uint32_t) override { return kZResultOK; }
  ZResult removeSource(MRunLoopSourceNative*) override { return kZResultOK; }
  ZResult wait(ZSocketPollEvent*, uint32_t, uint32_t*, int64_t) override { return ZResult(-102); }
};

TEST(ZSocketPollTest, BaseCannotWakeNorTime) {
  ZSmartPtr<ZSocketPoll> poll(new ZTestBarePoll);
  EXPECT_FALSE(poll->canWake());
  EXPECT_FALSE(poll->supportsTimers());
  int64_t id = 0;
  EXPECT_EQ(poll->addTimer(&id, false, nullptr, 1), kZResultNotImplemented);
  EXPECT_EQ(poll->removeTimer(1), kZResultNotImplemented);
  // Must simply return: waking a poll that cannot be woken is harmless.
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
  // The third kind of case matters most: a ZTestFd holds a genuine socket descriptor, yet the
  // answer is false, because the object's type decides and not its descriptor. The other tests
  // still register such objects through addSource, which does not ask for that type.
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
  // Both wakes come before the wait, so a wake has to be remembered. Ten seconds are allowed and
  // less than five may pass, which tells a remembered wake from a timeout even on a slow machine.
  Waited w = waitOnce(poll, 10 * 1000 * 1000);
  EXPECT_EQ(w.result, kZResultSocketEmpty);
  EXPECT_TRUE(w.events.empty());
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  // Nothing is left over: the next wait runs its full time.
  begin = Clock::now();
  EXPECT_EQ(waitOnce(poll, 30 * 1000).result, kZResultSocketEmpty);
  // Asked for 30 ms, with one millisecond of slack. A second wake left pending would end this wait
  // at once.
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(29));
}

TEST(ZSocketPollTest, WakeFromAnotherThreadEndsALongWait) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  auto begin = Clock::now();
  // No handshake with the waiting thread is needed, since a wake that comes too early stays
  // pending until the wait begins.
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
  // Nothing has been written yet, and a timeout of zero looks once without blocking.
  EXPECT_EQ(waitOnce(poll, 0).result, kZResultSocketEmpty);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.result, kZResultOK);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].user, static_cast<void*>(p.a->source()));
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable);

  EXPECT_EQ(poll->removeSource(p.a->source()), kZResultOK);
  // The byte is still unread, so the descriptor would be reported again if the watch were left;
  // silence proves the removal.
  EXPECT_EQ(waitOnce(poll, 0).result, kZResultSocketEmpty);
}

TEST(ZSocketPollTest, EndIsReportedOnlyOnceBufferedBytesAreRead) {
  // Two lengths, so that an end check that works just for a single remaining byte would be
  // noticed.
  for (const std::string buffered : {"x", "abc"}) {
    ZSmartPtr<ZSocketPoll> poll = makePoll();
    Pair p = makePair();
    ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
    ASSERT_EQ(write(p.b->m_fd, buffered.data(), buffered.size()),
              static_cast<ssize_t>(buffered.size()));
    p.b = nullptr;  // the peer closes with bytes still buffered
    Waited w = waitOnce(poll, 5 * 1000 * 1000);
    ASSERT_EQ(w.events.size(), 1u) << buffered;
    EXPECT_EQ(w.events[0].events, kZSocketPollReadable) << buffered;
    char buffer[8];
    // The buffer of 8 takes either payload whole, leaving no bytes behind. That empty queue is
    // what turns the next report from readable into readable with the end bit.
    ASSERT_EQ(read(p.a->m_fd, buffer, sizeof buffer), static_cast<ssize_t>(buffered.size()));
    w = waitOnce(poll, 5 * 1000 * 1000);
    ASSERT_EQ(w.events.size(), 1u) << buffered;
    EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollEnd) << buffered;
  }
}

TEST(ZSocketPollTest, PipeWhoseWriterClosedIsReadableAndEnded) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ZSmartPtr<ZTestFd> reader(new ZTestFd(fds[0]));
  // The write end has no ZTestFd, so it is closed by hand. Linux reports an empty pipe without
  // writers as a bare hang-up, with no readable flag; the poll has to add the readable bit so that
  // a reader comes and finds the end.
  close(fds[1]);
  ASSERT_EQ(poll->addSource(reader->source(), kZSocketPollReadable), kZResultOK);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollEnd);
}

TEST(ZSocketPollTest, ModifyLeavesExactlyTheGivenKinds) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  // This byte is never read, so the descriptor stays readable throughout. If modifySource added
  // kinds instead of replacing them, the second wait would still show the readable bit.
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

TEST(ZSocketPollTest, PeerShuttingDownItsSendingSideIsAnEnd) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  // No bytes were sent before, so the end bit is due at once, although the watched side could
  // still write to its peer.
  ASSERT_EQ(shutdown(p.b->m_fd, SHUT_WR), 0);  // half-closed: no hang-up yet
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollReadable | kZSocketPollEnd);
}

// A write-only watch hears the hang-up as an end even with bytes unread,
// and never as readable.
TEST(ZSocketPollTest, HangUpOnAWatchModifiedToWriteOnly) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  // Starting from a readable watch checks that nothing of the earlier read interest survives the
  // change.
  ASSERT_EQ(poll->modifySource(p.a->source(), kZSocketPollWritable), kZResultOK);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  p.b = nullptr;
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].events, kZSocketPollWritable | kZSocketPollEnd);
}

TEST(ZSocketPollTest, ModifyToNoKindsRemovesTheWatch) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  // Makes the source ready, so that the empty wait below can come only from the watch being gone.
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  EXPECT_EQ(poll->modifySource(p.a->source(), 0), kZResultOK);
  EXPECT_EQ(waitOnce(poll, 0).result, kZResultSocketEmpty);
  // Gone: the next such call finds nothing to remove.
  EXPECT_EQ(poll->modifySource(p.a->source(), 0), kZResultFail);
}

// A removed source that is still ready never takes a registered one's place
// in a small batch.
TEST(ZSocketPollTest, RemovedReadySourceLeavesTheBatchToTheOthers) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair removed = makePair(), kept = makePair();
  ASSERT_EQ(write(removed.b->m_fd, "x", 1), 1);
  ASSERT_EQ(write(kept.b->m_fd, "y", 1), 1);
  ASSERT_EQ(poll->addSource(removed.a->source(), kZSocketPollReadable), kZResultOK);
  ASSERT_EQ(poll->addSource(kept.a->source(), kZSocketPollReadable), kZResultOK);
  EXPECT_EQ(poll->removeSource(removed.a->source()), kZResultOK);
  // Room for one record per wait, and the kept byte is never read. The kernel moves
  // level-triggered entries round its ready list, so three passes give a leftover entry the chance
  // to take the single slot.
  for (int pass = 0; pass < 3; ++pass) {
    Waited w = waitOnce(poll, 5 * 1000 * 1000, 1);
    ASSERT_EQ(w.events.size(), 1u) << pass;
    EXPECT_EQ(w.events[0].user, static_cast<void*>(kept.a->source())) << pass;
  }
}

// The system keeps watching a descriptor closed while a copy of it lives,
// and reports it under the old number: that event belongs to no one.
TEST(ZSocketPollTest, EventOfADescriptorNoLongerWatchedIsSkipped) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  // An epoll watch belongs to the open file behind the number, so this second descriptor keeps it
  // alive after the first is closed.
  const int copy = dup(p.a->m_fd);
  ASSERT_GE(copy, 0);
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  close(p.a->m_fd);
  // Keeps the destructor from closing a number that is already free and may belong to another file
  // by then.
  p.a->m_fd = -1;
  // Succeeds although the source now answers -1, because the poll looks up the number it was
  // registered under.
  EXPECT_EQ(poll->removeSource(p.a->source()), kZResultOK);
  // The byte is already waiting, so a stale event would be there at once and a timeout of zero is
  // enough to reveal it.
  Waited w = waitOnce(poll, 0);
  EXPECT_EQ(w.result, kZResultSocketEmpty);
  EXPECT_TRUE(w.events.empty());
  close(copy);
}

// A source that lost its descriptor without being removed leaves the number
// to the next source registered with it.
TEST(ZSocketPollTest, DescriptorTakenOverByAnotherSourceBelongsToIt) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  // The number passes to a new owner without being closed, so the kernel still has it in the watch
  // set. addSource must then take the entry over instead of failing because it exists.
  ZSmartPtr<ZTestFd> successor(new ZTestFd(p.a->m_fd));
  p.a->m_fd = -1;
  ASSERT_EQ(poll->addSource(successor->source(), kZSocketPollReadable), kZResultOK);
  // The first is forgotten: removing it leaves the successor's watch alone.
  EXPECT_EQ(poll->removeSource(p.a->source()), kZResultOK);
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].user, static_cast<void*>(successor->source()));
}

// A socket closed while watched keeps its number until the watch goes,
// and is freed then.
TEST(ZSocketPollTest, ClosedSocketIsFreedWhenItsWatchGoes) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ZSmartPtr<ZSocket> socket;
  ZSocket::createDatagram(socket, kZSocketFamilyIPv4);
  ASSERT_TRUE(socket);
  // Goes by way of ZObject, from which zCast can find the native interface that the poll
  // registers.
  auto* native = zCast<MRunLoopSourceNative>(static_cast<ZObject*>(socket.get()));
  ASSERT_NE(native, nullptr);
  // Read before the cancel, since a closed socket answers -1 and the number is needed for the
  // checks below.
  const int fd = native->nativeDescriptor();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(poll->addSource(native, kZSocketPollReadable), kZResultOK);
  socket->cancel();
  // cancel() closes the socket, but the watch counts as a use, so the number must still be open
  // here. F_GETFD fails just for a number that is not open.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "freed while watched";
  EXPECT_EQ(poll->removeSource(native), kZResultOK);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(ZSocketPollTest, RefusedConnectIsWritableWithError) {
  // A port that nothing listens on: bind one, learn its number, close it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which asks the system for a free one. getsockname then writes the chosen
  // port into the same structure, and the connect below reuses it.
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
  // A non-blocking connect to the loopback address may be refused at once or stay in progress; the
  // test accepts both.
  ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ASSERT_EQ(poll->addSource(socketFd->source(), kZSocketPollWritable), kZResultOK);
  Waited w = waitOnce(poll, 5 * 1000 * 1000);
  ASSERT_EQ(w.events.size(), 1u);
  // Masked to the two bits under test, since a refused connection may carry a hang-up as well.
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
  // There is room for 100 records and 70 sources are ready, so the 64 is the poll's own limit.
  // Nothing is read, so all 70 are still ready for the next wait, where the capacity of 3 is the
  // smaller limit.
  EXPECT_EQ(waitOnce(poll, 5 * 1000 * 1000, 100).events.size(), 64u);
  EXPECT_EQ(waitOnce(poll, 5 * 1000 * 1000, 3).events.size(), 3u);
}

TEST(ZSocketPollTest, FailedRegistrationIsLoggedAndRefused) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  ZSmartPtr<ZTestFd> closed(new ZTestFd(-1));
  EXPECT_EQ(poll->addSource(closed->source(), kZSocketPollReadable), kZResultFail);
  EXPECT_EQ(poll->modifySource(closed->source(), kZSocketPollWritable), kZResultFail);
  EXPECT_EQ(poll->addSource(nullptr, kZSocketPollReadable), kZResultFail);
  EXPECT_EQ(poll->modifySource(nullptr, kZSocketPollReadable), kZResultFail);

  // The system cannot watch a regular file.
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  // Works on a duplicate, so that fclose and the ZTestFd each close a descriptor of their own.
  ZSmartPtr<ZTestFd> plain(new ZTestFd(dup(fileno(file))));
  fclose(file);
  // Begins here so that the lines it collects belong to the regular file and not to the failures
  // above.
  ZLogCapture log;
  EXPECT_EQ(poll->addSource(plain->source(), kZSocketPollReadable), kZResultFail);
  EXPECT_FALSE(log.lines().empty());
}

TEST(ZSocketPollTest, WaitWithNoRoomFillsNothing) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  Pair p = makePair();
  ASSERT_EQ(write(p.b->m_fd, "x", 1), 1);
  ASSERT_EQ(poll->addSource(p.a->source(), kZSocketPollReadable), kZResultOK);
  ZSocketPollEvent record{};
  // Preset to a value other than 0, to prove that the wait writes the count even when it returns
  // nothing.
  uint32_t count = 7;
  EXPECT_EQ(poll->wait(&record, 0, &count, 0), kZResultSocketEmpty);
  EXPECT_EQ(count, 0u);
}

// A wait never ends before its time: part of a millisecond counts as one.
TEST(ZSocketPollTest, WaitLastsAtLeastItsTime) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  auto begin = Clock::now();
  // 900 microseconds rounded down would be 0 ms and return at once; rounded up they are 1 ms.
  EXPECT_EQ(waitOnce(poll, 900).result, kZResultSocketEmpty);
  EXPECT_GE(Clock::now() - begin, std::chrono::microseconds(900));
}

// A signal landing in the wait ends it as an empty one, not as an error.
TEST(ZSocketPollTest, SignalDuringTheWaitIsAnEmptyWait) {
  struct sigaction action {};
  struct sigaction previous {};
  // An empty handler is needed because the default action of SIGUSR1 ends the process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  std::atomic<bool> done{false};
  Waited w;
  std::thread waiter([&] {
    w = waitOnce(poll, 20 * 1000 * 1000);
    done = true;
  });
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Keeps sending, because the first signals may arrive before the thread has entered its wait.
  while (!done && Clock::now() < deadline) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ends the wait if it is still running, so that the join does not sit out the full 20 seconds.
  poll->wake();
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  // w is written by the other thread and is read only after the join, which makes that write
  // visible here.
  EXPECT_EQ(w.result, kZResultSocketEmpty);
  EXPECT_TRUE(w.events.empty());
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
  // Runs until the repeating timer has fired three times, which also gives the one-shot timer
  // ample time to fire wrongly again. The addresses passed as user tell the two apart.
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

// A timer of no time fires at once; one with a fraction of a second waits
// for it, and repeating, fires again only a period later.
TEST(ZSocketPollTest, TimersFireAtTheirTimeAndNotBefore) {
  ZSmartPtr<ZSocketPoll> poll = makePoll();
  int now = 0, later = 0;
  int64_t nowId = 0, laterId = 0;
  auto begin = Clock::now();
  // A timerfd set to zero is disarmed rather than due, so a time of 0 needs handling of its own to
  // fire at all.
  ASSERT_EQ(poll->addTimer(&nowId, false, &now, 0), kZResultOK);
  // 0.6 seconds cut to whole seconds would be 0, and the timer would then fire within the first 50
  // ms, where laterFired must stay 0.
  ASSERT_EQ(poll->addTimer(&laterId, true, &later, 0.6), kZResultOK);
  int nowFired = 0, laterFired = 0;
  auto count = [&](const Waited& w) {
    for (const ZSocketPollEvent& e : w.events) {
      if (e.user == &now) ++nowFired;
      if (e.user == &later) ++laterFired;
    }
  };
  while (Clock::now() - begin < std::chrono::milliseconds(50)) count(waitOnce(poll, 10 * 1000));
  EXPECT_EQ(nowFired, 1);
  EXPECT_EQ(laterFired, 0);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (laterFired == 0 && Clock::now() < deadline) count(waitOnce(poll, 100 * 1000));
  EXPECT_EQ(laterFired, 1);
  // Looks again right after the first firing. The next is due a full 0.6 seconds later, so the
  // count must not move.
  count(waitOnce(poll, 0));
  EXPECT_EQ(laterFired, 1);
  EXPECT_EQ(poll->removeTimer(laterId), kZResultOK);
}

}  // namespace
