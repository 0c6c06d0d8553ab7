// A count of outstanding work with an event that is signalled while the
// count is 0: the thread pool counts submitted items with it, and
// WaitForThreadpoolWorkCallbacks waits on its event.
//
// Threading: any thread; the event may be waited on from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "rdp/compat/CompatTypes.h"

class wCountdownLatch {
 public:
  // Null when the event or the mutex could not be made.
  static wCountdownLatch* create(int32_t initial);
  void destroy();

  void addCount(int32_t n);
  // True when this signal brought the count to 0 and set the event.
  bool signal(int32_t n);
  int32_t count() const { return m_count.load(); }
  // Signalled while the count is 0.
  HANDLE waitHandle() const { return m_event; }

 private:
  wCountdownLatch() = default;
  // Makes the event agree with the count; under the mutex, so that the
  // last of several racing changes decides.
  bool settle();

  std::atomic<int32_t> m_count{0};
  HANDLE m_mutex = nullptr;
  HANDLE m_event = nullptr;
  bool m_set = false;
};
