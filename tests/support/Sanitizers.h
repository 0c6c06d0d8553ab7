// Whether the test program runs under ThreadSanitizer, for the few tests
// whose subject it changes: it takes over signal delivery (a crash handler
// cannot stop the other threads) and maps shadow memory for every
// allocation (resident-memory checks overshoot).
//
// Threading: constants only.
#pragma once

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
}  // namespace wztest

// Skips the calling test under ThreadSanitizer, saying why.
#define WZ_SKIP_UNDER_THREAD_SANITIZER(why) \
  if (wztest::kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer " << why
