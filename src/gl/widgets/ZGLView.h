// A sprite whose picture is drawn in software: when marked for redraw, the
// next layout pass makes a platform bitmap of its frame at the content
// scale, lets drawContents paint it through a canvas and shows it as its
// texture (property 21, applied on the rendering side). A size change
// marks it; a new view draws nothing until it is marked. Subclasses draw
// in drawContents; the base fills the background colour when there is one.
//
// Properties: 21 the content bitmap (a ZBitmap; anything else is ignored).
//
// Threading: main thread only, except setNeedsRedraw(), which may be
// called on any thread: it takes the render manager's lock and, while the
// manager defers requests made off the main thread, leaves the mark to
// the end of deferring. The view owns its texture and content bitmap.
#pragma once

#include "gl/scene/objects/ZGLSprite.h"

class ZBitmap;
class ZBitmapCanvas;
class ZColor;

inline constexpr uint32_t kZGLViewKeyContentBitmap = 21;

class ZGLView : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLView, ZGLSprite)

 public:
  ZGLView();
  ~ZGLView() override;

  static void create(ZSmartPtr<ZGLView>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  // The scene object's layout, then the redraw when one is due.
  void layout() override;
  // Marks the view for redraw when the size changes.
  void setFrame(const ZRect& rect) override;

  // A bitmap of the frame's size in pixels, or null for an empty frame.
  virtual void createContentBitmap(ZSmartPtr<ZBitmap>& out);
  // Rendering side: uploads the bitmap into the view's texture, made on
  // first use with the current filter. Null is ignored.
  virtual void applyContentBitmap(ZBitmap* bitmap);
  // Paints the pixel rectangle; the base fills m_backgroundColor if set.
  virtual void drawContents(const ZRect& pixels, ZBitmapCanvas* canvas);
  virtual void setNeedsRedraw();

  void setContentBitmap(ZBitmap* bitmap);
  // Main thread, under the render manager's lock.
  bool needsRedraw() const { return m_needsRedraw; }

  // Written directly by subclasses (main thread).
  ZSmartPtr<ZColor> m_backgroundColor;

 private:
  bool m_needsRedraw = false;
  // A mark made off the main thread while the manager deferred: it becomes
  // m_needsRedraw once deferring has ended and the manager asks for layout.
  bool m_redrawDeferred = false;
};
