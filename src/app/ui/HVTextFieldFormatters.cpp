/*
 * Judges the text a field would hold after an edit and connects such a judge to a GTK entry. Each
 * formatter gets the whole proposed text, not the typed character, and answers whether it may
 * stand; the length formatter can also hand back a shortened text. hvSetTextFieldFormatter() wraps
 * the formatter in a closure for the toolkit's binding, while hvSetTextFieldText() goes through
 * the binding's own setter for values that come from the program.
 */
#include "app/ui/HVTextFieldFormatters.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/ZThread.h"
#include "platform/appkit/controls/ZoTextFieldFormatting.h"

Z_CLASS_NAME_DEF(HVTextFieldFormatter);
Z_CLASS_NAME_DEF(HVTextFieldMaxLengthFormatter);
Z_CLASS_NAME_DEF(HVTextFieldPortFormatter);
Z_CLASS_NAME_DEF(HVTextFieldNumberFormatter);

bool HVTextFieldMaxLengthFormatter::isPartialStringValid(
    const std::string& proposed, std::optional<std::string>& replacement) const {
  ZAssertMainThread();
  // The character functions below expect valid UTF-8, so broken text is refused first, without a
  // replacement.
  if (!g_utf8_validate(proposed.data(), static_cast<gssize>(proposed.size()), nullptr))
    return false;
  const int64_t length = g_utf8_strlen(proposed.data(), static_cast<gssize>(proposed.size()));
  if (length <= m_maxLength) return true;
  // A negative limit counts as 0, so the replacement is the empty text.
  const int64_t keep = m_maxLength < 0 ? 0 : m_maxLength;
  // The cut falls between characters: with a limit of 3, four two-byte characters are cut after
  // byte 6.
  const char* end = g_utf8_offset_to_pointer(proposed.data(), static_cast<glong>(keep));
  replacement = std::string(proposed.data(), static_cast<size_t>(end - proposed.data()));
  return false;
}

bool HVTextFieldPortFormatter::isPartialStringValid(const std::string& proposed,
                                                    std::optional<std::string>&) const {
  ZAssertMainThread();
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
  ZAssertMainThread();
  if (proposed.empty()) return true;
  // The limit counts the minus sign too: with 3, "-99" passes this test and "-100" does not.
  if (static_cast<uint64_t>(proposed.size()) > static_cast<uint64_t>(m_maximumIntegerDigits))
    return false;
  const char* begin = proposed.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // The scan must take the whole text, and a bare sign is no number.
  if (end != begin + proposed.size() || errno == ERANGE) return false;
  if (proposed.find_first_of("0123456789") == std::string::npos) return false;
  // Only the upper end is bounded: with a maximum of 100, "-5" is accepted.
  return value <= m_maximum;
}

void hvSetTextFieldFormatter(GtkWidget* field, HVTextFieldFormatter* formatter) {
  if (!field || !GTK_IS_EDITABLE(field)) return;
  if (!formatter) {
    ZoTextFieldFormatting::attach(GTK_EDITABLE(field), ZoTextFieldFormatting::Judge());
    return;
  }
  // The closure copies this pointer, so the formatter lives as long as the closure does, even when
  // the caller drops its own reference.
  ZSmartPtr<HVTextFieldFormatter> held(formatter);
  ZoTextFieldFormatting::attach(
      GTK_EDITABLE(field),
      [held](const std::string& proposed, std::optional<std::string>& replacement) {
        return held->isPartialStringValid(proposed, replacement);
      });
}

void hvSetTextFieldText(GtkWidget* field, const char* text) {
  if (!field || !GTK_IS_EDITABLE(field)) return;
  ZoTextFieldFormatting::setText(GTK_EDITABLE(field), text);
}
