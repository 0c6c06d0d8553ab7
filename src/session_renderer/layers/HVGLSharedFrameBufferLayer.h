// A layer that shows one rectangle of another frame-buffer layer's picture
// (a remote application window cut out of the shared desktop).
//
// Threading: any thread. lockShared takes the owning layer's lock; no
// callbacks.
#pragma once

#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/MHVPLayerKinds.h"

class HVGLSharedFrameBufferLayer : public HVPLayer,
                                   public MHVPFrameBufferLayer,
                                   public MHVPSharedLayer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLSharedFrameBufferLayer, HVPLayer, MHVPFrameBufferLayer,
                                  MHVPSharedLayer)

 public:
  // Null when owner is null.
  static void create(ZSmartPtr<HVGLSharedFrameBufferLayer>& out, HVGLFrameBufferLayer* owner);

  // The owner's framebuffer.
  void framebuffer(ZSmartPtr<RFBFramebuffer>& out) override;
  void lockShared() override;
  void unlockShared() override;
  HVGLFrameBufferLayer* owner() { return m_owner.get(); }
  bool hasContent() override { return m_owner->isValid(); }

 private:
  explicit HVGLSharedFrameBufferLayer(HVGLFrameBufferLayer* owner);

  ZSmartPtr<HVGLFrameBufferLayer> m_owner;
};
