/*
 * Keeps events, mutexes and threads as reference-counted records whose addresses serve as handles.
 * Creating one registers it in a table under gTableLock; later calls find it there, take a count,
 * work without the table lock and drop the count. CloseHandle removes the entry and gives up the
 * table's count, so the record lives on until the last user is done. Events wait through poll on
 * an eventfd, threads through a condition variable and mutexes through pthread locks, with finite
 * timeouts measured on a monotonic clock.
 */
#include "rdp/compat/CompatHandles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

#include "foundation/ZLog.h"

namespace {

const char kTag[] = "sync";

// The kind is checked before a record is cast to its derived type, as the table holds all three
// kinds alike.
enum class Kind { thread = 1, event = 2, mutex = 3 };

// Every handle points at one of these. The table holds one count, each call
// that looked the handle up holds one while it works, and a running thread
// holds one on its own record, so that CloseHandle on another thread never
// frees what a call still uses.
struct Record {
  explicit Record(Kind k) : kind(k) {}
  virtual ~Record() = default;
  void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the record with the last count. The acquire-release order makes everything other
  // threads did to the record visible before its destructor runs.
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  const Kind kind;
  // Starts at 1, the count that passes to the table on registration.
  std::atomic<int> refs{1};
};

struct EventRecord final : Record {
  EventRecord() : Record(Kind::event) {}
  // The descriptor closes only with the last count, so a poll in progress cannot end up on a
  // reused descriptor number after CloseHandle.
  ~EventRecord() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};

struct MutexRecord final : Record {
  MutexRecord() : Record(Kind::mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Windows mutexes belong to a thread and may be taken again by it; a
    // non-owner's release then fails instead of corrupting the lock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~MutexRecord() override { pthread_mutex_destroy(&mutex); }
  pthread_mutex_t mutex;
};

struct ThreadRecord final : Record {
  ThreadRecord() : Record(Kind::thread) {}
  LPTHREAD_START_ROUTINE routine = nullptr;
  void* argument = nullptr;
  pthread_t thread{};
  // Guards finished, which the ending thread sets and the waits and CloseHandle read.
  std::mutex lock;
  std::condition_variable ended;
  bool finished = false;
};

std::mutex gTableLock;
std::unordered_map<const void*, Record*>& table() {
  // Allocated once and never freed, so handle calls made while static objects are being destroyed
  // still find a live table.
  static auto* records = new std::unordered_map<const void*, Record*>();
  return *records;
}

void registerRecord(Record* record) {
  std::lock_guard<std::mutex> guard(gTableLock);
  table().emplace(record, record);
}

// The record of a registered handle with a count for the caller, or null.
Record* lookUp(HANDLE handle) {
  std::lock_guard<std::mutex> guard(gTableLock);
  auto it = table().find(handle);
  if (it == table().end()) return nullptr;
  // The count is taken under the table lock. Were it taken after unlocking, a CloseHandle in
  // between could delete the record first.
  it->second->retain();
  return it->second;
}

// Takes a count on the handle's record for the length of a scope and returns it at the end. An
// unregistered handle gives a null record, and as() is null for a wrong kind too, so one null
// check covers both.
class Held {
 public:
  explicit Held(HANDLE handle) : m_record(lookUp(handle)) {}
  ~Held() {
    if (m_record) m_record->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  template <class T>
  T* as(Kind kind) const {
    return m_record && m_record->kind == kind ? static_cast<T*>(m_record) : nullptr;
  }
  Record* get() const { return m_record; }

 private:
  Record* m_record;
};

timespec monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Carries overflowing nanoseconds into the seconds, since tv_nsec must stay below one billion. For
// 1500 ms from 10 s + 700000000 ns the sum is 11 s + 1200000000 ns, which becomes 12 s + 200000000
// ns.
timespec deadlineAfter(uint32_t milliseconds) {
  timespec at = monotonicNow();
  at.tv_sec += milliseconds / 1000;
  at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

// What is left until the deadline, never negative.
timespec remainingUntil(const timespec& deadline) {
  timespec now = monotonicNow();
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  // Borrows a second when the nanoseconds go below zero: 10 s + 100000000 ns less 9 s + 800000000
  // ns is 1 s - 700000000 ns, that is 0 s + 300000000 ns.
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  if (left.tv_sec < 0) left = {0, 0};
  return left;
}

// Polls the descriptors for input until one is ready or the timeout passes:
// the number ready, 0 on timeout, -1 on failure.
int pollReadable(pollfd* fds, nfds_t count, uint32_t milliseconds) {
  timespec deadline = milliseconds == INFINITE ? timespec{} : deadlineAfter(milliseconds);
  for (;;) {
    timespec left{};
    // Worked out anew each round, so that signals interrupting the poll do not lengthen the whole
    // wait. A timeout of 0 leaves nothing and the poll only looks.
    if (milliseconds != INFINITE) left = remainingUntil(deadline);
    int ready = ppoll(fds, count, milliseconds == INFINITE ? nullptr : &left, nullptr);
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
  }
}

void* threadMain(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  // The routine's return value is dropped; no call hands it out.
  record->routine(record->argument);
  {
    // Set under the lock, so a waiter cannot test finished, miss the notification and then sleep
    // for good.
    std::lock_guard<std::mutex> guard(record->lock);
    record->finished = true;
  }
  record->ended.notify_all();
  // Comes last, because it may delete the record: if the handle was closed meanwhile, this is the
  // count that kept lock and ended alive.
  record->release();
  return nullptr;
}

uint32_t waitForThread(ThreadRecord* record, uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(record->lock);
  if (milliseconds == INFINITE) {
    // The predicate lets a wait on an already ended thread return at once and ignores spurious
    // wake-ups.
    record->ended.wait(guard, [&] { return record->finished; });
    return WAIT_OBJECT_0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return record->ended.wait_until(guard, deadline, [&] { return record->finished; })
             ? WAIT_OBJECT_0
             : WAIT_TIMEOUT;
}

uint32_t waitForMutex(MutexRecord* record, uint32_t milliseconds) {
  int result;
  if (milliseconds == INFINITE) {
    result = pthread_mutex_lock(&record->mutex);
  } else if (milliseconds == 0) {
    // The mutex is recursive, so this succeeds for the owner and adds a level. Each successful
    // wait needs its own ReleaseMutex.
    result = pthread_mutex_trylock(&record->mutex);
    if (result == EBUSY) return WAIT_TIMEOUT;
  } else {
    timespec deadline = deadlineAfter(milliseconds);
    // This call takes an absolute time on the named clock, which is why the deadline comes from
    // CLOCK_MONOTONIC as well; setting the wall clock does not move it.
    result = pthread_mutex_clocklock(&record->mutex, CLOCK_MONOTONIC, &deadline);
    if (result == ETIMEDOUT) return WAIT_TIMEOUT;
  }
  if (result != 0) {
    zLog(kTag, nullptr, 1, "WaitForSingleObject: mutex lock failed: %d", result);
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateEvent(void*, bool manualReset, bool, const char*) {
  if (!manualReset)
    zLog(kTag, nullptr, 1, "CreateEvent: auto-reset events not yet implemented");
  auto* event = new EventRecord();
  // Non-blocking matters to both later calls: ResetEvent on a quiet event returns instead of
  // hanging, and SetEvent on a full counter gets EAGAIN.
  event->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event->fd < 0) {
    zLog(kTag, nullptr, 1, "CreateEvent: failed to create event: %d", errno);
    // Not registered yet, so this drops the only count and deletes the record.
    event->release();
    return nullptr;
  }
  registerRecord(event);
  return event;
}

int GetEventFileDescriptor(HANDLE handle) {
  Held held(handle);
  auto* event = held.as<EventRecord>(Kind::event);
  // The record still owns the descriptor. The caller must not close it, nor use it after closing
  // the handle.
  return event ? event->fd : -1;
}

bool SetEvent(HANDLE handle) {
  Held held(handle);
  auto* event = held.as<EventRecord>(Kind::event);
  if (!event) return false;
  // The descriptor's counter only grows: one drain empties it however many
  // times the event was set, so no lock is needed around the two.
  uint64_t one = 1;
  for (;;) {
    if (write(event->fd, &one, sizeof one) == sizeof one) return true;
    if (errno == EINTR) continue;
    // A full counter is as signalled as can be.
    return errno == EAGAIN;
  }
}

bool ResetEvent(HANDLE handle) {
  Held held(handle);
  auto* event = held.as<EventRecord>(Kind::event);
  if (!event) return false;
  uint64_t count;
  for (;;) {
    // One read takes the whole counter and sets it to zero: after three SetEvent calls it yields 3
    // and the event is quiet. On a quiet event the read fails with EAGAIN, hence false.
    if (read(event->fd, &count, sizeof count) == sizeof count) return true;
    if (errno != EINTR) return false;
  }
}

HANDLE CreateMutex(void*, bool, const char*) {
  auto* mutex = new MutexRecord();
  registerRecord(mutex);
  return mutex;
}

bool ReleaseMutex(HANDLE handle) {
  Held held(handle);
  auto* mutex = held.as<MutexRecord>(Kind::mutex);
  return mutex && pthread_mutex_unlock(&mutex->mutex) == 0;
}

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE routine, void* argument,
                    uint32_t, uint32_t* id) {
  if (id) *id = 0;
  if (!routine) return nullptr;
  auto* record = new ThreadRecord();
  record->routine = routine;
  record->argument = argument;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize) {
    size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize refuses sizes below the minimum, so a smaller request is raised to
    // it.
    if (stackSize < least) stackSize = least;
    pthread_attr_setstacksize(&attributes, stackSize);
  }
  // Taken before the start, because the new thread may run to its end and release its count before
  // pthread_create even returns.
  record->retain();  // the running thread's count
  registerRecord(record);
  int result = pthread_create(&record->thread, &attributes, threadMain, record);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    zLog(kTag, nullptr, 1, "CreateThread: pthread_create failure: %d", result);
    {
      std::lock_guard<std::mutex> guard(gTableLock);
      table().erase(record);
    }
    // Two counts go back here: the table's, and the one meant for the thread that never ran.
    record->release();
    record->release();
    return nullptr;
  }
  return record;
}

bool CloseHandle(HANDLE handle) {
  Record* record;
  {
    std::lock_guard<std::mutex> guard(gTableLock);
    auto it = table().find(handle);
    if (it == table().end()) return false;
    record = it->second;
    // Finding and erasing under one lock means that of two simultaneous closes only one gets the
    // record; the other returns false.
    table().erase(it);
  }
  if (record->kind == Kind::thread) {
    auto* thread = static_cast<ThreadRecord*>(record);
    bool finished;
    {
      std::lock_guard<std::mutex> guard(thread->lock);
      // Once this is true the thread has only its notification and release left, so the join below
      // is short.
      finished = thread->finished;
    }
    // A thread that has ended is reaped now; one still running ends on its
    // own and drops its count on the record then.
    if (finished)
      pthread_join(thread->thread, nullptr);
    else
      pthread_detach(thread->thread);
  }
  // Gives back the table's count. A wait still running on this handle holds its own and finishes
  // normally.
  record->release();
  return true;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds) {
  Held held(handle);
  if (!held.get()) return WAIT_FAILED;
  switch (held.get()->kind) {
    case Kind::thread:
      return waitForThread(held.as<ThreadRecord>(Kind::thread), milliseconds);
    case Kind::mutex:
      return waitForMutex(held.as<MutexRecord>(Kind::mutex), milliseconds);
    case Kind::event: {
      pollfd p{held.as<EventRecord>(Kind::event)->fd, POLLIN, 0};
      int ready = pollReadable(&p, 1, milliseconds);
      if (ready < 0) {
        zLog(kTag, nullptr, 1, "WaitForSingleObject: poll failure: %d", errno);
        return WAIT_FAILED;
      }
      return ready == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
  }
  return WAIT_FAILED;
}

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, bool waitAll,
                                uint32_t milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
  if (waitAll) {
    // Answering "all" after any one would mislead the caller.
    zLog(kTag, nullptr, 1, "WaitForMultipleObjects: bWaitAll not implemented");
    return WAIT_FAILED;
  }
  Record* held[MAXIMUM_WAIT_OBJECTS] = {};
  pollfd fds[MAXIMUM_WAIT_OBJECTS];
  uint32_t taken = 0;
  bool allEvents = true;
  for (; taken < count && allEvents; ++taken) {
    held[taken] = lookUp(handles[taken]);
    // The first handle that is unknown or no event ends the loop, but taken still counts it, so
    // the release loop at the end covers it too.
    allEvents = held[taken] && held[taken]->kind == Kind::event;
    if (allEvents) fds[taken] = {static_cast<EventRecord*>(held[taken])->fd, POLLIN, 0};
  }
  uint32_t result = WAIT_FAILED;
  if (allEvents) {
    int ready = pollReadable(fds, count, milliseconds);
    if (ready < 0) {
      zLog(kTag, nullptr, 1, "WaitForMultipleObjects: poll failure: %d", errno);
    } else if (ready == 0) {
      result = WAIT_TIMEOUT;
    } else {
      // Stops at the first ready descriptor, as result then no longer equals WAIT_FAILED; this
      // gives the lowest index.
      for (uint32_t i = 0; i < count && result == WAIT_FAILED; ++i)
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) result = WAIT_OBJECT_0 + i;
    }
  }
  for (uint32_t i = 0; i < taken; ++i)
    if (held[i]) held[i]->release();
  return result;
}

void USleep(uint64_t microseconds) {
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000L};
  // nanosleep writes the unslept rest back into left, so an interrupted sleep goes on with what
  // remains instead of starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
