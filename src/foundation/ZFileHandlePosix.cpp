/*
 * Implements the file handle over one POSIX descriptor held in m_descriptor. Reads, writes, seeks
 * and syncs run under the recursive mutex, while waitForData() releases it around poll() so that
 * close() can get in. close() then raises m_closeCount, queues the number in m_deferredCloses and
 * signals the eventfd; waiters compare the count with the one they started with, and the last to
 * leave closes the queued numbers in finishWait().
 */
#include "foundation/ZFileHandlePosix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileHandlePosix);

namespace {

// A closing thread's wake-up ends a wait at once; the slices only bound how
// long a single poll sleeps.
constexpr double kWaitSlice = 0.5;

double monotonicSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

}  // namespace

ZFileHandlePosix::ZFileHandlePosix() { initRecursiveMutex(&m_mutex); }

ZFileHandlePosix::~ZFileHandlePosix() {
  // Wrapped descriptors may belong to someone else: the standard streams are passed with
  // closeOnDestroy false and stay open.
  if (m_closeOnDestroy && m_descriptor >= 0) ::close(m_descriptor);
  // Waiters hold the handle, so none is left; these are closes a waiter
  // never got to finish.
  for (int fd : m_deferredCloses) ::close(fd);
  if (m_wakeDescriptor >= 0) ::close(m_wakeDescriptor);
  pthread_mutex_destroy(&m_mutex);
}

