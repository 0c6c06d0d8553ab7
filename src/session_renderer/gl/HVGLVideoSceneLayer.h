// The GL side of a video layer record: a video sprite of the toolkit (the
// first registered implementation that takes the render manager's
// context). Pictures reach the sprite as render-manager transitions, so the
// update only places the frame and crops to the record's source rectangle.
// Pictures presented before the sprite exists wait in the record and are
// handed over, oldest first, when it is made; without an implementation
// for the context there is no sprite and they keep waiting.
//
// Threading: as HVGLLayer; presentSample (the record's sink) on the
// decoder's thread, taking the render manager's lock, then the record's.
#pragma once

#include "session_renderer/gl/HVGLLayer.h"
#include "session_renderer/layers/MHVPLayerKinds.h"

class HVGLVideoLayer;
class ZGLVideoSprite;

class HVGLVideoSceneLayer : public HVGLLayer, public MHVPVideoSampleSink {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLVideoSceneLayer, HVGLLayer, MHVPVideoSampleSink)

 public:
  ~HVGLVideoSceneLayer() override;

  void createSprite(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager) override;
  ZGLSprite* sprite() override;
  bool hasContent() override;
  // A rectangle changed.
  bool needsUpdate() override;
  void update(uint32_t* mask) override;
  // Video is filtered by its sprite: nothing to do.
  void setTextureFilter(int32_t filter) override;
  // Whether the sprite takes its alpha from its second texture.
  void setUsesAlpha(bool usesAlpha) override;

  void presentSample(ZObject* picture, const ZIntRect& rect) override;

  ZGLVideoSprite* videoSprite() const { return m_sprite.get(); }

 protected:
  friend class HVGLLayer;
  explicit HVGLVideoSceneLayer(HVGLVideoLayer* record);

  // The video part of the update, with both locks held.
  void updateVideo(uint32_t* mask);

 private:
  ZSmartPtr<ZGLVideoSprite> m_sprite;
};
