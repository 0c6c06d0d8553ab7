// Recognizes touches dragged across the owner and sends it pan events. It
// counts the live touches that nobody or the owner has taken; once their
// number is in the touch range and they have moved more than 15 points from
// where they came down, all in roughly the same direction (within about 50
// degrees of the first), it sends a began event, then a changed event for
// every touch event, and an ended one when the touches are lifted or their
// number leaves the range. Translations are measured from where the pan was
// recognized and velocities in points per second, both with y growing
// downwards. Touches that move apart fail the pan until all are lifted.
//
// Threading: main thread only, inside dispatch; the owner's handleHiLevel()
// is called from handleMultiTouch().
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZVector.h"
#include "gl/scene/objects/ZGLGestureRecognizer.h"

class ZGLPanRecognizer : public ZGLTouchCountedRecognizer {
  Z_DECLARE_CLASS(ZGLPanRecognizer, ZGLTouchCountedRecognizer)

 public:
  static constexpr double kStartDistance = 15;
  // Cosine of the widest angle allowed between one touch's path and the
  // first touch's.
  static constexpr double kMinDirectionCosine = 0.6426;
  // Velocity is sampled at most this often.
  static constexpr double kSampleSeconds = 1.0 / 60;

  ZGLPanRecognizer();
  ~ZGLPanRecognizer() override;

  static void create(ZSmartPtr<ZGLPanRecognizer>& out, ZGLRenderManager* manager);

  // Above the tap recognizer, below the long press.
  int32_t priority() const override { return 1; }
  int32_t handleMultiTouch(ZGLMultiTouchEvent* event) override;

  // Where each counted touch came down, in counting order.
  const ZVector<ZPoint>& startPoints() const { return m_startPoints; }
  ZPoint translation() const { return m_translation; }
  ZPoint velocity() const { return m_velocity; }

 private:
  // Adds the start points of touches not seen yet and answers, through the
  // out-parameters, the first counted touch's location and the largest
  // movement of each axis over the counted touches. False, with a zero
  // vector, when the touches go different ways or their number is outside
  // the range.
  bool measurePan(ZGLMultiTouchEvent* event, ZPoint& location, ZPoint& vector);
  // The counted touches and the first one's location.
  int64_t countTouches(ZGLMultiTouchEvent* event, ZPoint& first) const;
  void send(int32_t state, const ZPoint& location, const ZPoint& translation,
            const ZPoint& velocity);

  ZVector<ZPoint> m_startPoints;
  ZPoint m_lastTranslation;
  ZPoint m_recognitionLocation;
  ZPoint m_translation;
  ZPoint m_velocity;
  double m_lastSampleTime = 0;
};
