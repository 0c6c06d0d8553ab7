// A private X server and GTK for the controls' window tests, with the keys
// typed by xdotool into a window and pictures of widgets written for a person
// to look at.
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/appkit/ZMainThreadLoop.h"
#include "support/GtkSnapshotTesting.h"
#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

namespace controlstest {

class DisplayTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (s_x || !wztest::XvfbServer::available()) return;
    s_x = std::make_unique<wztest::XvfbServer>();
    if (!s_x->start()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GIO_USE_VFS", "local", 1);
    s_gtk = gtk_init_check();
  }
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(s_x && s_gtk) << "no X server or GTK: " << (s_x ? s_x->log() : "");
  }

  static std::string xid(GtkWindow* window) {
    return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
  }

  // A shown window holding child, active and drawn.
  static GtkWindow* show(GtkWidget* child, int width, int height, const char* title) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, title);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_child(window, child);
    gtk_window_present(window);
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(child) > 0; },
        20));
    wztest::XdotoolInput input(s_x->display());
    EXPECT_TRUE(input.focus(xid(window)));
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return gtk_window_is_active(window); }, 20));
    return window;
  }

  // The widget as its window draws it, once the window has drawn its latest
  // state, written to path.
  static bool savePicture(GtkWidget* widget, const char* path) {
    GdkFrameClock* clock = gdk_surface_get_frame_clock(
        gtk_native_get_surface(gtk_widget_get_native(widget)));
    int painted = 0;
    const gulong handler = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer count) { ++*static_cast<int*>(count); }),
        &painted);
    gtk_widget_queue_draw(widget);
    const bool drawn = ZMainThreadLoop::runUntil([&] { return painted > 1; }, 20);
    g_signal_handler_disconnect(clock, handler);
    if (!drawn) return false;
    GdkTexture* texture = nullptr;
    ZMainThreadLoop::runUntil([&] { return (texture = gtktest::snapshotOf(widget)) != nullptr; },
                              20);
    if (!texture) return false;
    const bool saved = gdk_texture_save_to_png(texture, path);
    g_object_unref(texture);
    return saved;
  }

  static inline std::unique_ptr<wztest::XvfbServer> s_x;
  static inline bool s_gtk = false;
};

}  // namespace controlstest
