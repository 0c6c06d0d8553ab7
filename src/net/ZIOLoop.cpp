#include "net/ZIOLoop.h"

#include <algorithm>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDebug.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "net/ZSocketAddressResolverPosix.h"
#include "net/ZSocketPoll.h"
#include "net/ZSocketPollEpoll.h"

Z_CLASS_NAME_DEF(ZIOLoop);

namespace {

const char kTag[] = "ZIOLoop";
const ZClassRegistration gRegistration(ZIOLoop::kClassName, ZRunLoop::kClassName,
                                       &ZIOLoop::createInstance);

// A pass waits at most this long while polled sources need checking.
constexpr int64_t kPolledWaitMicroseconds = 10 * 1000;
constexpr int64_t kIdleWaitMicroseconds = 60 * 1000 * 1000;

int64_t nowMicroseconds() { return static_cast<int64_t>(monotonicMicroseconds()); }

double nowSeconds() { return static_cast<double>(nowMicroseconds()) / 1e6; }

// Drops the target counts of callbacks taken out of the loop; run once the
// loop's mutex is released, since a target may die here.
void releaseTargets(std::vector<ZSmartPtr<ZSelector>>& selectors) {
  for (auto& s : selectors) s->releaseTarget();
  selectors.clear();
}

}  // namespace

template <class Entry>
Entry* ZIOLoop::List<Entry>::add() {
  Entry* entry = free;
  if (entry)
    free = entry->next;
  else
    entry = new Entry;
  entry->previous = nullptr;
  entry->next = head;
  if (head) head->previous = entry;
  head = entry;
  ++count;
  return entry;
}

template <class Entry>
void ZIOLoop::List<Entry>::remove(Entry* entry) {
  if (entry->previous)
    entry->previous->next = entry->next;
  else
    head = entry->next;
  if (entry->next) entry->next->previous = entry->previous;
  --count;
  entry->clear();
  entry->previous = nullptr;
  entry->next = free;
  free = entry;
}

template <class Entry>
Entry* ZIOLoop::findIn(const Index<Entry>& index, const void* source, ZRunLoopEvent kind) {
  auto found = index.find(source);
  if (found == index.end()) return nullptr;
  return found->second[kind == kZRunLoopEventWritable ? 1 : 0];
}

template <class Entry>
void ZIOLoop::indexEntry(Index<Entry>& index, Entry* entry, const void* source) {
  index[source][entry->kind == kZRunLoopEventWritable ? 1 : 0] = entry;
}

template <class Entry>
void ZIOLoop::unindexEntry(Index<Entry>& index, Entry* entry, const void* source) {
  auto found = index.find(source);
  if (found == index.end()) return;
  auto& slots = found->second;
  Entry*& slot = slots[entry->kind == kZRunLoopEventWritable ? 1 : 0];
  if (slot == entry) slot = nullptr;
  if (!slots[0] && !slots[1]) index.erase(found);
}

template <class Entry>
void ZIOLoop::List<Entry>::destroy() {
  for (Entry* list : {head, free}) {
    while (list) {
      Entry* next = list->next;
      delete list;
      list = next;
    }
  }
  head = free = nullptr;
  count = 0;
}

void ZIOLoop::NativeEntry::clear() {
  source = nullptr;
  handler = nullptr;
  kind = 0;
  tag = nullptr;
  serial = 0;
}

void ZIOLoop::PollEntry::clear() {
  source = nullptr;
  handler = nullptr;
  kind = 0;
  tag = nullptr;
  visited = false;
  serial = 0;
}

void ZIOLoop::TimerEntry::clear() {
  id = -1;
  timer = nullptr;
  delayed = nullptr;
  repeats = false;
  fireTime = 0;
  interval = 0;
  tag = nullptr;
}

void ZIOLoop::ResolveEntry::clear() {
  id = -1;
  completion = nullptr;
  resolver = nullptr;
  tag = nullptr;
}

ZObject* ZIOLoop::createInstance() { return new ZIOLoop; }

void ZIOLoop::create(ZSmartPtr<ZIOLoop>& out) { out = new ZIOLoop; }

ZIOLoop::ZIOLoop() {
  initRecursiveMutex(&m_mutex);
  ZSocketPoll::create(m_poll);
  if (!m_poll) m_poll = new ZSocketPollEpoll;
}

