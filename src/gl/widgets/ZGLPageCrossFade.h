// A full-viewport colour overlay through which a page tree jumps between
// distant pages: startFade() fades it in, the page-reached callbacks run
// when it is opaque (the tree jumps there, unseen), and it fades out again
// over the same duration and hides itself. It draws the unit quad stretched
// over the whole viewport in its colour (white without one) premultiplied
// by its alpha, whatever the scene's transforms.
//
// Properties: 21 the running fade's duration in seconds (a float number;
// negative while none runs, absent gives -1), 22 the target page (a 64-bit
// number; absent gives -1), 23 the colour (a ZColor, or none).
//
// Threading: the setters, getters and startFade() on one thread at a time
// (startFade reads, then writes, the duration), through the render manager.
// Applying alpha (key 17) on the main thread runs the fade's next step: the
// page-reached callbacks are called there, synchronously, under the
// manager's lock, since the jump must land in the frame that shows the
// overlay opaque.
#pragma once

#include <cstdint>

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZColor;

enum ZGLPageCrossFadeKey : uint32_t {
  kZGLPageCrossFadeKeyDuration = 21,
  kZGLPageCrossFadeKeyTargetPage = 22,
  kZGLPageCrossFadeKeyColor = 23,
};

class ZGLPageCrossFade : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLPageCrossFade, ZGLSprite)

 public:
  ZGLPageCrossFade();
  ~ZGLPageCrossFade() override;

  static void create(ZSmartPtr<ZGLPageCrossFade>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The manager, the unit quad (model 2) and the filling effect (4).
  void attach(ZGLRenderManager* manager) override;
  // Not in the picking pass: the overlay must not hide what lies below it
  // from picking.
  void render(ZGLRenderInfo* info) override;

  // Targets the page; starts a fade-in from the current alpha unless one
  // is running already, in which case only the target changes.
  void startFade(int64_t page, float duration, float delay);
  float duration() const;
  void color(ZSmartPtr<ZColor>& out) const;
  void setColor(ZColor* color);

  int64_t targetPageNow() const { return m_targetPage; }
  float durationNow() const { return m_duration; }
  ZColor* colorNow() const { return m_color.get(); }

  // Called with the target page each time the overlay becomes opaque.
  ZSelectorList<int64_t> m_pageReachedCallbacks;

 private:
  // The fade's next step, from the alpha just applied.
  void alphaApplied();

  int64_t m_targetPage = -1;
  ZSmartPtr<ZColor> m_color;
  float m_duration = -1.0f;
};
