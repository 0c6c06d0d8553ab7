/*
 * Merges the read and write descriptors into one poll list and waits until one is ready, an error
 * shows or the time-out has passed. Bad arguments fail before the clock is read. The time-out is
 * kept as a deadline on the monotonic clock, and the result does not tell which descriptor was
 * ready.
 */
#include "net/ZMultipleHandleWaitPosix.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <vector>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZMultipleHandleWaitPosix);

namespace {

const ZClassRegistration gRegistration(ZMultipleHandleWaitPosix::kClassName,
                                       ZMultipleHandleWait::kClassName,
                                       &ZMultipleHandleWaitPosix::createInstance);

int64_t monotonicMicroseconds() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

ZObject* ZMultipleHandleWaitPosix::createInstance() { return new ZMultipleHandleWaitPosix; }

ZResult ZMultipleHandleWaitPosix::wait(const int32_t* readDescriptors, uint64_t readCount,
                                       const int32_t* writeDescriptors, uint64_t writeCount,
                                       int64_t timeoutMicroseconds) {
  if (timeoutMicroseconds < 0) return kZResultFail;
  // A null array is accepted as long as its count is 0.
  if ((readCount && !readDescriptors) || (writeCount && !writeDescriptors)) return kZResultFail;
  std::vector<pollfd> entries;
  entries.reserve(readCount + writeCount);
  for (uint64_t i = 0; i < readCount; ++i) entries.push_back({readDescriptors[i], POLLIN, 0});
  for (uint64_t i = 0; i < writeCount; ++i) entries.push_back({writeDescriptors[i], POLLOUT, 0});
  // poll() skips a negative descriptor silently; it is not open.
  for (const pollfd& entry : entries)
    if (entry.fd < 0) return kZResultFail;

  const int64_t start = monotonicMicroseconds();
  // The longest time-outs end at the end of the clock instead of overflowing.
  const int64_t deadline =
      timeoutMicroseconds > INT64_MAX - start ? INT64_MAX : start + timeoutMicroseconds;
  // Only an interrupted ppoll() comes round again; the remaining time is worked out afresh, so
  // signals do not lengthen the wait.
  for (;;) {
    int64_t remaining = deadline - monotonicMicroseconds();
    // A passed deadline becomes a zero time-out, since ppoll() rejects a negative one; the
    // descriptors still get one last look.
    if (remaining < 0) remaining = 0;
    // Splits microseconds into seconds and nanoseconds: 2500000 gives 2 s and 500000 * 1000 =
    // 500000000 ns.
    timespec timeout = {static_cast<time_t>(remaining / 1000000),
                        static_cast<long>(remaining % 1000000) * 1000};
    int count = ppoll(entries.data(), entries.size(), &timeout, nullptr);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return kZResultFail;
    if (count == 0) return kZResultTimeout;
    // A descriptor that is not open is an error, as it always was for select.
    for (const pollfd& entry : entries)
      if (entry.revents & POLLNVAL) return kZResultFail;
    // Hang-ups and errors on an open descriptor also end here, because poll reports them without
    // being asked.
    return kZResultOK;
  }
}
