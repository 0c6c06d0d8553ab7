#include "app/ui/HVTextFieldFormatters.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>

Z_CLASS_NAME_DEF(HVTextFieldFormatter);
Z_CLASS_NAME_DEF(HVTextFieldMaxLengthFormatter);
Z_CLASS_NAME_DEF(HVTextFieldPortFormatter);
Z_CLASS_NAME_DEF(HVTextFieldNumberFormatter);

bool HVTextFieldMaxLengthFormatter::isPartialStringValid(
    const std::string& proposed, std::optional<std::string>& replacement) const {
  if (!g_utf8_validate(proposed.data(), static_cast<gssize>(proposed.size()), nullptr))
    return false;
  const int64_t length = g_utf8_strlen(proposed.data(), static_cast<gssize>(proposed.size()));
  if (length <= m_maxLength) return true;
  const int64_t keep = m_maxLength < 0 ? 0 : m_maxLength;
  const char* end = g_utf8_offset_to_pointer(proposed.data(), static_cast<glong>(keep));
  replacement = std::string(proposed.data(), static_cast<size_t>(end - proposed.data()));
  return false;
}

bool HVTextFieldPortFormatter::isPartialStringValid(const std::string& proposed,
                                                    std::optional<std::string>&) const {
  if (proposed.empty()) return true;
  // Five digits at most, so the value cannot overflow.
  if (proposed.size() > 5 || proposed[0] == '0') return false;
  int32_t value = 0;
  for (char c : proposed) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool HVTextFieldNumberFormatter::isPartialStringValid(const std::string& proposed,
                                                      std::optional<std::string>&) const {
  if (proposed.empty()) return true;
  if (static_cast<uint64_t>(proposed.size()) > static_cast<uint64_t>(m_maximumIntegerDigits))
    return false;
  const char* begin = proposed.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // The scan must take the whole text, and a bare sign is no number.
  if (end != begin + proposed.size() || errno == ERANGE) return false;
  if (proposed.find_first_of("0123456789") == std::string::npos) return false;
  return value <= m_maximum;
}

namespace {

const char kFormatterKey[] = "hv-text-field-formatter";

struct Binding {
  ZSmartPtr<HVTextFieldFormatter> formatter;
  std::string accepted;
  bool applying = false;
};

void applyText(GtkEditable* field, Binding* binding, const std::string& text) {
  binding->accepted = text;
  binding->applying = true;
  gtk_editable_set_text(field, text.c_str());
  binding->applying = false;
}

void fieldChanged(GtkEditable* field, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->applying) return;
  const std::string proposed = gtk_editable_get_text(field);
  std::optional<std::string> replacement;
  if (binding->formatter->isPartialStringValid(proposed, replacement)) {
    binding->accepted = proposed;
    return;
  }
  const int position = gtk_editable_get_position(field);
  applyText(field, binding, replacement ? *replacement : binding->accepted);
  const int length = static_cast<int>(g_utf8_strlen(binding->accepted.c_str(), -1));
  gtk_editable_set_position(field, position < length ? position : length);
}

}  // namespace

void hvSetTextFieldFormatter(GtkWidget* field, HVTextFieldFormatter* formatter) {
  if (!field || !GTK_IS_EDITABLE(field)) return;
  g_signal_handlers_disconnect_matched(field, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&fieldChanged), nullptr);
  g_object_set_data(G_OBJECT(field), kFormatterKey, nullptr);
  if (!formatter) return;
  auto* binding = new Binding{formatter, gtk_editable_get_text(GTK_EDITABLE(field)), false};
  g_object_set_data_full(G_OBJECT(field), kFormatterKey, binding,
                         +[](gpointer data) { delete static_cast<Binding*>(data); });
  g_signal_connect(field, "changed", G_CALLBACK(fieldChanged), binding);
}

void hvSetTextFieldText(GtkWidget* field, const char* text) {
  if (!field || !GTK_IS_EDITABLE(field)) return;
  auto* binding = static_cast<Binding*>(g_object_get_data(G_OBJECT(field), kFormatterKey));
  if (binding)
    applyText(GTK_EDITABLE(field), binding, text ? text : "");
  else
    gtk_editable_set_text(GTK_EDITABLE(field), text ? text : "");
}
