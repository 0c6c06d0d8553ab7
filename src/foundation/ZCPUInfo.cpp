/*
 * Supplies what CPU descriptions have in common: access to the one registered instance, a
 * printable name for the architecture code, and feature answers of false. architectureName() asks
 * the virtual architecture(), so a subclass need only supply the code.
 */
#include "foundation/ZCPUInfo.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZCPUInfo);

void ZCPUInfo::sharedInfo(ZSmartPtr<ZCPUInfo>& out) {
  ZClassFactory::sharedSingleton(out);
}

void ZCPUInfo::architectureName(ZSmartPtr<ZString>& out) const {
  const char* name;
  switch (architecture()) {
    case kZCPUArchitectureX86:
      name = "x86";
      break;
    case kZCPUArchitectureX86_64:
      name = "x86_64";
      break;
    case kZCPUArchitectureARM:
      name = "ARM";
      break;
    case kZCPUArchitectureARM64:
      name = "ARM64";
      break;
    case kZCPUArchitecture68k:
      name = "68k";
      break;
    // Code 0, which ZCPUInfoPosix answers for a target it does not list, lands here.
    default:
      name = "Unknown";
      break;
  }
  ZString::stringWithUTF8String(out, name);
}

bool ZCPUInfo::hasMMX() const { return false; }
bool ZCPUInfo::hasSSE() const { return false; }
bool ZCPUInfo::hasSSE2() const { return false; }
bool ZCPUInfo::hasMMXExtensions() const { return false; }
bool ZCPUInfo::has3DNow() const { return false; }
bool ZCPUInfo::has3DNowExtensions() const { return false; }
