// Recognizes quick taps on the owner and sends it tap events. A press is a
// tap when all its touches are up within 0.3 seconds of it starting, none
// has travelled more than 20 points and their number is in the touch range.
// Taps closer than 30 points to the first tap of a sequence, each starting
// within 0.3 seconds of the previous one's release, add to that sequence.
// In kEveryTap mode every tap is sent (tap count 1) and a sequence of
// requiredTaps() taps starts over; in kCompleteSequence mode only the tap
// that completes a sequence of requiredTaps() taps is sent, with that count.
//
// Threading: main thread only, inside dispatch; the owner's handleHiLevel()
// is called from handleMultiTouch().
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"

class ZGLTapRecognizer : public ZGLTouchCountedRecognizer {
  Z_DECLARE_CLASS(ZGLTapRecognizer, ZGLTouchCountedRecognizer)

 public:
  enum Mode : int32_t { kEveryTap = 0, kCompleteSequence = 1 };
  static constexpr double kMaxPressSeconds = 0.3;
  static constexpr double kMaxGapSeconds = 0.3;
  static constexpr float kAllowedTravel = 20.0f;
  static constexpr double kSequenceRadius = 30;

  ZGLTapRecognizer();
  ~ZGLTapRecognizer() override;

  static void create(ZSmartPtr<ZGLTapRecognizer>& out, ZGLRenderManager* manager);

  int32_t handleMultiTouch(ZGLMultiTouchEvent* event) override;

  // Taps that make a complete sequence; 1 until set.
  int32_t requiredTaps() const { return m_requiredTaps; }
  void setRequiredTaps(int32_t taps) { m_requiredTaps = taps; }
  int32_t mode() const { return m_mode; }
  void setMode(int32_t mode) { m_mode = mode; }
  // Taps counted in the current sequence.
  int32_t tapCount() const { return m_tapCount; }
  // Every touch of the current press, ended ones included.
  ZMutableArray* touches() const { return m_touches.get(); }

 private:
  void restartSequence();
  void send(const ZPoint& centroid);

  // One tap completes a sequence unless the creator asks for more.
  int32_t m_requiredTaps = 1;
  int32_t m_tapCount = 0;
  double m_downTime = 0;
  double m_upTime = 0;
  ZSmartPtr<ZMutableArray> m_touches;
  ZPoint m_lastTapLocation;
  int32_t m_mode = kEveryTap;
};
