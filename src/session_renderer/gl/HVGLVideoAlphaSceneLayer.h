// The GL side of a video-alpha layer record: the video layer's sprite, whose
// second texture (its alpha mask) comes from the record's framebuffer.
// While the sprite uses the mask, each update uploads the framebuffer's
// dirty part of the source rectangle's size, or the whole mask when that
// size changed, and clears the dirty rectangle.
//
// Threading: as HVGLVideoSceneLayer. The update holds the render manager's
// lock, the record's lock and, inside, the framebuffer's.
#pragma once

#include "session_renderer/gl/HVGLVideoSceneLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

class HVGLVideoAlphaLayer;

class HVGLVideoAlphaSceneLayer : public HVGLVideoSceneLayer {
  Z_DECLARE_CLASS(HVGLVideoAlphaSceneLayer, HVGLVideoSceneLayer)

 public:
  ~HVGLVideoAlphaSceneLayer() override;

  // A rectangle changed, or the framebuffer changed inside the source
  // rectangle.
  bool needsUpdate() override;
  void update(uint32_t* mask) override;

  bool alphaUploadPending() const { return m_alphaUploadPending; }

 private:
  friend class HVGLLayer;
  explicit HVGLVideoAlphaSceneLayer(HVGLVideoAlphaLayer* record);

  void framebuffer(ZSmartPtr<RFBFramebuffer>& out);
  void uploadMask(RFBFramebuffer* framebuffer);

  bool m_alphaUploadPending = false;
  // What changed in the alpha plane since the mask last took it.
  RFBFramebufferDamage m_damage;
};
