// Waiting on a slow check (a screenshot through another program) while GTK
// draws. One iteration of the main loop runs only the most urgent sources
// that are ready, and GTK draws at a priority below the default one: a wait
// that ran its slow check between single iterations let the session's
// timers fall due during every check and run first, and the window never
// drew however long the wait. Here the check is itself a source of the
// lowest priority, so it runs only once everything more urgent, drawing
// included, has had its turn. And a look at whether anything on the loop
// would wake it while it sleeps.
//
// Threading: the main thread, which owns the default main context.
#pragma once

#include <glib.h>

#include <functional>
#include <vector>

namespace wztest {

// Runs the default main context until check holds (looked at only when
// nothing else is ready) or the seconds have passed; answers the check.
inline bool waitWhenIdle(const std::function<bool()>& check, double seconds = 20) {
  struct State {
    const std::function<bool()>* check;
    bool held = false;
    bool expired = false;
  } state{&check};
  const guint idle = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        s->held = (*s->check)();
        return s->held ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &state, nullptr);
  const guint guard = g_timeout_add(
      static_cast<guint>(seconds * 1000),
      [](gpointer data) -> gboolean {
        static_cast<State*>(data)->expired = true;
        return G_SOURCE_REMOVE;
      },
      &state);
  while (!state.held && !state.expired) g_main_context_iteration(nullptr, TRUE);
  if (!state.held) g_source_remove(idle);
  if (!state.expired) g_source_remove(guard);
  return state.held;
}

// Runs the default main context's ready work (a bounded amount), then one
// iteration without waiting, and answers how long that one would have
// slept: -1 when only an event (a post, a descriptor) can wake the loop,
// else the milliseconds until a timer falls due.
inline int mainLoopSleep() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return 0;
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  gint timeout = 0;
  std::vector<GPollFD> fds(16);
  gint count = 0;
  while ((count = g_main_context_query(context, priority, &timeout, fds.data(),
                                       static_cast<gint>(fds.size()))) >
         static_cast<gint>(fds.size()))
    fds.resize(static_cast<size_t>(count));
  g_poll(fds.data(), static_cast<guint>(count), 0);
  if (g_main_context_check(context, priority, fds.data(), count)) g_main_context_dispatch(context);
  g_main_context_release(context);
  return timeout;
}

// Runs the default main context until, with its ready work done, it would
// sleep at least that many milliseconds (nothing runs at a display's pace;
// a day-long timer of some service may be due), or the seconds have
// passed; answers whether it got there.
inline bool waitUntilMainLoopSleeps(int milliseconds, double seconds = 5) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  for (;;) {
    const int sleep = mainLoopSleep();
    if (sleep < 0 || sleep >= milliseconds) return true;
    if (g_get_monotonic_time() >= end) return false;
    // What falls due first runs, and the loop is looked at again.
    g_main_context_iteration(nullptr, TRUE);
  }
}

}  // namespace wztest
