/*
 * Keeps four lists of callbacks and runs them when a subclass reports a change to a file or to the
 * store's availability. Adding, removing and invoking all take the same mutex, so a list cannot
 * change under a report from another thread. The mutex stays locked for the whole of a report, so
 * a slow callback holds up the others.
 */
#include "foundation/services/ZCloudFileStore.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZCloudFileStore);

ZCloudFileStore::ZCloudFileStore() { initRecursiveMutex(&m_observerMutex); }

// No thread may still be inside a report or a registration, since destroying a locked mutex is
// undefined.
ZCloudFileStore::~ZCloudFileStore() { pthread_mutex_destroy(&m_observerMutex); }

void ZCloudFileStore::addFileAddedCallback(PathCallback* callback) {
  pthread_mutex_lock(&m_observerMutex);
  m_added.add(callback);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::addFileChangedCallback(PathCallback* callback) {
  pthread_mutex_lock(&m_observerMutex);
  m_changed.add(callback);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::addFileRemovedCallback(PathCallback* callback) {
  pthread_mutex_lock(&m_observerMutex);
  m_removed.add(callback);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::addAvailabilityCallback(StoreCallback* callback) {
  pthread_mutex_lock(&m_observerMutex);
  m_availability.add(callback);
  pthread_mutex_unlock(&m_observerMutex);
}

// Waits for a report running on another thread to finish. After it returns, the target gets no
// more calls unless it is added again, so it can then be destroyed.
void ZCloudFileStore::removeCallbacks(const ZObject* target) {
  pthread_mutex_lock(&m_observerMutex);
  m_added.removeFromSelectorList(target);
  m_changed.removeFromSelectorList(target);
  m_removed.removeFromSelectorList(target);
  m_availability.removeFromSelectorList(target);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::fileAdded(ZString* path) {
  pthread_mutex_lock(&m_observerMutex);
  m_added.invoke(path);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::fileChanged(ZString* path) {
  pthread_mutex_lock(&m_observerMutex);
  m_changed.invoke(path);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::fileRemoved(ZString* path) {
  pthread_mutex_lock(&m_observerMutex);
  m_removed.invoke(path);
  pthread_mutex_unlock(&m_observerMutex);
}

void ZCloudFileStore::availabilityChanged() {
  pthread_mutex_lock(&m_observerMutex);
  // Passes the store and not the new state; a callback that needs the state asks availability().
  m_availability.invoke(this);
  pthread_mutex_unlock(&m_observerMutex);
}
