// The locale over the platform's list of preferred languages.
//
// Threading: holds nothing; any thread.
#pragma once

#include "foundation/ZLocale.h"

class ZLocaleApple : public ZLocale {
  Z_DECLARE_CLASS(ZLocaleApple, ZLocale)

 public:
  static ZObject* createInstance();

  void preferredLanguage(ZSmartPtr<ZString>& out) const override;
};
