/*
 * Answers Windows-style queries from Linux sources: the scheduler's affinity mask, the CPUID
 * instruction and the system clocks. The version report is a fixed set of numbers and asks the
 * system nothing. The functions keep no state between calls.
 */
#include "rdp/compat/CompatSystemInfo.h"

#include <cpuid.h>
#include <cstring>
#include <sched.h>
#include <ctime>
#include <unistd.h>

uint32_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  // Reached when the mask cannot be read, for instance when the kernel's is larger than cpu_set_t.
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  return configured > 0 ? static_cast<uint32_t>(configured) : 1;
}

void getSystemInfo(SYSTEM_INFO* out) {
  std::memset(out, 0, sizeof *out);
  out->wProcessorArchitecture = 9;
  out->dwNumberOfProcessors = processorCount();
}

bool isProcessorFeaturePresent(uint32_t feature) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  switch (feature) {
    case PF_MMX_INSTRUCTIONS_AVAILABLE: return edx & (1u << 23);
    case PF_XMMI_INSTRUCTIONS_AVAILABLE: return edx & (1u << 25);
    case PF_3DNOW_INSTRUCTIONS_AVAILABLE: return edx & (1u << 30);
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return edx & (1u << 26);
    case PF_SSE3_INSTRUCTIONS_AVAILABLE: return ecx & 1u;
    default: return false;
  }
}

bool getVersionInfo(void* record) {
  if (!record) return false;
  uint32_t size;
  // The caller's size field decides how much may be written, so it is read before the record is
  // treated as either type.
  std::memcpy(&size, record, sizeof size);
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) return false;
  auto* info = static_cast<OSVERSIONINFOA*>(record);
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = 2;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* extended = static_cast<OSVERSIONINFOEXA*>(record);
    extended->wServicePackMajor = 1;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0;
    extended->wProductType = 1;
  }
  return true;
}

uint64_t getSystemTimeAsFileTime() {
  // Unix time starts 11644473600 seconds after 1601; that gap in 100-nanosecond units is the
  // constant added here.
  return static_cast<uint64_t>(time(nullptr)) * 10000000ull + 116444736000000000ull;
}

uint64_t getTickCount64() {
  // Callers measure durations with it: a clock that never steps back.
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // 5 s and 250000000 ns give 5000 + 250 = 5250.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
