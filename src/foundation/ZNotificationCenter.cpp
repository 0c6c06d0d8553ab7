/*
 * Keeps observer entries in one list under a mutex and delivers a notification to the matching
 * ones in the order they were added, on the thread that runs the post. The mutex is released
 * around each call, so an observer may add, remove or post in turn. An entry added during a
 * delivery is still reached if it matches, and one removed before its turn is not. The main-thread
 * variants bind the same post to a selector and hand it over to run there.
 */
#include "foundation/ZNotificationCenter.h"

#include <algorithm>

#include "foundation/ZNotification.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZNotificationEntry);
Z_CLASS_NAME_DEF(ZNotificationCenter);

ZNotificationEntry::ZNotificationEntry(Callback* callback, ZString* name, const ZObject* sender)
    : m_name(name), m_callback(callback), m_sender(sender) {}

ZNotificationEntry::~ZNotificationEntry() = default;

bool ZNotificationEntry::matches(const ZNotification* notification) const {
  if (!ZObject::equalObjects(m_name, notification->name())) return false;
  // An entry without a sender accepts any; otherwise senders are compared by address, not by
  // equality.
  return m_sender == nullptr || m_sender == notification->sender();
}

ZNotificationCenter::ZNotificationCenter() { initRecursiveMutex(&m_mutex); }

ZNotificationCenter::~ZNotificationCenter() { pthread_mutex_destroy(&m_mutex); }

void ZNotificationCenter::defaultCenter(ZSmartPtr<ZNotificationCenter>& out) {
  static ZSmartPtr<ZNotificationCenter> center(new ZNotificationCenter);
  out = center;
}

void ZNotificationCenter::addObserver(Callback* callback, ZString* name, const ZObject* sender) {
  ZSmartPtr<ZNotificationEntry> entry(new ZNotificationEntry(callback, name, sender));
  pthread_mutex_lock(&m_mutex);
  m_entries.push_back(std::move(entry));
  pthread_mutex_unlock(&m_mutex);
}

// A null name or sender widens the removal to any, but the target must match. A call already under
// way on another thread may still be running when this returns, as it runs without the mutex.
void ZNotificationCenter::removeObserver(const ZObject* target, const ZString* name,
                                         const ZObject* sender) {
  // Declared before the lock so that the removed entries are released after the unlock, and no
  // destructor they trigger runs under the mutex.
  std::vector<ZSmartPtr<ZNotificationEntry>> removed;
  pthread_mutex_lock(&m_mutex);
  for (size_t i = 0; i < m_entries.size();) {
    ZNotificationEntry* e = m_entries[i];
    bool match = e->m_callback && e->m_callback->isTarget(target) &&
                 (!name || ZObject::equalObjects(e->m_name, name)) &&
                 (!sender || e->m_sender == sender);
    if (match) {
      removed.push_back(std::move(m_entries[i]));
      // The next entry slides into slot i, so i stays put: if entries 0 and 1 both match, the
      // second is tested at 0 as well.
      m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZNotificationCenter::postNotification(ZNotification* notification) {
  if (!notification) return;
  // Keeps the notification alive even if an observer drops the last other reference to it.
  ZSmartPtr<ZNotification> held(notification);
  // Entries already called in this delivery; the scan starts over after each
  // call because the call may have changed the list.
  // Held, so that no new entry can take a delivered one's address.
  std::vector<ZSmartPtr<ZNotificationEntry>> delivered;
  pthread_mutex_lock(&m_mutex);
  for (;;) {
    ZSmartPtr<ZNotificationEntry> next;
    for (const auto& e : m_entries) {
      if (e->matches(notification) &&
          std::find(delivered.begin(), delivered.end(), e) == delivered.end()) {
        next = e;
        break;
      }
    }
    if (!next) break;
    // Recorded before the target is tried, so an entry whose target is going away is passed over
    // by the next scan instead of being picked forever.
    delivered.push_back(next);
    ZSmartPtr<Callback> callback = next->m_callback;
    // An observer whose last release came first removes itself from its
    // destructor: it gets no more calls, and no count that would destroy
    // it twice.
    if (!callback->tryRetainTarget()) continue;
    pthread_mutex_unlock(&m_mutex);
    callback->invoke(notification);
    callback->releaseTarget();
    callback = nullptr;
    next = nullptr;
    pthread_mutex_lock(&m_mutex);
  }
  pthread_mutex_unlock(&m_mutex);
}

void ZNotificationCenter::postNotificationName(ZString* name, ZObject* sender,
                                               ZObject* userInfo) {
  ZSmartPtr<ZNotification> notification;
  ZNotification::notificationWithName(notification, name, sender, userInfo);
  postNotification(notification);
}

void ZNotificationCenter::postNotificationOnMainThread(ZNotification* notification) {
  if (!notification) return;
  ZSmartPtr<ZSelector> delivery;
  bindSelector(delivery, this, &ZNotificationCenter::postNotification, notification);
  performOnMainThread(delivery, false);
}

void ZNotificationCenter::postNotificationNameOnMainThread(ZString* name, ZObject* sender,
                                                           ZObject* userInfo) {
  ZSmartPtr<ZNotification> notification;
  ZNotification::notificationWithName(notification, name, sender, userInfo);
  postNotificationOnMainThread(notification);
}
