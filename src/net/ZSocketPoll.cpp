/*
 * Shared base of the poll implementations: it manages the lifetime of their recursive mutex, finds
 * an implementation through the class registry, and answers timer requests with not-implemented
 * unless a subclass overrides them.
 */
#include "net/ZSocketPoll.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZSocketPoll);

ZSocketPoll::ZSocketPoll() { initRecursiveMutex(&m_mutex); }

ZSocketPoll::~ZSocketPoll() { pthread_mutex_destroy(&m_mutex); }

void ZSocketPoll::create(ZSmartPtr<ZSocketPoll>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZSocketPoll>();
}

ZResult ZSocketPoll::addTimer(int64_t*, bool, void*, double) { return kZResultNotImplemented; }

ZResult ZSocketPoll::removeTimer(int64_t) { return kZResultNotImplemented; }
