// The controls' window tests: GTK on a private X server with no session
// bus (file icons from the local theme), and a window that shows one
// control with the keyboard focus.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/GtkWindowTesting.h"

namespace controlstest {

class DisplayTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.sessionBus = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
  }

  // A shown window holding child, active and drawn.
  static GtkWindow* show(GtkWidget* child, int width, int height, const char* title) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, title);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_child(window, child);
    gtk_window_present(window);
    EXPECT_TRUE(gtkwindowtest::spinUntil(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(child) > 0; },
        20));
    EXPECT_TRUE(gtkwindowtest::focus(window, 20));
    EXPECT_TRUE(gtk_window_is_active(window));
    return window;
  }
};

}  // namespace controlstest
