/*
 * Builds the offer window and turns its button clicks, link clicks and closing into calls on the
 * updater. The constructor lays out the widgets and keeps pointers to those that are changed or
 * disconnected later. One static callback serves the three buttons and chooses the action by
 * widget name. The actions fetch the updater through the owner at the moment of the click and skip
 * the call when there is none. The version hint is rebuilt from the two stored strings, and the
 * notes pass from HTML to label markup before they are shown.
 */
#include "http/updater_ui/ZCocoaUpdaterInfoWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>


#include "foundation/ZLogger.h"
#include "http/ZHTMLMarkup.h"
#include "http/ZUpdater.h"
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterInfoWindowController);

namespace {

constexpr char kTag[] = "UpdaterInfoWnd";
constexpr char kLoading[] = "<html><body style=\"font-size:16px;font-family:sans-serif;color:#777\">"
                            "Loading...</body></html>";

// The smart pointer holds the controller while the action runs, because the updater call made from
// it may lead to the window being dropped.
void clicked(GtkButton* button, gpointer data) {
  ZSmartPtr<ZCocoaUpdaterInfoWindowController> window =
      static_cast<ZCocoaUpdaterInfoWindowController*>(data);
  const std::string name = gtk_widget_get_name(GTK_WIDGET(button));
  if (name == "install")
    window->installAction();
  else if (name == "cancel")
    window->cancelAction();
  else if (name == "skip")
    window->skipAction();
}

// A null uri becomes an empty string, since a std::string cannot be built from null. Returning
// TRUE also stops GTK's default handler, which would open the link without the check in
// linkActivated.
gboolean onLinkActivated(GtkLabel*, const char* uri, gpointer data) {
  static_cast<ZCocoaUpdaterInfoWindowController*>(data)->linkActivated(uri ? uri : "");
  return TRUE;  // never followed inside the window
}

// The name given here is what clicked compares, so the two must change together. The owner is the
// signal data, which is also the key the destructor disconnects by.
GtkWidget* button(GtkWidget* box, const char* name, const std::string& label, void* owner) {
  GtkWidget* b = gtk_button_new_with_label(label.c_str());
  gtk_widget_set_name(b, name);
  g_signal_connect(b, "clicked", G_CALLBACK(clicked), owner);
  gtk_box_append(GTK_BOX(box), b);
  return b;
}

// The escaped copy is allocated by GLib and must be released with g_free, so it is copied into a
// std::string first.
std::string escape(const std::string& text) {
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

ZCocoaUpdaterInfoWindowController::ZCocoaUpdaterInfoWindowController(
    ZCocoaUpdaterDialogController* owner)
    : ZCocoaUpdaterWindowController(owner) {
  GtkWidget* box = static_cast<GtkWidget*>(makeWindow(560));
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_widget_set_name(title, "title");
  // Escaping comes after formatting, so a special character in the translation or the app name,
  // such as an ampersand, is shown as text. Only the bold tags added around it act as markup;
  // unescaped text could make the whole string fail to parse.
  gtk_label_set_markup(
      GTK_LABEL(title),
      ("<b>" + escape(format(text("A new version of %@ is available.", "[Mac] Updater - title; app name"),
                             displayName())) +
       "</b>")
          .c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_box_append(GTK_BOX(box), title);
  GtkWidget* hint = gtk_label_new("");
  gtk_widget_set_name(hint, "hint");
  gtk_label_set_xalign(GTK_LABEL(hint), 0);
  gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), 60);
  gtk_box_append(GTK_BOX(box), hint);

  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new();
  // With no horizontal scrolling the notes wrap to the window's width, and longer notes scroll
  // vertically inside the 220 pixel area.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scroller, -1, 220);
  GtkWidget* notes = gtk_label_new("");
  gtk_widget_set_name(notes, "notes");
  gtk_label_set_wrap(GTK_LABEL(notes), TRUE);
  gtk_label_set_xalign(GTK_LABEL(notes), 0);
  gtk_label_set_yalign(GTK_LABEL(notes), 0);
  gtk_widget_set_valign(notes, GTK_ALIGN_START);
  gtk_widget_set_margin_top(notes, 10);
  gtk_widget_set_margin_bottom(notes, 10);
  gtk_widget_set_margin_start(notes, 12);
  gtk_widget_set_margin_end(notes, 12);
  g_signal_connect(notes, "activate-link", G_CALLBACK(onLinkActivated), this);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), notes);
  gtk_frame_set_child(GTK_FRAME(frame), scroller);
  gtk_box_append(GTK_BOX(box), frame);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(buttons, 8);
  m_skipButton = button(buttons, "skip", text("Skip this version", "[Mac] Updater - button"), this);
  // The empty expanding box takes the spare width: the skip button stays at the left and the other
  // two move to the right edge.
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(buttons), spacer);
  m_cancelButton = button(buttons, "cancel", text("Remind me later", "[Mac] Updater - button"), this);
  m_installButton = button(buttons, "install", text("Update", "[Mac] Updater - button"), this);
  gtk_widget_add_css_class(GTK_WIDGET(m_installButton), "suggested-action");
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_default_widget(GTK_WINDOW(m_window), GTK_WIDGET(m_installButton));

  // These fields must be set before the two calls below, which write through them. Both versions
  // are still empty here, so the hint is filled in later by setCurrentVersionAndNewVersion.
  m_titleField = title;
  m_versionHint = hint;
  m_notes = notes;
  updateHint();
  setChangelog(kLoading);
}

