/*
 * Registers the platform's locale under the base class's name and answers with the first language
 * the platform lists.
 */
#include "foundation/ZLocaleApple.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "platform/foundation/LocaleICU.h"

Z_CLASS_NAME_DEF(ZLocaleApple);

namespace {
// Constructed during static initialisation; this entry is what lets ZLocale::create find the class
// without naming it.
const ZClassRegistration gRegistration(ZLocaleApple::kClassName, ZLocale::kClassName,
                                       &ZLocaleApple::createInstance);
}  // namespace

ZObject* ZLocaleApple::createInstance() { return new ZLocaleApple; }

void ZLocaleApple::preferredLanguage(ZSmartPtr<ZString>& out) const {
  const auto languages = nsfoundation::preferredLanguages();
  ZString::stringWithUTF8String(out, languages.empty() ? "en" : languages.front().c_str());
}
