// What the tests of the display folder share: one private X server with GTK
// on it for the whole test program (GTK opens its display once per process
// and keeps it to the end, and Xlib ends the process when that server
// goes), main-loop spinning, and GTK's own snapshot of a window written as
// a PNG for a person to look at ($WZ_SCREENSHOT_DIR, else the working
// folder).
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/ZMainThreadLoop.h"
#include "support/GtkSnapshotTesting.h"
#include "support/XvfbServer.h"

namespace displaytest {

// Starts the server and GTK once; false with the reason when either fails.
inline bool startToolkit(std::string& why) {
  static std::unique_ptr<wztest::XvfbServer> server;
  static bool ready = false;
  static std::string reason;
  if (!server) {
    server = std::make_unique<wztest::XvfbServer>();
    if (!wztest::XvfbServer::available()) {
      reason = "Xvfb or xwd is not installed";
    } else if (!server->start()) {
      reason = "Xvfb did not start: " + server->log();
    } else {
      setenv("DISPLAY", server->display().c_str(), 1);
      setenv("GDK_BACKEND", "x11", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      // No accessibility bus to wait for; cairo draws the same controls
      // without building GL shaders under the sanitizers.
      setenv("GTK_A11Y", "none", 1);
      setenv("GSK_RENDERER", "cairo", 1);
      ready = gtk_init_check();
      if (!ready) reason = "GTK could not open the display";
    }
  }
  why = reason;
  return ready;
}

inline std::string display() { return std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""; }

// Iterates the main context until the condition holds or the seconds pass.
inline bool spinUntil(const std::function<bool()>& done, double seconds = 10) {
  return ZMainThreadLoop::runUntil(done, seconds);
}

inline void spin() {
  while (g_main_context_iteration(nullptr, false)) {
  }
}

using gtktest::colourCount;
using gtktest::snapshotOf;

// Waits until the window shows more than a few colours, then writes it as
// "<name>.png"; true when written.
inline bool saveScreenshot(GtkWidget* window, const std::string& name) {
  const char* folder = std::getenv("WZ_SCREENSHOT_DIR");
  const std::string path = std::string(folder ? folder : ".") + "/" + name + ".png";
  GdkTexture* picture = nullptr;
  spinUntil([&] {
    g_clear_object(&picture);
    picture = snapshotOf(window);
    return picture && colourCount(picture) > 8;
  });
  const bool saved = picture && gdk_texture_save_to_png(picture, path.c_str());
  g_clear_object(&picture);
  return saved;
}

}  // namespace displaytest
