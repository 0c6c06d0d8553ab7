// A cloud file store held in memory, for tests and for running without a
// cloud service. Stores made with a peer share its files, as the computers
// of one user share their cloud: a file that one store writes or removes is
// reported to the callbacks of every other store sharing the files, at once
// and on the writing thread; the writer's own callbacks hear nothing. The
// container is ignored: every store lists all shared files.
//
// Threading: any thread. The shared files have their own mutex, which is
// released before callbacks run.
#pragma once

#include <vector>

#include "foundation/services/ZCloudFileStore.h"

class ZCloudFileStoreMemory : public ZCloudFileStore {
  Z_DECLARE_CLASS(ZCloudFileStoreMemory, ZCloudFileStore)

 public:
  // A new store, available, with files of its own, or sharing the peer's.
  static void create(ZSmartPtr<ZCloudFileStoreMemory>& out, ZCloudFileStoreMemory* peer = nullptr);
  ~ZCloudFileStoreMemory() override;

  ZResult setData(const ZData* data, const ZString* path) override;
  void dataForPath(ZSmartPtr<ZData>& out, const ZString* path) override;
  void listPaths(ZSmartPtr<ZArray>& out, ZObject* container, ZSmartPtr<ZError>& error) override;
  ZResult removePath(const ZString* path) override;
  int32_t availability() override;

  // Changes this store's availability and tells its callbacks.
  void setAvailability(int32_t availability);
  // From now on writes and removals fail with the code (0: they work).
  void setWriteFailure(ZResult failure);
  // From now on listings fail with the code (0: they work).
  void setListFailure(ZResult failure);
  uint64_t fileCount();

 private:
  struct Shared;
  ZCloudFileStoreMemory();
  // The other stores sharing the files, each retained for the caller.
  std::vector<ZSmartPtr<ZCloudFileStoreMemory>> others();

  Shared* m_shared = nullptr;
  int32_t m_availability = kZCloudFileStoreAvailable;
};
