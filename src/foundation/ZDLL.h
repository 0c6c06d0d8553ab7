// ZDLL: a loadable library whose symbols can be looked up by name. Abstract;
// ZDLLPosix is the implementation over the system's dynamic loader.
//
// Threading: one thread opens the library; once opened, symbol() may be
// called from any thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;

class ZDLL : public ZObject {
  Z_DECLARE_CLASS(ZDLL, ZObject)

 public:
  // Loads the library at path; a null or empty path means the running
  // program. 0, or -1 with lastError set.
  virtual ZResult open(const ZString* path) = 0;
  // The address of the named symbol, or null (also for a null name or an
  // unopened library).
  virtual void* symbol(const char* name) const = 0;
  // The loader's text for the last failed open, or null.
  virtual void lastError(ZSmartPtr<ZString>& out) const;
};
