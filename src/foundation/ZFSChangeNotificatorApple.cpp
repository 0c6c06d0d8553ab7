/*
 * Turns inotify events on one path into callbacks on the run loop of the thread that called
 * start(). start() sets the members only after the descriptor, the watch and the registration have
 * all succeeded, so a set m_watch means m_descriptor is open. A readable descriptor then leads
 * through descriptorReadable() to readEvents(), which drains the queue, calls back and arms the
 * next delivery.
 */
#include "foundation/ZFSChangeNotificatorApple.h"

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZString.h"
#include "platform/corefoundation/CFFileDescriptorGLib.h"

Z_CLASS_NAME_DEF(ZFSChangeNotificatorApple);

namespace {
constexpr uint32_t kFileEvents = IN_MODIFY;
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
}  // namespace

void ZFSChangeNotificatorApple::create(ZSmartPtr<ZFSChangeNotificatorApple>& out) {
  out = new ZFSChangeNotificatorApple;
}

ZFSChangeNotificatorApple::ZFSChangeNotificatorApple() = default;

ZFSChangeNotificatorApple::~ZFSChangeNotificatorApple() { stop(); }

ZResult ZFSChangeNotificatorApple::start() {
  if (m_watch) return kZResultOK;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return resultFromLastErrno();
  const char* path = m_path ? m_path->fileSystemRepresentation() : nullptr;
  struct stat info;
  if (!path || stat(path, &info) != 0) {
    // Without a path stat() never ran and errno says nothing, so ENOENT is supplied. The result is
    // taken before close() can overwrite errno.
    ZResult result = path ? resultFromLastErrno() : resultFromErrno(ENOENT);
    ::close(fd);
    return result;
  }
  // Inside a folder only its own entries count, not writes to the files in
  // it, which inotify would report as well.
  uint32_t events = S_ISDIR(info.st_mode) ? kFolderEvents : kFileEvents;
  if (inotify_add_watch(fd, path, events) < 0) {
    ZResult result = resultFromLastErrno();
    ::close(fd);
    return result;
  }
  std::unique_ptr<cffd::FileDescriptorWatch> watch =
      cffd::FileDescriptorWatch::create(fd, &descriptorReadable, this);
  if (!watch) {
    ::close(fd);
    return kZResultFail;
  }
  m_descriptor = fd;
  m_watch = std::move(watch);
  m_watch->enableReadCallback();
  return kZResultOK;
}

void ZFSChangeNotificatorApple::stop() {
  if (!m_watch) return;
  // The registration goes first, while the descriptor it refers to is still open.
  m_watch.reset();
  ::close(m_descriptor);
  m_descriptor = -1;
}

void ZFSChangeNotificatorApple::descriptorReadable(void* info) {
  // A callback may let go of the notificator or stop it.
  ZSmartPtr<ZFSChangeNotificatorApple> self(static_cast<ZFSChangeNotificatorApple*>(info));
  self->readEvents();
}

void ZFSChangeNotificatorApple::readEvents() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  // The descriptor is non-blocking, so reading until it fails empties the queue and merges the
  // events into one flag.
  while (true) {
    ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The watch going away (the item was deleted) is no write.
      if (!(event->mask & IN_IGNORED)) changed = true;
      // Records vary in size: a 16-byte header is followed by len bytes of name, so len 16
      // advances by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (changed && changeCallbacks.count() > 0) {
    ZSmartPtr<ZString> path = m_path;
    changeCallbacks.invoke(this, path);
  }
  // Delivery has to be armed again after each round; a callback that called stop() has cleared
  // m_watch, and then nothing is armed.
  if (m_watch) m_watch->enableReadCallback();
}
