/*
 * Puts the bridge's factory in the class registry during static initialisation, so that the object
 * can be made by class name. Building it localizes the shared menu controller if one exists at
 * that moment, with no later retry; cancelling takes its observers off the default notification
 * center.
 */
#include "app/shell/HVCocoaMenuBridge.h"

#include "app/shell/HVCocoaMenuController.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(HVCocoaMenuBridge);

namespace {

const ZClassRegistration gRegistration(HVCocoaMenuBridge::kClassName,
                                       &HVCocoaMenuBridge::createInstance);

}  // namespace

HVCocoaMenuBridge::HVCocoaMenuBridge() {
  zLog("MenuBridge", this, 3, "constructor.");
  if (HVCocoaMenuController* menu = HVCocoaMenuController::shared()) menu->localizeThis();
}

ZObject* HVCocoaMenuBridge::createInstance() {
  ZAssertMainThread();
  return new HVCocoaMenuBridge;
}

ZResult HVCocoaMenuBridge::cancel() {
  ZAssertMainThread();
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  return kZResultOK;
}
