/*
 * Turns the updater's reports into window changes: a call fetches or builds the window controller
 * it needs, then sets its text and state. The show methods, apart from showProgress, also present
 * the native window through show(), which records it as the current one for bringToFront(). The
 * status and offer windows take turns, since a download hides the offer and a new offer hides the
 * status window. Without an initialised toolkit the window lookups give null and the calls end
 * there. The window pointers carry no lock, so the methods assert the main thread.
 */
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "http/ZUpdater.h"
#include "http/updater_ui/ZCocoaUpdaterInfoWindowController.h"
#include "http/updater_ui/ZCocoaUpdaterSimpleInfoWindowController.h"
#include "http/updater_ui/ZCocoaUpdaterStatusWindowController.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterDialogController);

namespace {

constexpr char kTag[] = "UpdaterDialog";

// Nothing here calls createInstance directly: this static object's constructor hands it over as a
// function pointer, filed under the base class's name. The registration therefore depends on this
// object file being linked in and runs during static initialisation.
const ZClassRegistration gRegistration(ZCocoaUpdaterDialogController::kClassName,
                                       ZUpdaterUIController::kClassName,
                                       &ZCocoaUpdaterDialogController::createInstance, 1);

// Null becomes an empty string, so callers can pass on optional versions and notes unchecked;
// building a std::string from a null pointer would be undefined.
std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

ZSmartPtr<ZString> string(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// A failed launch is logged and goes no further, because openURL has no result to report it with.
// The error is freed on both paths, as g_clear_error accepts one that was never set.
void defaultOpen(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    logMessage(kTag, nullptr, 1, "no handler opened the page: %s.", error ? error->message : "");
  g_clear_error(&error);
}

// Windows need the toolkit; a process without a display shows none.
bool haveToolkit() {
  // Only asks whether GTK is running and never starts it, so the application must have initialised
  // GTK before the first window is wanted.
  if (gtk_is_initialized()) return true;
  logMessage(kTag, nullptr, 1, "no display for the updater's windows.");
  return false;
}

}  // namespace

ZObject* ZCocoaUpdaterDialogController::createInstance() {
  ZAssertMainThread();
  return new ZCocoaUpdaterDialogController;
}

ZCocoaUpdaterDialogController::ZCocoaUpdaterDialogController() {
  logMessage(kTag, this, 3, "constructor.");
}

ZCocoaUpdaterDialogController::~ZCocoaUpdaterDialogController() { logMessage(kTag, this, 3, "dtor"); }

void ZCocoaUpdaterDialogController::updater(ZSmartPtr<ZUpdater>& out) const {
  ZAssertMainThread();
  // An updater set by setUpdater wins over the shared one. It is a plain pointer, so it must stay
  // alive for as long as the windows may ask for it.
  if (m_updater)
    out = m_updater;
  else
    ZUpdater::shared(out);
}

void ZCocoaUpdaterDialogController::setURLOpener(URLOpener opener) {
  ZAssertMainThread();
  // An empty function is stored as it is; openURL tests for that and falls back to the desktop's
  // handler.
  m_openURL = std::move(opener);
}

void ZCocoaUpdaterDialogController::openURL(const std::string& url) const {
  ZAssertMainThread();
  if (m_openURL)
    m_openURL(url);
  else
    defaultOpen(url);
}

void ZCocoaUpdaterDialogController::formatByteSize(ZSmartPtr<ZString>& out, uint64_t bytes) {
  ZAssertMainThread();
  char text[64];
  if (bytes < 1048576)
    snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / 1024, "KB");
  else if (bytes < 1073741824)
    snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / 1048576, "MB");
  else
    snprintf(text, sizeof text, "%.2f %s", static_cast<double>(bytes) / 1073741824, "GB");
  ZString::stringWithUTF8String(out, text);
}

