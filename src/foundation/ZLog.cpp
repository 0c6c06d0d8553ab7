#include "foundation/ZLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<ZLogCapture*> gCapture{nullptr};
std::mutex gCaptureMutex;
}  // namespace

void zLog(const char* tag, const void* object, int level, const char* format, ...) {
  bool toStderr = level <= 1;
  if (!toStderr && gCapture.load(std::memory_order_acquire) == nullptr) return;

  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  if (toStderr) std::fprintf(stderr, "[%s] {%p} %s\n", tag ? tag : "", object, text);
  std::lock_guard<std::mutex> lock(gCaptureMutex);
  if (ZLogCapture* capture = gCapture.load(std::memory_order_acquire)) capture->add(text);
}

ZLogCapture::ZLogCapture() {
  std::lock_guard<std::mutex> lock(gCaptureMutex);
  gCapture.store(this, std::memory_order_release);
}

ZLogCapture::~ZLogCapture() {
  std::lock_guard<std::mutex> lock(gCaptureMutex);
  gCapture.store(nullptr, std::memory_order_release);
}

std::vector<std::string> ZLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

bool ZLogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_lines.begin(), m_lines.end(), text) != m_lines.end();
}

void ZLogCapture::add(const char* text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.emplace_back(text);
}
