// Forward name resolution: a host name (or numeric address text) becomes
// the list of socket addresses to try. The resolver runs resolve() on a
// worker thread of its own ("ZSocketAddressResolver", registered with the
// class registry), so that callers either wait for it with cancellation
// (resolveAndWait) or let it report through completions (resolveAsync).
// ZSocketAddressResolverPosix does the look-up. Use a fresh resolver for
// each resolution: after resolveAsync() it starts no further look-up.
//
// Cancellation is sticky and never leaves a caller waiting: cancel(), or
// cancelling the thread that waits in resolveAndWait(), wakes the waiter
// at once. A look-up already inside the system resolver is not
// interrupted; the worker finishes it (bounded by the resolver's own
// time-outs), stores the result and calls no completion.
//
// Threading: every operation may be called from any thread. The recursive
// mutex guards every field and is released around the look-up and the
// completions, which run on the worker thread.
#pragma once

#include <pthread.h>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZCondition;
class ZString;
class ZThread;

class ZSocketAddressResolver : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketAddressResolver, ZObject, MCancellable)

 public:
  // Called on the worker thread with (resolver, host, addresses or null).
  using Completion = ZSelectorBase<ZSocketAddressResolver*, ZString*, ZArray*>;

  ~ZSocketAddressResolver() override;

  // The look-up on the calling thread: an array of ZSocketAddress, or null.
  virtual void resolve(ZSmartPtr<ZArray>& out, const ZString* host) = 0;
  // resolve() on the worker; blocks until it ends or the resolver (or the
  // calling thread) is cancelled, then gives the stored result.
  virtual void resolveAndWait(ZSmartPtr<ZArray>& out, const ZString* host);
  // resolve() on the worker; the completions report.
  virtual void resolveAsync(const ZString* host);
  // Marks the resolver cancelled and wakes a waiting caller.
  ZResult cancel() override;

  // Takes over a completion that nothing else holds; add before starting.
  void addCompletion(Completion* completion);
  bool isCancelled();
  // True from a start until the completions have run.
  bool isRunning();
  // Waits for the worker of the last start to end.
  void join();

 protected:
  ZSocketAddressResolver();

 private:
  void start(const ZString* host);
  void worker();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_finishedCondition;
  ZSmartPtr<ZThread> m_thread;
  ZSmartPtr<ZString> m_host;
  bool m_cancelled = false;
  bool m_running = false;
  bool m_finished = false;
  ZSmartPtr<ZArray> m_result;
  std::vector<ZSmartPtr<Completion>> m_completions;
};
