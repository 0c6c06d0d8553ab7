// What tests of GTK windows share: one private X server with GTK for the
// process (in the environment the program asks for, with a window manager
// when it needs one), the main loop turned until a condition holds,
// windows found by title and widgets by name, clicks and keys through
// xdotool, and pictures of windows (GTK's own snapshot, or the X server's
// screen) written as PNGs for a person to look at ($WZ_SCREENSHOT_DIR,
// else /tmp).
//
// Threading: main thread only, like GTK. Test code only.
#pragma once

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/GtkSnapshotTesting.h"
#include "support/Sanitizers.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"
#include "support/WindowManager.h"
#include "support/XDisplayClient.h"
#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

namespace gtkwindowtest {

// What a test program asks of its display besides GTK on a private X
// server. GTK starts once per process: the first start's options hold.
struct DisplayOptions {
  // xdotool is needed to give the windows input.
  bool input = true;
  // GTK finds no session bus, so asks no portal or virtual file system:
  // its own file chooser on local files.
  bool sessionBus = true;
  // GTK's list of recent files goes to a private folder, not the home.
  bool privateDataHome = false;
  // GTK draws with cairo; off for windows that hold GL views, which GTK
  // then draws with GL as the program does.
  bool cairo = true;
  // openbox manages the screen before GTK opens it: windows get frames,
  // and GTK finds the manager's features (full screen, moves) from the
  // start. Also asked for when the display is up already, then started
  // late.
  bool windowManager = false;
  // Runs once the X server takes connections and before GTK opens it, with
  // its display (":N"): for what the server must hold before GTK looks.
  std::function<void(const std::string& display)> beforeToolkit;
};

// The server and the folder kept to the end of the program: GTK keeps its
// display open until exit, and Xlib ends the process when that server
// goes. The manager and the screen reader go before the server.
struct DisplayState {
  std::unique_ptr<wztest::XvfbServer> server;
  std::unique_ptr<wztest::TempFolder> dataHome;
  std::unique_ptr<wztest::WindowManager> windowManager;
  std::unique_ptr<wztest::XDisplayClient> screenReader;
  // What the display was started with.
  DisplayOptions options;
  bool started = false;
  bool failed = false;
};

inline DisplayState& displayState() {
  static DisplayState state;
  return state;
}

// Starts openbox on the display once; false when there is no X server,
// openbox is missing or it did not come up.
inline bool startWindowManager() {
  DisplayState& state = displayState();
  if (!state.server) return false;
  if (!state.windowManager) state.windowManager = std::make_unique<wztest::WindowManager>();
  return state.windowManager->start(state.server->display());
}

// What a display started with `started` lacks of what `asked` wants; ""
// when it serves. The window manager can join later; nothing else can.
inline std::string displayMismatch(const DisplayOptions& started, const DisplayOptions& asked) {
  std::string missing;
  if (asked.sessionBus != started.sessionBus) missing += " the session bus setting;";
  if (asked.privateDataHome && !started.privateDataHome) missing += " a private data home;";
  if (asked.cairo != started.cairo) missing += asked.cairo ? " cairo drawing;" : " GL drawing;";
  // The same plain function (a suite's SetUp asking again) has run.
  using Step = void (*)(const std::string&);
  const Step* askedStep = asked.beforeToolkit ? asked.beforeToolkit.target<Step>() : nullptr;
  const Step* startedStep =
      started.beforeToolkit ? started.beforeToolkit.target<Step>() : nullptr;
  if (asked.beforeToolkit && !(askedStep && startedStep && *askedStep == *startedStep))
    missing += " a step before GTK opens the display;";
  return missing;
}

// Starts the X server and GTK once per process; false when Xvfb (or, for
// input, xdotool; for the window manager, openbox) is missing or one of
// them did not start. Suites of one program share the display: one that
// asks for what the started display lacks fails, and is to run in a
// process of its own (APART in the program's test registration).
inline bool startDisplay(const DisplayOptions& options = {}) {
  DisplayState& state = displayState();
  if (state.started) {
    const std::string missing = displayMismatch(state.options, options);
    if (!missing.empty()) {
      ADD_FAILURE() << "the display of this process was started without" << missing
                    << " run this suite apart from the others";
      return false;
    }
    if (options.input && !wztest::XdotoolInput::available()) return false;
  }
  if (state.started && options.windowManager) return startWindowManager();
  if (state.started || state.failed) return state.started;
  state.options = options;
  if (!wztest::XvfbServer::available()) return false;
  if (options.input && !wztest::XdotoolInput::available()) return false;
  if (options.windowManager && !wztest::WindowManager::available()) return false;
  state.server = std::make_unique<wztest::XvfbServer>();
  if (!state.server->start()) {
    state.failed = true;
    return false;
  }
  setenv("DISPLAY", state.server->display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // No accessibility bus to wait for; cairo draws the same controls
  // without building GL shaders under the sanitizers.
  setenv("GTK_A11Y", "none", 1);
  if (options.cairo) setenv("GSK_RENDERER", "cairo", 1);
  if (!options.sessionBus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GIO_USE_VFS", "local", 1);
  }
  if (options.privateDataHome) {
    state.dataHome = std::make_unique<wztest::TempFolder>("wz-gtk-data-home-");
    setenv("XDG_DATA_HOME", state.dataHome->path().c_str(), 1);
  }
  const bool managed = !options.windowManager || startWindowManager();
  if (options.beforeToolkit) options.beforeToolkit(state.server->display());
  wztest::keepGLDriverLoaded();
  state.started = gtk_init_check();
  state.failed = !state.started;
  return state.started && managed;
}

// What the X server said, for a test that failed to start it.
inline std::string displayLog() {
  return displayState().server ? displayState().server->log() : "no X server";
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

// GTK's Xlib connection, for what GDK does not ask of the X server.
inline Display* xDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The X window of a window or of a popover.
inline std::string xid(GtkNative* native) {
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  return surface ? std::to_string(gdk_x11_surface_get_xid(surface)) : "";
}
inline std::string xid(GtkWindow* window) { return xid(GTK_NATIVE(window)); }

// Whether the X server has the surface's window mapped and viewable. GTK
// calls a window mapped as soon as it asks for the map; xdotool's input
// goes to what the server shows. The query is a round trip on GTK's own
// connection, so every request GTK made before it has been carried out.
inline bool viewable(GdkSurface* surface) {
  Display* x = xDisplay();
  if (!x || !surface || !GDK_IS_X11_SURFACE(surface)) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, gdk_x11_surface_get_xid(surface), &attributes) &&
         attributes.map_state == IsViewable;
}

// Waits until the window is mapped and laid out.
inline bool shown(GtkWindow* window) {
  return spinUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(GTK_WIDGET(window)) > 0;
  });
}

