/*
 * Carries out desktop services through GTK 4, GDK, GIO and X11: alerts, screen metrics, opening
 * links, named images, a desktop entry and self-update. The constructor fills the gaps in the
 * Setup it is given, and later methods take their folders, launcher and updater from m_setup, so
 * its order of steps matters. A finished download goes through installUpdate, which moves the
 * bundle aside and posts copyUpdateAndRelaunch; that step copies it into place, starts a
 * relauncher and activates the application's quit action. Images are kept in two maps filled by
 * loadImage, and image reads from the one chosen by setImageScale. Failures are mostly reported by
 * null, zero or a result code together with a log line.
 */
#include "app/platform/HVPlatformHelperMacOSX.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "app/platform/HVColor.h"
#include "app/update/HVUpdateInstaller.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZDeviceInfo.h"
#include "foundation/services/ZUserDefaults.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "http/ZUpdater.h"
#include "http/ZUpdaterAppcast.h"
#include "platform/appkit/pasteboard/ZPasteboard.h"
#include "ui/keys/RFBKeymapStrings.h"

#ifndef WZ_APPLICATION_VERSION
// Lets a build that defines neither macro still compile; fullVersion then yields "0 (0)" and the
// updater is told build number 0.
#define WZ_APPLICATION_VERSION "0"
#endif
#ifndef WZ_BUILD_NUMBER
#define WZ_BUILD_NUMBER "0"
#endif

namespace {

constexpr char kTag[] = "PHelperMac";
// Being at namespace scope, this registers the factory during static initialization, with no
// explicit call elsewhere in the code here.
const ZClassRegistration gRegistration(HVPlatformHelperMacOSX::kClassName,
                                       HVPlatformHelper::kClassName,
                                       &HVPlatformHelperMacOSX::createInstance, 1);

void literal(ZSmartPtr<ZString>& out, const char* text) { ZString::stringWithUTF8String(out, text); }
// Null becomes an empty string, so callers can compare or test the result without checking the
// pointer first. The text is copied and does not depend on the ZString afterwards.
std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

// The path goes in as a component of its own instead of being pasted into URL text; pathOf is the
// way back.
void fileURL(ZSmartPtr<ZURL>& out, const std::string& path) {
  ZSmartPtr<ZString> scheme, host, folder;
  literal(scheme, "file");
  literal(host, "");
  literal(folder, path.c_str());
  ZURL::URLWithComponents(out, scheme.get(), host.get(), nullptr, folder.get(), nullptr, nullptr,
                          nullptr);
}

// A null URL leaves the path null, which utf8 turns into an empty string, so callers get a plain
// value in both cases.
std::string pathOf(const ZURL* url) {
  ZSmartPtr<ZString> path;
  if (url) url->path(path);
  return utf8(path);
}

// True for folders as well as files. Since stat follows symbolic links, a link whose target is
// gone counts as missing. The empty check lets callers pass the text of a null ZString directly.
bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Null stands for running without a GUI. Alerts, screen queries and the beep check for it before
// touching GTK or GDK objects.
GdkDisplay* display() { return gtk_is_initialized() ? gdk_display_get_default() : nullptr; }

// The first monitor stands for the main screen: GTK 4 names no primary one.
GdkMonitor* mainMonitor() {
  GdkDisplay* d = display();
  if (!d) return nullptr;
  GListModel* monitors = gdk_display_get_monitors(d);
  if (g_list_model_get_n_items(monitors) == 0) return nullptr;
  // g_list_model_get_item hands out a new reference, which is dropped right below. Callers receive
  // a borrowed pointer: they must not unref it, nor keep it past the current call, since a monitor
  // can be unplugged.
  GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  g_object_unref(monitor);  // the list keeps it
  return monitor;
}

// Null when the default application is not a GtkApplication or has no window; a dialog made with
// it then simply has no parent.
GtkWindow* activeWindow() {
  GApplication* app = g_application_get_default();
  if (app && GTK_IS_APPLICATION(app)) return gtk_application_get_active_window(GTK_APPLICATION(app));
  return nullptr;
}

// The launcher used when Setup brings none of its own. GLib sets the error only on failure and
// leaves it to the caller to free, so it is logged and released here.
bool defaultLaunch(const std::string& uri) {
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) {
    logMessage(kTag, nullptr, 1, "no handler opened the URL: %s.", error->message);
    g_error_free(error);
  }
  return launched;
}

