/*
 * Watches descriptors through one epoll set with three kinds of entry: sources, timers backed by
 * timerfd, and the wake descriptor. An entry carries just its descriptor number, which wait()
 * looks up under the mutex after the kernel returns. Two maps must agree for sources: m_watches
 * leads from descriptor to watch, m_descriptors from source to descriptor. A socket's descriptor
 * is acquired before its watch is added and released, outside the mutex, once removeSource has
 * dropped it.
 */
#include "net/ZSocketPollEpoll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZWakeEvent.h"
#include "net/ZSocketPosix.h"

Z_CLASS_NAME_DEF(ZSocketPollEpoll);

namespace {

const char kTag[] = "ZSocketPollEpoll";
// Registers under the base's name, the key ZSocketPoll::create looks up.
const ZClassRegistration gRegistration(ZSocketPollEpoll::kClassName, ZSocketPoll::kClassName,
                                       &ZSocketPollEpoll::createInstance);

// Level-triggered (no EPOLLET or EPOLLONESHOT): the I/O loop drops a
// batch's events for registrations made after the wait began and relies on
// a true one coming again.
uint32_t epollMask(uint32_t kinds) {
  // The kernel reports EPOLLERR and EPOLLHUP unasked, even for a mask of 0, so modifySource drops
  // the watch instead of passing no kinds here.
  uint32_t mask = 0;
  if (kinds & kZSocketPollReadable) mask |= EPOLLIN | EPOLLRDHUP;
  if (kinds & kZSocketPollWritable) mask |= EPOLLOUT;
  return mask;
}

int bytesAvailable(int fd) {
  int bytes = 0;
  // A failed query counts as no data, which lets wait() report the end of the stream.
  if (ioctl(fd, FIONREAD, &bytes) != 0) return 0;
  return bytes;
}

}  // namespace

ZObject* ZSocketPollEpoll::createInstance() { return new ZSocketPollEpoll; }

bool ZSocketPollEpoll::canHandle(const ZObject* source) {
  return zCast<ZSocketPosix>(source) != nullptr;
}

ZSocketPollEpoll::ZSocketPollEpoll() {
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  ignoreResult(m_wake.open(), "without a wake pipe the poll still ends on its time-out");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_wake.descriptor();
  // Registered by number like the rest but kept out of m_watches; wait() recognises it by
  // comparing descriptors.
  if (m_wake.descriptor() >= 0) epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake.descriptor(), &ev);
}

ZSocketPollEpoll::~ZSocketPollEpoll() {
  for (auto& timer : m_timers) close(timer.first);
  if (m_epoll >= 0) close(m_epoll);
}

ZResult ZSocketPollEpoll::control(int operation, int fd, uint32_t kinds) {
  epoll_event ev{};
  ev.events = epollMask(kinds);
  ev.data.fd = fd;
  if (epoll_ctl(m_epoll, operation, fd, &ev) == 0) return kZResultOK;
  // The number may still be in the set from an earlier watch; its mask is then replaced instead of
  // the add failing.
  if (operation == EPOLL_CTL_ADD && errno == EEXIST &&
      epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0)
    return kZResultOK;
  zLog(kTag, this, 3, "failed to add kevent with code %d", resultFromLastErrno().m_code);
  return kZResultFail;
}