// Moves the pointer to the point of the widget (its middle by default)
// and clicks there with the first button, count times. A widget in a
// popover is clicked in the popover's own X window.
inline bool clickWidget(GtkWidget* widget, int count = 1, double x = -1, double y = -1) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  if (!native) return false;
  // Not before the server shows the window, the window system has given
  // it the size its widgets are laid out for (a window that changed its
  // content resizes later), and the window and the widget have their
  // places. A window shown again is laid out anew: until then it is 0x0 and
  // picks no widget, while its surface and widgets keep their old sizes.
  GdkSurface* surface = gtk_native_get_surface(native);
  spinUntil([&] {
    return surface && gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0 &&
           gtk_widget_get_width(GTK_WIDGET(native)) > 0 && viewable(surface) &&
           gdk_surface_get_width(surface) >= gtk_widget_get_width(GTK_WIDGET(native)) &&
           gdk_surface_get_height(surface) >= gtk_widget_get_height(GTK_WIDGET(native));
  }, 5);
  graphene_point_t at = GRAPHENE_POINT_INIT(
      static_cast<float>(x >= 0 ? x : gtk_widget_get_width(widget) / 2.0),
      static_cast<float>(y >= 0 ? y : gtk_widget_get_height(widget) / 2.0));
  graphene_point_t inSurface;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &at, &inSurface)) return false;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(native, &dx, &dy);
  wztest::XdotoolInput input(display());
  return input.moveTo(xid(native), static_cast<int>(inSurface.x + dx),
                      static_cast<int>(inSurface.y + dy)) &&
         input.click(1, count);
}

// The pop-up list of a GtkDropDown opened with a click, once it shows (it
// then takes the keys); false when it did not open.
inline bool openDropDown(GtkWidget* dropDown) {
  GtkWidget* popover = nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(dropDown); child;
       child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_POPOVER(child)) popover = child;
  return popover && clickWidget(dropDown) &&
         spinUntil([&] { return gtk_widget_get_mapped(popover); }, 5);
}

// Gives the window the keyboard focus through the X server and waits
// (seconds at most) until GTK has it active; false when xdotool failed.
inline bool focus(GtkWindow* window, double seconds = 5) {
  wztest::XdotoolInput input(display());
  if (!input.focus(xid(window))) return false;
  spinUntil([&] { return gtk_window_is_active(window); }, seconds);
  return true;
}

// Gives the window the keyboard focus and presses the keys there, one
// after the other (X key names separated by spaces).
inline bool pressKeys(GtkWindow* window, const std::string& keys) {
  if (!focus(window)) return false;
  std::vector<std::string> arguments = {"key", "--delay", "30"};
  std::istringstream names(keys);
  for (std::string name; names >> name;) arguments.push_back(name);
  return wztest::XdotoolInput(display()).run(arguments);
}

// Types the text into the focused widget of the window.
inline bool typeText(GtkWindow* window, const std::string& text) {
  return focus(window) && wztest::XdotoolInput(display()).run({"type", "--delay", "30", text});
}

