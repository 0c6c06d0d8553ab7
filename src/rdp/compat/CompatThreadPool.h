// The work-queue thread pool of the RDP engine's compatibility layer, in
// the Windows shape: a pool of worker threads, callback environments that
// name a pool, and work objects whose callback runs on a worker each time
// the work is submitted. The RemoteFX decoder decodes its tiles on it.
//
// The workers are registered threads of the class registry: the program's
// orderly shutdown cancels them (each finishes the callback it runs) and
// waits for them.
//
// Threading: every call may come from any thread; callbacks run on the
// workers, concurrently, with no lock of the pool held.
#pragma once

#include <cstdint>

class ZClassFactory;
struct TP_POOL;
struct TP_WORK;
struct TP_CALLBACK_INSTANCE;

struct TP_CALLBACK_ENVIRON {
  uint32_t Version;
  TP_POOL* Pool;
  void* CleanupGroup;
  void* CleanupGroupCancelCallback;
  void* RaceDll;
  void* ActivationContext;
  void* FinalizationCallback;
  uint32_t Flags;
  uint32_t CallbackPriority;
  uint32_t Size;
};

using PTP_WORK_CALLBACK = void (*)(TP_CALLBACK_INSTANCE* instance, void* context, TP_WORK* work);

// A pool with 4 workers started, minimum 0, maximum 500 (never enforced);
// null when it could not be made.
TP_POOL* CreateThreadpool(void* reserved);
// The same, its workers registered with the given registry (tests).
TP_POOL* CreateThreadpoolRegisteredWith(ZClassFactory* registry);
// Starts workers until there are at least minimum; false when one failed.
bool SetThreadpoolThreadMinimum(TP_POOL* pool, uint32_t minimum);
void SetThreadpoolThreadMaximum(TP_POOL* pool, uint32_t maximum);
// The number of workers started.
uint32_t threadpoolWorkerCount(TP_POOL* pool);
// Stops the workers (each finishes the callback it runs; queued work that
// has not started is dropped), waits for them and frees the pool.
void CloseThreadpool(TP_POOL* pool);

// Version 3, priority normal, no pool (the process's default pool).
void InitializeThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment);
void DestroyThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment);
void SetThreadpoolCallbackPool(TP_CALLBACK_ENVIRON* environment, TP_POOL* pool);

// A work object on the environment's pool; without an environment, or with
// one naming no pool, on the default pool, made on first use. Null when it
// could not be made.
TP_WORK* CreateThreadpoolWork(PTP_WORK_CALLBACK callback, void* context,
                              TP_CALLBACK_ENVIRON* environment);
// Queues one run of the work's callback.
void SubmitThreadpoolWork(TP_WORK* work);
// Returns when every item submitted to the work's pool so far, of any work
// object, has run. Pending items are not cancelled.
void WaitForThreadpoolWorkCallbacks(TP_WORK* work, bool cancelPending);
void CloseThreadpoolWork(TP_WORK* work);
