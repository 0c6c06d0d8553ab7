// Real per-connection controllers under the dispatcher's fakes, for tests
// that follow a session from the dispatcher through the real controller to
// a dialog, and the records that connection URLs make. Test code only.
#pragma once

#include <string>

#include "app/control/HVServerConnectionController.h"
#include "app/dispatch/DispatchTesting_test.h"
#include "foundation/ZError.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZAppSettings.h"
#include "settings/HVSettingsFromURL.h"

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

// The record a connection URL makes, or null.
inline ZSmartPtr<RFBServerSettings> recordFromURL(const std::string& address) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, address);
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  if (url) HVSettingsFromURL::settingsFromURL(record, url, error, &flags, nullptr);
  return record;
}

}  // namespace controltest