ZResult ZSocketPollEpoll::addSource(MRunLoopSourceNative* source, uint32_t kinds) {
  if (!source) return kZResultFail;
  pthread_mutex_lock(&m_mutex);
  // A source already watched gets its kinds replaced, not merged, and its descriptor is not
  // acquired again, so one release still balances it.
  if (auto known = m_descriptors.find(source); known != m_descriptors.end()) {
    const int fd = known->second;
    ZResult result = control(EPOLL_CTL_MOD, fd, kinds);
    if (result.succeeded()) m_watches[fd].kinds = kinds;
    pthread_mutex_unlock(&m_mutex);
    return result;
  }
  pthread_mutex_unlock(&m_mutex);
  // Taken without the poll's mutex: the socket's lock never waits on it.
  ZSocketPosix* socket = zCast<ZSocketPosix>(source->object());
  const int fd = socket ? socket->acquireDescriptor() : source->nativeDescriptor();
  pthread_mutex_lock(&m_mutex);
  ZResult result = fd < 0 ? ZResult(kZResultFail) : control(EPOLL_CTL_ADD, fd, kinds);
  ZSocketPosix* stale = nullptr;
  if (result.succeeded()) {
    // A source that lost its descriptor without being removed (not a
    // socket: those keep theirs) left its watch under this number.
    if (auto old = m_watches.find(fd); old != m_watches.end()) {
      // Without this, removing the old source later would find the reused number and drop the new
      // watch.
      m_descriptors.erase(old->second.source);
      stale = old->second.socket;
    }
    m_watches[fd] = Watch{source, kinds, socket};
    m_descriptors[source] = fd;
  }
  pthread_mutex_unlock(&m_mutex);
  if (stale) stale->releaseDescriptor();
  // Undoes the acquire above, since no watch was recorded that removeSource could release.
  if (result.failed() && socket && fd >= 0) socket->releaseDescriptor();
  return result;
}

ZResult ZSocketPollEpoll::modifySource(MRunLoopSourceNative* source, uint32_t kinds) {
  if (!source) return kZResultFail;
  // Going through addSource means a source not yet watched is added here instead of refused.
  if ((kinds & (kZSocketPollReadable | kZSocketPollWritable)) != 0) return addSource(source, kinds);
  pthread_mutex_lock(&m_mutex);
  // Looked up before the removal, because removeSource answers OK for unknown sources too.
  const bool known = m_descriptors.count(source) != 0;
  pthread_mutex_unlock(&m_mutex);
  ignoreResult(removeSource(source), "a source already gone needs no removing");
  return known ? kZResultOK : kZResultFail;
}

// The caller holds the mutex and must release the returned socket after unlocking; null means
// there is nothing to release.
ZSocketPosix* ZSocketPollEpoll::dropWatch(int fd) {
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  auto it = m_watches.find(fd);
  if (it == m_watches.end()) return nullptr;
  ZSocketPosix* socket = it->second.socket;
  m_watches.erase(it);
  return socket;
}

ZResult ZSocketPollEpoll::removeSource(MRunLoopSourceNative* source) {
  ZSocketPosix* socket = nullptr;
  pthread_mutex_lock(&m_mutex);
  if (auto known = m_descriptors.find(source); known != m_descriptors.end()) {
    const int fd = known->second;
    m_descriptors.erase(known);
    socket = dropWatch(fd);
  }
  pthread_mutex_unlock(&m_mutex);
  // Out of the epoll set first: the release may close the descriptor.
  if (socket) socket->releaseDescriptor();
  return kZResultOK;
}

void ZSocketPollEpoll::wake() {
  ignoreResult(m_wake.wake(),
               "a wake that cannot be signalled leaves the loop to its next time-out");
}

