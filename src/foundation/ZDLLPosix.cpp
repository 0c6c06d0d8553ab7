#include "foundation/ZDLLPosix.h"

#include <dlfcn.h>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZDLLPosix);

void ZDLLPosix::create(ZSmartPtr<ZDLLPosix>& out) { out = new ZDLLPosix; }

ZResult ZDLLPosix::open(const ZString* path) {
  const char* file = nullptr;
  if (path && path->length() > 0) {
    file = path->UTF8String();
    // A path without a UTF-8 form must not fall back to the program itself.
    if (!file) {
      ZString::stringWithUTF8String(m_lastError, "library path is not valid UTF-8");
      return kZResultFail;
    }
  }
  void* handle = dlopen(file, RTLD_LAZY);
  if (!handle) {
    ZString::stringWithUTF8String(m_lastError, dlerror());
    // The text quotes the path, which need not be UTF-8.
    if (!m_lastError) ZString::stringWithUTF8String(m_lastError, "dlopen failed");
    return kZResultFail;
  }
  m_handle = handle;
  return kZResultOK;
}

void* ZDLLPosix::symbol(const char* name) const {
  if (!m_handle || !name) return nullptr;
  return dlsym(m_handle, name);
}

void ZDLLPosix::lastError(ZSmartPtr<ZString>& out) const { out = m_lastError; }
