/*
 * Runs submitted work on worker threads that share one queue. Submitting raises a latch and queues
 * an item; a worker takes the item, runs its callback and lowers the latch, and waiting for work
 * means waiting on that latch. The stop state is shared by the pool, its workers and their
 * cancellation objects. Closing stops and joins the workers before the queue and the latch are
 * destroyed, since the workers use both.
 */
#include "rdp/compat/CompatThreadPool.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/MCancellable.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"
#include "rdp/compat/CompatHandles.h"
#include "rdp/compat/wCountdownLatch.h"
#include "rdp/compat/wPtrArray.h"
#include "rdp/compat/wPtrQueue.h"

namespace {

const char kTag[] = "pool";

// What a worker's cancellation touches: it may come from the registry's
// shutdown at any time, so it outlives the pool.
struct PoolStop {
  // Manual reset: once set, the event stays set and wakes every waiting worker, not just one.
  PoolStop() : event(CreateEvent(nullptr, true, false, nullptr)) {}
  ~PoolStop() {
    if (event) CloseHandle(event);
  }
  // The flag ends a worker that is draining the queue; the event wakes one that is waiting.
  void stop() {
    stopping.store(true);
    SetEvent(event);
  }
  std::atomic<bool> stopping{false};
  HANDLE event;
};

// Cancelling one worker stops the whole pool, as its workers share one PoolStop.
class PoolWorkerStopper : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(PoolWorkerStopper, ZObject, MCancellable)

 public:
  explicit PoolWorkerStopper(std::shared_ptr<PoolStop> stop) : m_stop(std::move(stop)) {}
  ZResult cancel() override {
    m_stop->stop();
    return kZResultOK;
  }

 private:
  std::shared_ptr<PoolStop> m_stop;
};
Z_CLASS_NAME_DEF(PoolWorkerStopper);

void releaseThread(void* thread) { static_cast<ZThread*>(thread)->release(); }

}  // namespace

struct TP_POOL {
  uint32_t minimum = 0;
  uint32_t maximum = 500;
  ZClassFactory* registry = nullptr;  // null: the shared one
  wPtrArray* workers = nullptr;       // of retained ZThread*
  wPtrQueue* pending = nullptr;       // of TP_CALLBACK_INSTANCE*
  wCountdownLatch* outstanding = nullptr;
  std::shared_ptr<PoolStop> stop;
};

// Holds a copy of the environment, but the pool in it is a plain pointer: the pool has to outlive
// the work's use.
struct TP_WORK {
  void* context;
  PTP_WORK_CALLBACK callback;
  TP_CALLBACK_ENVIRON environment;
};

struct TP_CALLBACK_INSTANCE {
  TP_WORK* work;
};

namespace {

void runWorker(TP_POOL* pool, const std::shared_ptr<PoolStop>& stop) {
  HANDLE events[2] = {stop->event, pool->pending->event()};
  while (!stop->stopping.load()) {
    // With both events set the lower index is reported, so stopping wins over pending work; a
    // failed wait ends the worker too.
    if (WaitForMultipleObjects(2, events, false, INFINITE) != WAIT_OBJECT_0 + 1) break;
    // Drain before waiting again: a wait per item would cost a system call.
    while (!stop->stopping.load()) {
      auto* instance = static_cast<TP_CALLBACK_INSTANCE*>(pool->pending->dequeue());
      if (!instance) break;
      TP_WORK* work = instance->work;
      // The worker does not touch the work after this call, so a callback may close its own work
      // if no other submission of it is queued or running.
      work->callback(instance, work->context, work);
      std::free(instance);
      // Comes after the callback, so a waiter is not let go while it still runs.
      pool->outstanding->signal(1);
    }
  }
}

bool startWorker(TP_POOL* pool) {
  TP_POOL* target = pool;
  std::shared_ptr<PoolStop> stop = pool->stop;
  ZSmartPtr<ZSelector> body;
  // The body holds the pool by plain pointer, which works because closing joins the workers before
  // deleting it.
  codeSelector(body, [target, stop] { runWorker(target, stop); });
  ZSmartPtr<ZThreadPosix> thread;
  if (pool->registry)
    ZThreadPosix::createRegisteredWith(thread, "ThreadPoolWorker", pool->registry);
  else
    ZThreadPosix::create(thread, "ThreadPoolWorker", true);
  if (!thread) return false;
  thread->setSelector(body);
  // Before the start, so that no cancellation can find the worker without it.
  ZSmartPtr<PoolWorkerStopper> stopper(new PoolWorkerStopper(stop));
  thread->addCancellable(stopper.get());
  // This reference belongs to the array: releaseThread is set to give it back, and the failure
  // branch below does so if the thread cannot be added.
  thread->retain();
  if (pool->workers->add(thread.get()) < 0) {
    thread->release();
    zLog(kTag, pool, 1, "no room for a worker");
    return false;
  }
  thread->start();
  return true;
}

TP_POOL* makePool(ZClassFactory* registry) {
  auto* pool = new TP_POOL();
  pool->registry = registry;
  pool->stop = std::make_shared<PoolStop>();
  pool->workers = wPtrArray::create(true);
  pool->pending = wPtrQueue::create(true, 0, 0);
  pool->outstanding = wCountdownLatch::create(0);
  if (!pool->stop->event || !pool->workers || !pool->pending || !pool->outstanding) {
    zLog(kTag, pool, 1, "CreateThreadpool: could not make the pool's parts");
    CloseThreadpool(pool);
    return nullptr;
  }
  pool->workers->setFreeItem(releaseThread);
  pool->pending->setFreeItem(std::free);
  for (int i = 0; i < 4; ++i) {
    if (!startWorker(pool)) {
      CloseThreadpool(pool);
      return nullptr;
    }
  }
  return pool;
}

// Made on first use and kept until the process ends, as CloseThreadpool ignores it.
TP_POOL* defaultPool() {
  static TP_POOL* pool = makePool(nullptr);
  return pool;
}

}  // namespace

