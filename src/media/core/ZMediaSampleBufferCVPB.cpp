#include "media/core/ZMediaSampleBufferCVPB.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZMediaSampleBufferCVPB);

ZMediaSampleBufferCVPB::ZMediaSampleBufferCVPB(CVPixelBuffer* pixelBuffer)
    : m_pixelBuffer(pixelBuffer) {}

ZMediaSampleBufferCVPB::~ZMediaSampleBufferCVPB() {
  if (m_locked && m_pixelBuffer) m_pixelBuffer->unlockBaseAddress(CVPixelBuffer::kLockReadOnly);
}

void ZMediaSampleBufferCVPB::lockOnce() {
  if (m_locked || !m_pixelBuffer) return;
  m_locked = m_pixelBuffer->lockBaseAddress(CVPixelBuffer::kLockReadOnly).succeeded();
}

const uint8_t* ZMediaSampleBufferCVPB::bytes() {
  lockOnce();
  return m_pixelBuffer ? m_pixelBuffer->baseAddress() : nullptr;
}

uint64_t ZMediaSampleBufferCVPB::length() {
  lockOnce();
  return 0;
}

void ZMediaSampleBufferCVPB::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithLiteral(out, "ZMediaSampleBufferCVPB: ");
}
