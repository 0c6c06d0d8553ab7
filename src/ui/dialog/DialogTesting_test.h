// What the connection dialog's tests share: one private X server with GTK
// for the process, the main loop turned until a condition holds, widgets
// found by name in a window, pictures of windows written as PNGs for a
// person to look at ($WZ_SCREENSHOT_DIR, else the working folder), and the
// dispatcher singleton with fake controllers whose records hold real
// dialogs. Test code only.
#pragma once

#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "support/GtkSnapshotTesting.h"
#include "support/Wait.h"
#include "support/XvfbServer.h"
#include "ui/dialog/HVCocoaInitDialogController.h"
#include "ui/dialog/HVInitDialogController.h"
#include "ui/dialog/HVInitDialogWindowController.h"

namespace dialogtest {

using dispatchtest::Journal;
using dispatchtest::str;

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

inline std::string display() { return getenv("DISPLAY") ? getenv("DISPLAY") : ""; }

inline void spin() {
  while (g_main_context_iteration(nullptr, false)) {
  }
}

// Turns the main loop until the condition holds (10 s at most).
template <class Condition>
bool spinUntil(Condition condition, double seconds = 10) {
  return wztest::waitUntil(
      [&] {
        spin();
        return condition();
      },
      seconds);
}

// The first widget of that name at or under root.
inline GtkWidget* find(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (name == gtk_widget_get_name(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = find(child, name)) return found;
  return nullptr;
}

inline GtkWidget* windowOf(HVInitDialogController* dialog) {
  return static_cast<GtkWidget*>(dialog->bridge()->windowController()->nativeWindow());
}

inline std::string labelOf(GtkWidget* widget) {
  if (!widget) return "<none>";
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
  if (GTK_IS_EDITABLE(widget)) return gtk_editable_get_text(GTK_EDITABLE(widget));
  return "<?>";
}

inline std::string titleOf(GtkWidget* window) {
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  return title ? title : "";
}

// Shown on screen: the widget and every parent up to the window.
inline bool shown(GtkWidget* widget) { return widget && gtk_widget_is_drawable(widget); }

// The window's X id as xdotool takes it.
inline std::string xid(GtkWidget* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface ? std::to_string(gdk_x11_surface_get_xid(surface)) : "";
}

using gtktest::colourCount;
using gtktest::snapshotOf;

// Writes the window's picture as <name>.png once it shows more than a few
// colours; answers the path, or "" when no picture came.
inline std::string savePicture(GtkWidget* window, const std::string& name) {
  const char* folder = std::getenv("WZ_SCREENSHOT_DIR");
  const std::string path = std::string(folder ? folder : ".") + "/" + name + ".png";
  GdkTexture* picture = nullptr;
  const bool drawn = spinUntil([&] {
    // Not before the window has taken the size of what it now shows.
    GtkWidget* content = GTK_IS_WINDOW(window) ? gtk_window_get_child(GTK_WINDOW(window)) : window;
    int natural = 0;
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(content), nullptr,
                       &natural, nullptr, nullptr);
    if (gtk_widget_get_height(content) + gtk_widget_get_margin_top(content) +
            gtk_widget_get_margin_bottom(content) < natural)
      return false;
    g_clear_object(&picture);
    picture = snapshotOf(window);
    return picture && colourCount(picture) > 8;
  });
  const bool saved = drawn && gdk_texture_save_to_png(picture, path.c_str());
  g_clear_object(&picture);
  return saved ? path : "";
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
