// Whether the test program runs under ThreadSanitizer, for the few tests
// whose subject it changes: it takes over signal delivery (a crash handler
// cannot stop the other threads) and maps shadow memory for every
// allocation (resident-memory checks overshoot).
//
// Also keeps Mesa's software GL driver loaded for LeakSanitizer's sake.
//
// Threading: constants; keepGLDriverLoaded from any thread.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#if defined(__SANITIZE_THREAD__)
#define WZ_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WZ_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace wztest {
#ifdef WZ_TEST_THREAD_SANITIZER
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// Mesa's software driver, where this machine has one (empty otherwise).
inline std::string glDriverPath() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                           "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                           "/usr/lib/dri/swrast_dri.so"})
    if (access(path, R_OK) == 0) return path;
  return {};
}

// Where GTK probes EGL and then settles for GLX (on some machines, with
// the same packages), Mesa unloads the driver it loaded for EGL, and the blocks the
// driver still holds look leaked: their stacks end in an unknown module,
// which no suppression can name. Loaded once more and never unloaded,
// the driver stays mapped and what it holds stays reachable. Test
// programs call this before the toolkit starts; programs they start get
// the driver preloaded instead (LD_PRELOAD).
inline void keepGLDriverLoaded() {
  static const bool loaded = [] {
    const std::string path = glDriverPath();
    return !path.empty() && dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
  }();
  (void)loaded;
}
}  // namespace wztest

// Skips the calling test under ThreadSanitizer, saying why.
#define WZ_SKIP_UNDER_THREAD_SANITIZER(why) \
  if (wztest::kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer " << why
