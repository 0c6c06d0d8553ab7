// The machine as Linux describes it, the implementation of "ZDeviceInfo":
// kernel release (/proc/sys/kernel/osrelease), distribution
// (/etc/os-release), processors (/proc/cpuinfo, cpufreq), hardware model and
// serial number (/sys/class/dmi/id), host names (/proc/sys/kernel/hostname,
// /etc/machine-info), power supplies (/sys/class/power_supply) and the
// device identifier, derived from /etc/machine-id with an application salt
// so that the machine id itself never leaves the machine. Every file is read
// below a root folder, "/" for the real machine. What the machine does not
// tell (a serial number without root rights, a clock speed in a virtual
// machine) is absent.
//
// Threading: any thread. The fixed fields are read once, in the
// constructor; the CPU-usage sample is guarded by the object's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "foundation/services/ZDeviceInfo.h"

class ZAppSettings;

class ZDeviceInfoLinux : public ZDeviceInfo {
  Z_DECLARE_CLASS(ZDeviceInfoLinux, ZDeviceInfo)

 public:
  // Reads the machine's files below root.
  explicit ZDeviceInfoLinux(const char* root = "/");
  ~ZDeviceInfoLinux() override;

  static ZObject* createInstance() { return new ZDeviceInfoLinux(); }

  void deviceUID(ZSmartPtr<ZString>& out) const override;
  // The identifier kept in the shared settings store, made on first use;
  // null without a settings store.
  void softwareUID(ZSmartPtr<ZString>& out) const override;
  // Stores a new identifier in the shared settings store.
  void createSoftwareUID() override;
  // The DMI serial number; absent when unreadable (it needs root rights).
  void serialNumber(ZSmartPtr<ZString>& out) const override;
  // The DMI product name, else the device tree's model.
  void model(ZSmartPtr<ZString>& out) const override;
  // The host name up to its first dot; "<unknown>" when there is none.
  void localHostName(ZSmartPtr<ZString>& out) const override;
  // The pretty host name of /etc/machine-info, else the host name;
  // "<unknown>" when there is none.
  void computerName(ZSmartPtr<ZString>& out) const override;
  void cpuBrand(ZSmartPtr<ZString>& out) const override;
  int32_t processorCount() const override;
  // Distinct (physical id, core id) pairs of /proc/cpuinfo, else the
  // processor count.
  int32_t physicalCoreCount() const override;
  int32_t cpuSpeedMHz() const override;
  double processCPUUsage() override;
  int32_t osFamily() const override { return kZOSFamilyLinux; }
  // The kernel release's numbers ("6.1.0-18-amd64" gives 6.1.0).
  void osVersion(int32_t* major, int32_t* minor, int32_t* patch) const override;
  // The distribution's VERSION_CODENAME ("bookworm").
  void osReleaseName(ZSmartPtr<ZString>& out) const override;
  // The distribution's PRETTY_NAME, else NAME, else "Linux".
  void osProductName(ZSmartPtr<ZString>& out) const override;
  // The distribution's VARIANT ("Workstation").
  void osEdition(ZSmartPtr<ZString>& out) const override;
  void userName(ZSmartPtr<ZString>& out) const override;
  // The first field of the user's GECOS entry, absent when empty.
  void fullUserName(ZSmartPtr<ZString>& out) const override;
  // The first system battery (BAT0 before BAT1; device batteries such as a
  // mouse's are left out). -1 when the power-supply folder cannot be read.
  ZResult powerSourceStatus(uint8_t* hasSource, uint8_t* onPower, double* level,
                            double* secondsLeft) override;
  void applicationVersion(ZSmartPtr<ZString>& out) const override;

  // The parsers, for tests and for the constructor.

  // KEY=value lines with shell quoting; comments and malformed lines skipped.
  static std::map<std::string, std::string> parseOSRelease(std::string_view text);

  struct CPUInfo {
    std::string brand;   // the first "model name"
    int32_t processors = 0;
    int32_t physicalCores = 0;  // 0 when the file gives no core ids
    int32_t mhz = 0;     // the first "cpu MHz", rounded
  };
  static CPUInfo parseCPUInfo(std::string_view text);

  // The leading numbers of a kernel release; false when there is none.
  static bool parseKernelRelease(std::string_view release, int32_t version[3]);

  // The identifier for a machine id (32 hexadecimal digits): an HMAC-SHA256
  // of the application's id keyed with the machine id, shaped as an
  // upper-case version-4 UUID. Empty for a malformed or all-zero id.
  static std::string deviceUIDForMachineId(std::string_view machineId);

  struct PowerStatus {
    bool hasSource = false;
    bool onPower = true;
    bool hasLevel = false;
    double level = 0;        // 0 to 1
    double secondsLeft = 0;  // 0 when unknown
  };
  // The software identifier in the given store ("__zdeviceinfouidsw__"),
  // made and persisted when absent; null for a null store.
  static void softwareUIDInSettings(ZSmartPtr<ZString>& out, ZAppSettings* settings);
  // A new random version-4 UUID in upper-case text, stored and persisted.
  static void createSoftwareUIDInSettings(ZAppSettings* settings);

  // Reads a power_supply folder. kZResultFail when it cannot be opened.
  static ZResult readPowerSupplies(const std::string& folder, PowerStatus* status);

 private:
  friend struct ZDeviceInfoLinuxTestPeer;

  std::string path(const char* relative) const;
  // The CPU-usage step with given readings (seconds).
  double cpuUsageSample(double cpuSeconds, double now);

  std::string m_root;
  int32_t m_osMajor = 0;
  int32_t m_osMinor = 0;
  int32_t m_osPatch = 0;
  int32_t m_processorCount = 0;
  int32_t m_physicalCoreCount = 0;
  int32_t m_cpuSpeedMHz = 0;
  double m_lastCPUTime = -1;
  double m_lastSampleTime = -1;
  ZSmartPtr<ZString> m_cpuBrand;
  ZSmartPtr<ZString> m_deviceUID;
  ZSmartPtr<ZString> m_productName;
  ZSmartPtr<ZString> m_releaseName;
  ZSmartPtr<ZString> m_edition;
};
