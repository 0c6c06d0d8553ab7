// The registry service through which platform-neutral code (the
// dispatcher) switches the keyboard lock of the application object and
// reads the keyboard's current modifier state. Abstract; the desktop
// implementation, HVEventsHelperMac (app/shell), registers as the
// implementation of "HVEventsHelper".
//
// Threading: main thread only. It has no lock and no callbacks.
#pragma once

#include "foundation/ZObject.h"

class HVEventsHelper : public ZObject {
  Z_DECLARE_CLASS(HVEventsHelper, ZObject)

 public:
  // The registry's singleton for "HVEventsHelper"; null when no
  // implementation is registered.
  static void instance(ZSmartPtr<HVEventsHelper>& out);

  // Switch the application object's keyboard lock on or off.
  virtual void activateKeyboardLock() = 0;
  virtual void deactivateKeyboardLock() = 0;
  // The keyboard's state now, not that of any event.
  virtual bool isAltPressed() = 0;
  virtual bool isCtrlPressed() = 0;
  virtual bool isCapsLockOn() = 0;
};
