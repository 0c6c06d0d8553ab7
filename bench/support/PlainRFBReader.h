// The plainest VNC viewer that can time a server: RFB 3.8 over TCP with
// the None security type, 32-bit pixels, Raw rectangles only, and a new
// incremental update request as soon as an update has arrived. It keeps
// the server's picture and reports each whole update with the time it
// arrived, so that a benchmark sees when the server has delivered a change
// without any decoder or renderer of the client's in the way.
//
// Threading: start() and stop() on one thread; the update handler runs on
// the reader's own thread, which alone touches the picture while it runs.
// Benchmark code only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wzbench {

class PlainRFBReader {
 public:
  using Clock = std::chrono::steady_clock;
  // The picture after a whole update, as 0x00RRGGBB words, rows packed;
  // and when the update's last byte arrived.
  using UpdateHandler =
      std::function<void(const PlainRFBReader& reader, Clock::time_point arrived)>;

  PlainRFBReader() = default;
  ~PlainRFBReader();
  PlainRFBReader(const PlainRFBReader&) = delete;
  PlainRFBReader& operator=(const PlainRFBReader&) = delete;

  // Connects, shakes hands and starts the reader thread, which asks for the
  // whole screen first. False with the reason in error() otherwise.
  bool start(uint16_t port, UpdateHandler handler);
  // Ends the connection and joins the thread.
  void stop();

  int width() const { return m_width; }
  int height() const { return m_height; }
  uint32_t pixel(int x, int y) const {
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
  }
  uint64_t updates() const { return m_updates.load(); }
  uint64_t bytesRead() const { return m_bytes.load(); }
  // Why the handshake or the reading stopped; empty while all is well.
  std::string error() const;

 private:
  bool readExactly(void* buffer, size_t size);
  bool writeAll(const void* buffer, size_t size);
  bool handshake();
  bool requestUpdate(bool incremental);
  void run();
  bool readUpdate();
  void fail(const std::string& why);

  int m_fd = -1;
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_pixels;
  std::vector<uint8_t> m_row;
  UpdateHandler m_handler;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_updates{0};
  std::atomic<uint64_t> m_bytes{0};
  mutable std::atomic<bool> m_failed{false};
  std::string m_error;
};

}  // namespace wzbench
