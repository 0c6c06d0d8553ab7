// The main thread's run loop, standing in for the Cocoa application loop on
// GLib's default main context. Work posted from any thread runs on the main
// thread, in posting order, when the main thread iterates the default
// context (g_main_context_iteration, a GTK main loop, or runUntil()). Posts
// wake the context through an eventfd; delayed work becomes due on the
// monotonic clock (a test's clock when one is installed, see
// ZMonotonicClock.h).
//
// Modes: work runs either in the default mode only or in the common modes.
// While a modal loop runs (between beginModal() and endModal(), or inside
// runUntil() with modal set) only common-mode work runs; default-mode work
// waits until the last modal loop has ended.
//
// Threading: perform() and performAfterDelay() may be called from any thread;
// the modal calls and runUntil() belong to the main thread.
#pragma once

#include <cstdint>
#include <functional>

class ZMainThreadLoop {
 public:
  enum Mode : uint8_t {
    kDefaultMode = 1,
    kCommonModes = 2,
  };
  using Work = std::function<void()>;

  // Queues the work behind what is already queued. With wait on another
  // thread the call returns once the main thread has run it; with wait on
  // the main thread the work runs at once.
  static void perform(Work work, bool wait, Mode mode);
  // Runs the work on the main thread once the seconds have passed.
  static void performAfterDelay(Work work, double seconds, Mode mode);

  static void beginModal();
  static void endModal();
  static uint32_t modalDepth();

  // Iterates the default context until done() answers true or the seconds
  // have passed (as a modal loop when modal is set); answers done().
  static bool runUntil(const std::function<bool()>& done, double seconds, bool modal = false);

  static bool isMainThread();
};
