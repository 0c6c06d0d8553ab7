/*
 * Finds the formatter implementation through the class registry, so callers need only the abstract
 * type.
 */
#include "foundation/ZDateFormatter.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZDateFormatter);

void ZDateFormatter::create(ZSmartPtr<ZDateFormatter>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZDateFormatter>();
}

void ZDateFormatter::createWithTemplate(ZSmartPtr<ZDateFormatter>& out,
                                        const ZString* formatTemplate) {
  create(out);
  // create leaves out null when nothing is registered, so the template needs this check.
  if (out) out->setFormatTemplate(formatTemplate);
}