void ZCocoaUpdaterDialogController::statusWindow(
    ZSmartPtr<ZCocoaUpdaterStatusWindowController>& out) {
  ZAssertMainThread();
  // The toolkit is asked only while there is no window yet. A call without a display leaves the
  // member null, so a later call can still build the window once GTK is up.
  if (!m_statusWindow && haveToolkit()) m_statusWindow = new ZCocoaUpdaterStatusWindowController(this);
  out = m_statusWindow;
}

void ZCocoaUpdaterDialogController::offerWindow(ZSmartPtr<ZCocoaUpdaterInfoWindowController>& out) {
  ZAssertMainThread();
  if (!m_offerWindow && haveToolkit()) m_offerWindow = new ZCocoaUpdaterInfoWindowController(this);
  out = m_offerWindow;
}

void ZCocoaUpdaterDialogController::show(void* window) {
  // A borrowed pointer: the window belongs to one of the controllers, so this has to be cleared
  // before that controller is let go, as showNewUpdateShort does.
  m_currentWindow = window;
  // Presenting activates the application too.
  if (window) gtk_window_present(GTK_WINDOW(window));
}

void ZCocoaUpdaterDialogController::bringToFront() {
  ZAssertMainThread();
  // Until something has been shown there is no current window, and the call does nothing.
  if (m_currentWindow) gtk_window_present(GTK_WINDOW(m_currentWindow));
}

void ZCocoaUpdaterDialogController::appcastURLChanged() {
  ZAssertMainThread();
}

void ZCocoaUpdaterDialogController::showError(int32_t code, bool manualUpdatePossible) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "error, showManualUpdate: %d.", manualUpdatePossible ? 1 : 0);
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  ZSmartPtr<ZString> pattern, title;
  // The pattern is translated first and filled in afterwards, so code 2006 reads "Error: 2006" in
  // English and translators keep the %d.
  localizedString(pattern, "Error: %d", "[Common] Updater - label; error code");
  ZString::stringWithFormat(title, pattern, static_cast<int>(code));
  window->setTitle(utf8(title));
  show(window->nativeWindow());
  // With a manual update possible the window offers "Close" and "Update manually"; otherwise
  // "Close" is the only button.
  window->setState(manualUpdatePossible ? ZCocoaUpdaterStatusWindowController::kErrorManualUpdate
                                        : ZCocoaUpdaterStatusWindowController::kClosable);
}

void ZCocoaUpdaterDialogController::showChecking() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "checking.");
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  window->setState(ZCocoaUpdaterStatusWindowController::kChecking);
  window->setTitle(ZCocoaUpdaterWindowController::text(
      "Retrieving information about latest update...", "[Common] Updater - label"));
  show(window->nativeWindow());
}

void ZCocoaUpdaterDialogController::showUpToDate(const ZString* version) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "up to date.");
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  // The two %N take the application's display name and then the version, in that order.
  window->setTitle(ZCocoaUpdaterWindowController::format(
      ZCocoaUpdaterWindowController::text("The latest available version of %N is %N.",
                                          "[Common] Updater - label; app name, version"),
      ZCocoaUpdaterWindowController::displayName(), utf8(version)));
  show(window->nativeWindow());
  window->setState(ZCocoaUpdaterStatusWindowController::kClosable);
}

void ZCocoaUpdaterDialogController::showDownloading() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "downloading.");
  // Looks at the member instead of calling offerWindow(), which would build an offer window merely
  // to hide it.
  if (m_offerWindow) m_offerWindow->hideWindow();
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  window->setTitle(ZCocoaUpdaterWindowController::text("Downloading update...", "[Common] Updater - label"));
  show(window->nativeWindow());
  window->setState(ZCocoaUpdaterStatusWindowController::kDownloading);
}

