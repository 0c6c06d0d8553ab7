#include "viewer/display/HVViewerLockMessageRequester.h"

#include <gtk/gtk.h>

#include <utility>

#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "app/ui/HVSheetWindow.h"

Z_CLASS_NAME_DEF(HVViewerLockMessageRequester);

namespace {

const char kTag[] = "LockMessageRequester";
const char kWindowTag[] = "ViewerWindow";

std::string localized(const char* text, const char* comment) {
  ZSmartPtr<ZString> s;
  localizedString(s, text, comment);
  return s ? s->stdString() : text;
}

// White space and line ends of every script, as the field editor trims.
std::string trimmed(const std::string& text) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

HVViewerLockMessageRequester::HVViewerLockMessageRequester() {
  zLog(kTag, this, 3, "init.");
  m_labelText = localized("Enter a message for the user:", "Lock Message Requester - label");
  std::string format = localized("Screen locked by %@", "Lock Message Requester - default message");
  const size_t at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, g_get_real_name());
  m_defaultText = format;
}

HVViewerLockMessageRequester::~HVViewerLockMessageRequester() {
  if (!m_window) return;
  // Ended without its completion: nothing may call back into this object.
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

void HVViewerLockMessageRequester::requestLockMessage(
    _GtkWindow* parent, std::function<void(const ZString* message)> lock,
    std::function<void()> cancel) {
  ZSmartPtr<HVViewerLockMessageRequester> requester(new HVViewerLockMessageRequester);
  requester->beginSheet(parent, [requester, lock = std::move(lock),
                                 cancel = std::move(cancel)](int32_t returnCode) {
    if (returnCode == 0) {
      zLog(kWindowTag, nullptr, 3, "requester: message ready.");
      ZSmartPtr<ZString> message;
      requester->message(message);
      if (lock) lock(message);
    } else {
      zLog(kWindowTag, nullptr, 3, "requester: canceled.");
      if (cancel) cancel();
    }
  });
}

void HVViewerLockMessageRequester::beginSheet(_GtkWindow* parent, Completion completion) {
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_transient_for(m_window, parent);
  gtk_window_set_modal(m_window, true);
  gtk_window_set_destroy_with_parent(m_window, true);
  gtk_window_set_resizable(m_window, false);
  // Tests find the sheet's controller from its window.
  g_object_set_data(G_OBJECT(m_window), "wz-sheet", this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                      gtk_widget_set_margin_start, gtk_widget_set_margin_end})
    margin(box, 20);
  m_label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(m_label), 0);
  m_textField = gtk_entry_new();
  gtk_editable_set_width_chars(GTK_EDITABLE(m_textField), 40);
  gtk_box_append(GTK_BOX(box), m_label);
  gtk_box_append(GTK_BOX(box), m_textField);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  m_cancelButton = gtk_button_new();
  m_okButton = gtk_button_new();
  gtk_widget_add_css_class(m_okButton, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), m_cancelButton);
  gtk_box_append(GTK_BOX(buttons), m_okButton);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(m_window, box);

  const auto ok = +[](gpointer self) {
    static_cast<HVViewerLockMessageRequester*>(self)->okAction();
  };
  const auto cancel = +[](gpointer self) {
    static_cast<HVViewerLockMessageRequester*>(self)->cancelAction();
  };
  g_signal_connect_swapped(m_okButton, "clicked", G_CALLBACK(ok), this);
  g_signal_connect_swapped(m_cancelButton, "clicked", G_CALLBACK(cancel), this);
  // Return in the field is OK.
  g_signal_connect_swapped(m_textField, "activate", G_CALLBACK(ok), this);
  // Escape, and closing the window, are Cancel.
  hvSheetCancelsOnEscapeAndClose(m_window, cancel, this);

  awakeFromNib();
  gtk_window_present(m_window);
  gtk_widget_grab_focus(m_textField);
}

void HVViewerLockMessageRequester::localizeThis() {
  if (!m_window) return;
  gtk_label_set_text(GTK_LABEL(m_label), m_labelText.c_str());
  gtk_editable_set_text(GTK_EDITABLE(m_textField), m_defaultText.c_str());
  gtk_button_set_label(GTK_BUTTON(m_okButton), localized("OK", "OK").c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), localized("Cancel", "Cancel").c_str());
}

void HVViewerLockMessageRequester::setLabelText(const ZString* text) {
  m_labelText = text ? text->stdString() : std::string();
  localizeThis();
}

void HVViewerLockMessageRequester::setDefaultText(const ZString* text) {
  m_defaultText = text ? text->stdString() : std::string();
  localizeThis();
}

void HVViewerLockMessageRequester::message(ZSmartPtr<ZString>& out) const {
  const std::string text =
      m_window ? gtk_editable_get_text(GTK_EDITABLE(m_textField)) : m_message;
  ZString::stringWithUTF8String(out, trimmed(text).c_str());
}

void HVViewerLockMessageRequester::okAction() {
  logAction(kTag, this, "ok.");
  endSheet(0);
}

void HVViewerLockMessageRequester::cancelAction() {
  logAction(kTag, this, "cancel.");
  endSheet(1);
}

_GtkWidget* HVViewerLockMessageRequester::control(int index) const {
  _GtkWidget* controls[] = {m_label, m_textField, m_okButton, m_cancelButton};
  return index >= 0 && index < 4 ? controls[index] : nullptr;
}

void HVViewerLockMessageRequester::endSheet(int32_t returnCode) {
  if (!m_window) return;
  // The message stays readable once the field is gone.
  m_message = gtk_editable_get_text(GTK_EDITABLE(m_textField));
  GtkWindow* window = std::exchange(m_window, nullptr);
  m_label = m_textField = m_okButton = m_cancelButton = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // May drop the last reference to this requester: nothing follows it.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
