/*
 * Wraps one POSIX descriptor behind a recursive mutex and maps errno into result codes. Reads,
 * writes and seeks hold the mutex during the system call, while waitForData() gives it up around
 * poll() so that close() can run in between. A close() with waiters moves the number to
 * m_pendingClose, sets m_descriptor to -1 and writes to the eventfd; the waiters notice the
 * change, and the last to leave closes the number in finishPendingClose().
 */
#include "foundation/ZFileDescriptor.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileDescriptor);

namespace {

// A wait polls in slices, so a closing thread without an eventfd is still
// noticed soon.
constexpr double kWaitSlice = 0.5;

double monotonicSeconds() { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

// Shared by the four open functions. O_CLOEXEC keeps the descriptor out of programs started
// through exec, and out is set only on success.
ZResult openPath(ZSmartPtr<ZFileDescriptor>& out, const ZString* path, int flags, mode_t mode) {
  if (!path || path->length() == 0) return kZResultInvalidArguments;
  int fd;
  do {
    fd = ::open(path->fileSystemRepresentation(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ZResult mapped = resultFromLastErrno();
    // Should the mapped errno not count as a failure, kZResultFail stands in, so a failed open is
    // not answered as success.
    return mapped.failed() ? mapped : ZResult(kZResultFail);
  }
  out = new ZFileDescriptor(fd, true);
  return kZResultOK;
}

}  // namespace

ZResult ZFileDescriptor::openForReading(ZSmartPtr<ZFileDescriptor>& out, const ZString* path) {
  return openPath(out, path, O_RDONLY, 0);
}

ZResult ZFileDescriptor::openForWriting(ZSmartPtr<ZFileDescriptor>& out, const ZString* path,
                                        mode_t mode) {
  return openPath(out, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

ZResult ZFileDescriptor::openForAppending(ZSmartPtr<ZFileDescriptor>& out, const ZString* path) {
  return openPath(out, path, O_WRONLY | O_APPEND, 0);
}

ZResult ZFileDescriptor::openOrCreateForAppending(ZSmartPtr<ZFileDescriptor>& out,
                                                  const ZString* path, mode_t mode) {
  return openPath(out, path, O_WRONLY | O_APPEND | O_CREAT, mode);
}

void ZFileDescriptor::withDescriptor(ZSmartPtr<ZFileDescriptor>& out, int32_t descriptor,
                                     bool closeOnDestroy) {
  out = new ZFileDescriptor(descriptor, closeOnDestroy);
}

void ZFileDescriptor::standardOutput(ZSmartPtr<ZFileDescriptor>& out) {
  out = new ZFileDescriptor(STDOUT_FILENO, false);
}

void ZFileDescriptor::standardError(ZSmartPtr<ZFileDescriptor>& out) {
  out = new ZFileDescriptor(STDERR_FILENO, false);
}

ZFileDescriptor::ZFileDescriptor(int32_t descriptor, bool closeOnDestroy)
    : m_closeOnDestroy(closeOnDestroy), m_descriptor(descriptor) {
  initRecursiveMutex(&m_mutex);
}

ZFileDescriptor::~ZFileDescriptor() {
  // Nobody can be waiting any more: a waiter holds a reference.
  if (m_pendingClose >= 0) ::close(m_pendingClose);
  if (m_closeOnDestroy && m_descriptor >= 0) ::close(m_descriptor);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  pthread_mutex_destroy(&m_mutex);
}

ZResult ZFileDescriptor::waitForData(double seconds) {
  // Keeps the object alive while the mutex is released; the destructor relies on it.
  ZSmartPtr<ZFileDescriptor> hold(this);
  lock();
  const int fd = m_descriptor;
  if (fd < 0) {
    unlock();
    return kZResultNotReady;
  }
  // Made by the first wait and reused. If that fails, m_wakeFd stays -1 and a close is noticed
  // when the current slice ends.
  if (m_wakeFd < 0) m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ++m_waiters;

  const double start = monotonicSeconds();
  short revents = 0;
  int polled = 0;
  int pollErrno = 0;
  bool closed = false;
  for (;;) {
    double left = seconds - (monotonicSeconds() - start);
    double slice = left < kWaitSlice ? left : kWaitSlice;
    // With 1.2 seconds asked for, the polls sleep up to 500, 500 and about 200 ms. Zero or
    // negative seconds give a single poll that does not sleep.
    int ms = slice > 0 ? static_cast<int>(slice * 1000) : 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const nfds_t count = m_wakeFd >= 0 ? 2 : 1;
    unlock();
    polled = ::poll(fds, count, ms);
    pollErrno = errno;
    lock();
    // An interrupted poll counts as one in which nothing arrived, so the checks below still run.
    if (polled < 0 && pollErrno == EINTR) polled = 0;
    // Checked ahead of the poll result, so a close wins over data arriving at the same moment.
    if (m_descriptor != fd) {
      closed = true;
      break;
    }
    if (polled < 0) break;
    revents = fds[0].revents;
    if (revents) break;
    if (monotonicSeconds() - start >= seconds) break;
  }
  --m_waiters;
  finishPendingClose();
  unlock();

  if (closed) return kZResultCancelled;
  if (polled < 0) {
    ZResult mapped = resultFromErrno(pollErrno);
    return mapped.failed() ? mapped : ZResult(kZResultFail);
  }
  if (!revents) return kZResultSocketEmpty;
  // POLLIN goes first: a pipe whose writer has gone can report POLLIN and POLLHUP together, and
  // the bytes left should be read before the end is reported.
  if (revents & POLLIN) return kZResultOK;
  if (revents & (POLLERR | POLLNVAL)) return kZResultFail;
  if (revents & POLLHUP) return kZResultEOF;
  return kZResultOK;
}

int ZFileDescriptor::waiting() {
  lock();
  int waiters = m_waiters;
  unlock();
  return waiters;
}

// Runs with the mutex held, after the caller has taken itself off m_waiters; otherwise the last
// waiter would still count itself and close nothing.
void ZFileDescriptor::finishPendingClose() {
  if (m_waiters > 0 || m_pendingClose < 0) return;
  ::close(m_pendingClose);
  m_pendingClose = -1;
  if (m_wakeFd >= 0) {
    uint64_t drained;
    // The first read resets the counter to zero and the next fails because the eventfd is
    // non-blocking, which ends the loop.
    while (::read(m_wakeFd, &drained, sizeof drained) > 0) {
    }
  }
}

ZResult ZFileDescriptor::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  lock();
  if (m_descriptor < 0) {
    unlock();
    return kZResultFail;
  }
  ssize_t n;
  do {
    n = ::read(m_descriptor, buffer, length);
  } while (n < 0 && errno == EINTR);
  int error = errno;
  unlock();
  // A failed read stores -1 cast to unsigned, the largest value, so the count must not be used
  // before the result is checked.
  if (bytesRead) *bytesRead = n < 0 ? static_cast<uint64_t>(-1) : static_cast<uint64_t>(n);
  if (n < 0) {
    ZResult mapped = resultFromErrno(error);
    return mapped.failed() ? mapped : ZResult(kZResultFail);
  }
  return n == 0 ? ZResult(kZResultEOF) : ZResult(kZResultOK);
}

ZResult ZFileDescriptor::write(const void* bytes, uint64_t length, uint64_t* bytesWritten) {
  lock();
  if (m_descriptor < 0) {
    unlock();
    return kZResultFail;
  }
  ssize_t n;
  do {
    n = ::write(m_descriptor, bytes, length);
  } while (n < 0 && errno == EINTR);
  unlock();
  // A failed write leaves bytesWritten as it was, unlike a failed read.
  if (n < 0) return kZResultFail;
  if (bytesWritten) *bytesWritten = static_cast<uint64_t>(n);
  return kZResultOK;
}

int64_t ZFileDescriptor::seekToEnd() {
  lock();
  // Pipes and sockets cannot seek: lseek() fails and the answer is -1, as for a closed descriptor.
  off_t offset = m_descriptor < 0 ? -1 : ::lseek(m_descriptor, 0, SEEK_END);
  unlock();
  return offset < 0 ? -1 : static_cast<int64_t>(offset);
}

ZResult ZFileDescriptor::seek(int64_t offset) {
  lock();
  off_t r = m_descriptor < 0 ? -1 : ::lseek(m_descriptor, static_cast<off_t>(offset), SEEK_SET);
  unlock();
  return r < 0 ? ZResult(kZResultFail) : ZResult(kZResultOK);
}

int64_t ZFileDescriptor::position() {
  lock();
  off_t offset = m_descriptor < 0 ? -1 : ::lseek(m_descriptor, 0, SEEK_CUR);
  unlock();
  return offset < 0 ? -1 : static_cast<int64_t>(offset);
}

ZResult ZFileDescriptor::synchronize() {
  lock();
  if (m_descriptor < 0) {
    unlock();
    return kZResultFail;
  }
  int r;
  do {
    r = ::fsync(m_descriptor);
  } while (r < 0 && errno == EINTR);
  int error = errno;
  unlock();
  if (r == 0) return kZResultOK;
  ZResult mapped = resultFromErrno(error);
  return mapped.failed() ? mapped : ZResult(kZResultFail);
}

ZResult ZFileDescriptor::close() {
  lock();
  if (m_descriptor < 0) {
    unlock();
    return kZResultFail;
  }
  if (m_waiters > 0) {
    m_pendingClose = m_descriptor;
    // New calls fail from here on, while the old number stays open for those still polling it.
    m_descriptor = -1;
    if (m_wakeFd >= 0) {
      uint64_t one = 1;
      // One write wakes all waiters, since none of them reads the counter before the last one
      // leaves.
      ssize_t n = ::write(m_wakeFd, &one, sizeof one);
      (void)n;
    }
    unlock();
    return kZResultOK;
  }
  // Linux releases the number even when close() reports EINTR, so it is
  // never retried.
  int r = ::close(m_descriptor);
  int error = errno;
  if (r < 0 && error != EINTR) {
    unlock();
    ZResult mapped = resultFromErrno(error);
    return mapped.failed() ? mapped : ZResult(kZResultFail);
  }
  m_descriptor = -1;
  unlock();
  return kZResultOK;
}
