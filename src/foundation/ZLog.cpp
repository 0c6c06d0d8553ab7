/*
 * Sends a log line two ways: its text to the capture, when one exists, and the line itself to the
 * shared logger. A capture registers in one global pointer for its lifetime; gCaptureMutex keeps
 * it from ending while a line is added, and its own mutex guards the collected lines.
 */
#include "foundation/ZLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "foundation/ZLogger.h"
#include "foundation/ZString.h"

namespace {
std::atomic<ZLogCapture*> gCapture{nullptr};
std::mutex gCaptureMutex;
}  // namespace

void zdetail::captureLogLine(const char* format, va_list args, bool printfFormat) {
  if (gCapture.load(std::memory_order_acquire) == nullptr) return;
  std::string text;
  if (printfFormat) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    text = buffer;
  } else {
    ZSmartPtr<ZString> formatted;
    ZString::stringWithCFormatV(formatted, format, args);
    if (formatted) text = formatted->stdString();
  }
  // Taken only after the formatting. The pointer is read again under it, as the capture may have
  // ended since the first check.
  std::lock_guard<std::mutex> lock(gCaptureMutex);
  if (ZLogCapture* capture = gCapture.load(std::memory_order_acquire)) capture->add(text.c_str());
}

void zLog(const char* tag, const void* object, int level, const char* format, ...) {
  // The common case, a debug line nobody writes or captures, ends here.
  if (gCapture.load(std::memory_order_acquire) == nullptr && !zdetail::sharedLoggerMayWrite(level))
    return;
  va_list args;
  va_start(args, format);
  // Formatting uses up a va_list, so the capture gets a copy and args stays fresh for
  // logToShared().
  va_list copy;
  va_copy(copy, args);
  zdetail::captureLogLine(format, copy, true);
  va_end(copy);
  zdetail::logToShared(tag, object, level, format, args);
  va_end(args);
}

ZLogCapture::ZLogCapture() {
  std::lock_guard<std::mutex> lock(gCaptureMutex);
  gCapture.store(this, std::memory_order_release);
}

ZLogCapture::~ZLogCapture() {
  // Waits for a captureLogLine() still adding to this object; the members are destroyed only after
  // this body.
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
