/*
 * Implements two further layers that hand out a framebuffer. The shared one stores only its owner
 * and forwards both the framebuffer request and the locking to it, so users of either layer
 * exclude each other. The alpha one holds its framebuffer itself, under its own lock.
 */
#include "foundation/ZLockGuard.h"
#include "session_renderer/layers/HVGLSharedFrameBufferLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(MHVPVideoLayer);
Z_CLASS_NAME_DEF(MHVPVideoAlphaLayer);
Z_CLASS_NAME_DEF(MHVPSharedLayer);
Z_CLASS_NAME_DEF(HVGLSharedFrameBufferLayer);
Z_CLASS_NAME_DEF(HVGLVideoAlphaLayer);

HVGLSharedFrameBufferLayer::HVGLSharedFrameBufferLayer(HVGLFrameBufferLayer* owner)
    : m_owner(owner) {}

void HVGLSharedFrameBufferLayer::create(ZSmartPtr<HVGLSharedFrameBufferLayer>& out,
                                        HVGLFrameBufferLayer* owner) {
  out = owner ? ZSmartPtr<HVGLSharedFrameBufferLayer>(new HVGLSharedFrameBufferLayer(owner))
              : nullptr;
}

void HVGLSharedFrameBufferLayer::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  m_owner->framebuffer(out);
}

// The owner's lock is recursive, so framebuffer may be called while it is held. Each call needs
// its own unlockShared on the same thread.
void HVGLSharedFrameBufferLayer::lockShared() { m_owner->lock(); }

void HVGLSharedFrameBufferLayer::unlockShared() { m_owner->unlock(); }

HVGLVideoAlphaLayer::HVGLVideoAlphaLayer(RFBFramebuffer* framebuffer)
    : m_framebuffer(framebuffer) {}

void HVGLVideoAlphaLayer::create(ZSmartPtr<HVGLVideoAlphaLayer>& out,
                                 RFBFramebuffer* framebuffer) {
  // The framebuffer's validated flag is left as it was, unlike in HVGLFrameBufferLayer::create.
  out = framebuffer ? ZSmartPtr<HVGLVideoAlphaLayer>(new HVGLVideoAlphaLayer(framebuffer))
                    : nullptr;
}

void HVGLVideoAlphaLayer::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_framebuffer;
}
