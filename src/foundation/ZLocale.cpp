/*
 * Finds the locale implementation through the class registry by name, so this code does not depend
 * on any platform's class.
 */
#include "foundation/ZLocale.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZLocale);

void ZLocale::create(ZSmartPtr<ZLocale>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZLocale>();
}

void ZLocale::currentPreferredLanguage(ZSmartPtr<ZString>& out) {
  // Cleared first, so a caller's old string does not survive when no implementation is registered.
  out = nullptr;
  ZSmartPtr<ZLocale> locale;
  create(locale);
  if (locale) locale->preferredLanguage(out);
}
