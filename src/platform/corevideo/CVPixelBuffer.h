// Stand-in for Core Video's pixel buffer: a reference-counted block of
// picture memory whose base address is locked while a reader uses it. Only
// what the media buffers ask of it: size, row bytes, a format code, the base
// address and the lock count.
//
// Threading: lock and unlock may be called on any thread (the count is
// atomic); the pixels themselves are not guarded.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class CVPixelBuffer : public ZObject {
  Z_DECLARE_CLASS(CVPixelBuffer, ZObject)

 public:
  static constexpr uint32_t kLockReadOnly = 1;
  // Largest width or height of a picture.
  static constexpr int64_t kMaxDimension = 16384;

  // Null when a dimension or the row length is out of range or the memory
  // cannot be allocated. The pixels start zeroed.
  static void create(ZSmartPtr<CVPixelBuffer>& out, int64_t width, int64_t height,
                     uint32_t pixelFormat, int64_t bytesPerRow);
  ~CVPixelBuffer() override;

  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }
  int64_t bytesPerRow() const { return m_bytesPerRow; }
  uint32_t pixelFormat() const { return m_pixelFormat; }
  uint8_t* baseAddress() const { return m_pixels; }

  // Each lock is paired with one unlock of the same flags; an unlock without
  // a lock answers kZResultFail.
  ZResult lockBaseAddress(uint32_t flags);
  ZResult unlockBaseAddress(uint32_t flags);
  int32_t lockCount() const { return m_locks.load(); }

 private:
  CVPixelBuffer() = default;

  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_bytesPerRow = 0;
  uint32_t m_pixelFormat = 0;
  uint8_t* m_pixels = nullptr;
  std::atomic<int32_t> m_locks{0};
};
