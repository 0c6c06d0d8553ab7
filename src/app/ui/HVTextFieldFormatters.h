// Formatters that restrict what can be typed into a text field: a length
// limit (HVTextFieldMaxLengthFormatter), bounded integers
// (HVTextFieldNumberFormatter) and TCP ports (HVTextFieldPortFormatter).
// Each judges the text a field would hold after an edit (typing, pasting or
// deleting); hvSetTextFieldFormatter() puts one on a GTK entry through the
// toolkit's field binding (ZoTextFieldFormatting), which then keeps its text
// when the formatter refuses an edit, or shows the text the formatter gives
// instead.
//
// Threading: main thread only, like the fields. The formatters are plain
// values without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/ZObject.h"

typedef struct _GtkWidget GtkWidget;

class HVTextFieldFormatter : public ZObject {
  Z_DECLARE_CLASS(HVTextFieldFormatter, ZObject)

 public:
  // True when the proposed text (UTF-8) may stand. False refuses it: the
  // field then shows the replacement when the formatter set one, else it
  // keeps the text it had.
  virtual bool isPartialStringValid(const std::string& proposed,
                                    std::optional<std::string>& replacement) const = 0;
};

class HVTextFieldMaxLengthFormatter : public HVTextFieldFormatter {
  Z_DECLARE_CLASS(HVTextFieldMaxLengthFormatter, HVTextFieldFormatter)

 public:
  // No limit until one is set.
  HVTextFieldMaxLengthFormatter() = default;

  int64_t maxLength() const { return m_maxLength; }
  void setMaxLength(int64_t length) { m_maxLength = length; }

  // A longer text is cut to its first maxLength characters and refused, so
  // the field shows the cut text.
  bool isPartialStringValid(const std::string& proposed,
                            std::optional<std::string>& replacement) const override;

 private:
  int64_t m_maxLength = INT64_MAX;
};

class HVTextFieldPortFormatter : public HVTextFieldFormatter {
  Z_DECLARE_CLASS(HVTextFieldPortFormatter, HVTextFieldFormatter)

 public:
  // Empty, or decimal digits without a leading zero for 1 to 65535.
  bool isPartialStringValid(const std::string& proposed,
                            std::optional<std::string>& replacement) const override;
};

class HVTextFieldNumberFormatter : public HVTextFieldFormatter {
  Z_DECLARE_CLASS(HVTextFieldNumberFormatter, HVTextFieldFormatter)

 public:
  // The largest value (0 while unset) and the most integer digits (a text
  // may have at most that many characters; unlimited while unset).
  void setMaximum(int64_t maximum) { m_maximum = maximum; }
  void setMaximumIntegerDigits(int64_t digits) { m_maximumIntegerDigits = digits; }

  // Empty, or an integer (a leading minus allowed) from start to end that
  // does not exceed the maximum.
  bool isPartialStringValid(const std::string& proposed,
                            std::optional<std::string>& replacement) const override;

 private:
  int64_t m_maximum = 0;
  int64_t m_maximumIntegerDigits = INT64_MAX;
};

// Judges every later edit of the entry (a GtkEditable) by the formatter,
// which the entry keeps; null removes it.
void hvSetTextFieldFormatter(GtkWidget* field, HVTextFieldFormatter* formatter);
// Sets the entry's text as the program's own value, which the formatter
// does not judge (only what a person types is).
void hvSetTextFieldText(GtkWidget* field, const char* text);
