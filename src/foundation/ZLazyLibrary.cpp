/*
 * Opens a shared library by its bare name and fills the caller's slots with the addresses of the
 * named functions, all of them or none.
 */
#include "foundation/ZLazyLibrary.h"

#include <cstring>

#include "foundation/ZDLLPosix.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"

namespace {
const char kTag[] = "ZLazyLibrary";
}  // namespace

bool ZLazyLibrary::load(const char* soname, const char* const* names, size_t count, void** slots) {
  // Cleared before anything can fail, so the early returns below leave no stale address in the
  // caller's slots.
  for (size_t i = 0; i < count; ++i) slots[i] = nullptr;
  // A bare soname: the loader looks in the system's library path only.
  if (!soname || !*soname || std::strchr(soname, '/')) {
    zLog(kTag, nullptr, 1, "refusing library name %s", soname ? soname : "(null)");
    return false;
  }
  ZSmartPtr<ZDLLPosix> library;
  ZDLLPosix::create(library);
  ZSmartPtr<ZString> name;
  ZString::stringWithUTF8String(name, soname);
  if (!library || !name || library->open(name.get()).failed()) {
    ZSmartPtr<ZString> error;
    if (library) library->lastError(error);
    zLog(kTag, nullptr, 1, "%s is not available: %s", soname,
         error && error->UTF8String() ? error->UTF8String() : "cannot load it");
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    slots[i] = library->symbol(names[i]);
    if (!slots[i]) {
      zLog(kTag, nullptr, 1, "%s has no function %s", soname, names[i]);
      // Addresses found before the missing one are cleared as well. With the names "zlibVersion"
      // and "wz_no_such_function", slot 0 would otherwise stay set after a failure.
      for (size_t j = 0; j < count; ++j) slots[j] = nullptr;
      return false;
    }
  }
  zLog(kTag, nullptr, 3, "loaded %s", soname);
  return true;
}
