// An input stream for tests that a test feeds by hand: bytes arrive when
// feed() is called, end() marks the end, and reads never block. Lets a
// reader be given a frame cut at any point.
//
// Threading: feed(), end() and the stream calls from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/ZInputStream.h"

namespace wztest {

class FeedInputStream : public ZInputStream {
 public:
  const char* className() const override { return "FeedInputStream"; }

  void feed(const std::vector<uint8_t>& bytes) { feed(bytes.data(), bytes.size()); }
  void feed(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    m_changed.notify_all();
  }
  void end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  size_t pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
  }

  // Real time, whatever clock the test installed.
  ZResult waitForDataWithTimeout(double seconds) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                       [&] { return !m_bytes.empty() || m_ended || isCancelled(); });
    if (isCancelled()) return kZResultCancelled;
    if (!m_bytes.empty()) return kZResultOK;
    return m_ended ? kZResultEOF : kZResultSocketEmpty;
  }

  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isCancelled()) return kZResultCancelled;
    if (m_bytes.empty()) return m_ended ? kZResultEOF : kZResultSocketEmpty;
    const size_t n = std::min<size_t>(length, m_bytes.size());
    std::copy(m_bytes.begin(), m_bytes.begin() + long(n), static_cast<uint8_t*>(buffer));
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(n));
    if (bytesRead) *bytesRead = n;
    addBytesRead(n);
    return kZResultOK;
  }

  ZResult cancel() override {
    ignoreResult(ZInputStream::cancel(), "only the cancellation matters here");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
    return kZResultOK;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<uint8_t> m_bytes;
  bool m_ended = false;
};

}  // namespace wztest
