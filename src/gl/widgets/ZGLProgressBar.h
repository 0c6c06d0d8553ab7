// A bar that shows a fraction as a two-tone track: the texture's left half
// is the filled look and its right half the empty one, and the track is
// filled from the start up to the fraction. The start cap always shows the
// filled end and the end cap the empty end. Its sixteen vertices (two rows
// of eight, in points) are rewritten on every prepare pass while it can
// draw.
//
// Properties: 26 progress (a number from 0 to 1), 27 inverted (a boolean:
// the track shows 1 - progress).
//
// Threading: setters and getters on any thread through the render manager;
// apply, prepare and render on the main thread.
#pragma once

#include "gl/widgets/ZGLBar.h"

enum ZGLProgressBarKey : uint32_t {
  kZGLProgressBarKeyProgress = 26,
  kZGLProgressBarKeyInverted = 27,
};

class ZGLProgressBar : public ZGLBar {
  Z_DECLARE_CLASS(ZGLProgressBar, ZGLBar)

 public:
  ZGLProgressBar();
  ~ZGLProgressBar() override;

  static void create(ZSmartPtr<ZGLProgressBar>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Four quads over two rows of eight vertices; stops (0.42, 0.42, 0.58,
  // 0.58).
  void attach(ZGLRenderManager* manager) override;
  // As a sprite (offsets taken, transform and offset published), then the
  // track's vertices.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  // The rectangle only: the track is built in the prepare pass.
  void setBoundingRect(const ZRect& rect) override;

  float progress() const;
  // Clamped to [0, 1].
  void setProgress(float progress);
  void animateProgress(float target, float duration, float delay);
  // Between minimum and maximum (0 and 1).
  float progressInRange() const;
  void setProgressInRange(float value);
  bool isInverted() const;
  void setInverted(bool inverted);

  float progressNow() const { return m_progress; }
  bool invertedNow() const { return m_inverted; }

 private:
  float m_progress = 0;
  float m_minimum = 0;
  float m_maximum = 1;
  bool m_inverted = false;
  ZGLMatrix4 m_drawMatrix = ZGLMatrix4::makeIdentity();
};
