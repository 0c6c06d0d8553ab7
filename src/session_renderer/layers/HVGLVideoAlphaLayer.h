// A video layer with alpha over a framebuffer: decoded pictures of a
// graphics-pipeline surface are presented over the framebuffer's picture.
// Until the GL renderer draws it, it keeps the last picture presented.
//
// Threading: any thread; every operation takes the layer's lock. No
// callbacks.
#pragma once

#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPLayerKinds.h"

class HVGLVideoAlphaLayer : public HVPLayer, public MHVPVideoLayer, public MHVPVideoAlphaLayer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLVideoAlphaLayer, HVPLayer, MHVPVideoLayer,
                                  MHVPVideoAlphaLayer)

 public:
  // Null when framebuffer is null.
  static void create(ZSmartPtr<HVGLVideoAlphaLayer>& out, RFBFramebuffer* framebuffer);

  void framebuffer(ZSmartPtr<RFBFramebuffer>& out) override;
  // kZResultInvalidArguments for a null picture or an empty rectangle.
  ZResult present(ZObject* picture, const ZIntRect& rect) override;
  void lastPicture(ZSmartPtr<ZObject>& out);
  int64_t presentedCount();
  bool hasContent() override { return presentedCount() > 0; }

 private:
  explicit HVGLVideoAlphaLayer(RFBFramebuffer* framebuffer);

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<ZObject> m_lastPicture;
  int64_t m_presentedCount = 0;
};
