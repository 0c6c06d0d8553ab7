// ZDateFormatter: writes dates as text in the user's locale, in a format
// chosen by a template ("yMMMd") that the locale turns into its own order and
// punctuation. Abstract; the platform's implementation is ZDateFormatterApple.
//
// Threading: a formatter takes no lock; one thread uses it at a time. The
// factories may run on any thread.
#pragma once

#include "foundation/ZObject.h"

class ZDate;
class ZString;

class ZDateFormatter : public ZObject {
  Z_DECLARE_CLASS(ZDateFormatter, ZObject)

 public:
  // A new formatter from the first implementation registered under
  // "ZDateFormatter", or null when there is none.
  static void create(ZSmartPtr<ZDateFormatter>& out);
  // The same, with the template set.
  static void createWithTemplate(ZSmartPtr<ZDateFormatter>& out, const ZString* formatTemplate);

  // Uses the current locale's best format for the template from now on.
  virtual void setFormatTemplate(const ZString* formatTemplate) = 0;
  // The date as text, or null (also for a null date).
  virtual void stringFromDate(ZSmartPtr<ZString>& out, const ZDate* date) const = 0;
};
