// A sample buffer over a decoded picture held in a pixel buffer, without
// copying it. Its own byte store stays empty: bytes answers the pixel
// buffer's base address, locked read-only on first use until the buffer
// ends; length is 0. Video outputs cast a sample's buffer to this class and
// draw the pixel buffer directly.
//
// Threading: as ZMediaSampleBuffer, except that readers of a shared buffer
// may call bytes and length on any thread. Holds a reference to the pixel
// buffer.
#pragma once

#include <mutex>

#include "media/core/ZMediaSampleBuffer.h"
#include "platform/corevideo/CVPixelBuffer.h"

class ZMediaSampleBufferCVPB : public ZMediaSampleBuffer {
  Z_DECLARE_CLASS(ZMediaSampleBufferCVPB, ZMediaSampleBuffer)

 public:
  explicit ZMediaSampleBufferCVPB(CVPixelBuffer* pixelBuffer);
  ~ZMediaSampleBufferCVPB() override;

  const uint8_t* bytes() override;
  uint64_t length() override;
  void description(ZSmartPtr<ZString>& out) const override;

  CVPixelBuffer* pixelBuffer() const { return m_pixelBuffer; }

 private:
  void lockOnce();

  std::once_flag m_lockOnce;
  bool m_locked = false;
  ZSmartPtr<CVPixelBuffer> m_pixelBuffer;
};
