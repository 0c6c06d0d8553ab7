/*
 * Shows a short notice with two buttons whose text is fixed when the window is built: the versions
 * come in through the constructor and there is no setter. Both buttons share one callback, which
 * tells them apart by widget name and calls the matching action. Each action fetches the updater
 * through the base class, calls it if there is one, and hides the window either way.
 */
#include "http/updater_ui/ZCocoaUpdaterSimpleInfoWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZLogger.h"
#include "http/ZUpdater.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterSimpleInfoWindowController);

namespace {

constexpr char kTag[] = "UpdaterSimpleWindow";

// Only the name "download" is tested, so a click from a button with another name counts as a skip.
// A new button needs its own branch here.
void clicked(GtkButton* button, gpointer data) {
  ZSmartPtr<ZCocoaUpdaterSimpleInfoWindowController> window =
      static_cast<ZCocoaUpdaterSimpleInfoWindowController*>(data);
  if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(button)), "download") == 0)
    window->downloadAction();
  else
    window->skipAction();
}

}  // namespace

ZCocoaUpdaterSimpleInfoWindowController::ZCocoaUpdaterSimpleInfoWindowController(
    ZCocoaUpdaterDialogController* owner, const std::string& currentVersion,
    const std::string& newVersion)
    : ZCocoaUpdaterWindowController(owner),
      m_currentVersion(currentVersion),
      m_newVersion(newVersion) {
  // makeWindow creates the window and returns its content box, so it must come before the widgets
  // are added. The label can read the version members because they are initialised before this
  // body runs.
  GtkWidget* box = static_cast<GtkWidget*>(makeWindow(440));
  GtkWidget* label = gtk_label_new(
      format(text("A new version of %@ is available: %@. The current version is: %@.",
                  "[Mac] Updater - hint; app name, new version, old version"),
             displayName(), m_newVersion, m_currentVersion)
          .c_str());
  gtk_widget_set_name(label, "version");
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 8);
  GtkWidget* skip = gtk_button_new_with_label(text("Skip this version", "[Mac] Updater - button").c_str());
  gtk_widget_set_name(skip, "skip");
  GtkWidget* download = gtk_button_new_with_label(text("Download", "[Mac] Updater - button").c_str());
  gtk_widget_set_name(download, "download");
  gtk_widget_add_css_class(download, "suggested-action");
  g_signal_connect(skip, "clicked", G_CALLBACK(clicked), this);
  g_signal_connect(download, "clicked", G_CALLBACK(clicked), this);
  gtk_box_append(GTK_BOX(buttons), skip);
  gtk_box_append(GTK_BOX(buttons), download);
  gtk_box_append(GTK_BOX(box), buttons);
  m_versionLabel = label;
  m_downloadButton = download;
  m_skipButton = skip;
}

// The buttons still exist here, as the base destructor destroys the window afterwards. Each
// handler was connected with this as its data, which is what the disconnect matches.
ZCocoaUpdaterSimpleInfoWindowController::~ZCocoaUpdaterSimpleInfoWindowController() {
  g_signal_handlers_disconnect_by_data(m_downloadButton, this);
  g_signal_handlers_disconnect_by_data(m_skipButton, this);
}

// The updater is called before the window is hidden; without an updater the click just closes the
// notice.
void ZCocoaUpdaterSimpleInfoWindowController::downloadAction() {
  ZAssertMainThread();
  logAction(kTag, this, "download.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->updateManually(false);
  hideWindow();
}

// Skips the version first, then hides the window, then cancels what the updater is doing. The
// local pointer keeps the same updater for both calls.
void ZCocoaUpdaterSimpleInfoWindowController::skipAction() {
  ZAssertMainThread();
  logAction(kTag, this, "skip.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->skipVersion();
  hideWindow();
  if (target) target->cancelAllOperations();
}
