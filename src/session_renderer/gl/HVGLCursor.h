// The remote computer's mouse cursor in the session scene: the image the
// server sent, with its hot spot on the remote pointer position. It moves
// with the scrolled and zoomed remote screen (it is a child of the screen
// scroll tree) but keeps its own size: scene units per image pixel are its
// scale, whatever the zoom.
//
// Properties: 21 hot spot in image pixels from the image's top left
// (ZGLZIntPointValue), 22 scale (ZNumber, float), 23 remote pointer position
// in remote-screen pixels, y downwards (ZGLZPointValue). The image is the
// bitmap (property 13). The draw offset, where the hot spot lies in the
// scroll tree's content relative to the tree's origin, is written directly
// by the session renderer's layout pass (updateDrawOffset).
//
// Threading: the property setters and getters on any thread (through the
// render manager); everything else on the main thread. No callbacks.
#pragma once

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSprite.h"

enum HVGLCursorKey : uint32_t {
  kHVGLCursorKeyHotSpot = 21,
  kHVGLCursorKeyScale = 22,
  kHVGLCursorKeyPosition = 23,
};

class HVGLCursor : public ZGLSprite {
  Z_DECLARE_CLASS(HVGLCursor, ZGLSprite)

 public:
  static void create(ZSmartPtr<HVGLCursor>& out, ZGLRenderManager* manager);
  ~HVGLCursor() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Offsets from the parent sprite's bounding-box origin, so that the draw
  // offset is relative to the scroll tree.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  bool hitTestPoint(const ZPoint& point) override;
  bool hitTestPointNow(const ZPoint& point) override;
  bool hitTestTouch(ZGLTouch* touch) override;
  bool hitTestMouse(ZGLMouseEvent* event) override;
  bool hitTestTablet(ZGLTabletEvent* event) override;
  bool hitTestHiLevel(ZGLHiLevelEvent* event) override;

  void setHotSpot(int64_t x, int64_t y);
  void setScale(float scale);
  void setPosition(double x, double y);
  // Through the manager, a pending value first.
  ZPoint position() const;
  ZIntPoint hotSpot() const;

  // The layout pass of the cursor bit: with an image, the draw offset
  // becomes (position x, screen height - position y) - treeOrigin, turning
  // the y-down remote position into the scene's y-up content. Without an
  // image the old offset stays.
  void updateDrawOffset(double screenHeight, const ZPoint& treeOrigin);
  void setDrawOffset(const ZPoint& offset) { m_drawOffset = offset; }

  const ZIntPoint& hotSpotNow() const { return m_hotSpot; }
  float scaleNow() const { return m_cursorScale; }
  const ZPoint& drawOffset() const { return m_drawOffset; }
  const ZPoint& positionNow() const { return m_position; }

 private:
  HVGLCursor() = default;

  ZIntPoint m_hotSpot;
  float m_cursorScale = 1.0f;
  ZPoint m_drawOffset;
  ZPoint m_position;
  ZPoint m_parentOrigin;
};
