// The layer that shows a remote framebuffer. Until the GL renderer draws it,
// it keeps the rectangles the renderer will need: the physical rectangle
// (framebuffer pixels) and the logical one (desktop points, for scaled
// remote screens); the frame rectangle, told again after a resize, is the
// layer base's.
//
// Threading: any thread. The layer's recursive lock guards framebuffer
// resizes and the decoders' direct row writes: take it around both. No
// callbacks.
#pragma once

#include "foundation/ZObject.h"
#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPFrameBufferLayer.h"

class HVGLFrameBufferLayer : public HVPLayer, public MHVPFrameBufferLayer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLFrameBufferLayer, HVPLayer, MHVPFrameBufferLayer)

 public:
  // A layer over framebuffer (which must be set); the framebuffer's content
  // is marked not yet valid, since no complete picture has been drawn.
  static void create(ZSmartPtr<HVGLFrameBufferLayer>& out, RFBFramebuffer* framebuffer);

  void framebuffer(ZSmartPtr<RFBFramebuffer>& out) override;

  // The framebuffer area presented, in pixels; marks the layer changed.
  void setPhysicalRect(const ZIntRect& rect);
  ZIntRect physicalRect();
  // The same area in desktop points.
  void setLogicalRect(const ZIntRect& rect);
  ZIntRect logicalRect();
  // A complete picture is in the framebuffer.
  bool isValid();
  bool hasContent() override { return isValid(); }

 private:
  explicit HVGLFrameBufferLayer(RFBFramebuffer* framebuffer);

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZIntRect m_logicalRect;
};
