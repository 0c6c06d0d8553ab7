// The machine's description files (/etc/os-release, /proc/cpuinfo, the
// kernel release, the machine id) as any bytes: the parsers must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/services/ZDeviceInfoLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : ZDeviceInfoLinux::parseOSRelease(text))
    if (key.empty() || value.size() > size) std::abort();
  ZDeviceInfoLinux::CPUInfo cpu = ZDeviceInfoLinux::parseCPUInfo(text);
  if (cpu.processors < 0 || cpu.physicalCores < 0 || cpu.mhz < 0) std::abort();
  int32_t version[3];
  ZDeviceInfoLinux::parseKernelRelease(text, version);
  if (version[0] < 0 || version[1] < 0 || version[2] < 0) std::abort();
  std::string uid = ZDeviceInfoLinux::deviceUIDForMachineId(text);
  if (!uid.empty() && uid.size() != 36) std::abort();
  return 0;
}
