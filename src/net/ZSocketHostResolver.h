// Reverse resolution: an address becomes a host name on a worker thread of
// its own, and the completions hear the answer. ZSocketHostResolverPosix
// does the look-up with getnameinfo. A resolver serves one resolution:
// resolveAsync() starts at most one worker.
//
// Threading: every operation may be called from any thread. The recursive
// mutex guards the fields; the look-up and the completions run on the
// worker thread without it. Completions are added before resolveAsync().
#pragma once

#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZSocketAddress;
class ZString;
class ZThread;

class ZSocketHostResolver : public ZObject {
  Z_DECLARE_CLASS(ZSocketHostResolver, ZObject)

 public:
  // Called on the worker thread with (resolver, address, name or null).
  using Completion = ZSelectorBase<ZSocketHostResolver*, ZSocketAddress*, ZString*>;

  ~ZSocketHostResolver() override;

  // The name of the address, or null; runs on the calling thread.
  virtual void hostNameForAddress(ZSmartPtr<ZString>& out, const ZSocketAddress* address) = 0;

  // Takes over a completion that nothing else holds.
  void addCompletion(Completion* completion);
  // Starts the worker once; the completions' targets are held until they
  // have run.
  void resolveAsync();
  // The completions are not invoked after this; a look-up in progress is
  // not interrupted.
  void cancel();
  bool isCancelled();
  // Waits for the worker to end (for owners that shut down in order).
  void join();

 protected:
  explicit ZSocketHostResolver(ZSocketAddress* address);

 private:
  void worker();
  void releaseTargets();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZThread> m_thread;
  ZSmartPtr<ZSocketAddress> m_address;
  bool m_cancelled = false;
  bool m_targetsHeld = false;
  std::vector<ZSmartPtr<Completion>> m_completions;
};
