// The desktop's events helper: it switches the lock of the process's
// application object and reads the state of the default GDK seat's
// keyboard. Registered as the implementation of "HVEventsHelper".
//
// Threading: main thread only. It has no lock and no callbacks.
#pragma once

#include "app/dispatch/HVEventsHelper.h"

// Answers false without a display.
class HVEventsHelperMac : public HVEventsHelper {
  Z_DECLARE_CLASS(HVEventsHelperMac, HVEventsHelper)

 public:
  static ZObject* createInstance();

  void activateKeyboardLock() override;
  void deactivateKeyboardLock() override;
  bool isAltPressed() override;
  bool isCtrlPressed() override;
  bool isCapsLockOn() override;
};
