// What the renderer view's tests share: GTK on the window tests' private
// X server (support/GtkWindowTesting.h), a platform helper over the program's images, a settings store, and a
// viewer with its window controller that journal what the view asks. Test
// code only.
//
// Threading: the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZLogger.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/core/ViewerTesting_test.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"

namespace viewtest {

using controltest::Journal;

class FakeOwner;

// The viewer: the real base, whose display side the viewer tests' viewer
// journals, with what the view asks of it noted in its owner's journal.
class ViewViewer : public viewertest::TestViewer {
 public:
  explicit ViewViewer(FakeOwner* owner) : TestViewer(nullptr, &m_display), m_owner(owner) {}
  void copyConnectionInfo() override;
  void setZoomControlStates(bool oneToOne, bool fit) override;
  bool providesResizeHint() override;
  void showObservingNotifier() override;
  void performAction(const ZString* name, ZObject* parameter) override;

 private:
  Journal m_display;
  FakeOwner* m_owner;
};

// The window controller, journalling what the view asks, with the viewer
// beside it.
class FakeOwner : public ZObject, public MHVRendererViewWindowController {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeOwner, ZObject, MHVRendererViewWindowController)

 public:
  FakeOwner() : viewer(new ViewViewer(this)) {}

  void setContentAspectRatio(float ratio) override { aspect = ratio; }
  void resizeWindowWithAspect() override { journal.push_back("resize aspect"); }
  void resizeWindowWithAspectForceFit() override { journal.push_back("resize fit"); }
  bool resizeWindowWithContentSize(const ZSize& size, bool) override {
    journal.push_back("resize " + std::to_string(static_cast<int>(size.width)) + "x" +
                      std::to_string(static_cast<int>(size.height)));
    return windowTakesSize;
  }
  void setLastString(ZString* text) override { lastString = text ? text->UTF8String() : ""; }

  ZSmartPtr<ViewViewer> viewer;
  Journal journal;
  bool resizeHint = false;
  bool windowTakesSize = true;
  bool oneToOneEnabled = false;
  bool fitEnabled = false;
  float aspect = -1;
  std::string lastString;
};
inline const char FakeOwner::kClassName[] = "FakeOwner";

inline void ViewViewer::copyConnectionInfo() { m_owner->journal.push_back("copy info"); }
inline void ViewViewer::setZoomControlStates(bool oneToOne, bool fit) {
  m_owner->oneToOneEnabled = oneToOne;
  m_owner->fitEnabled = fit;
  HVViewerWithActions::setZoomControlStates(oneToOne, fit);
}
inline bool ViewViewer::providesResizeHint() { return m_owner->resizeHint; }
inline void ViewViewer::showObservingNotifier() { m_owner->journal.push_back("observing"); }
inline void ViewViewer::performAction(const ZString* name, ZObject*) {
  m_owner->journal.push_back(std::string("action ") + name->UTF8String());
}

// GTK on the window tests' private X server; the view is a GL area, which
// GTK draws with GL as the program does.
inline bool startDisplay() { return gtkwindowtest::startDisplay({.input = false, .cairo = false}); }

// A throw-away home, settings store and platform helper over the images
// the build draws; URLs opened are written down.
struct Environment {
  Environment() {
    store = settingsFolder.open();
    registerAppDefaults(store);
    HVPlatformHelperMacOSX::Setup setup;
    setup.resourcesFolder = WZ_RESOURCES_DIR;
    const std::string root = home.path();
    setup.directories = new ZSystemDirectoriesApple([root](const char* name) -> const char* {
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = root;
      else if (key == "XDG_STATE_HOME") value = root + "/state";
      else if (key == "XDG_DATA_HOME") value = root + "/data";
      else return nullptr;
      return value.c_str();
    });
    setup.settings = store.get();
    ZLogger::create(logger);
    setup.logger = logger;
    setup.launchURI = [this](const std::string& uri) {
      opened.push_back(uri);
      return true;
    };
    platform = new HVPlatformHelperMacOSX(setup);
  }
  HVViewerRendererViewOpenGL::Services services() const {
    HVViewerRendererViewOpenGL::Services out;
    out.platform = platform.get();
    out.settings = store.get();
    return out;
  }

  wztest::TempFolder home{"wz-view-"};
  uitest::SettingsFolder settingsFolder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<ZLogger> logger;
  ZSmartPtr<HVPlatformHelperMacOSX> platform;
  std::vector<std::string> opened;
};

}  // namespace viewtest
