/*
 * Holds what the updater's windows share: creating the GTK window, showing and hiding it, looking
 * up and formatting texts, and reaching the updater through the owner. A subclass calls makeWindow
 * in its constructor and fills the box it returns. Closing the window calls the subclass's
 * windowWillClose and then only hides it, so the same window can be shown again until the
 * controller is destroyed.
 */
#include "http/updater_ui/ZCocoaUpdaterWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZLocalizedString.h"
#include "foundation/ZString.h"
#include "http/ZUpdater.h"
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterWindowController);

namespace {

gboolean closeRequested(GtkWindow*, gpointer data) {
  // The window hides itself (hide-on-close) after this; it is kept.
  ZSmartPtr<ZCocoaUpdaterWindowController> controller =
      static_cast<ZCocoaUpdaterWindowController*>(data);
  // A virtual call, made while the window is still visible; the FALSE below then lets GTK go on to
  // hide it.
  controller->windowWillClose();
  return FALSE;
}

}  // namespace

ZCocoaUpdaterWindowController::ZCocoaUpdaterWindowController(ZCocoaUpdaterDialogController* owner)
    : m_owner(owner) {}

// GTK keeps its own reference to a top-level window, so it has to be destroyed explicitly. The
// close handler is disconnected first, so it cannot run on a half-destroyed controller.
ZCocoaUpdaterWindowController::~ZCocoaUpdaterWindowController() {
  if (!m_window) return;
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(GTK_WINDOW(m_window));
}

// Meant to be called once per controller, as m_window holds a single window. The box is 40
// narrower than the window to make room for the margins of 20 on each side: 560 gives 520. A
// height of -1 lets the content decide.
void* ZCocoaUpdaterWindowController::makeWindow(int width) {
  GtkWidget* window = gtk_window_new();
  m_window = window;
  gtk_window_set_title(GTK_WINDOW(window), windowTitle().c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_hide_on_close(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, -1);
  g_signal_connect(window, "close-request", G_CALLBACK(closeRequested), this);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_size_request(box, width - 40, -1);
  gtk_widget_set_margin_top(box, 20);
  gtk_widget_set_margin_bottom(box, 20);
  gtk_widget_set_margin_start(box, 20);
  gtk_widget_set_margin_end(box, 20);
  gtk_window_set_child(GTK_WINDOW(window), box);
  return box;
}

void ZCocoaUpdaterWindowController::showWindow() {
  ZAssertMainThread();
  if (m_window) gtk_window_present(GTK_WINDOW(m_window));
}

void ZCocoaUpdaterWindowController::hideWindow() {
  ZAssertMainThread();
  if (m_window) gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
}

bool ZCocoaUpdaterWindowController::isWindowVisible() const {
  ZAssertMainThread();
  return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

// Falls back to the English text when the lookup gives no string.
std::string ZCocoaUpdaterWindowController::text(const char* english, const char* context) {
  ZAssertMainThread();
  ZSmartPtr<ZString> out;
  localizedString(out, english, context);
  return out ? out->UTF8String() : english;
}

std::string ZCocoaUpdaterWindowController::displayName() {
  ZAssertMainThread();
  return text("Wendrow Client", "");
}

std::string ZCocoaUpdaterWindowController::windowTitle() {
  ZAssertMainThread();
  return format(text("%@ Update", "[Mac] Updater - window title"), displayName());
}

// The pattern's %@ placeholders take string objects, so each argument is wrapped first. They are
// filled in order: "%@ Update" with "App" gives "App Update". If formatting yields nothing, the
// pattern is returned with its placeholders unfilled.
std::string ZCocoaUpdaterWindowController::format(const std::string& format, const std::string& a,
                                                  const std::string& b, const std::string& c) {
  ZAssertMainThread();
  ZSmartPtr<ZString> pattern, first, second, third, out;
  ZString::stringWithUTF8String(pattern, format.c_str());
  ZString::stringWithUTF8String(first, a.c_str());
  ZString::stringWithUTF8String(second, b.c_str());
  ZString::stringWithUTF8String(third, c.c_str());
  ZString::stringWithFormat(out, pattern, first.get(), second.get(), third.get());
  return out ? out->UTF8String() : format;
}

// Clears out first, so without an owner the caller gets null rather than an old value. Callers
// must test the result.
void ZCocoaUpdaterWindowController::updater(ZSmartPtr<ZUpdater>& out) const {
  out = nullptr;
  if (m_owner) m_owner->updater(out);
}
