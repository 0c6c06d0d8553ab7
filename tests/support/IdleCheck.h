// Waiting on a slow check (a screenshot through another program) while GTK
// draws. One iteration of the main loop runs only the most urgent sources
// that are ready, and GTK draws at a priority below the default one: a wait
// that ran its slow check between single iterations let the session's
// timers fall due during every check and run first, and the window never
// drew however long the wait. Here the check is itself a source of the
// lowest priority, so it runs only once everything more urgent, drawing
// included, has had its turn.
//
// Threading: the main thread, which owns the default main context.
#pragma once

#include <glib.h>

#include <functional>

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

}  // namespace wztest
