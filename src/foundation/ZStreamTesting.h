// Test doubles for streams, shared by the stream tests: an input stream fed
// by the test (from any thread) and a run loop that the test drives pass by
// pass on its own thread. Used only by *_test.cpp files.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZInputStream.h"
#include "foundation/ZRunLoop.h"

// Delivers the chunks pushed into it, then the end once finish() was
// called; fail() makes every later wait and read answer the code.
class ZScriptedInputStream : public ZInputStream {
 public:
  static constexpr const char kScriptedName[] = "ZScriptedInputStream";
  const char* className() const override { return kScriptedName; }

  void push(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_chunks.push_back(bytes);
    }
    m_changed.notify_all();
    runLoopSourceChanged();
  }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_ended = true;
    }
    m_changed.notify_all();
    runLoopSourceChanged();
  }
  void fail(int32_t code) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_failure = code;
    }
    m_changed.notify_all();
  }
  void setHasSource(bool hasSource) { m_hasSource = hasSource; }
  int reads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
  }

  ZResult waitForDataWithTimeout(double seconds) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] {
      return !m_chunks.empty() || m_ended || m_failure != 0 || isCancelled();
    };
    m_changed.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0), ready);
    if (isCancelled()) return kZResultCancelled;
    if (m_failure) return ZResult(m_failure);
    if (!m_chunks.empty()) return kZResultOK;
    if (m_ended) return kZResultEOF;
    return kZResultSocketEmpty;
  }

  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_reads;
    if (m_failure) return ZResult(m_failure);
    if (m_chunks.empty()) {
      if (m_ended) {
        if (bytesRead) *bytesRead = 0;
        return kZResultEOF;
      }
      return kZResultSocketEmpty;
    }
    std::string& front = m_chunks.front();
    uint64_t n = front.size() < length ? front.size() : length;
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) m_chunks.pop_front();
    if (bytesRead) *bytesRead = n;
    return kZResultOK;
  }

  ZResult cancel() override {
    setCancelled();
    m_changed.notify_all();
    return kZResultOK;
  }

  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override {
    out = m_hasSource ? static_cast<MRunLoopSource*>(static_cast<MRunLoopSourcePoll*>(this))
                      : nullptr;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_chunks;
  bool m_ended = false;
  int32_t m_failure = 0;
  int m_reads = 0;
  bool m_hasSource = true;
};

// Answers "end" together with the code it was made with, then the code
// alone: the last bytes a source may hand over with its end or a failure.
// Read from one thread at a time.
class ZLastBytesInputStream : public ZInputStream {
 public:
  explicit ZLastBytesInputStream(int32_t end) : m_end(end) {}
  const char* className() const override { return "ZLastBytesInputStream"; }
  ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    const uint64_t n = m_done ? 0 : (length < 3 ? length : 3);
    std::memcpy(buffer, "end", n);
    m_done = true;
    if (bytesRead) *bytesRead = n;
    return ZResult(m_end);
  }

 private:
  const int32_t m_end;
  bool m_done = false;
};

// A run loop that does nothing: a stand-in where a test needs a loop
// object; a test overrides what it watches.
class ZIdleRunLoop : public ZRunLoop {
 public:
  ZResult run(double) override { return kZResultOK; }
  ZResult runUntilStopped() override { return kZResultOK; }
  void stop() override {}
  void performSelector(ZSelector*, bool) override {}
  void performSelectorAfterDelay(ZSelector*, double) override {}
  void cancelSelectors(const ZObject*) override {}
  uint64_t sourceCount() override { return 0; }
  ZResult addSource(MRunLoopSource*, ZRunLoopEvent, ZRunLoopSourceHandler* handler,
                    const char*) override {
    // A loop takes the handler, registered or not.
    ZSmartPtr<ZRunLoopSourceHandler> held(handler);
    return kZResultFail;
  }
  ZResult removeSource(MRunLoopSource*, ZRunLoopEvent) override { return kZResultFail; }
  uint64_t timerCount() override { return 0; }
  void addTimer(ZRunLoopTimerHandle& out, ZRunLoopTimerSelector*, bool, const char*,
                double) override {
    out = ZRunLoopTimerHandle();
  }
  void removeTimer(int64_t) override {}
  void dumpDebugInfo() override {}
};

// A run loop for polled sources that the test runs one pass at a time on
// its own thread: a pass polls every registered source, calls the handlers
// of those that answer, then runs the queued callbacks. It keeps no timers.
class ZManualRunLoop : public ZIdleRunLoop {
 public:
  static constexpr const char kManualName[] = "ZManualRunLoop";
  const char* className() const override { return kManualName; }

  ~ZManualRunLoop() override {
    for (auto& s : m_queue) s->releaseTarget();
  }

  // True when a handler or a queued callback ran.
  bool runPass() {
    bool ran = false;
    std::vector<Entry> entries = m_entries;
    for (Entry& e : entries) {
      ZRunLoopEvent bits = e.source->poll(e.kind);
      if (!bits) continue;
      e.handler->retainTarget();
      e.handler->invoke(e.source, bits);
      e.handler->releaseTarget();
      ran = true;
    }
    std::deque<ZSmartPtr<ZSelector>> queue;
    queue.swap(m_queue);
    for (auto& s : queue) {
      s->invoke();
      s->releaseTarget();
      ran = true;
    }
    return ran;
  }
  // Passes until one runs nothing.
  int runUntilIdle() {
    int passes = 0;
    while (runPass() && passes < 100) ++passes;
    return passes;
  }
  size_t queued() const { return m_queue.size(); }

  ZResult run(double) override { return runUntilIdle() ? kZResultOK : kZResultSocketEmpty; }
  ZResult runUntilStopped() override { return run(0); }
  void performSelector(ZSelector* selector, bool) override {
    selector->retainTarget();
    m_queue.emplace_back(selector);
  }
  void performSelectorAfterDelay(ZSelector* selector, double) override {
    performSelector(selector, false);
  }
  void cancelSelectors(const ZObject* target) override {
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if ((*it)->isTarget(target)) {
        (*it)->releaseTarget();
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  uint64_t sourceCount() override { return m_entries.size(); }
  ZResult addSource(MRunLoopSource* source, ZRunLoopEvent kind, ZRunLoopSourceHandler* handler,
                    const char* tag) override {
    ZSmartPtr<ZRunLoopSourceHandler> held(handler);
    auto* polled = zCast<MRunLoopSourcePoll>(source);
    if (!polled) return kZResultFail;
    for (Entry& e : m_entries)
      if (e.source.get() == polled && e.kind == kind) return kZResultOK;
    m_entries.push_back(Entry{polled, held, kind});
    lastTag = tag ? tag : "";
    return kZResultOK;
  }
  ZResult removeSource(MRunLoopSource* source, ZRunLoopEvent kind) override {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (static_cast<MRunLoopSource*>(it->source.get()) == source && it->kind == kind) {
        m_entries.erase(it);
        return kZResultOK;
      }
    }
    return kZResultFail;
  }

  std::string lastTag;

 private:
  struct Entry {
    ZSmartPtr<MRunLoopSourcePoll> source;
    ZSmartPtr<ZRunLoopSourceHandler> handler;
    ZRunLoopEvent kind;
  };
  std::vector<Entry> m_entries;
  std::deque<ZSmartPtr<ZSelector>> m_queue;
};
