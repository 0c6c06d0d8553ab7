// A video layer with alpha over a framebuffer: decoded pictures of a
// graphics-pipeline surface, whose alpha plane the client draws into the
// framebuffer under the layer's lock, as a frame-buffer client does.
//
// Threading: any thread; every operation takes the layer's lock. No
// callbacks.
#pragma once

#include "session_renderer/layers/HVGLVideoLayer.h"

class HVGLVideoAlphaLayer : public HVGLVideoLayer, public MHVPVideoAlphaLayer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLVideoAlphaLayer, HVGLVideoLayer, MHVPVideoAlphaLayer)

 public:
  // Null when framebuffer is null.
  static void create(ZSmartPtr<HVGLVideoAlphaLayer>& out, RFBFramebuffer* framebuffer);

  void framebuffer(ZSmartPtr<RFBFramebuffer>& out) override;

 private:
  explicit HVGLVideoAlphaLayer(RFBFramebuffer* framebuffer);

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
};
