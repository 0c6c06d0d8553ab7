#include "media/core/ZMediaSampleBufferCVPB.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZMediaSampleBufferCVPB);

ZMediaSampleBufferCVPB::ZMediaSampleBufferCVPB(CVPixelBuffer* pixelBuffer)
    : m_pixelBuffer(pixelBuffer) {}

ZMediaSampleBufferCVPB::~ZMediaSampleBufferCVPB() {
  if (m_locked && m_pixelBuffer)
    ignoreResult(m_pixelBuffer->unlockBaseAddress(CVPixelBuffer::kLockReadOnly),
                 "unlocking a locked buffer cannot fail");
}

void ZMediaSampleBufferCVPB::lockOnce() {
  if (!m_pixelBuffer) return;
  // A shared sample is read on several threads; each reader's first use
  // would lock again, and only one lock is undone at the end.
  std::call_once(m_lockOnce, [this] {
    m_locked = m_pixelBuffer->lockBaseAddress(CVPixelBuffer::kLockReadOnly).succeeded();
  });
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