// A modal or attached alert dialog with the buttons in order: the second
// only after a first, the third only after a second; none gives the
// toolkit's single OK.
GtkWidget* makeAlert(GtkWindow* parent, const ZString* message, const ZString* informative,
                     const ZString* button1, const ZString* button2, const ZString* button3,
                     int32_t kind) {
  // A kind other than critical or warning falls through to the informational style.
  GtkMessageType type = kind == HVPlatformHelper::kAlertCritical  ? GTK_MESSAGE_ERROR
                        : kind == HVPlatformHelper::kAlertWarning ? GTK_MESSAGE_WARNING
                                                                  : GTK_MESSAGE_INFO;
  // An empty title is no button: a blank one would answer all the same.
  const auto given = [](const ZString* title) { return title && title->length() > 0; };
  // Turning blank titles into null lets the code below test the pointer alone. Because the buttons
  // are nested, a blank first title drops the others too: titles "", "Cancel" and null produce
  // only the toolkit's OK button.
  if (!given(button1)) button1 = nullptr;
  if (!given(button2)) button2 = nullptr;
  if (!given(button3)) button3 = nullptr;
  // The text is passed through "%s" because the function expects a printf format; a percent sign
  // in the message itself would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type,
                                             button1 ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                             message ? message->UTF8String() : "");
  if (informative)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             informative->UTF8String());
  if (button1) {
    // The response ids 0, 1 and 2 are the button indices that callers get back. GTK's own
    // responses are negative, so the two groups cannot collide.
    gtk_dialog_add_button(GTK_DIALOG(dialog), button1->UTF8String(), 0);
    if (button2) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), button2->UTF8String(), 1);
      if (button3) gtk_dialog_add_button(GTK_DIALOG(dialog), button3->UTF8String(), 2);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), "Wendrow Client");
  return dialog;
}

// A URL as the standard writes it: blanks, controls, other characters
// outside ASCII and the excluded ones must be escaped.
bool isURL(const std::string& text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
  // GLib accepts only absolute URIs here, so "example.com" without a scheme is refused even though
  // it contains no forbidden character.
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

// Anything other than 1 or 2 becomes 0. That covers the first button, the toolkit's OK (-5), a
// closed window (-4) and GTK_RESPONSE_NONE (-1), so callers see a dismissed dialog the same way as
// the first button.
int32_t buttonIndex(int response) { return response == 2 ? 2 : response == 1 ? 1 : 0; }

// Keeps the target and context referenced while the dialog is open, because beginSheetAlert
// returns long before the answer arrives. The response handler owns and deletes it.
struct SheetAlert {
  ZSmartPtr<MHVAlertCompletion> target;
  ZSmartPtr<ZObject> context;
};

}  // namespace

Z_CLASS_NAME_DEF(HVPlatformHelperMacOSX);

ZObject* HVPlatformHelperMacOSX::createInstance() {
  ZAssertMainThread();
  return new HVPlatformHelperMacOSX();
}

HVPlatformHelperMacOSX::HVPlatformHelperMacOSX() : HVPlatformHelperMacOSX(Setup{}) {}

// Only fields left empty are filled, so a caller can supply its own directories, launcher or
// updater. Directories come first because the resources folder is derived from them, and
// configureUpdater comes after them because bundlePath asks them for the executable.
HVPlatformHelperMacOSX::HVPlatformHelperMacOSX(Setup setup) : m_setup(std::move(setup)) {
  if (!m_setup.directories) ZSystemDirectories::create(m_setup.directories);
  if (m_setup.resourcesFolder.empty() && m_setup.directories) {
    ZSmartPtr<ZString> resources;
    // The trailing slash is part of the contract: file names are appended directly to
    // resourcesFolder, so a Setup that provides its own folder must end it with a slash too.
    m_setup.directories->resourcesFolderWithSlash(resources);
    m_setup.resourcesFolder = utf8(resources);
  }
  if (!m_setup.launchURI) m_setup.launchURI = defaultLaunch;
  setServices(m_setup.settings, m_setup.logger);

  logMessage(kTag, this, 3, "constructor.");
  startLogFile();

  // Files that arrive through the clipboard live in a private folder of
  // their own inside the process's temporary folder.
  ZSmartPtr<ZString> temporary;
  if (m_setup.directories) m_setup.directories->temporaryFolder(temporary);
  if (temporary) {
    // mkdtemp overwrites the six X characters in place, hence the mutable buffer, and creates the
    // folder with access for the owner only. If it fails, m_clipboardFilesFolder is not set here
    // and the destructor has nothing to remove.
    std::string pattern = utf8(temporary) + "/clipboard-XXXXXX";
    if (mkdtemp(pattern.data())) m_clipboardFilesFolder = pattern;
  }
  startPasteboardMonitoring();
  configureUpdater();
}

HVPlatformHelperMacOSX::~HVPlatformHelperMacOSX() {
  logMessage(kTag, this, 3, "destructor.");
  stopPasteboardMonitoring();
  // The updater may be the shared one and outlive this object, so the helper takes itself off its
  // list before it goes away. The pointer is null if no updater was ever obtained.
  if (m_setup.updater) m_setup.updater->onApplyUpdate.removeFromSelectorList(this);
  if (!m_clipboardFilesFolder.empty()) {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    ZSmartPtr<ZString> folder;
    literal(folder, m_clipboardFilesFolder.c_str());
    if (files)
      ignoreResult(files->removeItemAtPath(folder),
                   "the new file replaced it; a leftover old one is harmless");
  }
}

