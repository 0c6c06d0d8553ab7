// The process-wide broadcast: observers register a callback for a
// notification name, optionally for one sender only, and a poster delivers a
// ZNotification to every matching observer, either at once on the posting
// thread or later on the main thread.
//
// Threading: every operation may be called from any thread. The center's
// recursive mutex is released around each observer's call, so an observer
// may post, add or remove observations from inside its callback. One
// delivery calls each matching observation at most once, including ones
// added during the delivery; ones removed before their turn are not called.
#pragma once

#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZNotification;
class ZString;

// One observation: a name, the observer's callback and the sender it is
// restricted to (compared by identity, not held; null accepts any sender).
class ZNotificationEntry : public ZObject {
  Z_DECLARE_CLASS(ZNotificationEntry, ZObject)

 public:
  using Callback = ZSelectorBase<ZNotification*>;
  ZNotificationEntry(Callback* callback, ZString* name, const ZObject* sender);
  ~ZNotificationEntry() override;

  bool matches(const ZNotification* notification) const;

  ZSmartPtr<ZString> m_name;
  ZSmartPtr<Callback> m_callback;
  const ZObject* m_sender;
};

class ZNotificationCenter : public ZObject {
  Z_DECLARE_CLASS(ZNotificationCenter, ZObject)

 public:
  using Callback = ZSelectorBase<ZNotification*>;

  ZNotificationCenter();
  ~ZNotificationCenter() override;

  // The process-wide center, created on first use.
  static void defaultCenter(ZSmartPtr<ZNotificationCenter>& out);

  void addObserver(Callback* callback, ZString* name, const ZObject* sender);
  // Removes every observation whose callback's target is the object, and
  // whose name and sender are the given ones where those are not null.
  void removeObserver(const ZObject* target, const ZString* name, const ZObject* sender);

  // Delivers at once on the calling thread.
  void postNotification(ZNotification* notification);
  void postNotificationName(ZString* name, ZObject* sender, ZObject* userInfo);
  // Delivers later on the main thread; returns at once.
  void postNotificationOnMainThread(ZNotification* notification);
  void postNotificationNameOnMainThread(ZString* name, ZObject* sender, ZObject* userInfo);

 private:
  pthread_mutex_t m_mutex;
  std::vector<ZSmartPtr<ZNotificationEntry>> m_entries;
};
