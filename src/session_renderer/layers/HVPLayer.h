// A protocol layer: one rectangle of the remote desktop that the session
// renderer presents (a framebuffer or a video stream). Protocol clients
// write the layer's content on their own threads; the renderer uploads the
// changed area on the main thread.
//
// Threading: any thread. The layer's lock is recursive: a decoder holds it
// for a whole packet and may call setRect inside. No callbacks.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class HVPLayer : public ZObject {
  Z_DECLARE_CLASS(HVPLayer, ZObject)

 public:
  HVPLayer();
  ~HVPLayer() override;

  // The layer's lock, for sequences that must be seen whole (take it before
  // the framebuffer's own mutex).
  void lock();
  void unlock();
  pthread_mutex_t* mutex() { return &m_mutex; }

  // The desktop area the layer presents; setting it marks the layer changed.
  void setRect(int64_t x, int64_t y, int64_t width, int64_t height);
  ZIntRect rect();
  // The same area under the names the window and renderer code use.
  void setSourceRect(const ZIntRect& r) {
    setRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  ZIntRect sourceRect() { return rect(); }

  // Set by setRect and by content changes, cleared by the renderer when it
  // has taken the change.
  bool hasPendingChanges();
  void setPendingChanges(bool pending);

  // Where the layer is shown in its renderer, and the bounds it draws in
  // (the frame moved to the origin unless a window says otherwise).
  void setFrameRect(const ZIntRect& rect);
  ZIntRect frameRect();
  void setBounds(const ZIntRect& bounds);
  ZIntRect bounds();

  // Areas to draw again; the renderer takes them with takeInvalidRect.
  void invalidate(const ZIntRect& rect);
  void invalidateRegionNow(const ZIntRect& rect) { invalidate(rect); }
  ZIntRect takeInvalidRect();

  // The layer holds a complete picture to show.
  virtual bool hasContent() { return true; }

  // Which rectangle changed since the scene last applied it; the scene reads
  // and clears them under the layer's lock.
  bool sourceRectChanged();
  bool frameRectChanged();
  void clearRectChanges(bool source, bool frame);
  // Both marked, for a scene that shows the layer anew.
  void markRectsChanged();
  // The frame alone, for a scene whose rectangle around it changed.
  void markFrameRectChanged();

  // 0 none, 1 a quarter turn, 2 a quarter turn back, 3 a half turn.
  int32_t rotation();
  void setRotation(int32_t rotation);

  // Orders layers: the one with the smallest key leads its renderer.
  uint64_t orderKey();
  void setOrderKey(uint64_t key);

  // The layer's counterpart in the GL scene, made once by the scene side
  // (which this library cannot name) and kept as long as the layer.
  void sceneSide(ZSmartPtr<ZObject>& out);
  // Keeps side unless one is kept already; out answers the one kept.
  void adoptSceneSide(ZObject* side, ZSmartPtr<ZObject>& out);

  // The remote display the layer shows: -1 for none, else its number.
  int32_t displayId();
  void setDisplayId(int32_t displayId);
  int32_t displayIndex();
  void setDisplayIndex(int32_t displayIndex);

 protected:
  pthread_mutex_t m_mutex;

 private:
  ZIntRect m_rect;
  ZIntRect m_frameRect;
  ZIntRect m_bounds;
  ZIntRect m_invalidRect;
  bool m_pendingChanges = false;
  bool m_sourceRectChanged = false;
  bool m_frameRectChanged = false;
  int32_t m_rotation = 0;
  uint64_t m_orderKey = 0;
  ZSmartPtr<ZObject> m_sceneSide;
  int32_t m_displayId = -1;
  int32_t m_displayIndex = 0;
};