// Only builds the text; installDesktopFile compares it with the file on disk and writes it. The
// same inputs must therefore give the same bytes, or the file would be rewritten each time.
std::string HVPlatformHelperMacOSX::desktopFileText(const std::string& executablePath,
                                                    const std::string& iconPath) {
  ZAssertMainThread();
  // The Exec key quotes the path and escapes what desktop entries reserve
  // inside quotes.
  std::string quoted = "\"";
  // The value is unescaped twice by its reader, first as a desktop entry string and then as a
  // quoted argument, so one backslash becomes four and a dollar sign gets two in front. A percent
  // sign is doubled because Exec uses it for field codes. The path /opt/a$b/50% is written as
  // "/opt/a\\$b/50%%".
  for (char c : executablePath) {
    if (c == '\\')
      quoted += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$')
      quoted += std::string("\\\\") + c;
    else if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  quoted += "\"";
  std::string mime;
  // Each scheme adds one "x-scheme-handler/<scheme>;" entry, which lets the desktop offer this
  // program for such links. The link that was clicked then arrives as the %u argument of the Exec
  // line.
  for (const char* scheme : kURLSchemes) mime += std::string("x-scheme-handler/") + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Wendrow Client\n"
         "Comment=Remote access to computers over VNC, RDP and HVP\n"
         "Exec=" + quoted + " %u\n" +
         (iconPath.empty() ? std::string() : "Icon=" + iconPath + "\n") +
         "Terminal=false\n"
         "Categories=Network;RemoteAccess;\n"
         "StartupNotify=true\n"
         "MimeType=" + mime + "\n";
}

// Can be called repeatedly: it writes only when the file is missing or its content differs, for
// instance after the executable has moved. An empty folder or executable path fails before
// anything is touched.
ZResult HVPlatformHelperMacOSX::installDesktopFile(const std::string& folder,
                                                  const std::string& executablePath) {
  ZAssertMainThread();
  if (folder.empty() || executablePath.empty()) return kZResultFail;
  const std::string path = folder + "/" + ZUserDefaults::kApplicationID + ".desktop";
  const std::string icon = m_setup.resourcesFolder + "AppIcon@2x.png";
  // The icon is named only if the file is there; otherwise the empty string makes desktopFileText
  // leave out the Icon line.
  const std::string text = desktopFileText(executablePath, exists(icon) ? icon : std::string());

  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return kZResultFail;
  ZSmartPtr<ZString> filePath, folderPath;
  literal(filePath, path.c_str());
  literal(folderPath, folder.c_str());
  ZSmartPtr<ZMutableData> present;
  // The lengths are compared before memcmp, so the comparison never reads past the end of a
  // shorter file.
  if (files->readFile(filePath, present) == kZResultOK && present &&
      present->length() == text.size() && std::memcmp(present->bytes(), text.data(), text.size()) == 0)
    return kZResultOK;
  ignoreResult(files->createDirectory(folderPath, true, nullptr),
               "a folder that cannot be made fails the write below, which is logged");
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, text.data(), text.size());
  ZResult written = files->writeFile(filePath, data, 0644);
  if (written != kZResultOK) {
    logMessage(kTag, this, 1, "desktop file not written: %s.", resultCodeText(written));
    return written;
  }
  logMessage(kTag, this, 3, "desktop file installed: [%s].", path.c_str());
  return kZResultOK;
}

void HVPlatformHelperMacOSX::bundleIdentifier(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, ZUserDefaults::kApplicationID);
}
void HVPlatformHelperMacOSX::applicationCode(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "hv-m");
}
void HVPlatformHelperMacOSX::buildNumber(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, WZ_BUILD_NUMBER);
}
void HVPlatformHelperMacOSX::shortVersion(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, WZ_APPLICATION_VERSION);
}

void HVPlatformHelperMacOSX::fullVersion(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  ZSmartPtr<ZString> version, build;
  shortVersion(version);
  buildNumber(build);
  ZString::stringWithCFormat(out, "%N (%N)", version.get(), build.get());
}

void HVPlatformHelperMacOSX::terminateApplication() {
  ZAssertMainThread();
  // The application's "quit" action runs its quit sequence.
  GApplication* app = g_application_get_default();
  // Without a default application, or if it has no action called "quit", this does nothing and the
  // process keeps running.
  if (app && g_action_group_has_action(G_ACTION_GROUP(app), "quit"))
    g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
}

