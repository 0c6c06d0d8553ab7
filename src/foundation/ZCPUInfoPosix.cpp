#include "foundation/ZCPUInfoPosix.h"

#include "foundation/ZClassFactory.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

Z_CLASS_NAME_DEF(ZCPUInfoPosix);

namespace {
const ZClassRegistration gRegistration(ZCPUInfoPosix::kClassName, ZCPUInfo::kClassName,
                                       &ZCPUInfoPosix::createInstance);
}  // namespace

ZObject* ZCPUInfoPosix::createInstance() { return new ZCPUInfoPosix; }

ZCPUInfoPosix::ZCPUInfoPosix() {
#if defined(__x86_64__) || defined(__i386__)
  // __get_cpuid_max answers 0 where the instruction is missing (old i386).
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid_max(0, nullptr) >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    m_mmx = edx & (1u << 23);
    m_sse = edx & (1u << 25);
    m_sse2 = edx & (1u << 26);
    // SSE brings the MMX extensions with it.
    m_mmxExtensions = m_sse;
  }
  // The extended leaf adds to the standard one: Intel leaves its MMX bits
  // clear, so taking it alone would lose MMX there.
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    m_mmx = m_mmx || (edx & (1u << 23));
    m_mmxExtensions = m_mmxExtensions || (edx & (1u << 22));
    m_3dNow = edx & (1u << 31);
    m_3dNowExtensions = edx & (1u << 30);
  }
#endif
}

int32_t ZCPUInfoPosix::architecture() const {
#if defined(__x86_64__)
  return kZCPUArchitectureX86_64;
#elif defined(__i386__)
  return kZCPUArchitectureX86;
#elif defined(__aarch64__)
  return kZCPUArchitectureARM64;
#elif defined(__arm__)
  return kZCPUArchitectureARM;
#elif defined(__m68k__)
  return kZCPUArchitecture68k;
#else
  return 0;
#endif
}
