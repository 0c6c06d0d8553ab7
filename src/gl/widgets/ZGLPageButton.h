// One dot of the page control: a toggling button whose touch area is a
// circle of touchDiameter (property 41) around the centre of its frame, so
// that a dot smaller than a fingertip can still be hit.
//
// Properties: 41 touch diameter (a double number; absent gives 0).
//
// Threading: as the button: setters and getters on any thread through the
// render manager; hitTestPoint() reads the frame and the diameter through
// the manager and may run beside the prepare pass.
#pragma once

#include "gl/widgets/ZGLButton.h"

enum ZGLPageButtonKey : uint32_t {
  kZGLPageButtonKeyTouchDiameter = 41,
};

class ZGLPageButton : public ZGLButton {
  Z_DECLARE_CLASS(ZGLPageButton, ZGLButton)

 public:
  ZGLPageButton();

  // Given the manager but not attached: the creator chooses the model and
  // the effect itself.
  static void create(ZSmartPtr<ZGLPageButton>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Inside the circle around the frame's centre, edge included.
  bool hitTestPoint(const ZPoint& point) override;

  double touchDiameter() const;
  void setTouchDiameter(double diameter);

 private:
  double m_touchDiameter = 10.0;
};