// Asks the desktop's file manager over the session bus. The call is synchronous, so the calling
// thread waits for the answer, up to the 5000 millisecond limit. A missing bus and a refused call
// both return false and differ only in the log.
bool HVPlatformHelperMacOSX::showItems(const std::string& method, const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    logMessage(kTag, this, 1, "no session bus: %s.", error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  // The "^as" format reads a plain C array up to its null entry, so the terminator is required.
  const char* uris[] = {uri.c_str(), nullptr};
  // g_variant_new returns a floating reference that the call takes over, so the arguments need no
  // unref; the reply is owned here and must be released.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method.c_str(), g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    logMessage(kTag, this, 1, "file manager refused: %s.", error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// With a log file at hand, the file manager is asked to show that file within its folder;
// otherwise it opens the folder itself. That is why both the path and the method name depend on
// file.
void HVPlatformHelperMacOSX::showLogsFolder() {
  ZAssertMainThread();
  ZSmartPtr<ZURL> folder, file;
  logsFolderURL(folder);
  if (!folder) return;
  logFile(file);
  logMessage(kTag, this, 3, "showing logs folder.");
  const std::string path = file ? pathOf(file) : pathOf(folder);
  // Gives null unless the path is absolute. The string belongs to the caller, so it is freed only
  // after showItems has used it.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return;
  showItems(file ? "ShowItems" : "ShowFolders", uri);
  g_free(uri);
}

// Zero means that there is no monitor to ask, so a caller must check the result before dividing by
// it.
double HVPlatformHelperMacOSX::mainScreenScale() {
  ZAssertMainThread();
  GdkMonitor* monitor = mainMonitor();
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 0;
}

double HVPlatformHelperMacOSX::screenScaleAtMouse() {
  ZAssertMainThread();
  GdkDisplay* d = display();
  // Only X11 tells where the pointer is outside the program's windows.
  if (d && GDK_IS_X11_DISPLAY(d)) {
    Display* x = gdk_x11_display_get_xdisplay(d);
    Window root, child;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // XQueryPointer returns false when the pointer is on another X screen. That case, like a
    // pointer outside every listed monitor, ends in the main screen's scale.
    if (XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY,
                      &mask)) {
      GListModel* monitors = gdk_display_get_monitors(d);
      for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        GdkMonitor* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
        GdkRectangle frame;
        gdk_monitor_get_geometry(monitor, &frame);
        // The frame is scaled up before the comparison. A monitor at x 1920, 1920 wide, with scale
        // 2 covers device columns 3840 to 7679, so a pointer at 4000 matches it. The right and
        // bottom edges are exclusive, which keeps neighbours from both claiming a shared border.
        const int scale = gdk_monitor_get_scale_factor(monitor);
        // Geometry and scale are already copied out, so the reference can go before the test, and
        // the early return below leaks nothing.
        g_object_unref(monitor);
        // Monitor geometry is in logical pixels, the pointer in device ones.
        if (rootX >= frame.x * scale && rootX < (frame.x + frame.width) * scale &&
            rootY >= frame.y * scale && rootY < (frame.y + frame.height) * scale)
          return scale;
      }
    }
  }
  return mainScreenScale();
}

// The size is in logical pixels: a 3840 by 2160 panel at scale 2 reports 1920 by 1080. Multiply by
// mainScreenScale for device pixels. Without a monitor both sides are zero.
ZIntSize HVPlatformHelperMacOSX::mainScreenSize() {
  ZAssertMainThread();
  GdkMonitor* monitor = mainMonitor();
  if (!monitor) return {0, 0};
  GdkRectangle frame;
  gdk_monitor_get_geometry(monitor, &frame);
  return {frame.width, frame.height};
}

ZIntRect HVPlatformHelperMacOSX::mainScreenWorkArea() {
  ZAssertMainThread();
  GdkMonitor* monitor = mainMonitor();
  if (!monitor) return {};
  GdkRectangle area;
  // X11 reports the area left over by panels and docks. On other backends the full monitor
  // geometry stands in, so the result may include space that a panel covers.
  if (GDK_IS_X11_MONITOR(monitor))
    gdk_x11_monitor_get_workarea(monitor, &area);
  else
    gdk_monitor_get_geometry(monitor, &area);
  ZIntRect rect;
  rect.origin = {area.x, area.y};
  rect.size = {area.width, area.height};
  return rect;
}

void HVPlatformHelperMacOSX::beep() {
  ZAssertMainThread();
  if (GdkDisplay* d = display()) gdk_display_beep(d);
}

// Blocks its caller but not the program: the nested main loop goes on dispatching events, timers
// and idle callbacks until the dialog answers. Callers must expect other main-thread code to have
// run, and possibly changed state, by the time this returns.
int32_t HVPlatformHelperMacOSX::runAlert(const ZString* message, const ZString* informative,
                                         const ZString* button1, const ZString* button2,
                                         const ZString* button3, int32_t kind) {
  ZAssertMainThread();
  if (!display()) {
    logMessage(kTag, this, 1, "no display for an alert.");
    return 0;
  }
  GtkWidget* dialog =
      makeAlert(activeWindow(), message, informative, button1, button2, button3, kind);
  // Can live on the stack because this method does not return until the handler has stored the
  // response and stopped the loop.
  struct Run {
    GMainLoop* loop;
    int response = GTK_RESPONSE_NONE;
  } run{g_main_loop_new(nullptr, FALSE)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                     auto* r = static_cast<Run*>(data);
                     r->response = response;
                     g_main_loop_quit(r->loop);
                   }),
                   &run);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  gtk_window_destroy(GTK_WINDOW(dialog));
  return buttonIndex(run.response);
}

