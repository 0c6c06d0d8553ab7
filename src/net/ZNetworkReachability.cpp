/*
 * Keeps the callbacks for reachability changes and calls them with the new state. One mutex guards
 * the list for adding, removing and notifying. Instances come from the class registry, so a
 * registered implementation does the actual watching.
 */
#include "net/ZNetworkReachability.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZNetworkReachability);

void ZNetworkReachability::create(ZSmartPtr<ZNetworkReachability>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZNetworkReachability>();
}

// The mutex is recursive so that a callback can add or remove callbacks on its own thread without
// deadlock.
ZNetworkReachability::ZNetworkReachability() { initRecursiveMutex(&m_mutex); }

ZNetworkReachability::~ZNetworkReachability() {
  m_callbacks.destroy();
  pthread_mutex_destroy(&m_mutex);
}

void ZNetworkReachability::addCallback(Callback* callback) {
  if (!callback) return;
  pthread_mutex_lock(&m_mutex);
  m_callbacks.add(callback);
  pthread_mutex_unlock(&m_mutex);
}

// Waits for a notification running on another thread to finish.
void ZNetworkReachability::removeCallbacks(const ZObject* target) {
  pthread_mutex_lock(&m_mutex);
  m_callbacks.removeFromSelectorList(target);
  pthread_mutex_unlock(&m_mutex);
}

void ZNetworkReachability::notifyCallbacks(bool reachable) {
  // Held across the calls so that a callback removed on another thread is
  // never called after its removal returned.
  pthread_mutex_lock(&m_mutex);
  m_callbacks.invoke(reachable);
  pthread_mutex_unlock(&m_mutex);
}
