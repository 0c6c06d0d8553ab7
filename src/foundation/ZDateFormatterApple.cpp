/*
 * Registers itself under the abstract formatter's name, then passes templates and dates on to the
 * platform formatter as UTF-16 text and seconds since 1970.
 */
#include "foundation/ZDateFormatterApple.h"

#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZDate.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDateFormatterApple);

namespace {
// Links the abstract name to createInstance, which is how ZDateFormatter::create reaches this
// class without naming it.
const ZClassRegistration gRegistration(ZDateFormatterApple::kClassName,
                                       ZDateFormatter::kClassName,
                                       &ZDateFormatterApple::createInstance);
}  // namespace

ZObject* ZDateFormatterApple::createInstance() { return new ZDateFormatterApple; }

ZDateFormatterApple::ZDateFormatterApple()
    : m_formatter(nsfoundation::DateFormatter::kShortStyle,
                  nsfoundation::DateFormatter::kShortStyle) {}

void ZDateFormatterApple::setFormatTemplate(const ZString* formatTemplate) {
  if (!formatTemplate) return;
  const std::u16string tmpl(formatTemplate->characters(), formatTemplate->length());
  std::u16string format;
  // When no format can be made from the template, the previous one stays in use.
  if (nsfoundation::DateFormatter::dateFormatFromTemplate(tmpl, nullptr, format))
    m_formatter.setDateFormat(format);
}

void ZDateFormatterApple::stringFromDate(ZSmartPtr<ZString>& out, const ZDate* date) const {
  out = nullptr;
  // Assigned to out only on success, so a failed formatting also ends in null.
  std::u16string text;
  if (date && m_formatter.stringFromDate(date->timeIntervalSince1970(), text))
    out = new ZMutableStringCFString(false, std::move(text));
}
