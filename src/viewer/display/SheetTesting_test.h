// What the sheet tests share: a viewer window to hang sheets on, and input
// through xdotool at a control's centre in its top-level window.
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/XdotoolInput.h"
#include "viewer/display/DisplayTesting_test.h"

namespace displaytest {

// A plain top-level window standing in for the viewer window.
inline GtkWindow* viewerWindow() {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 800, 500);
  gtk_window_present(window);
  spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
  return window;
}

inline std::string xid(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface ? std::to_string(gdk_x11_surface_get_xid(surface)) : "";
}

// Waits until the window is mapped and laid out.
inline bool shown(GtkWindow* window) {
  return spinUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(window)) &&
           gtk_widget_get_width(GTK_WIDGET(window)) > 0;
  });
}

// Clicks the middle of the control with the first button.
inline bool clickControl(GtkWidget* control) {
  GtkRoot* root = gtk_widget_get_root(control);
  graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(control) / 2.0f,
                                                gtk_widget_get_height(control) / 2.0f);
  graphene_point_t inWindow;
  if (!root || !gtk_widget_compute_point(control, GTK_WIDGET(root), &centre, &inWindow))
    return false;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(root), &dx, &dy);
  wztest::XdotoolInput input(display());
  return input.moveTo(xid(GTK_WINDOW(root)), static_cast<int>(inWindow.x + dx),
                      static_cast<int>(inWindow.y + dy)) &&
         input.click(1);
}

// Gives the window the keyboard focus and presses the keys there, one
// after the other (X key names separated by spaces).
inline bool pressKeys(GtkWindow* window, const std::string& keys) {
  wztest::XdotoolInput input(display());
  if (!input.focus(xid(window))) return false;
  spinUntil([&] { return gtk_window_is_active(window); }, 5);
  std::vector<std::string> arguments = {"key"};
  std::istringstream names(keys);
  for (std::string name; names >> name;) arguments.push_back(name);
  return input.run(arguments);
}

}  // namespace displaytest
