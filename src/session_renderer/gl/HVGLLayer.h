// The GL side of a session layer: what the scene does with a layer record
// that a protocol client fills (HVPLayer and its kinds, which know no GL).
// It makes the record's sprite and shadow, tells whether the record changed
// since the last frame, and applies the changes: frame placement with the
// record's rotation, the source rectangle and the changed pixels.
//
// A record keeps its one GL side for its whole life (forRecord makes it on
// first use); the GL side borrows the record, which owns it.
//
// Threading: forRecord on any thread; everything else on the main thread.
// The update takes the render manager's lock and then the record's, the
// order every session lock follows. No callbacks.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class HVGLShadowSprite;
class HVPLayer;
class ZBitmap;
class ZGLRenderManager;
class ZGLObject;
class ZGLSceneObject;
class ZGLSprite;

class HVGLLayer : public ZObject {
  Z_DECLARE_CLASS(HVGLLayer, ZObject)

 public:
  // The GL side of record, made on first use: frame-buffer, shared
  // frame-buffer, video and video-alpha records have one; null for other
  // records and for null.
  static void forRecord(ZSmartPtr<HVGLLayer>& out, HVPLayer* record);

  ~HVGLLayer() override;

  // Makes the sprite on the first call (taking over regions invalidated
  // before) and answers it, retained.
  virtual void createSprite(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager) = 0;
  virtual ZGLSprite* sprite() = 0;
  // A complete picture is there to show.
  virtual bool hasContent() = 0;
  // A rectangle changed or pixels wait for upload.
  virtual bool needsUpdate() = 0;
  // Applies what changed; adds the layouts it needs to mask (may be null).
  virtual void update(uint32_t* mask);
  // 0 nearest texel, 1 blended.
  virtual void setTextureFilter(int32_t filter) = 0;
  // Effect 10 (the picture's own alpha) in place of 9.
  virtual void setUsesAlpha(bool usesAlpha) = 0;
  // The whole picture goes up again (the GPU resources were lost).
  virtual void markAllDirty() {}
  // Told on the drawing thread whenever the record gets pixels the next
  // update would upload, so that a view need not look for them; it must
  // only post (the drawing thread may hold the record's lock). Null stops
  // it. Records whose changes reach the scene otherwise (through the
  // render manager) ignore it.
  virtual void setContentHandler(std::function<void()> handler) { (void)handler; }

  // The record this side belongs to (borrowed: the record owns it).
  HVPLayer* record() const { return m_record; }
  // The scene node holding the sprite (not retained); null when removed.
  void setHolder(ZGLSceneObject* holder);
  ZGLSceneObject* holder() const { return m_holder; }
  // The shadow under the layer, made on first use (needs a render manager).
  void shadowSprite(ZSmartPtr<HVGLShadowSprite>& out);
  void setShadowBitmap(ZBitmap* bitmap);
  void setShadowVisible(bool visible);

  // The record's frame (y downwards, in the holder's terms) as a bottom-up
  // rectangle inside the holder's rectangle.
  ZRect frameInHolder(const ZIntRect& holderRect);
  // Places the sprite on frame, turned by rotation about its centre.
  static void applyFrame(ZGLSprite* sprite, const ZRect& frame, int32_t rotation);

  // The holder's rectangle (its remote screen rectangle), handed over by
  // the holder; frames are placed inside it, so a new one places the frame
  // again at the next update.
  void setHolderRect(const ZIntRect& rect);

 protected:
  explicit HVGLLayer(HVPLayer* record);
  ZGLRenderManager* renderManager() const { return m_renderManager; }
  // A sprite made while a frame applies the layer list sets its effect and
  // model as transactions, which only the next frame applies: the value
  // queued for key goes into object at once (main thread, manager locked),
  // so that the frame that makes the sprite also draws it.
  static void applyPendingNow(ZGLRenderManager* manager, ZGLObject* object, uint32_t key);
  void setRenderManagerMember(ZGLRenderManager* manager) { m_renderManager = manager; }
  const ZIntRect& holderRect() const { return m_holderRect; }

 private:
  HVPLayer* m_record;
  ZGLRenderManager* m_renderManager = nullptr;
  ZGLSceneObject* m_holder = nullptr;
  ZSmartPtr<HVGLShadowSprite> m_shadowSprite;
  ZIntRect m_holderRect;
};
