/*
 * Gives sheet windows their shared ways of ending: Escape and the close request are both led to
 * one cancel callback, and a helper builds the button row. Neither path destroys the window; that
 * stays with the owner, whose callback decides.
 */
#include "app/ui/HVSheetWindow.h"

#include <gtk/gtk.h>

namespace {

struct Cancel {
  void (*run)(void*);
  void* target;
};

gboolean cancelled(Cancel* cancel) {
  cancel->run(cancel->target);
  // TRUE marks the event as handled. For "close-request" it also keeps GTK's default handler from
  // destroying the window.
  return TRUE;
}

}  // namespace

void hvSheetCancelsOnEscapeAndClose(GtkWindow* window, void (*cancel)(void* target),
                                    void* target) {
  // Both handlers share this record. Call the function once per window: a second call would
  // replace the data under the same key and free the record that the first handlers still use.
  auto* action = new Cancel{cancel, target};
  // Freed with the window.
  g_object_set_data_full(G_OBJECT(window), "hv-sheet-cancel", action,
                         +[](gpointer data) { delete static_cast<Cancel*>(data); });
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_callback_action_new(
                           +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                             return cancelled(static_cast<Cancel*>(data));
                           },
                           action, nullptr)));
  // The window takes ownership of the controller, so it is not released here.
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(+[](gpointer data) -> gboolean {
                             return cancelled(static_cast<Cancel*>(data));
                           }),
                           action);
}

HVSheetButtons hvSheetButtonRow() {
  HVSheetButtons buttons{gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8), gtk_button_new(),
                         gtk_button_new()};
  gtk_widget_set_halign(buttons.row, GTK_ALIGN_END);
  gtk_widget_add_css_class(buttons.confirm, "suggested-action");
  gtk_box_append(GTK_BOX(buttons.row), buttons.cancel);
  gtk_box_append(GTK_BOX(buttons.row), buttons.confirm);
  return buttons;
}