// The mapped top-level window with that title, or null.
inline GtkWindow* shownWindow(const std::string& title) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(windows); i < n; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps it
    const char* t = gtk_window_get_title(window);
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

// Where pictures go: $WZ_SCREENSHOT_DIR, else /tmp.
inline std::string picturePath(const std::string& name) {
  const char* folder = std::getenv("WZ_SCREENSHOT_DIR");
  return std::string(folder ? folder : "/tmp") + "/" + name + ".png";
}

// Asks the widget's window to draw again and waits (5 s at most) until it
// has drawn twice: state changed since (a selection, the focus) is then
// on screen, and in GTK's snapshot of it.
inline bool drawnAgain(GtkWidget* widget) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface) return false;
  GdkFrameClock* clock = gdk_surface_get_frame_clock(surface);
  struct Frames {
    GtkWidget* widget;
    int painted;
  } frames{widget, 0};
  // A window with nothing moving draws once for one request: the second
  // frame is asked for after the first.
  const gulong handler = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* f = static_cast<Frames*>(data);
        if (++f->painted == 1) gtk_widget_queue_draw(f->widget);
      }),
      &frames);
  gtk_widget_queue_draw(widget);
  const bool drawn = spinUntil([&] { return frames.painted > 1; }, 5);
  g_signal_handler_disconnect(clock, handler);
  return drawn;
}

// Writes the window's picture as <name>.png once it has drawn its latest
// state, shows more than a few colours and has its natural height;
// answers the path, or "" when no picture came.
inline std::string savePicture(GtkWidget* window, const std::string& name) {
  drawnAgain(window);
  const std::string path = picturePath(name);
  GdkTexture* picture = nullptr;
  // Wrapped labels may keep asking for more height than a fixed-size
  // window gives: after a while the picture is taken as it is.
  const auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const bool drawn = spinUntil([&] {
    GtkWidget* content = GTK_IS_WINDOW(window) ? gtk_window_get_child(GTK_WINDOW(window)) : window;
    int natural = 0;
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(content), nullptr,
                       &natural, nullptr, nullptr);
    if (gtk_widget_get_height(content) + gtk_widget_get_margin_top(content) +
            gtk_widget_get_margin_bottom(content) < natural &&
        std::chrono::steady_clock::now() < settleBy)
      return false;
    g_clear_object(&picture);
    picture = gtktest::snapshotOf(window);
    return picture && gtktest::colourCount(picture) > 8;
  });
  const bool saved = drawn && gdk_texture_save_to_png(picture, path.c_str());
  g_clear_object(&picture);
  return saved ? path : "";
}

// The window (its X id, "root" for the screen) as the X server shows it:
// what reached the screen, GL views' drawing included.
inline bool serverPicture(wztest::XvncPicture& out, const std::string& window = "root") {
  return displayState().server && displayState().server->screenshot(out, window);
}

// The whole screen, read by an X client of this process: no xwd started
// for each look, so a test can read it in a wait.
inline bool screenPicture(wztest::XvncPicture& out) {
  DisplayState& state = displayState();
  if (!state.server) return false;
  if (!state.screenReader) {
    auto reader = std::make_unique<wztest::XDisplayClient>();
    if (!reader->open(state.server->display())) return false;
    state.screenReader = std::move(reader);
  }
  return state.screenReader->screenshot(out);
}

// Writes RGBA rows, top first, as <name>.png; answers the path, or ""
// when it could not.
inline std::string savePicture(const uint8_t* rgba, int width, int height,
                               const std::string& name) {
  if (!rgba || width <= 0 || height <= 0) return "";
  const std::string path = picturePath(name);
  GBytes* bytes = g_bytes_new(rgba, static_cast<gsize>(width) * height * 4);
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes,
                                               static_cast<gsize>(width) * 4);
  const bool saved = gdk_texture_save_to_png(texture, path.c_str());
  g_object_unref(texture);
  g_bytes_unref(bytes);
  return saved ? path : "";
}

// Writes the X server's picture as <name>.png; answers the path, or ""
// when it could not.
inline std::string savePicture(const wztest::XvncPicture& picture, const std::string& name) {
  if (picture.width == 0 || picture.height == 0) return "";
  return savePicture(picture.rgba.data(), static_cast<int>(picture.width),
                     static_cast<int>(picture.height), name);
}

// On screen now: the widget and every parent up to its window (no wait).
inline bool onScreen(GtkWidget* widget) { return widget && gtk_widget_is_drawable(widget); }

// The text a label, button, check button or entry shows.
inline std::string labelOf(GtkWidget* widget) {
  if (!widget) return "<none>";
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_CHECK_BUTTON(widget)) {
    const char* label = gtk_check_button_get_label(GTK_CHECK_BUTTON(widget));
    return label ? label : "";
  }
  if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
  if (GTK_IS_EDITABLE(widget)) return gtk_editable_get_text(GTK_EDITABLE(widget));
  return "<?>";
}

}  // namespace gtkwindowtest
