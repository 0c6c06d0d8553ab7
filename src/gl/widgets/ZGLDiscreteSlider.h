// A slider whose released value snaps to one of a number of equally spaced
// positions. While the knob is dragged it follows the pointer freely (the
// slider is unsnapped); a release or a jump rounds the value to the
// closest position and snaps the knob there, on a whole device pixel.
// With fewer than two positions it ignores drag and release values.
//
// Properties: 28 positions (an integer), 29 snapped (a boolean: the knob
// is drawn at the closest position).
//
// Threading: as ZGLSlider.
#pragma once

#include "gl/widgets/ZGLSlider.h"

enum ZGLDiscreteSliderKey : uint32_t {
  kZGLDiscreteSliderKeyPositions = 28,
  kZGLDiscreteSliderKeySnapped = 29,
};

class ZGLDiscreteSlider : public ZGLSlider {
  Z_DECLARE_CLASS(ZGLDiscreteSlider, ZGLSlider)

 public:
  ZGLDiscreteSlider();
  ~ZGLDiscreteSlider() override;

  static void create(ZSmartPtr<ZGLDiscreteSlider>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Unsnaps, then the slider's tracking step.
  void setValueTracking(float value) override;
  // Snaps and rounds to the closest position, then the slider's step.
  void setValueFinal(float value) override;
  // Snapped: the closest position, on a whole device pixel.
  ZPoint knobOffsetForValue(const ZSize& knobSize, float value) override;

  // Rendering side: stores the count.
  virtual void setPositionsNow(int32_t positions);

  int32_t positions() const;
  void setPositions(int32_t positions);
  bool isSnapped() const;
  void setSnapped(bool snapped);
  // With more than one position: the value 0 or 1.
  void moveToFirst();
  void moveToLast();
  // The value of position i, i clamped to the positions.
  void setIndex(int32_t index);
  // The closest position to the value; 0 with fewer than two positions.
  int32_t index() const;
  // The same from the applied members (rendering side).
  int32_t indexNow() const;
  void applyIndexNow(int32_t index);

  int32_t positionsNow() const { return m_positions; }
  bool snappedNow() const { return m_snapped; }

 private:
  int32_t m_positions = 2;
  bool m_snapped = true;
};
