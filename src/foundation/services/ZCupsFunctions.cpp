/*
 * Looks up the libcups functions through one loader, built on the first call.
 */
#include "foundation/services/ZCupsFunctions.h"

const ZCupsFunctions* zCups() {
  static const char* const kNames[] = {WZ_CUPS_FUNCTIONS(WZ_LAZY_NAME)};
  static ZLazyFunctions<ZCupsFunctions> functions("libcups.so.2", kNames);
  return functions.get();
}
