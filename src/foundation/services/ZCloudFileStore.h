// A store of files mirrored between the computers of one user, addressed by
// relative paths. The cloud keychain keeps its key record and one file per
// item in it. Implementations report files that another computer added,
// changed or removed, and changes of the store's availability, through four
// callback lists.
//
// Threading: any thread. The callback lists are guarded by the store's
// observer mutex, which is held while the callbacks run, so a callback is
// never deleted in the middle of its call; a callback must not add or
// remove callbacks of the same store.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZData;
class ZError;
class ZString;

enum : int32_t {
  kZCloudFileStoreOff = 0,
  kZCloudFileStoreOffline = 1,
  kZCloudFileStoreSyncing = 2,
  kZCloudFileStoreAvailable = 3,
};

class ZCloudFileStore : public ZObject {
  Z_DECLARE_CLASS(ZCloudFileStore, ZObject)

 public:
  using PathCallback = ZSelectorBase<ZString*>;
  using StoreCallback = ZSelectorBase<ZCloudFileStore*>;

  ~ZCloudFileStore() override;

  // Writes the whole file.
  virtual ZResult setData(const ZData* data, const ZString* path) = 0;
  // The file's bytes, or null.
  virtual void dataForPath(ZSmartPtr<ZData>& out, const ZString* path) = 0;
  // The paths of the container's files, or null and an error whose code is
  // the failure.
  virtual void listPaths(ZSmartPtr<ZArray>& out, ZObject* container,
                         ZSmartPtr<ZError>& error) = 0;
  // Deletes the file; negative on failure.
  virtual ZResult removePath(const ZString* path) = 0;
  // kZCloudFileStoreOff, Offline, Syncing or Available.
  virtual int32_t availability() = 0;

  // Each takes over a callback that nothing else holds.
  void addFileAddedCallback(PathCallback* callback);
  void addFileChangedCallback(PathCallback* callback);
  void addFileRemovedCallback(PathCallback* callback);
  void addAvailabilityCallback(StoreCallback* callback);
  // Removes every callback of the target from the four lists.
  void removeCallbacks(const ZObject* target);

 protected:
  ZCloudFileStore();

  void fileAdded(ZString* path);
  void fileChanged(ZString* path);
  void fileRemoved(ZString* path);
  void availabilityChanged();

 private:
  pthread_mutex_t m_observerMutex;
  ZSelectorList<ZString*> m_added;
  ZSelectorList<ZString*> m_changed;
  ZSelectorList<ZString*> m_removed;
  ZSelectorList<ZCloudFileStore*> m_availability;
};
