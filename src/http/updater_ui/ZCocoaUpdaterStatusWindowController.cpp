/*
 * Drives one window through the stages of an update, from checking to ready or failed. setState is
 * the centre: it shows or hides the progress widgets and gives each button a label and an action.
 * A click looks up the action stored for that side and runs it, so the signal handlers stay
 * connected once while their meaning changes. Progress arrives separately through
 * setPercentAndSizeDescription. A repeating timer animates the bar when no percentage is known,
 * and must be stopped before the bar is destroyed.
 */
#include "http/updater_ui/ZCocoaUpdaterStatusWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include "foundation/ZLogger.h"
#include "http/ZUpdater.h"

Z_CLASS_NAME_DEF(ZCocoaUpdaterStatusWindowController);

namespace {

constexpr char kTag[] = "UpdaterStatusWindow";

// Only the side is passed on; what the click means depends on the action setState last stored for
// it.
void clicked(GtkButton* button, gpointer data) {
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> window =
      static_cast<ZCocoaUpdaterStatusWindowController*>(data);
  window->buttonClicked(g_strcmp0(gtk_widget_get_name(GTK_WIDGET(button)), "left") == 0);
}

// Returning G_SOURCE_CONTINUE keeps the timer running until setPulsing removes it.
gboolean pulse(gpointer bar) {
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
  return G_SOURCE_CONTINUE;
}

}  // namespace

ZCocoaUpdaterStatusWindowController::ZCocoaUpdaterStatusWindowController(
    ZCocoaUpdaterDialogController* owner)
    : ZCocoaUpdaterWindowController(owner) {
  GtkWidget* box = static_cast<GtkWidget*>(makeWindow(440));
  GtkWidget* title = gtk_label_new("");
  gtk_widget_set_name(title, "title");
  gtk_label_set_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 50);
  gtk_box_append(GTK_BOX(box), title);
  // The bar and the size keep their room when hidden: the window keeps one
  // size through every state instead of jumping (a window does not shrink
  // back by itself).
  GtkWidget* progressArea = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  // The minimum height is on the surrounding box, which stays visible while setState hides the bar
  // and the size inside it. The width of -1 leaves the width to the layout.
  gtk_widget_set_size_request(progressArea, -1, 36);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_name(bar, "progress");
  gtk_box_append(GTK_BOX(progressArea), bar);
  GtkWidget* size = gtk_label_new("");
  gtk_widget_set_name(size, "size");
  gtk_label_set_xalign(GTK_LABEL(size), 0);
  gtk_widget_add_css_class(size, "dim-label");
  gtk_box_append(GTK_BOX(progressArea), size);
  gtk_box_append(GTK_BOX(box), progressArea);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 8);
  GtkWidget* left = gtk_button_new_with_label("");
  gtk_widget_set_name(left, "left");
  GtkWidget* right = gtk_button_new_with_label("");
  gtk_widget_set_name(right, "right");
  g_signal_connect(left, "clicked", G_CALLBACK(clicked), this);
  g_signal_connect(right, "clicked", G_CALLBACK(clicked), this);
  gtk_box_append(GTK_BOX(buttons), left);
  gtk_box_append(GTK_BOX(buttons), right);
  gtk_box_append(GTK_BOX(box), buttons);
  m_titleField = title;
  m_downloadSizeField = size;
  m_progressBar = bar;
  m_leftButton = left;
  m_rightButton = right;
  // Must come after the widget fields are set, because setState writes through them.
  setState(kChecking);
}

// The timer holds a bare pointer to the bar, so it is removed first; otherwise it could fire after
// the base destructor has destroyed the window and the bar with it.
ZCocoaUpdaterStatusWindowController::~ZCocoaUpdaterStatusWindowController() {
  setPulsing(false);
  g_signal_handlers_disconnect_by_data(m_leftButton, this);
  g_signal_handlers_disconnect_by_data(m_rightButton, this);
}

void ZCocoaUpdaterStatusWindowController::setTitle(const std::string& title) {
  ZAssertMainThread();
  m_title = title;
  gtk_label_set_text(GTK_LABEL(m_titleField), title.c_str());
}

// m_pulseSource is the timer's id, and 0 means that none is running. Repeated calls with the same
// value do nothing, so there is at most one timer. It fires every 100 ms, about ten times a
// second.
void ZCocoaUpdaterStatusWindowController::setPulsing(bool on) {
  if (on && !m_pulseSource) {
    m_pulseSource = g_timeout_add(100, pulse, m_progressBar);
  } else if (!on && m_pulseSource) {
    g_source_remove(m_pulseSource);
    m_pulseSource = 0;
  }
}

