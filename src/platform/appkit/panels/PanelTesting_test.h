// The file panels on a real X display: a private Xvfb with GTK's own
// chooser, the panel's window found by its title, keys typed into it with
// xdotool as a user would, and pictures of it written for a person to look
// at.
#pragma once

#include <cairo.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestJanitor.h"
#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

namespace paneltest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// The picture as a PNG file, for a person to look at.
inline void savePicture(const wztest::XvncPicture& picture, const char* path) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height));
  cairo_surface_flush(surface);
  for (int64_t y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                            y * cairo_image_surface_get_stride(surface));
    for (int64_t x = 0; x < picture.width; ++x) {
      const uint8_t* px = picture.pixel(x, y);
      row[x] = (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path);
  cairo_surface_destroy(surface);
}

// The shown top-level window with that title, or null.
inline GtkWindow* shownWindow(const char* title) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps it
    const char* t = gtk_window_get_title(window);
    if (t && std::string(t) == title && gtk_widget_get_mapped(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

inline std::string xid(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return std::to_string(gdk_x11_surface_get_xid(surface));
}

class PanelTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (s_x || !wztest::XvfbServer::available()) return;
    s_x = std::make_unique<wztest::XvfbServer>();
    if (!s_x->start()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);
    // Drawn with cairo: the GL renderer would compile its shaders on
    // llvmpipe first.
    setenv("GSK_RENDERER", "cairo", 1);
    // GTK's own chooser on local files, with no session bus to ask for a
    // portal or a virtual file system, and the chooser's list of recent
    // files kept out of the user's home.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GIO_USE_VFS", "local", 1);
    s_home = std::make_unique<wztest::TempFolder>("wz-file-panel-home-");
    setenv("XDG_DATA_HOME", s_home->path().c_str(), 1);
    s_gtk = gtk_init_check();
  }
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(s_x && s_gtk) << "no X server or GTK: " << (s_x ? s_x->log() : "");
  }

  // Gives the window the keyboard and types the keys into it, once it
  // has taken the focus.
  static void typeKeys(GtkWindow* window, const std::string& keys) {
    wztest::XdotoolInput input(s_x->display());
    EXPECT_TRUE(input.focus(xid(window)));
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return gtk_window_is_active(window); }, 20));
    EXPECT_TRUE(input.key(keys));
  }

  // Waits for the panel's window and types the keys into it.
  GtkWindow* typeInto(const char* title, const std::string& keys) {
    GtkWindow* window = nullptr;
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow(title)); }, 20));
    if (window) typeKeys(window, keys);
    return window;
  }

  // The window as the X server shows it, after GTK has drawn it once more.
  static bool drawnPicture(GtkWindow* window, wztest::XvncPicture& picture) {
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
    int painted = 0;
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer count) {
          ++*static_cast<int*>(count);
        }),
        &painted);
    gtk_widget_queue_draw(GTK_WIDGET(window));
    const bool drawn = ZMainThreadLoop::runUntil([&] { return painted > 0; }, 20);
    g_signal_handler_disconnect(clock, handler);
    return drawn && s_x->screenshot(picture, xid(window));
  }

  static inline std::unique_ptr<wztest::XvfbServer> s_x;
  static inline bool s_gtk = false;
  static inline std::unique_ptr<wztest::TempFolder> s_home;
  wztest::TempFolder folder{"wz-file-panel-"};
};


}  // namespace paneltest
