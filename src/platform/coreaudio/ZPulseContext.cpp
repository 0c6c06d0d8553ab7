/*
 * Lends out one lazily made sound server connection under the threaded main loop's lock. acquire()
 * takes the lock and has connectLocked() check or rebuild the context; a caller that got the
 * object must end with release(). Blocking is built on waitFor(), which sleeps on the loop until a
 * callback signals it and then tests its condition again. wait() applies that to a single
 * operation, and connecting applies it to the context's state.
 */
#include "platform/coreaudio/ZPulseContext.h"

#include <pulse/rtclock.h>

#include <mutex>

#include "foundation/ZLog.h"

namespace {

constexpr const char* kTag = "ZPulseContext";

struct Deadline {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->expired = true;
  pa_threaded_mainloop_signal(deadline->loop, 0);
}

void onStateChange(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

ZPulseContext::ZPulseContext() {
  m_loop = pa_threaded_mainloop_new();
  if (!m_loop) return;
  pa_threaded_mainloop_set_name(m_loop, "ZPulseContext");
  if (pa_threaded_mainloop_start(m_loop) < 0) {
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
  }
}

ZPulseContext* ZPulseContext::acquire() {
  // Made once and kept for the life of the process: streams of any thread
  // may still be using it while static objects go.
  static ZPulseContext* shared = new ZPulseContext;
  if (!shared->m_loop) {
    zLog(kTag, nullptr, 1, "no sound server loop");
    return nullptr;
  }
  // Checked before locking: the loop's thread has to run for the context to change state, so a
  // wait on that thread could not end.
  if (pa_threaded_mainloop_in_thread(shared->m_loop)) {
    zLog(kTag, nullptr, 1, "sound server called from its own thread");
    return nullptr;
  }
  pa_threaded_mainloop_lock(shared->m_loop);
  if (!shared->connectLocked()) {
    pa_threaded_mainloop_unlock(shared->m_loop);
    return nullptr;
  }
  return shared;
}

void ZPulseContext::release() { pa_threaded_mainloop_unlock(m_loop); }

bool ZPulseContext::connectLocked() {
  if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) return true;
  if (m_context) {
    // Also clears away a context left by an earlier failed attempt. The callback goes first
    // because disconnecting changes the state.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
  }
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Wendrow Client");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.halvane.WendrowClient");
  m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Wendrow Client",
                                           properties);
  pa_proplist_free(properties);
  if (!m_context) return false;
  pa_context_set_state_callback(m_context, onStateChange, m_loop);
  if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    zLog(kTag, nullptr, 1, "cannot reach the sound server: %s",
         pa_strerror(pa_context_errno(m_context)));
    return false;
  }
  // A failed or terminated context ends the wait too, so the state is read again:
  // PA_CONTEXT_FAILED makes the condition true, yet ready comes out false.
  const bool ready = waitFor([this] {
    const pa_context_state_t state = pa_context_get_state(m_context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  }) && pa_context_get_state(m_context) == PA_CONTEXT_READY;
  if (!ready)
    zLog(kTag, nullptr, 1, "cannot reach the sound server: %s",
         pa_strerror(pa_context_errno(m_context)));
  return ready;
}

bool ZPulseContext::waitFor(const std::function<bool()>& done, double seconds) {
  Deadline deadline{m_loop};
  pa_time_event* timer = pa_context_rttime_new(
      m_context, pa_rtclock_now() + static_cast<pa_usec_t>(seconds * PA_USEC_PER_SEC), onDeadline,
      &deadline);
  bool result = done();
  while (!result && !deadline.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
    // Gives up the lock while asleep and holds it again on return. A signal may be meant for
    // another waiter, so done() is asked after each one.
    pa_threaded_mainloop_wait(m_loop);
    result = done();
  }
  // The timer points at deadline on this stack, so it must go before the return.
  if (timer) pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
  return result;
}

bool ZPulseContext::wait(pa_operation* operation, double seconds) {
  if (!operation) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      m_loop);
  const bool done = waitFor(
      [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, seconds);
  // Keeps the operation's callback from running later, when the caller's data may be gone.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}