// Gives the descriptor, or -1 with errno set for the caller to map. A null or empty path becomes
// ENOENT, a non-empty one without file-system bytes EINVAL.
int ZFileHandlePosix::openPath(const ZString* path, int flags) {
  const char* bytes = path ? path->fileSystemRepresentation() : nullptr;
  if (!bytes || !*bytes) {
    errno = path && path->length() > 0 ? EINVAL : ENOENT;
    return -1;
  }
  int fd;
  do {
    // The mode matters only when flags hold O_CREAT, and the umask is applied to it.
    fd = ::open(bytes, flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ZResult ZFileHandlePosix::openWithResult(const ZString* path, int flags,
                                         ZSmartPtr<ZFileHandle>& out) {
  int fd = openPath(path, flags);
  if (fd < 0) return resultFromLastErrno();
  ZSmartPtr<ZFileHandlePosix> handle(new ZFileHandlePosix);
  handle->setDescriptor(fd, true);
  out = handle.get();
  return kZResultOK;
}

// Opens into a fresh local handle, so a failure leaves out null rather than with its earlier
// value. The overload that returns a result leaves out untouched instead.
void ZFileHandlePosix::openForReading(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path) {
  ZSmartPtr<ZFileHandle> handle;
  ignoreResult(openWithResult(path, O_RDONLY, handle),
               "the caller sees a failure as the empty handle");
  out = handle.cast<ZFileHandlePosix>();
}

void ZFileHandlePosix::openForWriting(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path) {
  ZSmartPtr<ZFileHandle> handle;
  ignoreResult(openWithResult(path, O_WRONLY | O_CREAT | O_TRUNC, handle),
               "the caller sees a failure as the empty handle");
  out = handle.cast<ZFileHandlePosix>();
}

void ZFileHandlePosix::openForAppending(ZSmartPtr<ZFileHandlePosix>& out, const ZString* path) {
  ZSmartPtr<ZFileHandle> handle;
  ignoreResult(openWithResult(path, O_WRONLY | O_APPEND, handle),
               "the caller sees a failure as the empty handle");
  out = handle.cast<ZFileHandlePosix>();
}

ZResult ZFileHandlePosix::openForReading(const ZString* path, ZSmartPtr<ZFileHandle>& out) {
  return openWithResult(path, O_RDONLY, out);
}

// O_NONBLOCK lets the open of a FIFO return without a writer at the other end. The flag stays on
// the descriptor, so a later read() can fail with EAGAIN where it would otherwise block.
ZResult ZFileHandlePosix::openForReadingWithoutWaiting(const ZString* path,
                                                       ZSmartPtr<ZFileHandle>& out) {
  return openWithResult(path, O_RDONLY | O_NONBLOCK, out);
}

ZResult ZFileHandlePosix::openForWriting(const ZString* path, ZSmartPtr<ZFileHandle>& out) {
  return openWithResult(path, O_WRONLY | O_CREAT | O_TRUNC, out);
}

ZResult ZFileHandlePosix::openForAppending(const ZString* path, ZSmartPtr<ZFileHandle>& out) {
  return openWithResult(path, O_WRONLY | O_APPEND, out);
}

void ZFileHandlePosix::handleWithDescriptor(ZSmartPtr<ZFileHandlePosix>& out, int32_t descriptor,
                                            bool closeOnDestroy) {
  ZSmartPtr<ZFileHandlePosix> handle(new ZFileHandlePosix);
  handle->setDescriptor(descriptor, closeOnDestroy);
  out = handle;
}

ZResult ZFileHandlePosix::handleWithDescriptor(int32_t descriptor, bool closeOnDestroy,
                                               ZSmartPtr<ZFileHandle>& out) {
  ZSmartPtr<ZFileHandlePosix> handle;
  handleWithDescriptor(handle, descriptor, closeOnDestroy);
  out = handle.get();
  return kZResultOK;
}

void ZFileHandlePosix::standardInput(ZSmartPtr<ZFileHandlePosix>& out) {
  handleWithDescriptor(out, STDIN_FILENO, false);
}

void ZFileHandlePosix::standardOutput(ZSmartPtr<ZFileHandlePosix>& out) {
  handleWithDescriptor(out, STDOUT_FILENO, false);
}

void ZFileHandlePosix::standardError(ZSmartPtr<ZFileHandlePosix>& out) {
  handleWithDescriptor(out, STDERR_FILENO, false);
}

// The path is opened before the mutex is taken, so a slow open does not hold up other callers. The
// errno is not passed on: a failure becomes kZResultFail.
ZResult ZFileHandlePosix::openInto(const ZString* path, int flags) {
  int fd = openPath(path, flags);
  pthread_mutex_lock(&m_mutex);
  m_descriptor = fd;
  m_closeOnDestroy = true;
  pthread_mutex_unlock(&m_mutex);
  return fd < 0 ? kZResultFail : kZResultOK;
}

ZResult ZFileHandlePosix::openPathForReading(const ZString* path) {
  return openInto(path, O_RDONLY);
}

ZResult ZFileHandlePosix::openPathForWriting(const ZString* path) {
  return openInto(path, O_WRONLY | O_CREAT | O_TRUNC);
}

ZResult ZFileHandlePosix::openPathForAppending(const ZString* path) {
  return openInto(path, O_WRONLY | O_APPEND);
}

void ZFileHandlePosix::setDescriptor(int32_t descriptor, bool closeOnDestroy) {
  pthread_mutex_lock(&m_mutex);
  m_descriptor = descriptor;
  m_closeOnDestroy = closeOnDestroy;
  pthread_mutex_unlock(&m_mutex);
}

// Called with the mutex held, so two waiters cannot both create the eventfd. It is kept until the
// handle is destroyed.
int ZFileHandlePosix::wakeDescriptor() {
  if (m_wakeDescriptor < 0) m_wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return m_wakeDescriptor;
}

void ZFileHandlePosix::finishWait() {
  // The queue waits until nobody polls at all, so a waiter on a newer descriptor also holds back
  // older closes.
  if (m_waiters > 0 || m_deferredCloses.empty()) return;
  uint64_t value;
  // Resets the counter; otherwise the eventfd would stay readable and polls in later waits would
  // return at once without data.
  while (::read(m_wakeDescriptor, &value, sizeof value) < 0 && errno == EINTR) {
  }
  for (int fd : m_deferredCloses) ::close(fd);
  m_deferredCloses.clear();
}

ZResult ZFileHandlePosix::waitForData(double seconds) {
  pthread_mutex_lock(&m_mutex);
  if (m_descriptor < 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultNotReady;
  }
  const int fd = m_descriptor;
  const int wake = wakeDescriptor();
  // Remembered to notice a close() during the wait, even if the handle has been given another
  // descriptor by the time this thread wakes.
  const uint64_t closeCount = m_closeCount;
  ++m_waiters;

  // A negative time waits without limit.
  const bool unlimited = seconds < 0;
  const double start = monotonicSeconds();
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  int polled = 0;
  int pollError = 0;
  bool closed = false;
  while (true) {
    double elapsed = monotonicSeconds() - start;
    // A poll sleeps at most half a second and no longer than the time left. With 1.2 seconds asked
    // for and 1.0 gone the slice is about 0.2; past the limit it is clamped to 0.
    double slice = unlimited ? kWaitSlice : std::clamp(seconds - elapsed, 0.0, kWaitSlice);
    pthread_mutex_unlock(&m_mutex);
    fds[0].revents = fds[1].revents = 0;
    polled = poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(slice * 1000));
    pollError = errno;
    pthread_mutex_lock(&m_mutex);
    // Checked before the poll result, so a close wins over data that came in at the same time.
    if (m_closeCount != closeCount) {
      closed = true;
      break;
    }
    if (polled < 0 && pollError != EINTR) break;
    if (polled > 0 && fds[0].revents != 0) break;
    if (!unlimited && monotonicSeconds() - start > seconds) {
      // After a signal this may be -1, and 1 if just the eventfd was readable; 0 makes the code
      // below report a timeout.
      polled = 0;
      break;
    }
  }
  --m_waiters;
  finishWait();
  pthread_mutex_unlock(&m_mutex);

  if (closed) return kZResultCancelled;
  if (polled == 0) return kZResultSocketEmpty;
  if (polled < 0) return resultFromErrno(pollError);
  short events = fds[0].revents;
  // Readable wins over hang-up: a pipe whose writer has left can report both while bytes are still
  // waiting, and read() reports the end once they are gone.
  if (events & POLLIN) return kZResultOK;
  if (events & (POLLERR | POLLNVAL)) return kZResultFail;
  if (events & POLLHUP) return kZResultEOF;
  return kZResultOK;
}

ZResult ZFileHandlePosix::read(void* buffer, uint64_t length, int64_t* bytesRead) {
  pthread_mutex_lock(&m_mutex);
  if (m_descriptor < 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  // A count above SSIZE_MAX has no portable meaning for read(), and its signed return value could
  // not express it.
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, SSIZE_MAX));
  ssize_t count;
  do {
    count = ::read(m_descriptor, buffer, wanted);
  } while (count < 0 && errno == EINTR);
  // Mapped before the unlock, while errno still belongs to the read. Zero bytes mean the end, also
  // when length itself was 0.
  ZResult result = count < 0 ? resultFromLastErrno() : count == 0 ? kZResultEOF : kZResultOK;
  pthread_mutex_unlock(&m_mutex);
  if (bytesRead) *bytesRead = count;
  return result;
}

ZResult ZFileHandlePosix::write(const void* bytes, uint64_t length, int64_t* bytesWritten) {
  pthread_mutex_lock(&m_mutex);
  if (m_descriptor < 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, SSIZE_MAX));
  ssize_t count;
  do {
    count = ::write(m_descriptor, bytes, wanted);
  } while (count < 0 && errno == EINTR);
  pthread_mutex_unlock(&m_mutex);
  // A short write is still a success, so the caller must compare the count with the length and
  // send the rest.
  if (bytesWritten) *bytesWritten = count;
  return count < 0 ? kZResultFail : kZResultOK;
}