// A percent of 42 sets the bar to 0.42 and 250 is capped at 1.0. With -1 the timer starts and the
// fraction is left alone; the next value of 0 or more stops it before setting the fraction.
// Visibility is not changed here, so the size text is seen only while the state is kDownloading.
void ZCocoaUpdaterStatusWindowController::setPercentAndSizeDescription(float percent,
                                                                      const std::string& size) {
  ZAssertMainThread();
  setPulsing(percent < 0);
  if (percent >= 0)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progressBar),
                                  percent > 100 ? 1.0 : percent / 100.0);
  gtk_label_set_text(GTK_LABEL(m_downloadSizeField), size.c_str());
}

// slot is the member for the same side as button, and the two must be passed as a pair, since
// buttonClicked reads only the slot. A button with kNone is hidden.
void ZCocoaUpdaterStatusWindowController::setButton(void* button, const std::string& label,
                                                    Action action, Action& slot) {
  slot = action;
  gtk_widget_set_visible(GTK_WIDGET(button), action != Action::kNone);
  gtk_button_set_label(GTK_BUTTON(button), label.c_str());
}

// Call this before sending progress for a download: entering kDownloading, even again, resets the
// bar to 0 and the size to the starting text. Only the two ready states set the title; for the
// others the caller uses setTitle.
void ZCocoaUpdaterStatusWindowController::setState(int32_t state) {
  ZAssertMainThread();
  m_state = state;
  const std::string cancel = text("Cancel", "");
  const std::string close = text("Close", "[Mac] Updater - button");
  const std::string update = text("Update", "[Mac] Updater - button");
  GtkWidget* bar = GTK_WIDGET(m_progressBar);
  GtkWidget* size = GTK_WIDGET(m_downloadSizeField);
  // Each state change stops the timer unless the new state is kChecking. A download of unknown
  // size starts it again through a negative percent.
  setPulsing(state == kChecking);
  gtk_widget_set_visible(bar, state == kChecking || state == kDownloading);
  gtk_widget_set_visible(size, state == kDownloading);
  switch (state) {
    case kChecking:
      setButton(m_leftButton, "", Action::kNone, m_leftAction);
      setButton(m_rightButton, cancel, Action::kCancel, m_rightAction);
      break;
    case kDownloading:
      setButton(m_leftButton, "", Action::kNone, m_leftAction);
      setButton(m_rightButton, cancel, Action::kCancel, m_rightAction);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0);
      gtk_label_set_text(GTK_LABEL(size), text("Starting...", "[Mac] Updater - label").c_str());
      break;
    // The two ready states differ only in the left button: kReady offers Cancel, while
    // kReadyAutomatic hides it, leaving Update and the window's close button.
    case kReady:
    case kReadyAutomatic:
      setButton(m_leftButton, cancel, state == kReady ? Action::kCancel : Action::kNone,
                m_leftAction);
      setButton(m_rightButton, update, Action::kUpdate, m_rightAction);
      setTitle(text("Ready to update", "[Mac] Updater - label"));
      break;
    case kErrorManualUpdate:
      setButton(m_leftButton, close, Action::kCancel, m_leftAction);
      setButton(m_rightButton, text("Update manually", "[Mac] Updater - button"),
                Action::kManualUpdate, m_rightAction);
      break;
    // Covers kClosable and also a number outside the enum, as the parameter is a plain integer.
    // The window can then still be closed by its button.
    default:
      setButton(m_leftButton, "", Action::kNone, m_leftAction);
      setButton(m_rightButton, close, Action::kCancel, m_rightAction);
      break;
  }
}

void ZCocoaUpdaterStatusWindowController::buttonClicked(bool left) {
  ZAssertMainThread();
  switch (left ? m_leftAction : m_rightAction) {
    case Action::kCancel:
      cancelAction();
      break;
    case Action::kUpdate:
      updateAction();
      break;
    case Action::kManualUpdate:
      manualUpdateAction();
      break;
    case Action::kNone:
      break;
  }
}

// Hides the window before the update is applied; it is hidden even when there is no updater.
void ZCocoaUpdaterStatusWindowController::updateAction() {
  ZAssertMainThread();
  logAction(kTag, this, "update.");
  hideWindow();
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->applyUpdate();
}

// Running operations are cancelled before the manual update is started, so the order of these two
// calls matters.
void ZCocoaUpdaterStatusWindowController::manualUpdateAction() {
  ZAssertMainThread();
  logAction(kTag, this, "manual update.");
  hideWindow();
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (!target) return;
  target->cancelAllOperations();
  target->updateManually(false);
}

// Stops the timer as well, so a hidden window does not go on animating its bar. The state is left
// as it was, and a later setState(kChecking) starts the timer again.
void ZCocoaUpdaterStatusWindowController::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  hideWindow();
  setPulsing(false);
  ZSmartPtr<ZUpdater> target;
  updater(target);
  if (target) target->cancelAllOperations();
}

// Closing the window has the same effect as Cancel in every state, including the ready ones.
void ZCocoaUpdaterStatusWindowController::windowWillClose() {
  ZAssertMainThread();
  cancelAction();
}
