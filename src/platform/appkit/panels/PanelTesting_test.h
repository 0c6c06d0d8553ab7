// The file panels on a real X display: GTK's own chooser on local files,
// with no session bus and its list of recent files kept out of the user's
// home, keys typed into the panel's window with xdotool as a user would,
// and pictures of it written for a person to look at.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"

namespace paneltest {

using namespace gtkwindowtest;

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

class PanelTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(startDisplay({.sessionBus = false, .privateDataHome = true}))
        << "no X server or GTK: " << displayLog();
  }

  // Waits for the panel's window and types the keys into it.
  GtkWindow* typeInto(const char* title, const std::string& keys) {
    GtkWindow* window = nullptr;
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow(title)); }, 20));
    if (window) EXPECT_TRUE(pressKeys(window, keys));
    return window;
  }

  wztest::TempFolder folder{"wz-file-panel-"};
};

}  // namespace paneltest
