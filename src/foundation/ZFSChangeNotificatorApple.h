// The change watcher over inotify. start() opens an inotify descriptor with
// one watch on the path and registers the descriptor with the calling
// thread's run loop (see platform/corefoundation/CFFileDescriptorGLib.h);
// stop() removes it and closes the descriptor, which ends the watch. A file
// is watched for content writes; a folder for entries created, deleted or
// moved in or out. Events that arrive together make one round of
// callbacks.
//
// Threading: as ZFSChangeNotificator. Owns the inotify descriptor and the
// run-loop registration while watching.
#pragma once

#include <memory>

#include "foundation/ZFSChangeNotificator.h"

namespace cffd {
class FileDescriptorWatch;
}

class ZFSChangeNotificatorApple : public ZFSChangeNotificator {
  Z_DECLARE_CLASS(ZFSChangeNotificatorApple, ZFSChangeNotificator)

 public:
  static void create(ZSmartPtr<ZFSChangeNotificatorApple>& out);
  ZFSChangeNotificatorApple();
  ~ZFSChangeNotificatorApple() override;

  // 0 (also when already watching), the mapped errno of the failing step,
  // or -1 when the run loop refuses the descriptor; nothing stays open on
  // failure.
  ZResult start() override;
  // Nothing when idle.
  void stop() override;
  bool isWatching() const { return m_descriptor >= 0; }

 private:
  static void descriptorReadable(void* info);
  void readEvents();

  std::unique_ptr<cffd::FileDescriptorWatch> m_watch;
  int m_descriptor = -1;
};
