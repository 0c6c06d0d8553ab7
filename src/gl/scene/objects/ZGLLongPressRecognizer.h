// Recognizes fingers held still on the owner for 0.7 seconds. The hold
// timer is the recognizer's own key 1, animated by the render manager from
// 0 to 1; reaching 1 recognizes the press and sends a began long-press
// event at the centre of the held touches. While recognized, every touch
// event sends a changed event; lifting or losing a touch present when the
// timer started sends an ended one. Moving a held touch more than 20 points,
// or lifting it, before the timer completes fails the press without any
// event (the timer is reverted).
//
// Threading: main thread only. applyProperty() runs under the render
// manager's lock, so the owner's handleHiLevel() is called under it too.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"

enum ZGLLongPressKey : uint32_t {
  kZGLKeyLongPressTimer = 1,
};

class ZGLLongPressRecognizer : public ZGLTouchCountedRecognizer {
  Z_DECLARE_CLASS(ZGLLongPressRecognizer, ZGLTouchCountedRecognizer)

 public:
  static constexpr float kHoldSeconds = 0.7f;
  static constexpr float kAllowedTravel = 20.0f;

  ZGLLongPressRecognizer();
  ~ZGLLongPressRecognizer() override;

  static void create(ZSmartPtr<ZGLLongPressRecognizer>& out, ZGLRenderManager* manager);

  // Key 1 only: a number of at least 1 means the timer completed.
  bool applyProperty(ZObject* value, uint32_t key) override;
  int32_t priority() const override { return 2; }
  int32_t handleMultiTouch(ZGLMultiTouchEvent* event) override;

  // A touch present when the timer started has ended or is gone.
  bool lostInitialTouch() const;
  // That, or a touch present then has travelled more than 20 points.
  bool movedTooFar() const;

  ZMutableArray* touches() const { return m_touches.get(); }
  ZMutableArray* initialTouches() const { return m_initialTouches.get(); }
  bool timerStarted() const { return m_timerStarted; }

 private:
  void startTimer();
  void revertTimer();
  // The centre of the held touches (kept as it was when none are held) in
  // a long-press event of that state, to the owner.
  void send(int32_t state);

  ZSmartPtr<ZMutableArray> m_touches;
  ZSmartPtr<ZMutableArray> m_initialTouches;
  bool m_timerStarted = false;
  double m_centroidX = 0;
  double m_centroidY = 0;
  int64_t m_centroidCount = 0;
};
