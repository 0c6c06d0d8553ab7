/*
 * Opens one of two device paths once and serves each request with one successful read of that
 * descriptor, logging failures to open or read.
 */
#include "foundation/services/ZRandomDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/ZLog.h"

namespace {
const char kTag[] = "ZRandomStreamApple";
}  // namespace

ZRandomDevice::ZRandomDevice() : ZRandomDevice("/dev/urandom", "/dev/random") {}

ZRandomDevice::ZRandomDevice(const char* path, const char* fallbackPath) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  m_fd = open(path, O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) m_fd = open(fallbackPath, O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) zLog(kTag, nullptr, 3, "error opening system RNG.");
}

ZRandomDevice::~ZRandomDevice() {
  if (m_fd >= 0) close(m_fd);
}

ZResult ZRandomDevice::waitUntilReadable() const { return isOpen() ? kZResultOK : kZResultFail; }

ZResult ZRandomDevice::readSome(void* buffer, size_t size, size_t* count) const {
  if (!isOpen()) return kZResultFail;
  // Nothing asked is nothing delivered, not an exhausted device.
  if (size == 0) {
    if (count) *count = 0;
    return kZResultOK;
  }
  ssize_t got;
  // A signal may interrupt a read before any byte arrives; that is retried, not reported.
  do {
    got = read(m_fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  // End of file counts as failure, and count stays untouched.
  if (got <= 0) {
    zLog(kTag, nullptr, 3, "error reading from /dev/random");
    return kZResultFail;
  }
  if (count) *count = static_cast<size_t>(got);
  return kZResultOK;
}
