// The date formatter over the platform's formatter: short date and time
// styles until a template is set, the current locale and zone throughout.
//
// Threading: as ZDateFormatter, one thread at a time. Owns its platform
// formatter.
#pragma once

#include "foundation/ZDateFormatter.h"
#include "platform/foundation/DateFormatterICU.h"

class ZDateFormatterApple : public ZDateFormatter {
  Z_DECLARE_CLASS(ZDateFormatterApple, ZDateFormatter)

 public:
  ZDateFormatterApple();
  static ZObject* createInstance();

  void setFormatTemplate(const ZString* formatTemplate) override;
  void stringFromDate(ZSmartPtr<ZString>& out, const ZDate* date) const override;

 private:
  // Formatting builds ICU's formatter lazily, hence mutable.
  mutable nsfoundation::DateFormatter m_formatter;
};