// Runs before the base destructor destroys the window, so the widgets still exist. Disconnecting
// by this keeps a late signal from reaching a freed controller.
ZCocoaUpdaterInfoWindowController::~ZCocoaUpdaterInfoWindowController() {
  for (void* widget : {m_notes, m_installButton, m_cancelButton, m_skipButton})
    g_signal_handlers_disconnect_by_data(widget, this);
}

// The arguments follow the placeholders in order: app name, new version, current version. The
// setter below takes the versions the other way round, current first.
void ZCocoaUpdaterInfoWindowController::updateHint() {
  const std::string hint = format(
      text("A new version of %@ is available: %@. The current version is: %@. Do you want to "
           "download the new version now?",
           "[Mac] Updater - hint; app name, new version, old version"),
      displayName(), m_newVersion, m_currentVersion);
  gtk_label_set_text(GTK_LABEL(m_versionHint), hint.c_str());
}

void ZCocoaUpdaterInfoWindowController::setCurrentVersionAndNewVersion(const std::string& current,
                                                                       const std::string& newVersion) {
  ZAssertMainThread();
  m_currentVersion = current;
  m_newVersion = newVersion;
  updateHint();
}

void ZCocoaUpdaterInfoWindowController::setChangelog(const std::string& html) {
  ZAssertMainThread();
  gtk_label_set_markup(GTK_LABEL(m_notes), zhtml::markupFromHTML(html).c_str());
}

// An address that is not a web link is dropped silently, as is a click when there is no owner.
void ZCocoaUpdaterInfoWindowController::linkActivated(const std::string& uri) {
  ZAssertMainThread();
  if (!zhtml::isWebLink(uri)) return;
  if (m_owner) m_owner->openURL(uri);
}

// Unlike the other two actions, this one leaves the window visible.
void ZCocoaUpdaterInfoWindowController::installAction() {
  ZAssertMainThread();
  logAction(kTag, this, "install.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->downloadUpdate();
}

void ZCocoaUpdaterInfoWindowController::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  hideWindow();
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->cancelAllOperations();
}

// The version is skipped before the operations are cancelled, and one fetched updater serves both
// calls, with the hide between them.
void ZCocoaUpdaterInfoWindowController::skipAction() {
  ZAssertMainThread();
  logAction(kTag, this, "skip.");
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->skipVersion();
  hideWindow();
  if (target) target->cancelAllOperations();
}

void ZCocoaUpdaterInfoWindowController::windowWillClose() {
  ZAssertMainThread();
  // cancelAction already hides the window, so GTK's own hide on close finds nothing left to do.
  cancelAction();
}
