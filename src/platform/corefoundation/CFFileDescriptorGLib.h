// What the change watcher asks of CFFileDescriptor and its run-loop source:
// a descriptor watched for reading on the calling thread's run loop, whose
// callback fires once per enabling. The calling thread's run loop is its
// GLib thread-default main context: on the main thread the default context,
// which the main-thread loop iterates; a thread that runs its own context
// pushes it as its thread default before it starts watching.
//
// Threading: create() attaches to the calling thread's context, and the
// callback runs on whichever thread iterates that context. enable() and
// the destructor may be called from any thread; the destructor must not
// race with a callback in progress on another thread.
#pragma once

#include <memory>

namespace cffd {

class FileDescriptorWatch {
 public:
  using Callback = void (*)(void* info);

  // A watch of the descriptor (which stays the caller's) on the calling
  // thread's context, not yet enabled; null when GLib refuses.
  static std::unique_ptr<FileDescriptorWatch> create(int fd, Callback callback, void* info);
  // Removes the watch from its context.
  ~FileDescriptorWatch();
  FileDescriptorWatch(const FileDescriptorWatch&) = delete;
  FileDescriptorWatch& operator=(const FileDescriptorWatch&) = delete;

  // Arms the callback for the next time the descriptor is readable.
  void enableReadCallback();

 private:
  struct Source;
  explicit FileDescriptorWatch(Source* source) : m_source(source) {}
  Source* m_source;
};

}  // namespace cffd
