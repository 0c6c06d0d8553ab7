// The toolkit's interactive sprite: turns the touch, mouse, pen and hover
// events that reach it into three callback lists (pressed, released inside,
// released outside), and keeps an enabled flag and a hint text that the
// manager's root overlay shows while the pointer rests on the control. Bars,
// sliders and buttons derive from it. An event that reaches a control is
// consumed: its handlers never pass one on to the parent. The control's own
// handlers do not look at the enabled flag; subclasses that need it do.
//
// Properties: 21 enabled (a boolean number), 22 hint (a string; none means
// no hint).
//
// Threading: the property setters and getters on any thread, through the
// render manager. The handlers, applyProperty and setEnabledNow run on the
// main thread; the event lists take no lock, and their callbacks run
// synchronously inside the handler, under the manager's lock when dispatch
// holds it.
#pragma once

#include "foundation/ZSelector.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZString;
class ZGLControl;
class ZGLNotifierRenderer;

enum ZGLControlKey : uint32_t {
  kZGLControlKeyEnabled = 21,
  kZGLControlKeyHint = 22,
};

// Each callback receives the control, held for the delivery.
using ZGLControlEventList = ZSelectorList<ZGLControl*>;

class ZGLControl : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLControl, ZGLSprite)

 public:
  ZGLControl();
  ~ZGLControl() override;

  static void create(ZSmartPtr<ZGLControl>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Only the first touch counts: a began touch while not tracking presses,
  // its end releases inside or outside.
  void handleTouch(ZGLMultiTouchEvent* event) override;
  // Left-button presses and releases only; the release is hit-tested.
  void handleMouse(ZGLMouseEvent* event) override;
  void handleTablet(ZGLTabletEvent* event) override;
  // Hover in and out show and hide the hint of a control that has one.
  void handleHiLevel(ZGLHiLevelEvent* event) override;

  // Rendering side: stores the flag.
  virtual void setEnabledNow(bool enabled);

  bool isEnabled() const;
  void setEnabled(bool enabled);
  void hint(ZSmartPtr<ZString>& out) const;
  // Also asks the root overlay to show the new text at once if the shown
  // hint is this control's.
  void setHint(ZString* text);

  bool enabledNow() const { return m_controlEnabled != 0; }
  bool isTracking() const { return m_tracking; }

  ZGLControlEventList m_touchDownEvents;
  ZGLControlEventList m_touchUpInsideEvents;
  ZGLControlEventList m_touchUpOutsideEvents;

 protected:
  void setTracking(bool tracking) { m_tracking = tracking; }
  // The root overlay of the control's manager, or null.
  ZGLNotifierRenderer* notifier() const;

 private:
  int32_t m_controlEnabled = 1;
  ZSmartPtr<ZString> m_hint;
  // A press that began on the control has not ended yet.
  bool m_tracking = false;
};
