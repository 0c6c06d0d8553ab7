/*
 * Ties a layer to one framebuffer and keeps the rectangles of the area shown. The physical one is
 * the base layer's rect; the logical one is stored here under the layer's lock. Validity is not
 * stored in the layer but read from the framebuffer.
 */
#include "session_renderer/layers/HVGLFrameBufferLayer.h"

#include "foundation/ZLockGuard.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVGLFrameBufferLayer);
Z_CLASS_NAME_DEF(MHVPFrameBufferLayer);

HVGLFrameBufferLayer::HVGLFrameBufferLayer(RFBFramebuffer* framebuffer)
    : m_framebuffer(framebuffer) {}

void HVGLFrameBufferLayer::create(ZSmartPtr<HVGLFrameBufferLayer>& out,
                                  RFBFramebuffer* framebuffer) {
  out = nullptr;
  if (framebuffer == nullptr) return;
  // Without this reset, a framebuffer already marked valid would make isValid true at once.
  framebuffer->setValidated(false);
  out = ZSmartPtr<HVGLFrameBufferLayer>(new HVGLFrameBufferLayer(framebuffer));
}

void HVGLFrameBufferLayer::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_framebuffer;
}

void HVGLFrameBufferLayer::setPhysicalRect(const ZIntRect& rect) {
  setRect(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

ZIntRect HVGLFrameBufferLayer::physicalRect() { return rect(); }

void HVGLFrameBufferLayer::setLogicalRect(const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  m_logicalRect = rect;
  // Set under the same lock as the rectangle, so a lock holder sees both or neither.
  setPendingChanges(true);
}

ZIntRect HVGLFrameBufferLayer::logicalRect() {
  ZLockGuard guard(&m_mutex);
  return m_logicalRect;
}

bool HVGLFrameBufferLayer::isValid() {
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  return fb && fb->isValidated();
}
