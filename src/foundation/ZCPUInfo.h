// ZCPUInfo: the processor's architecture and the instruction-set extensions
// it offers. Abstract; ZCPUInfoPosix detects them on this machine.
//
// Threading: the answers never change after creation; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZString;

enum : int32_t {
  kZCPUArchitectureX86 = 1,
  kZCPUArchitectureX86_64 = 2,
  kZCPUArchitectureARM = 3,
  kZCPUArchitectureARM64 = 4,
  kZCPUArchitecture68k = 5,
};

class ZCPUInfo : public ZObject {
  Z_DECLARE_CLASS(ZCPUInfo, ZObject)

 public:
  // The registry's shared "ZCPUInfo", made on first use, or null when no
  // implementation is registered.
  static void sharedInfo(ZSmartPtr<ZCPUInfo>& out);

  // One of the kZCPUArchitecture codes.
  virtual int32_t architecture() const = 0;
  // "x86", "x86_64", "ARM", "ARM64", "68k", or "Unknown" for another code.
  virtual void architectureName(ZSmartPtr<ZString>& out) const;

  virtual bool hasMMX() const;
  virtual bool hasSSE() const;
  virtual bool hasSSE2() const;
  virtual bool hasMMXExtensions() const;
  virtual bool has3DNow() const;
  virtual bool has3DNowExtensions() const;
};
