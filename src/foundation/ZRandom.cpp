/*
 * Kernel bytes come from a loop that reads until the request is filled, while the C library
 * generator is seeded lazily on first draw.
 */
#include "foundation/ZRandom.h"

#include <sys/random.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "foundation/ZLog.h"

ZResult ZRandom::systemRandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t remaining = count;
  while (remaining > 0) {
    const ssize_t got = getrandom(bytes, remaining, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      zLog("ZRandom", nullptr, 3, "error reading system RNG, requested %zu, remains %zu.", count,
           remaining);
      return kZResultFail;
    }
    // A call may return fewer bytes than asked, so the next continues where it stopped.
    bytes += got;
    remaining -= static_cast<size_t>(got);
  }
  return kZResultOK;
}

namespace {

// Set only by randomNumber, so an explicit seedRandom before the first draw is overwritten by the
// clock.
std::atomic<bool> gSeeded{false};

}  // namespace

void seedRandomFromClock() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t micros = static_cast<uint64_t>(tv.tv_sec) * 1000000u +
                          static_cast<uint64_t>(tv.tv_usec);
  // Keeps the low 32 bits, which wrap about every 71.6 minutes.
  seedRandom(static_cast<uint32_t>(micros));
}

void seedRandom(uint32_t seed) { srandom(seed); }

int32_t randomNumber() {
  // Two threads racing here may both seed; either seed is as good.
  if (!gSeeded.exchange(true, std::memory_order_relaxed)) seedRandomFromClock();
  return static_cast<int32_t>(random());
}
