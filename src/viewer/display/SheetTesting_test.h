// What the sheet tests share: GTK on the window tests' private X server
// (support/GtkWindowTesting.h), a viewer window to hang sheets on, and the
// sheet put up on it. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/GtkWindowTesting.h"

namespace displaytest {

using gtkwindowtest::clickWidget;
using gtkwindowtest::pressKeys;
using gtkwindowtest::savePicture;
using gtkwindowtest::shown;
using gtkwindowtest::spin;
using gtkwindowtest::spinUntil;

// The sheet put up on the viewer window: the one window transient for it.
inline GtkWindow* sheetOf(GtkWindow* parent) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(windows); i < n; ++i) {
    GtkWindow* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps it
    if (gtk_window_get_transient_for(window) == parent) return window;
  }
  return nullptr;
}

// A test of a sheet: GTK with input on the private X server, and a plain
// top-level window standing in for the viewer window.
class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay())
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    m_viewer = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_viewer, 800, 500);
    gtk_window_present(m_viewer);
    spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_viewer)); });
  }
  void TearDown() override {
    if (m_viewer) gtk_window_destroy(m_viewer);
    spin();
  }

  GtkWindow* m_viewer = nullptr;
};

}  // namespace displaytest
