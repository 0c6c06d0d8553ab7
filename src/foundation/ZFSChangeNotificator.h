// ZFSChangeNotificator: watches one file-system item and tells its change
// callbacks, with itself and the path, whenever the item is written (for a
// folder: an entry is added, removed or renamed). Abstract;
// ZFSChangeNotificatorApple watches through inotify.
//
// Threading: start() and stop() belong to one thread, whose run loop
// delivers the callbacks. Owns its path and its callbacks.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZString;

class ZFSChangeNotificator : public ZObject {
  Z_DECLARE_CLASS(ZFSChangeNotificator, ZObject)

 public:
  using ChangeCallback = ZSelectorBase<ZFSChangeNotificator*, ZString*>;

  ~ZFSChangeNotificator() override;

  // The item to watch from the next start(); a running watch stays where
  // it is.
  virtual void setPath(const ZString* path);
  virtual ZResult start() = 0;
  virtual void stop() = 0;

  // Add callbacks with changeCallbacks.add().
  ZSelectorList<ZFSChangeNotificator*, ZString*> changeCallbacks;

 protected:
  ZSmartPtr<ZString> m_path;
};
