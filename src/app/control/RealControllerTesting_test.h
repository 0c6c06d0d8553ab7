// Real per-connection controllers under the dispatcher's fakes, for tests
// that follow a session from the dispatcher through the real controller to
// a dialog. Test code only.
#pragma once

#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "app/dispatch/DispatchTesting_test.h"
#include "foundation/services/ZAppSettings.h"

namespace controltest {

// The session factory Base (the dispatcher's fakes) making real controllers
// over the settings store given, each reporting to the dispatcher.
template <class Base>
class RealControllers : public Base {
 public:
  RealControllers(dispatchtest::Journal* journal, ZAppSettings* store)
      : Base(journal), m_store(store) {}
  void createServerConnection(ZSmartPtr<HVServerConnection>& out, RFBServerSettings* settings,
                              HVDispatcher* delegate) override {
    ZSmartPtr<HVServerConnectionController> controller(
        new HVServerConnectionController(delegate, delegate, settings));
    controller->setAppSettings(m_store);
    out = controller.get();
  }

 private:
  ZSmartPtr<ZAppSettings> m_store;
};

}  // namespace controltest
