// For the updater windows' tests: one private X server with GTK for the
// process, the main loop turned until a condition holds, widgets found by
// name, buttons clicked through the X server (xdotool), and pictures of
// windows written as PNGs for a person to look at ($WZ_SCREENSHOT_DIR,
// else the working folder). Test code only.
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/GtkSnapshotTesting.h"
#include "support/Wait.h"
#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

namespace updateruitest {

// Starts the X server and GTK once per process; false when Xvfb is missing.
inline bool startDisplay() {
  // Kept to the end of the program: GTK keeps its display open until exit.
  static std::unique_ptr<wztest::XvfbServer> server;
  static bool started = false;
  if (started) return true;
  if (!wztest::XvfbServer::available()) return false;
  server = std::make_unique<wztest::XvfbServer>();
  if (!server->start()) return false;
  setenv("DISPLAY", server->display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("GSK_RENDERER", "cairo", 1);
  started = gtk_init_check();
  return started;
}

inline void spin() {
  while (g_main_context_iteration(nullptr, false)) {
  }
}

template <class Condition>
bool spinUntil(Condition condition, double seconds = 10) {
  return wztest::waitUntil(
      [&] {
        spin();
        return condition();
      },
      seconds);
}

inline GtkWidget* find(void* root, const std::string& name) {
  GtkWidget* widget = static_cast<GtkWidget*>(root);
  if (!widget) return nullptr;
  if (name == gtk_widget_get_name(widget)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = find(child, name)) return found;
  return nullptr;
}

inline std::string labelOf(GtkWidget* widget) {
  if (!widget) return "<none>";
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
  return "<?>";
}

// On screen: the widget and every parent up to its window.
inline bool shown(GtkWidget* widget) { return widget && gtk_widget_is_drawable(widget); }
inline bool shown(void* window) { return shown(static_cast<GtkWidget*>(window)); }

inline std::string xid(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface ? std::to_string(gdk_x11_surface_get_xid(surface)) : "";
}

// Clicks the middle of the button with the X server's pointer; without
// xdotool the button is activated as a click would.
inline bool click(GtkWidget* button) {
  if (!shown(button)) return false;
  GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(button));
  graphene_point_t middle;
  const graphene_point_t local = GRAPHENE_POINT_INIT(gtk_widget_get_width(button) / 2.0f,
                                                     gtk_widget_get_height(button) / 2.0f);
  if (!wztest::XdotoolInput::available() ||
      !gtk_widget_compute_point(button, window, &local, &middle)) {
    g_signal_emit_by_name(button, "clicked");
    return true;
  }
  wztest::XdotoolInput input(getenv("DISPLAY"));
  const bool done = input.moveTo(xid(window), static_cast<int>(middle.x), static_cast<int>(middle.y)) &&
                    input.click(1);
  spin();
  return done;
}

// Writes the window's picture as <name>.png once it is drawn at the size of
// what it now shows (neither cut nor with room left over); answers the
// path, or "" when no picture came.
inline std::string savePicture(void* window, const std::string& name) {
  const char* folder = std::getenv("WZ_SCREENSHOT_DIR");
  const std::string path = std::string(folder ? folder : ".") + "/" + name + ".png";
  GdkTexture* picture = nullptr;
  const bool drawn = spinUntil([&] {
    GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window));
    int natural = 0;
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(content), nullptr,
                       &natural, nullptr, nullptr);
    // The measure counts the margins, the allocation does not.
    if (gtk_widget_get_height(content) + gtk_widget_get_margin_top(content) +
            gtk_widget_get_margin_bottom(content) != natural)
      return false;
    g_clear_object(&picture);
    picture = gtktest::snapshotOf(static_cast<GtkWidget*>(window));
    return picture && gtktest::colourCount(picture) > 8;
  });
  const bool saved = drawn && gdk_texture_save_to_png(picture, path.c_str());
  g_clear_object(&picture);
  return saved ? path : "";
}

}  // namespace updateruitest