TP_POOL* CreateThreadpool(void*) { return makePool(nullptr); }

TP_POOL* CreateThreadpoolRegisteredWith(ZClassFactory* registry) { return makePool(registry); }

bool SetThreadpoolThreadMinimum(TP_POOL* pool, uint32_t minimum) {
  if (!pool) return false;
  // Held from counting to adding, so that two callers do not both fill the same gap. A minimum of
  // 3 starts nothing in a pool of 4.
  pool->workers->lock();
  pool->minimum = minimum;
  bool started = true;
  while (started && pool->workers->count() < minimum) started = startWorker(pool);
  pool->workers->unlock();
  return started;
}

void SetThreadpoolThreadMaximum(TP_POOL* pool, uint32_t maximum) {
  if (pool) pool->maximum = maximum;
}

uint32_t threadpoolWorkerCount(TP_POOL* pool) {
  if (!pool) return 0;
  pool->workers->lock();
  auto count = static_cast<uint32_t>(pool->workers->count());
  pool->workers->unlock();
  return count;
}

void CloseThreadpool(TP_POOL* pool) {
  if (!pool || pool == defaultPool()) return;
  // Workers take no further items once they see the flag; work still queued then is not run.
  if (pool->stop) pool->stop->stop();
  if (pool->workers) {
    pool->workers->lock();
    for (size_t i = pool->workers->count(); i-- > 0;)
      static_cast<ZThread*>(pool->workers->getItem(static_cast<long>(i)))->join();
    pool->workers->unlock();
    pool->workers->destroy();
  }
  if (pool->pending) pool->pending->destroy();
  if (pool->outstanding) pool->outstanding->destroy();
  delete pool;
}

void InitializeThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment) {
  *environment = TP_CALLBACK_ENVIRON{};
  environment->Version = 3;
  environment->CallbackPriority = 1;
  environment->Size = sizeof(TP_CALLBACK_ENVIRON);
}

void DestroyThreadpoolEnvironment(TP_CALLBACK_ENVIRON*) {}

void SetThreadpoolCallbackPool(TP_CALLBACK_ENVIRON* environment, TP_POOL* pool) {
  environment->Pool = pool;
}

TP_WORK* CreateThreadpoolWork(PTP_WORK_CALLBACK callback, void* context,
                              TP_CALLBACK_ENVIRON* environment) {
  if (!callback) return nullptr;
  auto* work = new TP_WORK{context, callback, {}};
  if (environment)
    work->environment = *environment;
  else
    InitializeThreadpoolEnvironment(&work->environment);
  if (!work->environment.Pool) work->environment.Pool = defaultPool();
  if (!work->environment.Pool) {
    delete work;
    return nullptr;
  }
  return work;
}

void SubmitThreadpoolWork(TP_WORK* work) {
  if (!work) return;
  TP_POOL* pool = work->environment.Pool;
  // Comes from malloc because the worker and the queue release items with std::free.
  auto* instance = static_cast<TP_CALLBACK_INSTANCE*>(std::malloc(sizeof(TP_CALLBACK_INSTANCE)));
  if (!instance) {
    zLog(kTag, pool, 1, "SubmitThreadpoolWork: no memory for the item");
    return;
  }
  instance->work = work;
  // Counted before it is queued: a fast worker could otherwise signal the item before it was
  // counted. If the queue refuses it, the signal below takes the count back.
  pool->outstanding->addCount(1);
  if (!pool->pending->enqueue(instance)) {
    zLog(kTag, pool, 1, "SubmitThreadpoolWork: the queue cannot grow");
    std::free(instance);
    pool->outstanding->signal(1);
  }
}

void WaitForThreadpoolWorkCallbacks(TP_WORK* work, bool) {
  if (!work) return;
  TP_POOL* pool = work->environment.Pool;
  // The latch counts the items of the whole pool, so this waits for other work in it too. A
  // callback must not wait on its own pool: its item stays counted until it returns.
  if (WaitForSingleObject(pool->outstanding->waitHandle(), INFINITE) != WAIT_OBJECT_0)
    zLog(kTag, pool, 1, "WaitForThreadpoolWorkCallbacks: error waiting on work completion");
}

void CloseThreadpoolWork(TP_WORK* work) { delete work; }
