#include "app/ui/HVStringRequester.h"

#include <gtk/gtk.h>

#include <utility>

#include "app/ui/HVSheetWindow.h"
#include "app/ui/HVTextFieldFormatters.h"
#include "foundation/ZArray.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(HVStringRequester);

namespace {

const char kTag[] = "StringRequester";
constexpr int64_t kMaxAnswerLength = 255;

std::string localized(const char* text, const char* context) {
  ZSmartPtr<ZString> s;
  localizedString(s, text, context);
  return s ? s->stdString() : text;
}

std::string textOf(const ZString* text) { return text ? text->stdString() : std::string(); }

HVStringRequester* ownerOf(gpointer data) { return static_cast<HVStringRequester*>(data); }

}  // namespace

HVStringRequester::HVStringRequester() : m_okButtonTitle(localized("OK", "")) {
  zLog(kTag, this, 3, "init.");
  ZArray::createEmpty(m_unallowedStrings);
}

HVStringRequester::~HVStringRequester() {
  if (!m_window) return;
  // Ended without its completion: nothing may call back into this object.
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

void HVStringRequester::setLabelText(const ZString* text) {
  m_labelText = textOf(text);
  showTexts();
}

void HVStringRequester::setDefaultText(const ZString* text) {
  m_defaultText = textOf(text);
  if (m_textField) hvSetTextFieldText(m_textField, m_defaultText.c_str());
}

void HVStringRequester::setOkButtonTitle(const ZString* text) {
  m_okButtonTitle = textOf(text);
  localizeThis();
}

void HVStringRequester::setPlaceholderText(const ZString* text) {
  m_placeholderText = textOf(text);
  showTexts();
}

void HVStringRequester::setUnallowedStrings(const ZArray* strings) {
  if (strings)
    m_unallowedStrings = const_cast<ZArray*>(strings);
  else
    ZArray::createEmpty(m_unallowedStrings);
  if (m_okButton) controlTextDidChange();
}

void HVStringRequester::beginSheet(GtkWindow* parent, Completion completion) {
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_widget_set_name(GTK_WIDGET(m_window), "string-requester");
  gtk_window_set_transient_for(m_window, parent);
  gtk_window_set_modal(m_window, true);
  gtk_window_set_destroy_with_parent(m_window, true);
  gtk_window_set_resizable(m_window, false);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                      gtk_widget_set_margin_start, gtk_widget_set_margin_end})
    margin(box, 20);
  m_label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(m_label), 0);
  m_textField = gtk_entry_new();
  gtk_editable_set_width_chars(GTK_EDITABLE(m_textField), 36);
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

  g_signal_connect_swapped(m_okButton, "clicked",
                           G_CALLBACK(+[](gpointer self) { ownerOf(self)->okAction(); }), this);
  const auto cancel = +[](void* self) { ownerOf(self)->cancelAction(); };
  g_signal_connect_swapped(m_cancelButton, "clicked", G_CALLBACK(cancel), this);
  g_signal_connect_swapped(m_textField, "changed",
                           G_CALLBACK(+[](gpointer self) { ownerOf(self)->controlTextDidChange(); }),
                           this);
  // Return confirms only a correct answer; otherwise the field keeps it.
  g_signal_connect_swapped(m_textField, "activate",
                           G_CALLBACK(+[](gpointer self) { ownerOf(self)->insertNewline(); }),
                           this);
  hvSheetCancelsOnEscapeAndClose(m_window, cancel, this);

  awakeFromNib();
  gtk_window_present(m_window);
  gtk_widget_grab_focus(m_textField);
}

void HVStringRequester::awakeFromNib() {
  localizeThis();
  showTexts();
  hvSetTextFieldText(m_textField, m_defaultText.c_str());
  ZSmartPtr<HVTextFieldMaxLengthFormatter> formatter(new HVTextFieldMaxLengthFormatter);
  formatter->setMaxLength(kMaxAnswerLength);
  hvSetTextFieldFormatter(m_textField, formatter);
  controlTextDidChange();
}

void HVStringRequester::localizeThis() {
  if (!m_window) return;
  gtk_button_set_label(GTK_BUTTON(m_okButton), m_okButtonTitle.c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), localized("Cancel", "").c_str());
}

void HVStringRequester::showTexts() {
  if (!m_window) return;
  gtk_label_set_text(GTK_LABEL(m_label), m_labelText.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_textField), m_placeholderText.c_str());
}

std::string HVStringRequester::answer() const {
  return m_textField ? gtk_editable_get_text(GTK_EDITABLE(m_textField)) : m_answer;
}

void HVStringRequester::categoryName(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, answer());
  if (text) text->stringByTrimmingWhitespace(out);
  if (!out) ZString::stringWithUTF8String(out, "");
}

bool HVStringRequester::isValueCorrect() const {
  ZSmartPtr<ZString> name;
  categoryName(name);
  if (!name || name->length() == 0) return false;
  for (uint64_t i = 0; m_unallowedStrings && i < m_unallowedStrings->count(); ++i) {
    const auto* refused = zCast<ZString>(m_unallowedStrings->objectAtIndexUnretained(i));
    if (refused && ZString::equalStrings(refused, name)) return false;
  }
  return true;
}

void HVStringRequester::controlTextDidChange() {
  if (m_okButton) gtk_widget_set_sensitive(m_okButton, isValueCorrect());
}

bool HVStringRequester::insertNewline() {
  if (!isValueCorrect()) return false;
  okAction();
  return true;
}

void HVStringRequester::okAction() {
  logAction(kTag, this, "ok.");
  endSheet(1);
}

void HVStringRequester::cancelAction() {
  logAction(kTag, this, "cancel.");
  endSheet(0);
}

GtkWidget* HVStringRequester::control(int index) const {
  GtkWidget* controls[] = {m_label, m_textField, m_okButton, m_cancelButton};
  return index >= 0 && index < 4 ? controls[index] : nullptr;
}

void HVStringRequester::endSheet(int32_t returnCode) {
  if (!m_window) return;
  m_answer = gtk_editable_get_text(GTK_EDITABLE(m_textField));
  GtkWindow* window = std::exchange(m_window, nullptr);
  m_label = m_textField = m_okButton = m_cancelButton = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // May drop the last reference to this requester: nothing follows it.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
