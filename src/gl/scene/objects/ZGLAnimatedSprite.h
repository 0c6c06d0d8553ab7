// A short bitmap animation (a busy spinner): the frames become textures once,
// and while the animation runs the sprite shows the frame that belongs to
// the time since the start at a settable rate, keeping the render manager
// producing frames; after the last frame it stops and hides itself. The
// frame is drawn centred on a settable point, with the size of the sprite's
// frame. Time is the monotonic clock (tests put their own in its place).
//
// Keys: 21 the frame bitmaps (a ZArray, or null), 22 frames per second,
// 23 the centre (ZGLZPointValue), 24 animating (setting it true restarts).
//
// Threading: setters and getters on any thread through the render manager;
// textures are made when the frames are applied, on the main thread; prepare
// and render on the main thread. No callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZArray;
class ZMutableArray;

enum ZGLAnimatedSpriteKey : uint32_t {
  kZGLKeyFrames = 21,
  kZGLKeyFramesPerSecond = 22,
  kZGLKeyCenter = 23,
  kZGLKeyAnimating = 24,
};

class ZGLAnimatedSprite : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLAnimatedSprite, ZGLSprite)

 public:
  static void create(ZSmartPtr<ZGLAnimatedSprite>& out, ZGLRenderManager* manager);
  ~ZGLAnimatedSprite() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Steps the animation (the local matrix is applied when drawing).
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void applyTextureFilter(int32_t filter) override;

  void frames(ZSmartPtr<ZArray>& out) const;
  void setKey21(ZArray* frames);
  void setFrames(ZArray* frames) { setKey21(frames); }
  int32_t framesPerSecond() const;
  void setFramesPerSecond(int32_t rate);
  ZPoint center() const;
  void setCenter(const ZPoint& center);
  bool isAnimating() const;
  void setAnimating(bool animating);

  // The applied state (main thread).
  int32_t currentFrame() const { return m_currentFrame; }
  bool animatingNow() const { return m_animating; }
  uint64_t frameTextureCount() const;

 private:
  ZGLAnimatedSprite() = default;
  void applyFrames(ZArray* frames);
  void applyAnimating(bool animating);

  ZSmartPtr<ZArray> m_frames;
  ZSmartPtr<ZMutableArray> m_frameTextures;
  int32_t m_framesPerSecond = 30;
  int32_t m_currentFrame = 0;
  bool m_animating = false;
  // Monotonic nanoseconds when the animation started.
  uint64_t m_startTime = 0;
  ZPoint m_center;
};
