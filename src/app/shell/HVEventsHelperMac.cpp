/*
 * Answers keyboard questions from GDK's default seat and passes the keyboard lock on to the
 * process's application object. It keeps no state of its own: each query looks the device up
 * again, so a missing display simply reads as "not pressed". Every public method asserts the main
 * thread before it touches GDK or the application.
 */
#include "app/shell/HVEventsHelperMac.h"

#include <gtk/gtk.h>

#include "app/shell/HVApplication.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(HVEventsHelperMac);

namespace {

const ZClassRegistration gRegistration(HVEventsHelperMac::kClassName, HVEventsHelper::kClassName,
                                       &HVEventsHelperMac::createInstance, 1);

// The default seat's keyboard; null without a display.
GdkDevice* keyboard() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_keyboard(seat) : nullptr;
}

bool modifierHeld(GdkModifierType mask) {
  GdkDevice* device = keyboard();
  return device && (gdk_device_get_modifier_state(device) & mask) != 0;
}

void setLock(bool active) {
  ZSmartPtr<HVApplication> application;
  // Without an application object the request is dropped; it is not remembered for later.
  HVApplication::shared(application);
  if (application) application->setKeyboardLockActive(active);
}

}  // namespace

ZObject* HVEventsHelperMac::createInstance() {
  ZAssertMainThread();
  return new HVEventsHelperMac;
}

void HVEventsHelperMac::activateKeyboardLock() {
  ZAssertMainThread();
  setLock(true);
}

void HVEventsHelperMac::deactivateKeyboardLock() {
  ZAssertMainThread();
  setLock(false);
}

bool HVEventsHelperMac::isAltPressed() {
  ZAssertMainThread();
  return modifierHeld(GDK_ALT_MASK);
}

bool HVEventsHelperMac::isCtrlPressed() {
  ZAssertMainThread();
  return modifierHeld(GDK_CONTROL_MASK);
}

bool HVEventsHelperMac::isCapsLockOn() {
  ZAssertMainThread();
  GdkDevice* device = keyboard();
  // This is the lock's state, not whether the key is held down, so it does not go through
  // modifierHeld.
  return device && gdk_device_get_caps_lock_state(device);
}
