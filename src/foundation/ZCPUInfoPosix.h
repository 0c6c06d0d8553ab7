// The processor information of this machine: the architecture the program
// was built for and, on x86, the extensions the identification instruction
// (CPUID) reports. Detection runs once, in the constructor.
//
// Threading: immutable after construction; any thread.
#pragma once

#include "foundation/ZCPUInfo.h"

class ZCPUInfoPosix : public ZCPUInfo {
  Z_DECLARE_CLASS(ZCPUInfoPosix, ZCPUInfo)

 public:
  ZCPUInfoPosix();
  static ZObject* createInstance();

  int32_t architecture() const override;
  bool hasMMX() const override { return m_mmx; }
  bool hasSSE() const override { return m_sse; }
  bool hasSSE2() const override { return m_sse2; }
  bool hasMMXExtensions() const override { return m_mmxExtensions; }
  bool has3DNow() const override { return m_3dNow; }
  bool has3DNowExtensions() const override { return m_3dNowExtensions; }

 private:
  bool m_mmx = false;
  bool m_sse = false;
  bool m_sse2 = false;
  bool m_mmxExtensions = false;
  bool m_3dNow = false;
  bool m_3dNowExtensions = false;
};