ZIOLoop::~ZIOLoop() {
  for (auto& s : m_performQueue) s->releaseTarget();
  m_performQueue.clear();
  for (ResolveEntry* e = m_resolves.head; e; e = e->next) {
    ignoreResult(e->resolver->cancel(), "cancelling reports nothing the caller acts on");
    e->completion->releaseTarget();
  }
  m_resolves.destroy();
  for (TimerEntry* e = m_timers.head; e; e = e->next)
    if (e->delayed) e->delayed->releaseTarget();
  m_timers.destroy();
  for (PollEntry* e = m_polled.head; e; e = e->next)
    if (e->source) e->source->removeRunLoopCallbacks(this);
  m_polled.destroy();
  m_polledIndex.clear();
  // The poll holds the descriptors of the sockets it watches open: it lets
  // go of them here, while the sockets are still held.
  for (NativeEntry* e = m_natives.head; e; e = e->next)
    if (e->source)
      ignoreResult(m_poll->removeSource(e->source), "a source already gone needs no removing");
  m_natives.destroy();
  m_nativeIndex.clear();
  m_poll = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

ZIOLoop::NativeEntry* ZIOLoop::findNative(const MRunLoopSourceNative* source,
                                          ZRunLoopEvent kind) const {
  return findIn(m_nativeIndex, source, kind);
}

ZIOLoop::PollEntry* ZIOLoop::findPolled(const MRunLoopSourcePoll* source,
                                        ZRunLoopEvent kind) const {
  return findIn(m_polledIndex, source, kind);
}

bool ZIOLoop::hasPolled(const MRunLoopSourcePoll* source) const {
  return m_polledIndex.count(source) != 0;
}

ZResult ZIOLoop::run(double seconds) {
  lock();
  const int64_t start = nowMicroseconds();
  if (isStopped()) {
    unlock();
    return kZResultOK;
  }
  const auto limit = static_cast<int64_t>(seconds * 1e6);
  const int64_t deadline = start + limit;
  bool immediate = true;
  int64_t nextWait = 0;
  ZResult result = kZResultOK;
  const pthread_t outerThread = m_runThread;
  m_runThread = pthread_self();
  ++m_runDepth;
  ZSocketPollEvent events[ZSocketPoll::kMaxEvents];

  for (;;) {
    uint32_t count = 0;
    ZResult waited;
    // Registrations made after this (by a handler of the batch, or by
    // another thread during the wait) get none of the batch's events.
    const uint64_t batchSerial = m_lastSerial;
    if (immediate) {
      waited = m_poll->wait(events, ZSocketPoll::kMaxEvents, &count, 0);
    } else {
      int64_t timeout = nextWait;
      if (limit > 0) timeout = std::min(timeout, std::max<int64_t>(deadline - nowMicroseconds(), 0));
      unlock();
      waited = m_poll->wait(events, ZSocketPoll::kMaxEvents, &count, timeout);
      lock();
    }
    immediate = waited == kZResultOK;
    result = waited;
    if (waited == kZResultOK) {
      for (uint32_t i = 0; i < count; ++i) {
        auto* source = static_cast<MRunLoopSourceNative*>(events[i].user);
        uint32_t bits = events[i].events;
        if (bits & kZRunLoopEventReadable)
          dispatchNative(source, kZRunLoopEventReadable, bits, batchSerial);
        if (bits & kZRunLoopEventWritable)
          dispatchNative(source, kZRunLoopEventWritable, bits, batchSerial);
      }
    } else if (waited != kZResultSocketEmpty) {
      zLog(kTag, this, 3, "poll %s failed!", m_poll->className());
      break;
    }

    bool polled = checkPolledSources();
    runPerformQueue();
    fireTimers();

    // A callback queued by a timer on this thread came without a wake-up.
    if (!m_performQueue.empty()) immediate = true;
    nextWait = polled || !m_poll->canWake() ? kPolledWaitMicroseconds : kIdleWaitMicroseconds;
    // Delays queued on this thread woke nobody: wait no longer than the
    // first that is due.
    if (m_timers.count > 0) nextWait = std::min(nextTimerDueMicroseconds(), nextWait);
    // One due now (a delay of 0) must not wait for the poll's millisecond.
    if (nextWait <= 1) immediate = true;

    if (limit > 0 && nowMicroseconds() - start > limit) break;
    if (isStopped()) break;
  }
  --m_runDepth;
  m_runThread = outerThread;
  unlock();
  return result;
}

ZResult ZIOLoop::runUntilStopped() {
  ZResult result = run(-1.0);
  stop();
  return result;
}

void ZIOLoop::dispatchNative(MRunLoopSourceNative* source, ZRunLoopEvent kind, uint32_t bits,
                             uint64_t batchSerial) {
  NativeEntry* entry = findNative(source, kind);
  if (!entry) {
    zLog(kTag, this, 3, "{%p} warn: entry not found for %p", static_cast<void*>(this),
         static_cast<void*>(source));
    return;
  }
  // Made after the batch was collected: the event was another registration's.
  // The poll's watches are level-triggered, so one that is still true for
  // this registration comes again in the next pass.
  if (entry->serial > batchSerial) return;
  ZSmartPtr<ZRunLoopSourceHandler> handler = entry->handler;
  ZSmartPtr<MRunLoopSourceNative> held = entry->source;
  // A handler holds no count on its target: one whose last release came on
  // another thread is about to remove its registration and gets no call.
  if (!handler->tryRetainTarget()) return;
  unlock();
  handler->invoke(held.get(), kind | (bits & (kZRunLoopEventError | kZRunLoopEventEnd)));
  handler->releaseTarget();
  handler = nullptr;
  held = nullptr;
  lock();
}

bool ZIOLoop::checkPolledSources() {
  bool any = false;
  // A handler that removes and adds its registration again gets a fresh,
  // unvisited entry; asked in this pass, it would keep the pass for ever.
  const uint64_t passSerial = m_lastSerial;
  for (PollEntry* e = m_polled.head; e; e = e->next) e->visited = false;
restart:
  for (PollEntry* e = m_polled.head; e; e = e->next) {
    if (!e->source) continue;
    any = true;
    if (e->visited || e->serial > passSerial) continue;
    e->visited = true;
    ZRunLoopEvent bits = e->source->poll(e->kind);
    if (bits == 0) continue;
    ZSmartPtr<ZRunLoopSourceHandler> handler = e->handler;
    ZSmartPtr<MRunLoopSourcePoll> held = e->source;
    if (!handler->tryRetainTarget()) continue;
    unlock();
    handler->invoke(held.get(), bits);
    handler->releaseTarget();
    handler = nullptr;
    held = nullptr;
    lock();
    // The list may have changed during the call; visited entries are skipped.
    goto restart;
  }
  return any;
}

void ZIOLoop::runPerformQueue() {
  while (!m_performQueue.empty()) {
    ZSmartPtr<ZSelector> selector = std::move(m_performQueue.front());
    m_performQueue.pop_front();
    unlock();
    selector->invoke();
    selector->releaseTarget();
    selector = nullptr;
    lock();
  }
}

bool ZIOLoop::fireTimers() {
  if (!m_timers.head) return false;
  // One time for the whole walk: an entry rescheduled in it is not due again.
  const double now = nowSeconds();
restart:
  for (TimerEntry* e = m_timers.head; e; e = e->next) {
    if (!(now > e->fireTime)) continue;
    if (e->delayed) {
      // The target count taken when it was scheduled passes to this call.
      ZSmartPtr<ZSelector> selector = std::move(e->delayed);
      m_timers.remove(e);
      unlock();
      selector->invoke();
      selector->releaseTarget();
      selector = nullptr;
      lock();
    } else {
      ZSmartPtr<ZRunLoopTimerSelector> timer = e->timer;
      int64_t id = e->id;
      if (e->repeats)
        e->fireTime = now + e->interval;
      else
        m_timers.remove(e);
      // A timer whose owner is being destroyed on another thread is about
      // to be removed by it: no call (a repeating one fires no more).
      if (!timer->tryRetainTarget()) goto restart;
      unlock();
      timer->invoke(this, id);
      timer->releaseTarget();
      timer = nullptr;
      lock();
    }
    goto restart;
  }
  return true;
}

int64_t ZIOLoop::nextTimerDueMicroseconds() const {
  double earliest = 0;
  bool found = false;
  for (TimerEntry* e = m_timers.head; e; e = e->next) {
    if (!found || e->fireTime < earliest) earliest = e->fireTime;
    found = true;
  }
  if (!found) return kIdleWaitMicroseconds;
  auto left = static_cast<int64_t>((earliest - nowSeconds()) * 1e6) + 1;
  return std::max<int64_t>(left, 0);
}

void ZIOLoop::sourceChanged(MRunLoopSourcePoll*) {
  // Takes no lock: the source calls this under its own callback mutex.
  if (!isStopped()) m_poll->wake();
}

void ZIOLoop::stop() {
  std::vector<ZSmartPtr<ZSelector>> dropped;
  lock();
  if (!isStopped()) {
    zLog(kTag, this, 3, "stop request for runloop %p", static_cast<void*>(this));
    m_stopped.store(true, std::memory_order_release);
    for (auto& s : m_performQueue) dropped.push_back(std::move(s));
    m_performQueue.clear();
    m_poll->wake();
  }
  unlock();
  releaseTargets(dropped);
}

bool ZIOLoop::onRunThread() const {
  return m_runDepth > 0 && pthread_equal(m_runThread, pthread_self());
}

void ZIOLoop::performSelector(ZSelector* selector, bool) {
  ZSmartPtr<ZSelector> held(selector);
  if (!selector) return;
  lock();
  if (isStopped()) {
    zLog(kTag, this, 3, "runloop is stopped, ignoring performselector");
    unlock();
    return;
  }
  selector->retainTarget();
  m_performQueue.push_back(std::move(held));
  if (!onRunThread()) m_poll->wake();
  unlock();
}

void ZIOLoop::performSelectorAfterDelay(ZSelector* selector, double seconds) {
  ZSmartPtr<ZSelector> held(selector);
  if (!selector) return;
  lock();
  if (isStopped()) {
    zLog(kTag, this, 3, "runloop is stopped, ignoring performselectorafterdelay");
    unlock();
    return;
  }
  TimerEntry* e = m_timers.add();
  e->id = -1;
  e->delayed = std::move(held);
  e->fireTime = nowSeconds() + seconds;
  selector->retainTarget();
  // The running thread works out its next wait after this pass anyway.
  if (!onRunThread()) m_poll->wake();
  unlock();
}

void ZIOLoop::cancelSelectors(const ZObject* target) {
  std::vector<ZSmartPtr<ZSelector>> dropped;
  lock();
restart:
  for (TimerEntry* e = m_timers.head; e; e = e->next) {
    if (e->delayed && e->delayed->isTarget(target)) {
      dropped.push_back(std::move(e->delayed));
      m_timers.remove(e);
      goto restart;
    }
  }
  for (size_t i = 0; i < m_performQueue.size();) {
    if (m_performQueue[i]->isTarget(target)) {
      dropped.push_back(std::move(m_performQueue[i]));
      m_performQueue.erase(m_performQueue.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  unlock();
  releaseTargets(dropped);
}

uint64_t ZIOLoop::sourceCount() {
  lock();
  uint64_t count = m_natives.count + m_polled.count;
  unlock();
  return count;
}

ZResult ZIOLoop::addSource(MRunLoopSource* source, ZRunLoopEvent kind,
                           ZRunLoopSourceHandler* handler, const char* tag) {
  ZSmartPtr<ZRunLoopSourceHandler> held(handler);
  if (!source || !handler) return kZResultFail;
  kind = kind == kZRunLoopEventWritable ? kZRunLoopEventWritable : kZRunLoopEventReadable;
  const ZRunLoopEvent other =
      kind == kZRunLoopEventReadable ? kZRunLoopEventWritable : kZRunLoopEventReadable;

  lock();
  if (auto* native = zCast<MRunLoopSourceNative>(source)) {
    if (findNative(native, kind)) {
      unlock();
      return kZResultOK;
    }
    ZResult result = findNative(native, other)
                         ? m_poll->modifySource(native, kZRunLoopEventReadable |
                                                            kZRunLoopEventWritable)
                         : m_poll->addSource(native, kind);
    if (result.succeeded()) {
      NativeEntry* e = m_natives.add();
      e->source = native;
      e->handler = std::move(held);
      e->kind = kind;
      e->tag = tag;
      e->serial = ++m_lastSerial;
      indexEntry(m_nativeIndex, e, native);
      result = kZResultOK;
    }
    unlock();
    return result;
  }

  auto* polled = zCast<MRunLoopSourcePoll>(source);
  if (!polled) {
    unlock();
    return kZResultFail;
  }
  if (findPolled(polled, kind)) {
    unlock();
    return kZResultOK;
  }
  // One wake-up callback per source, however many kinds it is registered for.
  if (!hasPolled(polled)) polled->addRunLoopCallback(newSelector(this, &ZIOLoop::sourceChanged));
  PollEntry* e = m_polled.add();
  e->source = polled;
  e->handler = std::move(held);
  e->kind = kind;
  e->tag = tag;
  e->visited = false;
  e->serial = ++m_lastSerial;
  indexEntry(m_polledIndex, e, polled);
  m_poll->wake();
  unlock();
  return kZResultOK;
}

ZResult ZIOLoop::removeSource(MRunLoopSource* source, ZRunLoopEvent kind) {
  if (!source) {
    zLog(kTag, this, 3, "trying to remove null source!");
    return kZResultFail;
  }
  kind = kind == kZRunLoopEventWritable ? kZRunLoopEventWritable : kZRunLoopEventReadable;
  const ZRunLoopEvent other =
      kind == kZRunLoopEventReadable ? kZRunLoopEventWritable : kZRunLoopEventReadable;
  // The entry's references are dropped after the mutex.
  ZSmartPtr<MObject> keepSource;
  ZSmartPtr<ZRunLoopSourceHandler> keepHandler;

  lock();
  if (auto* native = zCast<MRunLoopSourceNative>(source)) {
    NativeEntry* e = findNative(native, kind);
    if (!e) {
      unlock();
      return kZResultFail;
    }
    ZResult result = findNative(native, other) ? m_poll->modifySource(native, other)
                                               : m_poll->removeSource(native);
    keepSource = e->source.get();
    keepHandler = std::move(e->handler);
    unindexEntry(m_nativeIndex, e, native);
    m_natives.remove(e);
    if (result.failed()) zLog(kTag, this, 3, "deleteEvent failed!");
    unlock();
    return result;
  }

  auto* polled = zCast<MRunLoopSourcePoll>(source);
  PollEntry* e = polled ? findPolled(polled, kind) : nullptr;
  if (!e) {
    zLog(kTag, this, 3, "failed to find native source %p for event %d",
         static_cast<void*>(source), static_cast<int>(kind));
    unlock();
    return kZResultFail;
  }
  keepSource = e->source.get();
  keepHandler = std::move(e->handler);
  unindexEntry(m_polledIndex, e, polled);
  m_polled.remove(e);
  if (!hasPolled(polled)) polled->removeRunLoopCallbacks(this);
  unlock();
  return kZResultOK;
}

uint64_t ZIOLoop::timerCount() {
  lock();
  uint64_t count = m_timers.count;
  unlock();
  return count;
}

void ZIOLoop::addTimer(ZRunLoopTimerHandle& out, ZRunLoopTimerSelector* selector, bool repeats,
                       const char* tag, double seconds) {
  ZSmartPtr<ZRunLoopTimerSelector> held(selector);
  // The handle's previous timer goes first, outside this loop's lock.
  out.cancel();
  if (!selector) return;
  lock();
  TimerEntry* e = m_timers.add();
  e->id = m_nextTimerId++;
  e->timer = std::move(held);
  e->repeats = repeats;
  e->fireTime = nowSeconds() + seconds;
  e->interval = seconds;
  e->tag = tag;
  // Filled in before the timer can fire: its callback may use the handle.
  out = ZRunLoopTimerHandle(this, e->id);
  m_poll->wake();
  unlock();
}

void ZIOLoop::setNextTimerIdForTesting(int64_t id) {
  lock();
  m_nextTimerId = id;
  unlock();
}

void ZIOLoop::removeTimer(int64_t id) {
  std::vector<ZSmartPtr<ZSelector>> dropped;
  ZSmartPtr<ZRunLoopTimerSelector> timer;
  lock();
  TimerEntry* e = m_timers.head;
  while (e && e->id != id) e = e->next;
  if (e) {
    if (e->delayed) dropped.push_back(std::move(e->delayed));
    timer = std::move(e->timer);
    m_timers.remove(e);
  } else {
    zLog(kTag, this, 3, "timer entry %lld not found", static_cast<long long>(id));
  }
  unlock();
  releaseTargets(dropped);
}

int64_t ZIOLoop::resolveHostAsync(const ZString* host, ZRunLoopResolveCompletion* completion,
                                  const char* tag) {
  ZSmartPtr<ZRunLoopResolveCompletion> held(completion);
  if (!completion) return -1;
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  // The resolver holds this loop while its worker runs, so the loop lives
  // until the result has been posted.
  resolver->addCompletion(newSelector(this, &ZIOLoop::resolverFinished));

  lock();
  ResolveEntry* e = m_resolves.add();
  e->id = m_nextResolveId++;
  completion->retainTarget();
  e->completion = std::move(held);
  e->resolver = resolver.get();
  e->tag = tag;
  const int64_t id = e->id;
  unlock();
  // Outside the mutex: starting a thread may take a while.
  resolver->resolveAsync(host);
  if (!resolver->isRunning()) {
    // A worker that could not start reports nothing: the completion hears
    // of no addresses instead. A worker that was merely quick has queued its
    // own report ahead of this one, which then finds no entry.
    ZSmartPtr<ZString> trimmed;
    if (host) host->stringByTrimmingWhitespace(trimmed);
    resolverFinished(resolver, trimmed, nullptr);
  }
  return id;
}

void ZIOLoop::resolverFinished(ZSocketAddressResolver* resolver, ZString* host,
                               ZArray* addresses) {
  ZSmartPtr<ZSelector> completed;
  bindSelector(completed, this, &ZIOLoop::resolveCompleted, resolver, host, addresses);
  performSelector(completed, false);
}

void ZIOLoop::takeResolve(ResolveEntry* entry, ZSmartPtr<ZRunLoopResolveCompletion>& completion,
                          ZSmartPtr<ZSocketAddressResolver>& resolver) {
  completion = std::move(entry->completion);
  resolver = std::move(entry->resolver);
  m_resolves.remove(entry);
}

void ZIOLoop::resolveCompleted(ZSocketAddressResolver* resolver, ZString* host,
                               ZArray* addresses) {
  lock();
  ResolveEntry* e = m_resolves.head;
  while (e && e->resolver.get() != resolver) e = e->next;
  if (!e) {
    // Cancelled after the result was posted.
    unlock();
    return;
  }
  const int64_t id = e->id;
  ZSmartPtr<ZRunLoopResolveCompletion> completion;
  ZSmartPtr<ZSocketAddressResolver> finished;
  takeResolve(e, completion, finished);
  unlock();
  ignoreResult(finished->cancel(), "cancelling reports nothing the caller acts on");
  // The target count taken when the resolution started covers the call.
  completion->invoke(static_cast<int32_t>(id), host, addresses);
  completion->releaseTarget();
}

void ZIOLoop::cancelResolve(int64_t id) {
  ZSmartPtr<ZRunLoopResolveCompletion> completion;
  ZSmartPtr<ZSocketAddressResolver> resolver;
  lock();
  ResolveEntry* e = m_resolves.head;
  while (e && e->id != id) e = e->next;
  if (e) takeResolve(e, completion, resolver);
  unlock();
  if (!completion) return;
  // A look-up in progress is not waited for; its worker calls nothing.
  ignoreResult(resolver->cancel(), "cancelling reports nothing the caller acts on");
  completion->releaseTarget();
}

void ZIOLoop::dumpDebugInfo() {
  lock();
  if (m_natives.count || m_polled.count || m_timers.count || m_resolves.count) {
    zLog(kTag, this, 3, "RunLoop %p debug info:", static_cast<void*>(this));
    for (NativeEntry* e = m_natives.head; e; e = e->next)
      zLog(kTag, this, 3, "non free native source %s", e->tag ? e->tag : "<notag>");
    for (PollEntry* e = m_polled.head; e; e = e->next)
      zLog(kTag, this, 3, "non free poll source %s", e->tag ? e->tag : "<notag>");
    for (TimerEntry* e = m_timers.head; e; e = e->next)
      zLog(kTag, this, 3, "timer %s", e->tag ? e->tag : "<notag>");
    for (ResolveEntry* e = m_resolves.head; e; e = e->next)
      zLog(kTag, this, 3, "resolve %s", e->tag ? e->tag : "<notag>");
  } else if (!m_performQueue.empty()) {
    zLog(kTag, this, 3, "RunLoop %p debug info:", static_cast<void*>(this));
  }
  for (size_t i = 0; i < m_performQueue.size(); ++i) zLog(kTag, this, 3, "selector");
  unlock();
}