// Returns as soon as the dialog is shown; the button index reaches the target later through
// alertDidEnd. The handler does not use the helper, only the references kept in SheetAlert.
void HVPlatformHelperMacOSX::beginSheetAlert(MHVAlertCompletion* target, const ZString* message,
                                             const ZString* informative, const ZString* button1,
                                             const ZString* button2, const ZString* button3,
                                             ZObject* context, int32_t kind) {
  ZAssertMainThread();
  if (!display()) {
    logMessage(kTag, this, 1, "no display for an alert.");
    return;
  }
  GtkWidget* dialog =
      makeAlert(activeWindow(), message, informative, button1, button2, button3, kind);
  auto* sheet = new SheetAlert{target, context};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     // Taking ownership first frees the record on leaving the handler, but not
                     // before alertDidEnd has returned.
                     std::unique_ptr<SheetAlert> s(static_cast<SheetAlert*>(data));
                     // The dialog is destroyed before the target is told, so a target that opens
                     // another alert does not stack it on the finished one.
                     gtk_window_destroy(GTK_WINDOW(d));
                     if (s->target) s->target->alertDidEnd(buttonIndex(response), s->context);
                   }),
                   sheet);
  gtk_window_present(GTK_WINDOW(dialog));
}

// When both folders exist, the current name wins. The call with true is reached only when neither
// exists, so the two probes before it have to pass false. The result stays null without
// directories.
void HVPlatformHelperMacOSX::applicationDataFolder(ZSmartPtr<ZURL>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (!m_setup.directories) return;
  ZSmartPtr<ZString> current, legacy, path;
  literal(current, "Tessory Wendrow");
  literal(legacy, "Halvane Corvel");
  // The older edition's folder keeps being used while only it exists.
  m_setup.directories->applicationSupportFolder(path, current, false);
  if (!exists(utf8(path))) {
    m_setup.directories->applicationSupportFolder(path, legacy, false);
    if (!exists(utf8(path))) m_setup.directories->applicationSupportFolder(path, current, true);
  }
  if (path) fileURL(out, utf8(path));
}

int32_t HVPlatformHelperMacOSX::processIdentifier() {
  ZAssertMainThread();
  return int32_t(getpid());
}

// The output is cleared first, so null reliably means that there is no logs folder, whether the
// directories object is missing or its answer is empty.
void HVPlatformHelperMacOSX::logsFolder(ZSmartPtr<ZURL>& out) {
  ZAssertMainThread();
  out = nullptr;
  if (!m_setup.directories) return;
  ZSmartPtr<ZString> folder;
  m_setup.directories->logsFolder(folder);
  if (folder && folder->length() > 0) fileURL(out, utf8(folder));
}

// The numbers start at zero, so without device information the text is "OSX_0.0.0"; version 14, 2,
// 1 gives "OSX_14.2.1". configureUpdater passes this string on to the updater.
void HVPlatformHelperMacOSX::osVersionString(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  int32_t major = 0, minor = 0, patch = 0;
  ZSmartPtr<ZDeviceInfo> device;
  ZDeviceInfo::shared(device);
  if (device) device->osVersion(&major, &minor, &patch);
  ZString::stringWithCFormat(out, "OSX_%u.%u.%u", unsigned(major), unsigned(minor),
                             unsigned(patch));
}


void HVPlatformHelperMacOSX::openHelp(const ZString* searchText) {
  ZAssertMainThread();
  std::string address = kHelpPages;
  if (searchText) {
    // Escaped, so that any search text makes a valid address.
    char* escaped = g_uri_escape_string(searchText->UTF8String(), nullptr, FALSE);
    address += "?search=";
    address += escaped;
    g_free(escaped);
  }
  ZSmartPtr<ZString> url;
  literal(url, address.c_str());
  openURL(url, false);
}

// Both the immediate and the delayed path of openURL end here. The launcher's answer is dropped,
// so callers of openURL do not learn whether a program took the link.
void HVPlatformHelperMacOSX::openNow(const std::string& uri) { m_setup.launchURI(uri); }

void HVPlatformHelperMacOSX::openURL(const ZString* url, bool delayed) {
  ZAssertMainThread();
  if (!url) {
    logMessage(kTag, this, 1, "no URL.");
    return;
  }
  const std::string text = utf8(url);
  // A text that is no URL opens nothing.
  if (!isURL(text)) return;
  if (!delayed) {
    openNow(text);
    return;
  }
  // After the current event: the helper lives until the registry's final
  // clean-up, after the main loop has ended.
  struct Later {
    ZSmartPtr<HVPlatformHelperMacOSX> helper;
    std::string uri;
  };
  // The idle source owns the Later record. GLib runs the delete function after the callback has
  // asked for removal, and also if the source is dropped without having run, so the record is
  // freed once either way. The text is copied because the local string is gone by then.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        later->helper->openNow(later->uri);
        return G_SOURCE_REMOVE;
      },
      new Later{this, text}, +[](gpointer data) { delete static_cast<Later*>(data); });
}

