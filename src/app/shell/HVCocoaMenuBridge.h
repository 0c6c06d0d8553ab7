// The registry object through which the platform-neutral side has the main
// menu localized: made once at launch as the singleton
// "HVCocoaMenuBridge", it localizes the shared menu controller's items when
// it is constructed. The registry cancels it at its final clean-up.
//
// Threading: main thread only.
#pragma once

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"

class HVCocoaMenuBridge : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVCocoaMenuBridge, ZObject, MCancellable)

 public:
  // Logs "constructor." and localizes the shared menu controller's menu.
  HVCocoaMenuBridge();
  static ZObject* createInstance();

  // Removes every observation the bridge holds on the default center.
  ZResult cancel() override;
};
