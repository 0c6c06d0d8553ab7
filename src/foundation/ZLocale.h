// ZLocale: what the system asks of the user's locale settings, which is the
// preferred language. Abstract; the platform's implementation is ZLocaleApple.
//
// Threading: a locale object holds no state and may be used on any thread;
// so may the factories.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZLocale : public ZObject {
  Z_DECLARE_CLASS(ZLocale, ZObject)

 public:
  // A new locale from the first implementation registered under "ZLocale",
  // or null when there is none.
  static void create(ZSmartPtr<ZLocale>& out);
  // The preferred language of a new locale, or null when there is none.
  static void currentPreferredLanguage(ZSmartPtr<ZString>& out);

  // The user's first preferred language ("de-DE"), or "en" when there is none.
  virtual void preferredLanguage(ZSmartPtr<ZString>& out) const = 0;
};