void ZCocoaUpdaterDialogController::showProgress(uint64_t received, int64_t expected) {
  ZAssertMainThread();
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  ZSmartPtr<ZString> got, total;
  formatByteSize(got, received);
  // A negative total means the length is unknown. This must be settled before the cast to unsigned
  // below, where -1 would turn into an enormous size.
  if (expected < 0) {
    // No total known: the size so far, and a bar that pulses.
    window->setPercentAndSizeDescription(-1, utf8(got));
    return;
  }
  formatByteSize(total, static_cast<uint64_t>(expected));
  const std::string size = ZCocoaUpdaterWindowController::format(
      ZCocoaUpdaterWindowController::text("%N of %N",
                                          "[Common] Updater - size description template; X of Y bytes"),
      utf8(got), utf8(total));
  // A total of zero counts as complete, which also avoids dividing by zero. Otherwise 524288 of
  // 1048576 bytes gives 50, a half-filled bar.
  const float percent =
      expected > 0 ? static_cast<float>(received) * 100.0f / static_cast<float>(expected) : 100.0f;
  window->setPercentAndSizeDescription(percent, size);
}

void ZCocoaUpdaterDialogController::showReadyToUpdate(bool automatic) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "ready for update.");
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window;
  statusWindow(window);
  if (!window) return;
  show(window->nativeWindow());
  // No title is set here, since the state brings its own, "Ready to update". The automatic form
  // shows only "Update", the other adds "Cancel".
  window->setState(automatic ? ZCocoaUpdaterStatusWindowController::kReadyAutomatic
                             : ZCocoaUpdaterStatusWindowController::kReady);
}

void ZCocoaUpdaterDialogController::showNewUpdate(const ZString* newVersion,
                                                  const ZString* currentVersion, bool) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "have new update.");
  if (m_statusWindow) m_statusWindow->hideWindow();
  ZSmartPtr<ZCocoaUpdaterInfoWindowController> window;
  offerWindow(window);
  if (!window) return;
  window->setCurrentVersionAndNewVersion(utf8(currentVersion), utf8(newVersion));
  show(window->nativeWindow());
}

void ZCocoaUpdaterDialogController::showNewUpdateShort(const ZString* newVersion,
                                                       const ZString* currentVersion) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "have new update (simple).");
  // The old notice's window goes away with its controller below, so the current window must stop
  // pointing at it first, or bringToFront() would present a destroyed window. Another window that
  // is current stays so.
  if (m_shortNoticeWindow && m_currentWindow == m_shortNoticeWindow->nativeWindow())
    m_currentWindow = nullptr;
  m_shortNoticeWindow = nullptr;
  if (!haveToolkit()) return;
  m_shortNoticeWindow =
      new ZCocoaUpdaterSimpleInfoWindowController(this, utf8(currentVersion), utf8(newVersion));
  show(m_shortNoticeWindow->nativeWindow());
}

void ZCocoaUpdaterDialogController::setChangelog(const ZString* text) {
  ZAssertMainThread();
  ZSmartPtr<ZCocoaUpdaterInfoWindowController> window;
  // Notes that arrive before the offer build its window here, but do not present it; showNewUpdate
  // does that.
  offerWindow(window);
  if (window) window->setChangelog(utf8(text));
}

void ZCocoaUpdaterDialogController::openManualUpdatePage(const ZString* url) {
  ZAssertMainThread();
  // Goes through openURL, so an opener set by setURLOpener receives this page as well. A null URL
  // is ignored.
  if (url) openURL(utf8(url));
}

void ZCocoaUpdaterDialogController::setSkippedVersion(int32_t build) {
  ZAssertMainThread();
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  if (!settings) return;
  // One key holds one build, so skipping a later version replaces the earlier choice.
  settings->setIntForKey(build, string(kSkippedVersionKey));
  ignoreResult(settings->synchronize(),
               "a settings write that fails is logged by the store and retried on the next save");
}

int32_t ZCocoaUpdaterDialogController::skippedVersion() {
  ZAssertMainThread();
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  // Without settings the answer is 0, the same as when no build has been skipped.
  return settings ? settings->intForKey(string(kSkippedVersionKey)) : 0;
}

void ZCocoaUpdaterDialogController::setUIFlag(bool) {
  ZAssertMainThread();
}
