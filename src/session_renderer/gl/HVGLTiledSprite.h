// The sprite of the frame-buffer layers: a tiled sprite whose bitmap is a
// framebuffer's, uploading what changed since the last frame. The region
// uploaded is the framebuffer's dirty rectangle united with the forced
// region callers add, cut to the source rectangle. A 5-5-5 framebuffer,
// which OpenGL cannot take, is converted into a 5-6-5 copy of the changed
// region before each upload.
//
// Keys: 27 the framebuffer, 28 unite a rectangle into the forced region
// (22 is accepted and ignored).
//
// Threading: the setters through the render manager on any thread;
// updateFromFramebuffer and the Now forms on the main thread, with the
// render manager's lock and then the pixel owner's (the layer's) held. No
// callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"

class RFBFramebuffer;
class ZBitmapGeneric;

enum HVGLTiledSpriteKey : uint32_t {
  kHVGLKeyFramebuffer = 27,
  kHVGLKeyForcedRegion = 28,
};

class HVGLTiledSprite : public ZGLUpdatableTiledSprite2 {
  Z_DECLARE_CLASS(HVGLTiledSprite, ZGLUpdatableTiledSprite2)

 public:
  // What an update did.
  enum class Upload {
    kUploaded,
    // Nothing to upload, or nothing to upload from.
    kNothing,
    // The sprite is hidden: the whole picture goes up once it shows again.
    kHidden,
    // Tiles could not be made or refused their pixels: send the region again.
    kFailed,
  };

  static void create(ZSmartPtr<HVGLTiledSprite>& out, ZGLRenderManager* manager);
  ~HVGLTiledSprite() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The manager and the normal session effect (9); takes no events.
  void attach(ZGLRenderManager* manager) override;

  // Unites rect into the forced region through the manager.
  void invalidateRegion(const ZIntRect& rect);
  void uniteForcedRegionNow(const ZIntRect& rect);
  void setFramebufferNow(RFBFramebuffer* framebuffer);
  // The layer's placement, written past the transactions.
  void setLocalTransformNow(const ZGLMatrix4& matrix) { setLocalTransformMember(matrix); }

  // Uploads the changed region (the whole source rectangle after a new tile
  // layout, a new content scale, lost GPU resources — mask bit 0x8000 — or
  // a time hidden) and adds the layouts it needs to mask. The forced region
  // is cleared only once uploaded. damage: what changed in the framebuffer
  // since the layer last uploaded (its own damage).
  Upload updateFromFramebuffer(uint32_t* mask, const ZIntRect& damage);

  RFBFramebuffer* framebufferNow() const { return m_framebuffer.get(); }
  const ZIntRect& forcedRegionNow() const { return m_forcedRegion; }
  // A change came while hidden: the next update while shown sends it all.
  bool missedWhileHidden() const { return m_missedWhileHidden; }

 protected:
  HVGLTiledSprite() = default;

 private:
  // The bitmap the tiles read: the framebuffer's, or for 5-5-5 the copy
  // with region converted (wholeRegion when the tiles read it all). Null
  // when no copy can be made.
  ZBitmap* uploadBitmap(ZBitmap* source, const ZIntRect& region, const ZIntRect& wholeRegion);

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZIntRect m_forcedRegion;
  float m_lastContentScale = 0.0f;
  bool m_missedWhileHidden = false;
  ZSmartPtr<ZBitmapGeneric> m_converted;
};
