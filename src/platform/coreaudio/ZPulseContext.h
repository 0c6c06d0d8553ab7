// The process's one connection to the sound server (PulseAudio, or PipeWire
// through its PulseAudio service): a threaded main loop and a context, made
// on first use and made again when the server went away. Audio devices,
// playback and capture share it. No server is ever spawned.
//
// Threading: any thread but the loop's own. acquire() returns with the
// loop's lock held; libpulse runs its callbacks on the loop's thread with
// that lock held, and they wake waiters with signal().
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

class ZPulseContext {
 public:
  // The connected context with the loop's lock held, for release(); null
  // (logged, lock not held) when no server answers within a few seconds or
  // when called on the loop's thread.
  static ZPulseContext* acquire();
  void release();

  pa_context* context() const { return m_context; }
  pa_threaded_mainloop* loop() const { return m_loop; }
  // Wakes the waiters; for callbacks on the loop's thread.
  void signal() { pa_threaded_mainloop_signal(m_loop, 0); }

  // With the lock held: waits until done() holds, the context fails or the
  // seconds pass; done()'s last answer.
  bool waitFor(const std::function<bool()>& done, double seconds = 5.0);
  // Waits for an operation and drops it; false when it did not finish.
  bool wait(pa_operation* operation, double seconds = 5.0);

 private:
  ZPulseContext();
  bool connectLocked();

  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
};
