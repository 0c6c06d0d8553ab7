// A library loaded with dlopen (lazy binding). A library is never unloaded:
// symbols handed out stay valid for the life of the process, and opening
// again replaces the handle without closing the previous one.
//
// Threading: as ZDLL. Owns the last error text only.
#pragma once

#include "foundation/ZDLL.h"

class ZDLLPosix : public ZDLL {
  Z_DECLARE_CLASS(ZDLLPosix, ZDLL)

 public:
  // A new, unopened library object.
  static void create(ZSmartPtr<ZDLLPosix>& out);

  ZResult open(const ZString* path) override;
  void* symbol(const char* name) const override;
  void lastError(ZSmartPtr<ZString>& out) const override;

 private:
  void* m_handle = nullptr;
  ZSmartPtr<ZString> m_lastError;
};
