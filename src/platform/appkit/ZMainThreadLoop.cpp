#include "platform/appkit/ZMainThreadLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <glib.h>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZThread.h"
#include "foundation/ZWakeEvent.h"

namespace {

// Due times in microseconds on the monotonic clock, which a test may move.
int64_t nowMicroseconds() { return static_cast<int64_t>(monotonicMicroseconds()); }

// Lets a poster on another thread wait until its work has run.
struct Waiter {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

struct Entry {
  ZMainThreadLoop::Mode mode;
  ZMainThreadLoop::Work work;
  Waiter* waiter;  // lives on the poster's stack until finished is set
};

// Keyed by (due time, sequence): work without delay is due at 0 and so runs
// first, in posting order.
using Key = std::pair<int64_t, uint64_t>;

struct LoopSource {
  GSource source;
  gpointer fdTag;
};

class State {
 public:
  State() {
    ZResult opened = m_wake.open();
    static GSourceFuncs funcs = {&State::prepare, &State::check, &State::dispatch, nullptr,
                                 nullptr, nullptr};
    m_source = reinterpret_cast<LoopSource*>(g_source_new(&funcs, sizeof(LoopSource)));
    // Without the descriptor, work posted from other threads runs only when
    // the context iterates for some other reason.
    if (opened.succeeded())
      m_source->fdTag = g_source_add_unix_fd(&m_source->source, m_wake.descriptor(), G_IO_IN);
    else
      zLog("ZMainThreadLoop", nullptr, 1, "no wake-up descriptor (%d)", opened.m_code);
    // A callback that runs a modal loop iterates the context again from
    // inside this source's dispatch.
    g_source_set_can_recurse(&m_source->source, TRUE);
    g_source_attach(&m_source->source, g_main_context_default());
  }

  static State& shared() {
    // Never destroyed: work may still be queued when the process exits.
    static State* state = new State;
    return *state;
  }

  void add(int64_t due, ZMainThreadLoop::Mode mode, ZMainThreadLoop::Work work, Waiter* waiter) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.emplace(Key{due, m_nextSeq++}, Entry{mode, std::move(work), waiter});
    }
    wake();
  }

  void wake() {
    ignoreResult(m_wake.wake(),
                 "a wake that cannot be signalled leaves the loop to its next time-out");
  }

  std::atomic<uint32_t> m_modalDepth{0};

 private:
  bool runnable(const Entry& entry) const {
    return entry.mode == ZMainThreadLoop::kCommonModes || m_modalDepth.load() == 0;
  }

  // Called with the mutex held: whether something can run now, and
  // otherwise how many milliseconds until the next runnable entry (-1: none).
  bool ready(int64_t now, gint* timeout) const {
    for (const auto& [key, entry] : m_queue) {
      if (!runnable(entry)) continue;
      if (key.first <= now) {
        if (timeout) *timeout = 0;
        return true;
      }
      // The first runnable entry in key order is the earliest one.
      // Beyond 24.8 days the loop wakes earlier and looks again.
      if (timeout)
        *timeout = static_cast<gint>(std::min<int64_t>((key.first - now + 999) / 1000, G_MAXINT));
      return false;
    }
    if (timeout) *timeout = -1;
    return false;
  }

  static gboolean prepare(GSource*, gint* timeout) {
    State& s = shared();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.ready(nowMicroseconds(), timeout);
  }

  static gboolean check(GSource* source) {
    State& s = shared();
    auto* loopSource = reinterpret_cast<LoopSource*>(source);
    if (loopSource->fdTag && (g_source_query_unix_fd(source, loopSource->fdTag) & G_IO_IN))
      s.m_wake.drain();
    std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.ready(nowMicroseconds(), nullptr);
  }

  static gboolean dispatch(GSource*, GSourceFunc, gpointer) {
    State& s = shared();
    int64_t now = nowMicroseconds();
    uint64_t limit;
    {
      std::lock_guard<std::mutex> lock(s.m_mutex);
      limit = s.m_nextSeq;
    }
    // Work posted while this pass runs waits for the next pass.
    for (;;) {
      Entry entry;
      {
        std::lock_guard<std::mutex> lock(s.m_mutex);
        auto it = std::find_if(s.m_queue.begin(), s.m_queue.end(), [&](const auto& item) {
          return item.first.first <= now && item.first.second < limit && s.runnable(item.second);
        });
        if (it == s.m_queue.end()) break;
        entry = std::move(it->second);
        s.m_queue.erase(it);
      }
      entry.work();
      entry.work = nullptr;
      if (entry.waiter) {
        std::lock_guard<std::mutex> lock(entry.waiter->mutex);
        entry.waiter->finished = true;
        entry.waiter->done.notify_all();
      }
    }
    return G_SOURCE_CONTINUE;
  }

  std::mutex m_mutex;
  std::map<Key, Entry> m_queue;
  uint64_t m_nextSeq = 0;
  ZWakeEvent m_wake;
  LoopSource* m_source = nullptr;
};

}  // namespace

bool ZMainThreadLoop::isMainThread() { return gettid() == getpid(); }

void ZMainThreadLoop::perform(Work work, bool wait, Mode mode) {
  if (wait && isMainThread()) {
    work();
    return;
  }
  if (!wait) {
    State::shared().add(0, mode, std::move(work), nullptr);
    return;
  }
  Waiter waiter;
  State::shared().add(0, mode, std::move(work), &waiter);
  std::unique_lock<std::mutex> lock(waiter.mutex);
  waiter.done.wait(lock, [&] { return waiter.finished; });
}

void ZMainThreadLoop::performAfterDelay(Work work, double seconds, Mode mode) {
  // Some 31,700 years stand for any longer delay: the due time stays in
  // range of the clock.
  int64_t delay = seconds > 0 ? static_cast<int64_t>(std::min(seconds, 1e12) * 1e6) : 0;
  State::shared().add(nowMicroseconds() + delay, mode, std::move(work), nullptr);
}

void ZMainThreadLoop::beginModal() {
  ZAssertMainThread();
  ++State::shared().m_modalDepth;
}

void ZMainThreadLoop::endModal() {
  ZAssertMainThread();
  State& s = State::shared();
  if (s.m_modalDepth.load() > 0 && --s.m_modalDepth == 0) s.wake();
}

uint32_t ZMainThreadLoop::modalDepth() { return State::shared().m_modalDepth.load(); }

bool ZMainThreadLoop::runUntil(const std::function<bool()>& done, double seconds, bool modal) {
  ZAssertMainThread();
  State::shared();  // the source must be attached before the first iteration
  bool expired = false;
  // A bound beyond the timer's 49.7 days is held there.
  GSource* guard = g_timeout_source_new(
      static_cast<guint>(seconds > 0 ? std::min(seconds * 1000, double(G_MAXUINT)) : 0));
  g_source_set_callback(
      guard,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(guard, g_main_context_default());
  if (modal) beginModal();
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (modal) endModal();
  g_source_destroy(guard);
  g_source_unref(guard);
  return done();
}
