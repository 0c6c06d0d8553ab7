/*
 * Creates a close-on-exec pipe and wraps both descriptors in handles that own them. The first pipe
 * made also turns off the broken-pipe signal.
 */
#include "foundation/ZPipePosix.h"

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZPipePosix);

namespace {

const char kTag[] = "ZPipePosix";

bool ignoreBrokenPipeSignal() {
  struct sigaction current = {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  // Anything but the default action, whether a handler or an existing ignore, is left as it is and
  // counts as success.
  if (current.sa_handler != SIG_DFL) return true;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

}  // namespace

void ZPipePosix::create(ZSmartPtr<ZPipePosix>& out) {
  out = nullptr;
  int fds[2];
  // The out parameter is already null here, which is how the caller learns of the failure.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The setting belongs to the whole process, so it is tried once and later pipes do not touch it
  // again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!ignoreBrokenPipeSignal()) zLog(kTag, nullptr, 3, "F_SETNOSIGPIPE on write fail");
  });
  ZSmartPtr<ZPipePosix> pipe(new ZPipePosix);
  ignoreResult(ZFileHandlePosix::handleWithDescriptor(fds[0], true, pipe->m_reading),
               "the caller sees a failure as the empty handle");
  ignoreResult(ZFileHandlePosix::handleWithDescriptor(fds[1], true, pipe->m_writing),
               "the caller sees a failure as the empty handle");
  out = pipe;
}

void ZPipePosix::fileHandleForReading(ZSmartPtr<ZFileHandle>& out) { out = m_reading; }

void ZPipePosix::fileHandleForWriting(ZSmartPtr<ZFileHandle>& out) { out = m_writing; }
