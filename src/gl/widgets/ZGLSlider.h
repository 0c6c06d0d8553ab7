// A horizontal slider: a bar that draws a two-tone track (filled left of
// the knob, empty right of it) and owns a button as its knob. It maps
// touch, mouse and pen positions to a value from 0 to 1, reports the value
// while the knob is dragged (valueChangingEvents) and when it is let go or
// jumps (valueChangedEvents), and tells valueAppliedEvents of every value
// the rendering side applies, animation steps included. A press on the
// track away from the knob makes the value jump there. The track starts
// under the knob's centre at 0 and is centred vertically on it; the knob
// is placed on every prepare pass but the picking pass.
//
// Properties: 26 value (a number from 0 to 1), 27 inverted (a boolean: the
// knob shows 1 - value).
//
// Threading: main thread only for input, apply, prepare and render; the
// value setters and getters on any thread through the render manager. The
// lists take no lock; their callbacks run synchronously on the main thread,
// inside the handler or the apply step.
#pragma once

#include <optional>

#include "gl/widgets/ZGLBar.h"

class ZGLButton;

enum ZGLSliderKey : uint32_t {
  kZGLSliderKeyValue = 26,
  kZGLSliderKeyInverted = 27,
};

class ZGLSlider : public ZGLBar {
  Z_DECLARE_CLASS(ZGLSlider, ZGLBar)

 public:
  // How far left and right of the knob a touch still grabs it, in points.
  static constexpr double kTouchGrabMargin = 12;

  ZGLSlider();
  ~ZGLSlider() override;

  static void create(ZSmartPtr<ZGLSlider>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The manager, effect 3, the knob (event-transparent, a child at once)
  // and the sixteen-vertex track; stops (0.42, 0.42, 0.58, 0.58).
  void attach(ZGLRenderManager* manager) override;
  // The scene object's size, each dimension raised to the knob's.
  ZGLLayoutBounds computeLayoutBounds() override;
  // Track vertices and the knob's rectangle from the applied value.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void handleTouch(ZGLMultiTouchEvent* event) override;
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  // The end of a mouse or pen drag: the final value comes from the root
  // overlay's last pointer location.
  void trackingObjectChanged(ZGLSceneObject* newTrackingObject) override;
  // The rectangle only.
  void setBoundingRect(const ZRect& rect) override;
  // Both also reach the knob.
  void applyAlpha(float alpha) override;
  void setEnabledNow(bool enabled) override;

  // What the input handlers call: setValue, then the changing or the
  // changed list.
  virtual void setValueTracking(float value);
  virtual void setValueFinal(float value);
  // Where the knob goes, relative to the slider, for a shown value.
  virtual ZPoint knobOffsetForValue(const ZSize& knobSize, float value);
  // Rendering side: stores the value and notifies valueAppliedEvents.
  virtual void setValueNow(float value);

  float value() const;
  // Clamped to [0, 1].
  void setValue(float value);
  void animateValue(float target, float duration, float delay);
  // Between minimum and maximum (0 and 1).
  float valueInRange() const;
  void setValueInRange(float value);
  void animateValueInRange(float target, float duration, float delay);
  bool isInverted() const;
  void setInverted(bool inverted);

  float valueNow() const { return m_value; }
  bool invertedNow() const { return m_inverted; }
  bool isDragging() const { return m_dragging; }
  ZGLButton* knob() const { return m_knob.get(); }

  ZGLControlEventList m_valueChangingEvents;
  ZGLControlEventList m_valueChangedEvents;
  ZGLControlEventList m_valueAppliedEvents;

 protected:
  // attach's work after the manager and the effect; a layer to lie below
  // the knob is added first when given.
  void attachParts(ZGLSceneObject* below);

 private:
  // The value for a window x; none while the track has no length to
  // divide by.
  std::optional<float> valueAt(double x) const;
  // The offset the last prepare pass published.
  ZPoint publishedOffsetValue() const;
  // A mouse or pen press: grabs the knob under the point, or makes the
  // value jump to the point and grabs the moved knob if it lies under it.
  void grabOrJump(const ZPoint& point);
  void setKnobPushed(bool pushed);
  void endDrag(std::optional<float> value);

  float m_value = 0;
  float m_minimum = 0;
  float m_maximum = 1;
  bool m_inverted = false;
  ZSmartPtr<ZGLButton> m_knob;
  bool m_dragging = false;
  ZGLMatrix4 m_drawMatrix = ZGLMatrix4::makeIdentity();
};
