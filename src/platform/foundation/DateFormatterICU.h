// What the date formatter asks of the platform: a formatter made with date
// and time styles, whose format can be replaced by one derived from a
// template for a locale, and which writes a date as text. Backed by ICU's
// udat and udatpg services; unless set on the formatter, the locale is the
// one the environment picks for dates (timeLocale(): LC_TIME counts) and the
// zone is ICU's default.
//
// Threading: one formatter serves one thread at a time; the static function
// may run on any thread.
#pragma once

#include <string>

namespace nsfoundation {

class DateFormatter {
 public:
  // The numbering of the platform's formatter styles.
  enum Style { kNoStyle = 0, kShortStyle = 1, kMediumStyle = 2, kLongStyle = 3, kFullStyle = 4 };

  DateFormatter(Style dateStyle, Style timeStyle);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  // The locale's best format for a template such as "yMMMd" (null locale:
  // the current one). False when the locale cannot serve it.
  static bool dateFormatFromTemplate(const std::u16string& tmpl, const char* locale,
                                     std::u16string& format);

  // Replaces the styles by an explicit pattern ("d MMM y").
  void setDateFormat(const std::u16string& format);
  // An ICU locale identifier ("de_DE"); empty returns to the current locale.
  void setLocale(const std::string& locale);
  // An Olson or custom zone id ("UTC", "GMT+05:30"); empty returns to the
  // current zone.
  void setTimeZone(const std::u16string& zone);

  // The text of the date, or false when ICU refuses or the date lies
  // outside ICU's calendar (NaN, infinities, beyond about 5.8 million years).
  bool stringFromDate(double secondsSince1970, std::u16string& text);

 private:
  // The ICU formatter is made on first use after each change.
  bool ensureFormat();
  void closeFormat();

  Style m_dateStyle;
  Style m_timeStyle;
  bool m_hasPattern = false;
  std::u16string m_pattern;
  std::string m_locale;
  std::u16string m_zone;
  void* m_format = nullptr;  // ICU's UDateFormat
};

}  // namespace nsfoundation
