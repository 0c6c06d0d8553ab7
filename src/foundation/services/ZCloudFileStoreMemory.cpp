/*
 * Keeps the cloud files in a dictionary in memory, shared by a group of peer stores that stand for
 * separate computers. A write or removal through one store changes the shared dictionary under its
 * mutex, then releases the mutex and reports the change to the other stores, not to the one that
 * made it. Failures can be set to make writes, removals or listings fail.
 */
#include "foundation/services/ZCloudFileStoreMemory.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZCloudFileStoreMemory);

// The files and the stores that share them; it lives until its last store
// goes.
struct ZCloudFileStoreMemory::Shared {
  // Guards the fields below and also the availability of each store in the group.
  std::mutex mutex;
  ZSmartPtr<ZMutableDictionary> files;
  // Plain pointers that keep no store alive: each store adds itself in create and takes itself out
  // in its destructor.
  std::vector<ZCloudFileStoreMemory*> stores;
  ZResult writeFailure = kZResultOK;
  ZResult listFailure = kZResultOK;
};

ZCloudFileStoreMemory::ZCloudFileStoreMemory() = default;

// With a peer the new store joins the peer's group, otherwise it starts an empty one. The caller
// must keep the peer alive during the call, because its place in the list is what keeps the shared
// state from being deleted before the new store has joined.
void ZCloudFileStoreMemory::create(ZSmartPtr<ZCloudFileStoreMemory>& out,
                                   ZCloudFileStoreMemory* peer) {
  ZSmartPtr<ZCloudFileStoreMemory> store(new ZCloudFileStoreMemory);
  if (peer) {
    store->m_shared = peer->m_shared;
  } else {
    store->m_shared = new Shared;
    ZMutableDictionary::dictionary(store->m_shared->files);
  }
  std::lock_guard<std::mutex> lock(store->m_shared->mutex);
  store->m_shared->stores.push_back(store.get());
  out = store;
}

ZCloudFileStoreMemory::~ZCloudFileStoreMemory() {
  if (!m_shared) return;
  // Decided under the mutex but acted on after the block: the mutex is part of the shared state
  // and must be unlocked before it is deleted.
  bool last;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto& stores = m_shared->stores;
    stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
    last = stores.empty();
  }
  if (last) delete m_shared;
}

// Returns the rest of the group with a reference held on each, so callers can run callbacks after
// the mutex is released without a store vanishing.
std::vector<ZSmartPtr<ZCloudFileStoreMemory>> ZCloudFileStoreMemory::others() {
  std::vector<ZSmartPtr<ZCloudFileStoreMemory>> result;
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  for (ZCloudFileStoreMemory* store : m_shared->stores) {
    // A store whose count reaches zero is being destroyed; its last release
    // runs outside the mutex, so checking the count and then retaining
    // could revive it.
    if (store == this || !store->tryRetain()) continue;
    result.emplace_back();
    // Takes over the reference that tryRetain added, so it is released once, with the result.
    result.back().adopt(store);
  }
  return result;
}

ZResult ZCloudFileStoreMemory::setData(const ZData* data, const ZString* path) {
  if (!data || !path) return kZResultInvalidArguments;
  ZSmartPtr<ZObject> copy;
  data->copy(copy);
  bool existed;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // A set failure returns before the dictionary is touched, so the old file stays and no peer
    // hears of it.
    if (m_shared->writeFailure.failed()) return m_shared->writeFailure;
    ZSmartPtr<ZObject> old;
    m_shared->files->objectForKey(old, path);
    // Noted before the new data replaces the old, as it decides whether peers hear of a changed or
    // an added file.
    existed = old != nullptr;
    ZSmartPtr<ZObject> key;
    path->copy(key);
    m_shared->files->setObjectForKey(copy, key);
  }
  // Reporting waits until the mutex is free. others() locks it again, and a callback may well read
  // the new file with dataForPath, which would deadlock on this non-recursive mutex.
  ZSmartPtr<ZString> reported;
  ZString::stringWithStdString(reported, path->stdString());
  for (auto& other : others()) {
    if (existed)
      other->fileChanged(reported);
    else
      other->fileAdded(reported);
  }
  return kZResultOK;
}

void ZCloudFileStoreMemory::dataForPath(ZSmartPtr<ZData>& out, const ZString* path) {
  out = nullptr;
  if (!path) return;
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->files->dataForKey(out, path);
}

// The container is ignored: the answer covers all files of the group whichever one is passed.
void ZCloudFileStoreMemory::listPaths(ZSmartPtr<ZArray>& out, ZObject*,
                                      ZSmartPtr<ZError>& error) {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  if (m_shared->listFailure.failed()) {
    out = nullptr;
    ZError::errorWithCode(error, m_shared->listFailure, nullptr);
    return;
  }
  error = nullptr;
  ZSmartPtr<ZMutableArray> keys;
  m_shared->files->allKeys(keys);
  out = keys.get();
}

ZResult ZCloudFileStoreMemory::removePath(const ZString* path) {
  if (!path) return kZResultInvalidArguments;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->writeFailure.failed()) return m_shared->writeFailure;
    ZSmartPtr<ZObject> old;
    m_shared->files->objectForKey(old, path);
    // Removing a file that is not there is a failure and is not reported to the peers.
    if (!old) return kZResultFail;
    m_shared->files->removeObjectForKey(path);
  }
  ZSmartPtr<ZString> reported;
  ZString::stringWithStdString(reported, path->stdString());
  for (auto& other : others()) other->fileRemoved(reported);
  return kZResultOK;
}

// The value belongs to this store alone, though the group's mutex guards it, so one peer can be
// offline while another is available.
int32_t ZCloudFileStoreMemory::availability() {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_availability;
}

void ZCloudFileStoreMemory::setAvailability(int32_t availability) {
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_availability = availability;
  }
  // Called with the mutex free, because a callback that asks availability() locks it. Only this
  // store's callbacks run, and they run even if the value is the same as before.
  availabilityChanged();
}

// Applies to setData and removePath on all stores of the group until a result that is not a
// failure, such as kZResultOK, is set.
void ZCloudFileStoreMemory::setWriteFailure(ZResult failure) {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->writeFailure = failure;
}

// Affects listPaths only; reading a file by its path still works.
void ZCloudFileStoreMemory::setListFailure(ZResult failure) {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->listFailure = failure;
}

uint64_t ZCloudFileStoreMemory::fileCount() {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->files->count();
}
