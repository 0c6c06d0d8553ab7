/*
 * Default internet password lookups for stores that keep none: both report that nothing was found
 * and leave out untouched, until a subclass overrides them.
 */
#include "foundation/services/ZKeychainStore.h"

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZKeychainStore);

int32_t ZKeychainStore::copyInternetPasswordAttributes(ZSmartPtr<ZDictionary>&, const ZString*) {
  return kZKeychainStatusItemNotFound;
}

int32_t ZKeychainStore::copyInternetPasswordData(ZSmartPtr<ZData>&, const ZString*,
                                                 const ZString*) {
  return kZKeychainStatusItemNotFound;
}
