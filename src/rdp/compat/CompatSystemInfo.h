// What the RDP engine asks of the operating system in the Windows manner:
// the processor count and features, a version report and the time in
// Windows units.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The published SYSTEM_INFO layout.
struct SYSTEM_INFO {
  uint16_t wProcessorArchitecture;
  uint16_t wReserved;
  uint32_t dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  uint32_t dwNumberOfProcessors;
  uint32_t dwProcessorType;
  uint32_t dwAllocationGranularity;
  uint16_t wProcessorLevel;
  uint16_t wProcessorRevision;
};

// The published OSVERSIONINFO (148 bytes) and OSVERSIONINFOEX (156 bytes)
// layouts; dwOSVersionInfoSize tells which one the caller passes.
struct OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};
struct OSVERSIONINFOEXA : OSVERSIONINFOA {
  uint16_t wServicePackMajor;
  uint16_t wServicePackMinor;
  uint16_t wSuiteMask;
  uint8_t wProductType;
  uint8_t wReserved;
};
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);

// Processor features of isProcessorFeaturePresent.
constexpr uint32_t PF_MMX_INSTRUCTIONS_AVAILABLE = 3;
constexpr uint32_t PF_XMMI_INSTRUCTIONS_AVAILABLE = 6;
constexpr uint32_t PF_3DNOW_INSTRUCTIONS_AVAILABLE = 7;
constexpr uint32_t PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10;
constexpr uint32_t PF_SSE3_INSTRUCTIONS_AVAILABLE = 13;

// The processors this process may run on (its affinity), else those the
// system has configured, else 1.
uint32_t processorCount();
// Architecture 9 (x64) and the processor count; every other field 0.
void getSystemInfo(SYSTEM_INFO* out);
// From the processor's identification instruction, leaf 1.
bool isProcessorFeaturePresent(uint32_t feature);
// Windows 7 SP1's numbers; false unless the record's size field says 148 or
// 156.
bool getVersionInfo(void* record);
// 100-nanosecond units since 1601, at one-second resolution.
uint64_t getSystemTimeAsFileTime();
// Milliseconds on the monotonic clock; 0 when it cannot be read.
uint64_t getTickCount64();
