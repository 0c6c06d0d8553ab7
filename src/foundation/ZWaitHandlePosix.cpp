#include "foundation/ZWaitHandlePosix.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZWaitHandle);
Z_CLASS_NAME_DEF(ZWaitHandlePosix);

namespace {
const char kTag[] = "ZWaitHandlePosix";
}

ZWaitHandlePosix::ZWaitHandlePosix() { initRecursiveMutex(&m_mutex); }

ZWaitHandlePosix::~ZWaitHandlePosix() {
  if (m_fds[0] >= 0) close(m_fds[0]);
  if (m_fds[1] >= 0) close(m_fds[1]);
  pthread_mutex_destroy(&m_mutex);
}

void ZWaitHandlePosix::create(ZSmartPtr<ZWaitHandlePosix>& out) {
  ZSmartPtr<ZWaitHandlePosix> handle(new ZWaitHandlePosix);
  out = handle->init().succeeded() ? handle : nullptr;
}

ZResult ZWaitHandlePosix::init() {
  // Both ends belong to this object, so the reader never goes away before
  // the writer and no write can raise SIGPIPE.
  if (pipe2(m_fds, O_CLOEXEC) != 0) {
    ZResult result = resultFromLastErrno();
    m_fds[0] = m_fds[1] = -1;
    return result;
  }
  return kZResultOK;
}

void ZWaitHandlePosix::signal() {
  pthread_mutex_lock(&m_mutex);
  if (!m_signaled) {
    m_signaled = true;
    char zero = 0;
    ssize_t written;
    do {
      written = write(m_fds[1], &zero, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1) zLog(kTag, this, 3, "wait handle signal fail %d", static_cast<int>(written));
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZWaitHandlePosix::reset() {
  pthread_mutex_lock(&m_mutex);
  if (m_signaled) {
    m_signaled = false;
    char byte;
    ssize_t got;
    do {
      got = read(m_fds[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
  }
  pthread_mutex_unlock(&m_mutex);
}

ZResult ZWaitHandlePosix::wait(double seconds) {
  pollfd fd{m_fds[0], POLLIN, 0};
  int timeout = seconds < 0 ? -1 : static_cast<int>(seconds * 1000);
  int ready;
  do {
    ready = poll(&fd, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return kZResultTimeout;
  return (fd.revents & POLLIN) ? kZResultOK : kZResultFail;
}
