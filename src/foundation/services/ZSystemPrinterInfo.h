// One print queue as the printer list reports it: its name and whether it
// is the system's default destination.
//
// Threading: immutable after creation; may be shared between threads.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZString.h"

class ZSystemPrinterInfo : public ZObject {
  Z_DECLARE_CLASS(ZSystemPrinterInfo, ZObject)

 public:
  ZSystemPrinterInfo(const ZString* name, bool isDefault);

  // The queue name.
  ZString* name() const { return m_name.get(); }
  bool isDefault() const { return m_isDefault; }

 private:
  ZSmartPtr<ZString> m_name;
  bool m_isDefault;
};