ZResult ZSocketPollEpoll::wait(ZSocketPollEvent* records, uint32_t capacity, uint32_t* count,
                               int64_t timeoutMicroseconds) {
  epoll_event events[kMaxEvents];
  int maxEvents = static_cast<int>(std::min<uint32_t>(capacity, kMaxEvents));
  // -1 blocks without limit and 0 only polls. For example, 1 microsecond becomes 1 ms and 1500
  // become 2 ms.
  int timeout = -1;
  if (timeoutMicroseconds >= 0) {
    // Rounded up: a wait that ends early only to wait again wastes a pass.
    int64_t ms = (timeoutMicroseconds + 999) / 1000;
    timeout = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
  }
  if (count) *count = 0;
  // epoll_wait rejects a maximum of zero as an invalid argument, so a zero capacity is answered as
  // an empty wait.
  if (maxEvents <= 0) return kZResultSocketEmpty;

  int ready = epoll_wait(m_epoll, events, maxEvents, timeout);
  if (ready < 0) {
    // A signal ends the wait early and looks like a time-out to the caller.
    if (errno == EINTR) return kZResultSocketEmpty;
    return resultFromLastErrno();
  }

  ZLockGuard guard(&m_mutex);
  // Each ready entry yields at most one record, so this stays within maxEvents and the caller's
  // capacity.
  uint32_t produced = 0;
  for (int i = 0; i < ready; ++i) {
    int fd = events[i].data.fd;
    uint32_t e = events[i].events;
    if (fd == m_wake.descriptor()) {
      // A wake landing after the drain writes again and ends the next wait;
      // one landing during it is served by this return's pass.
      m_wake.drain();
      continue;
    }
    if (auto timer = m_timers.find(fd); timer != m_timers.end()) {
      uint64_t expirations;
      // Reading clears the timer's readiness; unread, it would end every following wait at once.
      // Several expirations since the last read become one record.
      while (read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
      }
      records[produced++] = ZSocketPollEvent{timer->second.user, kZSocketPollTimer};
      if (!timer->second.repeats) dropTimer(fd);
      continue;
    }
    auto watch = m_watches.find(fd);
    if (watch == m_watches.end()) continue;  // removed while the wait ran

    uint32_t bits = 0;
    if (e & EPOLLIN) bits |= kZSocketPollReadable;
    if (e & EPOLLOUT) bits |= kZSocketPollWritable;
    if (e & EPOLLERR) bits |= kZSocketPollError;
    // An error or hang-up concerns every kind that is watched.
    if (e & (EPOLLERR | EPOLLHUP))
      bits |= watch->second.kinds & (kZSocketPollReadable | kZSocketPollWritable);
    if (e & (EPOLLHUP | EPOLLRDHUP)) {
      // The end is held back while a reported reader still has bytes. If the peer sends 10 bytes
      // and closes, the first record has bits 1; once they are read, the next has 1 | 8 = 9.
      if (!((bits & kZSocketPollReadable) && bytesAvailable(fd) > 0)) bits |= kZSocketPollEnd;
    }
    if (bits == 0) continue;
    records[produced++] = ZSocketPollEvent{watch->second.source, bits};
  }
  guard.unlock();

  if (count) *count = produced;
  return produced > 0 ? kZResultOK : kZResultSocketEmpty;
}

ZResult ZSocketPollEpoll::addTimer(int64_t* id, bool repeats, void* user, double seconds) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) {
    zLog(kTag, this, 3, "failed to add timer kevent with code %d", resultFromLastErrno().m_code);
    return kZResultFail;
  }
  auto micros = static_cast<int64_t>(seconds * 1000000);
  if (micros <= 0) micros = 1;  // zero would disarm the timer
  itimerspec spec{};
  // 1.5 seconds is 1500000 microseconds, giving 1 second and 500000000 nanoseconds, below the
  // billion at which timerfd_settime refuses the value.
  spec.it_value.tv_sec = micros / 1000000;
  spec.it_value.tv_nsec = (micros % 1000000) * 1000;
  if (repeats) spec.it_interval = spec.it_value;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  // Held from arming until the m_timers entry exists: a timer firing at once would otherwise be
  // unknown to wait() and its event skipped.
  pthread_mutex_lock(&m_mutex);
  if (timerfd_settime(fd, 0, &spec, nullptr) != 0 ||
      epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    zLog(kTag, this, 3, "failed to add timer kevent with code %d", resultFromLastErrno().m_code);
    pthread_mutex_unlock(&m_mutex);
    close(fd);
    return kZResultFail;
  }
  // Ids are counted separately because the kernel reuses descriptor numbers; an old id cannot name
  // a newer timer.
  int64_t timerId = m_nextTimerId++;
  m_timers[fd] = Timer{timerId, user, repeats};
  if (id) *id = timerId;
  pthread_mutex_unlock(&m_mutex);
  return kZResultOK;
}

// The caller holds the mutex. The descriptor is passed by value, so it outlives the map entry it
// may have come from.
void ZSocketPollEpoll::dropTimer(int fd) {
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  m_timers.erase(fd);
}

ZResult ZSocketPollEpoll::removeTimer(int64_t id) {
  pthread_mutex_lock(&m_mutex);
  for (auto& timer : m_timers) {
    if (timer.second.id == id) {
      // Erases the entry the loop stands on, so the loop must not continue. A one-shot timer that
      // was already reported is gone from the map, and its id ends in failure below.
      dropTimer(timer.first);
      pthread_mutex_unlock(&m_mutex);
      return kZResultOK;
    }
  }
  pthread_mutex_unlock(&m_mutex);
  return kZResultFail;
}