void HVPlatformHelperMacOSX::showAboutPanel() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "showing about panel.");
  if (!display()) return;
  ZSmartPtr<ZString> version, copyright, name;
  fullVersion(version);
  copyrightText(copyright);
  clientProductName(name);
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), name->UTF8String());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), version->UTF8String());
  gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(about), copyright->UTF8String());
  const std::string icon = m_setup.resourcesFolder + "AppIcon.png";
  // The logo may stay null, which GTK accepts. The dialog takes its own reference to a texture, so
  // the one held here is released right after.
  GdkTexture* logo = exists(icon) ? gdk_texture_new_from_filename(icon.c_str(), nullptr) : nullptr;
  gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), GDK_PAINTABLE(logo));
  if (logo) g_object_unref(logo);
  if (GtkWindow* parent = activeWindow()) gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  // Each call builds a new dialog, so closing must destroy it; hiding instead would leave one
  // invisible window behind per call.
  gtk_window_set_hide_on_close(GTK_WINDOW(about), FALSE);
  gtk_window_present(GTK_WINDOW(about));
}

void HVPlatformHelperMacOSX::checkForUpdates() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "checking for updates.");
  ZSmartPtr<ZUpdater> updater;
  ZUpdater::shared(updater);
  if (!updater) return;
  // The theme is read at each check rather than once at start, since it can change while the
  // program runs.
  updater->setDarkTheme(HVColor::isDarkTheme());
  updater->checkForUpdates(false);
}

// A missing file fails before the bus is contacted. After that, success means only that the file
// manager accepted the request.
ZResult HVPlatformHelperMacOSX::revealFile(const ZString* path, const ZString* rootFolder) {
  ZAssertMainThread();
  (void)rootFolder;  // the file manager opens the item's own folder
  const std::string file = utf8(path);
  if (!exists(file)) return kZResultFail;
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return kZResultFail;
  bool agreed = showItems("ShowItems", uri);
  g_free(uri);
  return agreed ? kZResultOK : kZResultFail;
}

void HVPlatformHelperMacOSX::modifierSymbolName(ZSmartPtr<ZString>& out, const ZString* name) {
  ZAssertMainThread();
  static constexpr struct {
    const char* key;
    const char* text;
  } kSymbols[] = {{"modifier_shift", "\u21E7 Shift"},
                  {"modifier_alt", "\u2325 Alt"},
                  {"modifier_ctrl", "\u2303 Ctrl"},
                  {"modifier_cmd", "\u2318 Cmd"}};
  const std::string key = utf8(name);
  for (const auto& entry : kSymbols) {
    if (key == entry.key) {
      literal(out, entry.text);
      return;
    }
  }
  // An unknown name comes back as the very same object, not a copy, which is why const is cast
  // away. A null name matches no key and comes back as null.
  out = const_cast<ZString*>(name);
}

void HVPlatformHelperMacOSX::shortcutDescription(ZSmartPtr<ZString>& out, uint32_t modifiers,
                                                 uint32_t keysym, bool words) {
  ZAssertMainThread();
  // The order of this table, not the bit value, fixes the order of the output: bit 4 stands before
  // bit 2 so that Ctrl precedes Alt. Modifiers 5 (1 + 4) with words, untranslated, give "Shift
  // Ctrl " followed by the key name; without words, the two symbols stand directly before it.
  static constexpr struct {
    uint32_t bit;
    const char* word;
    const char* symbol;
  } kOrder[] = {{1, "Shift", "\u21E7"},
                {4, "Ctrl", "\u2303"},
                {2, "Alt", "\u2325"},
                {8, "Cmd", "\u2318"},
                {16, "Win", "W"}};
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  for (const auto& entry : kOrder) {
    if (!(modifiers & entry.bit)) continue;
    if (words) {
      ZSmartPtr<ZString> word;
      localizedString(word, entry.word, "[Mac] KeyMap modifier");
      text->appendString(word);
      text->appendCharacter(u' ');
    } else {
      text->appendUTF8String(entry.symbol);
    }
  }
  // Without the name table the key is shown by number: keysym 65 becomes "Unknown (65)".
  ZSmartPtr<RFBKeymapStrings> names;
  RFBKeymapStrings::shared(names);
  ZSmartPtr<ZString> keyName;
  if (names)
    names->nameOfKeysym(keyName, keysym);
  else
    ZString::stringWithCFormat(keyName, "Unknown (%d)", int(keysym));
  text->appendString(keyName);
  out = text.get();
}

// The output stays null until decoding has succeeded, so callers need only test the pointer and
// never receive a partly decoded bitmap.
void HVPlatformHelperMacOSX::loadResource(ZSmartPtr<ZBitmap>& out, const std::string& fileName) {
  out = nullptr;
  ZSmartPtr<ZString> name;
  literal(name, fileName.c_str());
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, 0);
  if (!bitmap) {
    logMessage(kTag, this, 2, "loadImage(%N) failed in bitmapWithFormat().", name.get());
    return;
  }
  const std::string path = m_setup.resourcesFolder + fileName;
  // A missing file is not logged here, because loadImage tries alternative names and reports once
  // it has run out of them.
  if (m_setup.resourcesFolder.empty() || !exists(path)) return;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZString> filePath;
  literal(filePath, path.c_str());
  ZSmartPtr<ZMutableData> data;
  if (!files || files->readFile(filePath, data) != kZResultOK || !data) {
    logMessage(kTag, this, 2, "loadImage(%N) failed in dataWithContentsOfFile().", name.get());
    return;
  }
  if (ZImageDecoder::decodeWithAny(data, bitmap) != kZResultOK) {
    logMessage(kTag, this, 2, "loadImage(%N) failed in decodeImage().", name.get());
    return;
  }
  out = bitmap.get();
}

