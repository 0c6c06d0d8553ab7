// The GL side of a frame-buffer layer record, and of a shared one (a
// window cut out of another layer's framebuffer). Each frame it uploads the
// framebuffer's changes that fall inside the record's source rectangle into
// its tiled sprite; the changes stay marked until they are on the GPU. A
// shared record's pixels change only through the regions invalidated on it
// (the owner's layer clears the framebuffer's dirty rectangle).
//
// Threading: as HVGLLayer. The update holds the render manager's lock, the
// record's lock and, for a shared record, the owner record's lock after it.
#pragma once

#include "session_renderer/gl/HVGLLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

class HVGLFrameBufferLayer;
class HVGLTiledSprite;

class HVGLFrameBufferSceneLayer : public HVGLLayer {
  Z_DECLARE_CLASS(HVGLFrameBufferSceneLayer, HVGLLayer)

 public:
  ~HVGLFrameBufferSceneLayer() override;

  void createSprite(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager) override;
  ZGLSprite* sprite() override;
  bool hasContent() override;
  bool needsUpdate() override;
  void update(uint32_t* mask) override;
  void setTextureFilter(int32_t filter) override;
  void setUsesAlpha(bool usesAlpha) override;
  void markAllDirty() override;
  // Installed on the framebuffer; a shared record's pixels belong to its
  // owner's side, which installs its own.
  void setContentHandler(std::function<void()> handler) override;

  HVGLTiledSprite* tiledSprite() const { return m_sprite.get(); }
  bool uploadPending() const { return m_uploadPending; }

 private:
  friend class HVGLLayer;
  // owner: the record whose framebuffer a shared record shows, else null.
  HVGLFrameBufferSceneLayer(HVPLayer* record, HVGLFrameBufferLayer* owner);

  // The framebuffer the pixels come from.
  void framebuffer(ZSmartPtr<RFBFramebuffer>& out);
  // The record's and the owner's locks, in that order.
  void lockRecords();
  void unlockRecords();
  // Hands the regions invalidated on the record to the sprite.
  void takeInvalidRegion();

  // Borrowed like the record: a shared record retains its owner.
  HVGLFrameBufferLayer* m_owner;
  ZSmartPtr<HVGLTiledSprite> m_sprite;
  // What changed since this layer last uploaded: its own, so that another
  // view of the same framebuffer never takes it away.
  RFBFramebufferDamage m_damage;
  bool m_uploadPending = false;
};
