/*
 * Holds a block of pixel rows and a count of the locks on it.
 */
#include "platform/corevideo/CVPixelBuffer.h"

Z_CLASS_NAME_DEF(CVPixelBuffer);

void CVPixelBuffer::create(ZSmartPtr<CVPixelBuffer>& out, int64_t width, int64_t height,
                           uint32_t pixelFormat, int64_t bytesPerRow) {
  // Cleared first, so every early return below leaves the caller with null.
  out = nullptr;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return;
  // Row length and height are bounded before they are multiplied for the allocation.
  if (bytesPerRow <= 0 || bytesPerRow > kMaxDimension * 16) return;
  void* pixels = zCalloc(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(height));
  if (!pixels) return;
  ZSmartPtr<CVPixelBuffer> buffer(new CVPixelBuffer);
  buffer->m_width = width;
  buffer->m_height = height;
  buffer->m_bytesPerRow = bytesPerRow;
  buffer->m_pixelFormat = pixelFormat;
  buffer->m_pixels = static_cast<uint8_t*>(pixels);
  out = std::move(buffer);
}

CVPixelBuffer::~CVPixelBuffer() { zFree(m_pixels); }

ZResult CVPixelBuffer::lockBaseAddress(uint32_t flags) {
  (void)flags;
  m_locks.fetch_add(1);
  return kZResultOK;
}

ZResult CVPixelBuffer::unlockBaseAddress(uint32_t flags) {
  (void)flags;
  int32_t current = m_locks.load();
  // A failed exchange reloads current, so the loop retries with the fresh count and stops at 0. An
  // unlock without a lock fails and the count never goes negative.
  while (current > 0)
    if (m_locks.compare_exchange_weak(current, current - 1)) return kZResultOK;
  return kZResultFail;
}
