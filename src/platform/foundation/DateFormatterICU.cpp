/*
 * Writes dates as text through one ICU formatter that is opened on demand and kept in m_format.
 * The setters only store a pattern, locale or zone and drop that formatter; stringFromDate() has
 * ensureFormat() open a new one from whatever is stored by then, so the setters may come in any
 * order. The template lookup keeps no state and yields a pattern that setDateFormat() accepts.
 * Wherever ICU returns text, it is first asked for the length and then given a buffer of that
 * size.
 */
#include "platform/foundation/DateFormatterICU.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>

#include <cmath>

#include "platform/foundation/LocaleICU.h"

namespace nsfoundation {

namespace {

// ICU's calendar range in milliseconds; it pins later or earlier dates to
// these ends and would name a day that is not the date's.
constexpr double kMinMillis = -184303902528000000.0;
constexpr double kMaxMillis = 183882168921600000.0;

UDateFormatStyle icuStyle(DateFormatter::Style style) {
  switch (style) {
    case DateFormatter::kShortStyle:
      return UDAT_SHORT;
    case DateFormatter::kMediumStyle:
      return UDAT_MEDIUM;
    case DateFormatter::kLongStyle:
      return UDAT_LONG;
    case DateFormatter::kFullStyle:
      return UDAT_FULL;
    case DateFormatter::kNoStyle:
      break;
  }
  // ICU leaves the date or time half out for this style; a value outside the enum ends here too.
  return UDAT_NONE;
}

}  // namespace

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle)
    : m_dateStyle(dateStyle), m_timeStyle(timeStyle) {}

DateFormatter::~DateFormatter() { closeFormat(); }

void DateFormatter::closeFormat() {
  if (m_format) udat_close(static_cast<UDateFormat*>(m_format));
  m_format = nullptr;
}

bool DateFormatter::dateFormatFromTemplate(const std::u16string& tmpl, const char* locale,
                                           std::u16string& format) {
  // A given locale wins and only null asks timeLocale(). The string must outlive the udatpg_open()
  // call because locale points into it; when it is empty, locale stays null and ICU takes its
  // default.
  const std::string current = locale ? std::string() : timeLocale();
  if (!current.empty()) locale = current.c_str();
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(locale, &status);
  if (U_FAILURE(status)) return false;
  const auto length = static_cast<int32_t>(tmpl.size());
  int32_t needed = udatpg_getBestPattern(generator, tmpl.data(), length, nullptr, 0, &status);
  // The first call has no buffer, so any real result reports overflow with the length needed, 7
  // for "d MMM y". The status must be reset, since ICU functions do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    format.resize(static_cast<size_t>(needed));
    needed = udatpg_getBestPattern(generator, tmpl.data(), length, format.data(), needed,
                                   &status);
  }
  udatpg_close(generator);
  if (U_FAILURE(status)) return false;
  // Also empties the caller's string when the pattern has no characters, a case that skips the
  // overflow branch.
  format.resize(static_cast<size_t>(needed));
  return true;
}

void DateFormatter::setDateFormat(const std::u16string& format) {
  m_pattern = format;
  m_hasPattern = true;
  closeFormat();
}

void DateFormatter::setLocale(const std::string& locale) {
  m_locale = locale;
  closeFormat();
}

void DateFormatter::setTimeZone(const std::u16string& zone) {
  m_zone = zone;
  closeFormat();
}

bool DateFormatter::ensureFormat() {
  if (m_format) return true;
  UErrorCode status = U_ZERO_ERROR;
  const std::string current = m_locale.empty() ? timeLocale() : m_locale;
  const char* locale = current.empty() ? nullptr : current.c_str();
  const UChar* zone = m_zone.empty() ? nullptr : m_zone.data();
  const auto zoneLength = static_cast<int32_t>(m_zone.size());
  if (m_hasPattern) {
    // UDAT_PATTERN in both style slots makes ICU read the pattern argument. In the other branch
    // the time style goes first, the reverse of this class's constructor.
    m_format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale, zone, zoneLength, m_pattern.data(),
                         static_cast<int32_t>(m_pattern.size()), &status);
  } else {
    m_format = udat_open(icuStyle(m_timeStyle), icuStyle(m_dateStyle), locale, zone,
                         zoneLength, nullptr, 0, &status);
  }
  if (U_FAILURE(status)) closeFormat();
  return m_format != nullptr;
}

bool DateFormatter::stringFromDate(double secondsSince1970, std::u16string& text) {
  text.clear();
  // UDate counts milliseconds: 992608496 seconds become 992608496000.
  const UDate when = secondsSince1970 * 1000.0;
  // NaN would come out as a made-up day with negative minutes.
  if (!std::isfinite(when) || when < kMinMillis || when > kMaxMillis) return false;
  if (!ensureFormat()) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = udat_format(static_cast<UDateFormat*>(m_format), when, nullptr, 0, nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.resize(static_cast<size_t>(needed));
    needed = udat_format(static_cast<UDateFormat*>(m_format), when, text.data(), needed, nullptr, &status);
  }
  if (U_FAILURE(status)) return false;
  text.resize(static_cast<size_t>(needed));
  return true;
}

}  // namespace nsfoundation