int64_t ZFileHandlePosix::seekToEnd() {
  pthread_mutex_lock(&m_mutex);
  // This moves the file offset, so a caller that only wants the size has to seek back, as
  // readToEnd() does.
  off_t offset = m_descriptor < 0 ? -1 : lseek(m_descriptor, 0, SEEK_END);
  pthread_mutex_unlock(&m_mutex);
  return offset;
}

ZResult ZFileHandlePosix::seek(int64_t offset) {
  pthread_mutex_lock(&m_mutex);
  // For a regular file lseek() accepts an offset past the end; a negative one fails.
  off_t moved = m_descriptor < 0 ? -1 : lseek(m_descriptor, offset, SEEK_SET);
  pthread_mutex_unlock(&m_mutex);
  return moved < 0 ? kZResultFail : kZResultOK;
}

int64_t ZFileHandlePosix::position() {
  pthread_mutex_lock(&m_mutex);
  off_t offset = m_descriptor < 0 ? -1 : lseek(m_descriptor, 0, SEEK_CUR);
  pthread_mutex_unlock(&m_mutex);
  return offset;
}

ZResult ZFileHandlePosix::synchronize() {
  pthread_mutex_lock(&m_mutex);
  ZResult result = kZResultFail;
  if (m_descriptor >= 0) result = fsync(m_descriptor) == 0 ? kZResultOK : resultFromLastErrno();
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZFileHandlePosix::close() {
  pthread_mutex_lock(&m_mutex);
  if (m_descriptor < 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  int fd = m_descriptor;
  // Taken out before the number is closed or queued, so later calls fail at once in either case.
  m_descriptor = -1;
  ++m_closeCount;
  ZResult result = kZResultOK;
  if (m_waiters > 0) {
    // A waiter still polls this number: wake it and let the last one out
    // close it, so the number cannot be reused under it.
    m_deferredCloses.push_back(fd);
    // One write is enough for several waiters: the eventfd stays readable until finishWait()
    // drains it.
    uint64_t one = 1;
    while (::write(m_wakeDescriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
  } else if (::close(fd) != 0 && errno != EINTR) {
    // Linux releases the number even when close fails, so it is not kept
    // for a second close that could hit a reused descriptor.
    result = resultFromLastErrno();
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}
