// A wake-up for a thread that sleeps in poll, epoll or a GLib context: an
// eventfd that wake() makes readable and drain() empties again. Wakes that
// come before the sleeper drains cost one counter write between them.
//
// drain() empties the descriptor first and clears the pending flag after.
// In the other order a wake landing between the two writes its count, the
// drain swallows it and the flag stays set: every later wake() then writes
// nothing and the sleeper is never woken again.
//
// Threading: open() comes before any wake() or drain() on another thread
// (the owner orders them by construction or under its own lock). wake()
// takes no lock and may be called from any thread; drain() is called by
// one thread at a time (the sleeper, or a caller holding the owner's lock).
// No callbacks.
//
// Owns the eventfd and closes it on destruction.
#pragma once

#include <atomic>

#include "foundation/ZResult.h"

class ZWakeEvent {
 public:
  ZWakeEvent() = default;
  ~ZWakeEvent();
  ZWakeEvent(const ZWakeEvent&) = delete;
  ZWakeEvent& operator=(const ZWakeEvent&) = delete;

  // Makes the eventfd unless it is made already: kZResultOK or the mapped
  // error (kZResultTooManyOpenFiles when descriptors have run out).
  ZResult open();
  // The descriptor to watch for readability; -1 until open() succeeded.
  int descriptor() const { return m_descriptor; }
  // Leaves the descriptor readable until the next drain(): kZResultOK, or
  // the mapped error of a failed write. Before open() it does nothing and
  // answers kZResultNotReady.
  ZResult wake();
  // Empties the descriptor, then lets the next wake() write again.
  void drain();
  // Whether a wake came after the last drain().
  bool pending() const { return m_pending.load(std::memory_order_acquire); }

 private:
  int m_descriptor = -1;
  std::atomic<bool> m_pending{false};
};
