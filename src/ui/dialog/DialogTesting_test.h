// What the connection dialog's tests share: the window tests' private X
// server with GTK (support/GtkWindowTesting.h), the dialog's window and
// title, and the dispatcher singleton with fake controllers whose records
// hold real dialogs. Test code only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "support/GtkWindowTesting.h"
#include "ui/dialog/HVCocoaInitDialogController.h"
#include "ui/dialog/HVInitDialogController.h"
#include "ui/dialog/HVInitDialogWindowController.h"

namespace dialogtest {

using dispatchtest::Journal;
using dispatchtest::str;

using gtkwindowtest::display;
using gtkwindowtest::find;
using gtkwindowtest::labelOf;
using gtkwindowtest::onScreen;
using gtkwindowtest::savePicture;
using gtkwindowtest::spin;
using gtkwindowtest::spinUntil;
using gtkwindowtest::xid;
using gtktest::snapshotOf;

// The dialog's tests that type or click check for xdotool themselves.
inline bool startDisplay() { return gtkwindowtest::startDisplay({.input = false}); }

inline GtkWidget* windowOf(HVInitDialogController* dialog) {
  return static_cast<GtkWidget*>(dialog->bridge()->windowController()->nativeWindow());
}

inline std::string titleOf(GtkWidget* window) {
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  return title ? title : "";
}

// Fake controllers as in the dispatcher's tests, with real dialogs.
class RealDialogServices : public dispatchtest::FakeServices {
 public:
  using FakeServices::FakeServices;
  void createInitDialogController(ZSmartPtr<MHVInitDialog>& out,
                                  RFBServerSettings* settings) override {
    out = new HVInitDialogController(settings);
  }
};

// The dispatcher singleton with the fakes installed and no records; the
// records are dropped again at the end.
struct SingletonDispatcher {
  Journal journal;
  ZSmartPtr<RealDialogServices> services{new RealDialogServices(&journal)};
  ZSmartPtr<dispatchtest::MemorySettings> appSettings{new dispatchtest::MemorySettings};
  ZSmartPtr<HVDispatcher> dispatcher;

  SingletonDispatcher() {
    HVDispatcher::instance(dispatcher);
    dispatcher->setSessionFactory(services.get());
    dispatcher->setAlertPresenter(services.get());
    dispatcher->setShutdownServices(services.get());
    dispatcher->setConsoleLauncher(services.get());
    dispatcher->setApplicationHold(services.get());
    dispatcher->setAppSettings(appSettings.get());
  }
  ~SingletonDispatcher() {
    while (dispatcher->connections()->count() > 0)
      dispatcher->dropConnection(record(0));
    dispatcher->setSessionFactory(nullptr);
    dispatcher->setAlertPresenter(nullptr);
    dispatcher->setShutdownServices(nullptr);
    dispatcher->setConsoleLauncher(nullptr);
    dispatcher->setApplicationHold(nullptr);
    spin();
  }
  HVConnection* record(uint64_t index) {
    return zCast<HVConnection>(dispatcher->connections()->objectAtIndexUnretained(index));
  }
  // Opens a session of a VNC computer named "pc" and answers its dialog.
  HVInitDialogController* open(const std::string& uid, bool observe = false) {
    ZSmartPtr<RFBServerSettings> settings;
    RFBServerSettings::createForConnectionType(settings, hvKey("connectionTypeVNC"), str("pc"),
                                               str("10.0.0.1"), nullptr);
    settings->setServerUid(str(uid));
    dispatcher->connectToServer(settings, observe, false, false);
    HVConnection* last = record(dispatcher->connections()->count() - 1);
    return zCast<HVInitDialogController>(last->initDialogController()->object());
  }
};

}  // namespace dialogtest