ZResult HVPlatformHelperMacOSX::loadImage(const ZString* name) {
  ZAssertMainThread();
  const std::string key = utf8(name);
  ZSmartPtr<ZString> fileName;
  ZSmartPtr<ZBitmap> normal;
  std::string file = key + ".png";
  loadResource(normal, file);
  if (!normal) {
    literal(fileName, file.c_str());
    logMessage(kTag, this, 1, "normal image loading error: %N.", fileName.get());
    return kZResultFail;
  }
  // Stored before the high-resolution lookup, so the normal image remains available even when that
  // lookup makes the method return a failure. Loading the same name again replaces the earlier
  // entry.
  m_normalImages[key] = normal;
  ZSmartPtr<ZBitmap> hiDPI;
  file = key + "@2x.png";
  loadResource(hiDPI, file);
  if (!hiDPI) {
    file = key + "_2x.png";
    loadResource(hiDPI, file);
  }
  if (!hiDPI) {
    literal(fileName, file.c_str());
    logMessage(kTag, this, 1, "HIDPI image loading error: %N.", fileName.get());
    return kZResultFail;
  }
  m_hiDPIImages[key] = hiDPI;
  return kZResultOK;
}

// Index 0 selects the normal images and 1 the high-resolution ones; another value leaves the
// selection as it was. The pointer refers to the map itself, so images loaded afterwards are found
// without selecting again.
void HVPlatformHelperMacOSX::setImageScale(int32_t index) {
  ZAssertMainThread();
  if (index == 0)
    m_selectedImages = &m_normalImages;
  else if (index == 1)
    m_selectedImages = &m_hiDPIImages;
}

// Null covers two cases: no scale has been selected, or the name is not in the selected map. There
// is no fallback to the other map.
void HVPlatformHelperMacOSX::image(ZSmartPtr<ZBitmap>& out, const ZString* name) {
  ZAssertMainThread();
  out = nullptr;
  if (!m_selectedImages) return;
  auto found = m_selectedImages->find(utf8(name));
  if (found != m_selectedImages->end()) out = found->second;
}

// Fetched on first use and then kept in m_setup, so configuration, failure reports and the removal
// in the destructor all address the same object.
void HVPlatformHelperMacOSX::updater(ZSmartPtr<ZUpdater>& out) {
  if (!m_setup.updater) ZUpdater::shared(m_setup.updater);
  out = m_setup.updater;
}

// A path given in Setup wins. Otherwise two components are cut off: /opt/app/bin/wendrow-client
// becomes /opt/app/bin and then /opt/app. If a cut would leave nothing, as with
// /bin/wendrow-client, the result is empty, and configureUpdater then sets no install folder.
std::string HVPlatformHelperMacOSX::bundlePath() const {
  ZAssertMainThread();
  if (!m_setup.bundlePath.empty()) return m_setup.bundlePath;
  ZSmartPtr<ZString> executable;
  if (m_setup.directories) m_setup.directories->executablePath(executable);
  std::string path = utf8(executable);
  // <bundle>/bin/wendrow-client
  for (int i = 0; i < 2; ++i) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    path.resize(slash);
  }
  return path;
}

void HVPlatformHelperMacOSX::configureUpdater() {
  ZAssertMainThread();
  ZSmartPtr<ZUpdater> shared;
  updater(shared);
  if (!shared) return;
  ZSmartPtr<ZString> page, identifier, version, build, name, system, bundle;
  literal(page, kManualUpdatePage);
  shared->setManualUpdatePages(page, nullptr);
  bundleIdentifier(identifier);
  shortVersion(version);
  buildNumber(build);
  shared->setApplicationIdentity(identifier, version, build ? build->intValue() : 0);
  literal(name, kUpdateBundleName);
  shared->setExpectedBundleName(name);
  osVersionString(system);
  shared->setSystemString(system);
  const std::string installed = bundlePath();
  if (!installed.empty()) {
    literal(bundle, installed.c_str());
    shared->setInstallFolder(bundle);
  }
  shared->setAutoCheck(true);
  // Registered once, from the constructor. applyUpdateChannel stays separate so that it can run
  // again after a settings change without adding a second callback.
  shared->addInstallCallback(newSelector(this, &HVPlatformHelperMacOSX::installUpdate));
  applyUpdateChannel();
}

