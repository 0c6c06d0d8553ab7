/*
 * Builds, shows and takes down a small modal window with a prompt, an entry and two buttons. The
 * order is build(), then show(), then end(); m_window being non-null marks a running sheet, and
 * show() and end() do nothing without it. User input goes to the owner's actions, and the owner in
 * turn calls end(), which saves the text, clears the pointers, destroys the window and only then
 * reports the code.
 */
#include "app/ui/HVTextSheet.h"

#include <gtk/gtk.h>

#include <utility>

#include "app/ui/HVSheetWindow.h"
#include "foundation/ZThread.h"

HVTextSheet::~HVTextSheet() {
  // The pointer is cleared before the window is destroyed, so a call to end() set off by the
  // destruction finds no running sheet and returns.
  if (m_window) gtk_window_destroy(std::exchange(m_window, nullptr));
}

bool HVTextSheet::build(GtkWindow* parent, int fieldWidth, void* owner, Actions actions,
                        Completion completion) {
  ZAssertMainThread();
  if (m_window) return false;
  m_completion = std::move(completion);
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_transient_for(m_window, parent);
  gtk_window_set_modal(m_window, true);
  gtk_window_set_destroy_with_parent(m_window, true);
  gtk_window_set_resizable(m_window, false);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                      gtk_widget_set_margin_start, gtk_widget_set_margin_end})
    margin(box, 20);
  m_prompt = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(m_prompt), 0);
  m_field = gtk_entry_new();
  gtk_editable_set_width_chars(GTK_EDITABLE(m_field), fieldWidth);
  gtk_box_append(GTK_BOX(box), m_prompt);
  gtk_box_append(GTK_BOX(box), m_field);
  const HVSheetButtons buttons = hvSheetButtonRow();
  m_cancelButton = buttons.cancel;
  m_confirmButton = buttons.confirm;
  gtk_box_append(GTK_BOX(box), buttons.row);
  gtk_window_set_child(m_window, box);

  // The swapped form passes the owner as first argument, which fits actions that take only a void
  // pointer. GTK holds no reference on the owner, so it must outlive the window and these
  // connections.
  g_signal_connect_swapped(m_confirmButton, "clicked", G_CALLBACK(actions.confirm), owner);
  g_signal_connect_swapped(m_cancelButton, "clicked", G_CALLBACK(actions.cancel), owner);
  g_signal_connect_swapped(m_field, "activate", G_CALLBACK(actions.enter), owner);
  hvSheetCancelsOnEscapeAndClose(m_window, actions.cancel, owner);
  return true;
}

void HVTextSheet::show() {
  ZAssertMainThread();
  if (!m_window) return;
  gtk_window_present(m_window);
  gtk_widget_grab_focus(m_field);
}

GtkWidget* HVTextSheet::control(int index) const {
  ZAssertMainThread();
  GtkWidget* controls[] = {m_prompt, m_field, m_confirmButton, m_cancelButton};
  return index >= 0 && index < 4 ? controls[index] : nullptr;
}

std::string HVTextSheet::text() const {
  ZAssertMainThread();
  // end() clears m_field, which switches this to the saved text.
  return m_field ? gtk_editable_get_text(GTK_EDITABLE(m_field)) : m_endText;
}

void HVTextSheet::end(int32_t returnCode) {
  ZAssertMainThread();
  if (!m_window) return;
  // The text has to be read before the window goes, because the entry is destroyed with it.
  m_endText = gtk_editable_get_text(GTK_EDITABLE(m_field));
  GtkWindow* window = std::exchange(m_window, nullptr);
  m_prompt = m_field = m_confirmButton = m_cancelButton = nullptr;
  gtk_window_destroy(window);
  // May release the owner, and this sheet with it.
  Completion completion = std::move(m_completion);
  // The function runs from a local variable, so it stays valid even if it deletes this sheet.
  if (completion) completion(returnCode);
}