// A missing setting reads as empty text and therefore selects the release feed. The override is
// consulted only there; the testing channel uses its fixed address.
void HVPlatformHelperMacOSX::applyUpdateChannel() {
  ZAssertMainThread();
  ZSmartPtr<ZUpdater> shared;
  updater(shared);
  if (!shared) return;
  ZSmartPtr<ZAppSettings> settings;
  appSettings(settings);
  ZSmartPtr<ZString> key, channel, feed;
  literal(key, "appcastChannel");
  if (settings) settings->stringForKey(channel, key);
  // The testing channel replaces this with 1800, which makes its checks 48 times as frequent.
  double interval = 86400;
  if (utf8(channel) == "testing") {
    literal(feed, kTestingAppcastURL);
    interval = 1800;
  } else {
    appcastURLOverride(feed);
    if (!feed) literal(feed, kReleaseAppcastURL);
  }
  shared->setCheckInterval(interval);
  shared->setAppcastURL(feed);
}

void HVPlatformHelperMacOSX::installUpdate(ZString* newBundlePath) {
  logMessage(kTag, this, 3, "installing update.");
  ZSmartPtr<ZString> bundle;
  literal(bundle, bundlePath().c_str());
  // The updater removes its folders as soon as this returns: the bundle
  // moves into a private folder of its own until the posted step has run.
  ZSmartPtr<ZString> kept = newBundlePath;
  const std::string path = utf8(newBundlePath);
  const size_t slash = path.rfind('/');
  ZSmartPtr<ZString> temporary;
  if (m_setup.directories) m_setup.directories->temporaryFolder(temporary);
  std::string folder = (temporary ? utf8(temporary) : std::string("/tmp")) + "/install-XXXXXX";
  // mkdtemp fills in the folder name, and the bundle keeps its own last component: /tmp/dl/App
  // moves to something like /tmp/install-Ab12Cd/App. If the path has no slash or the folder cannot
  // be made, kept goes on naming the original location.
  if (slash != std::string::npos && mkdtemp(folder.data())) {
    const std::string moved = folder + path.substr(slash);
    // rename works only within one file system. On failure the original path is handed on and the
    // folder, still empty, is removed with rmdir.
    if (rename(path.c_str(), moved.c_str()) == 0) {
      literal(kept, moved.c_str());
    } else {
      logMessage(kTag, this, 1, "cannot keep the update: errno %d.", errno);
      rmdir(folder.c_str());
    }
  }
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &HVPlatformHelperMacOSX::copyUpdateAndRelaunch, kept.get(), bundle.get());
  // This method does not assert the main thread but the next step does, so the work is posted
  // rather than called directly.
  performOnMainThread(step, false);
}

// Each failure tells the updater and returns with the program still running; only after the copy
// has succeeded and the relauncher has started does the program quit.
void HVPlatformHelperMacOSX::copyUpdateAndRelaunch(ZString* newBundlePath, ZString* bundle) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "copying [%s] into [%s].", utf8(newBundlePath).c_str(),
             utf8(bundle).c_str());
  ZSmartPtr<ZUpdater> shared;
  updater(shared);
  ZSmartPtr<ZString> build;
  buildNumber(build);
  const bool copied = HVUpdateInstaller::copyUpdate(newBundlePath, bundle, build);
  // The private folder installUpdate made goes whatever happened.
  const std::string path = utf8(newBundlePath);
  // For /tmp/install-Ab12Cd/App this is /tmp/install-Ab12Cd. The name test below skips the removal
  // when the bundle was never moved and its path lacks that marker.
  const std::string folder = path.substr(0, path.rfind('/'));
  if (folder.find("/install-") != std::string::npos) {
    ZSmartPtr<ZFileManager> files;
    ZFileManager::defaultManager(files);
    ZSmartPtr<ZString> folderPath;
    literal(folderPath, folder.c_str());
    if (files)
      ignoreResult(files->removeItemAtPath(folderPath),
                   "the new file replaced it; a leftover old one is harmless");
  }
  if (!copied) {
    logMessage(kTag, this, 1, "update copy error.");
    if (shared) shared->fail(kZUpdaterErrorApplyFailed);
    return;
  }
  logMessage(kTag, this, 3, "proceeding with restart.");
  const std::string tool = m_setup.resourcesFolder + kRelauncherName;
  struct stat info;
  // The file type is checked as well, so a folder that happens to bear the tool's name is treated
  // as a missing tool.
  if (m_setup.resourcesFolder.empty() || stat(tool.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    logMessage(kTag, this, 1, "no relauncher tool.");
    if (shared) shared->fail(kZUpdaterErrorRelaunchToolMissing);
    return;
  }
  // The tool receives the bundle path and this process's id as decimal text. It has to be started
  // before quitting, as nothing here runs afterwards to start it; an empty result means that it
  // did not start.
  const std::string copy = HVUpdateInstaller::launchPrivateCopy(
      tool, {utf8(bundle), std::to_string(processIdentifier())});
  if (copy.empty()) {
    // The new version is in place; only the restart is left to the user.
    logMessage(kTag, this, 1, "relauncher not started.");
    if (shared) shared->fail(kZUpdaterErrorRelaunchToolMissing);
    return;
  }
  logMessage(kTag, this, 1, "restarting.");
  terminateApplication();
}
