// ZDeviceInfo describes the machine the program runs on: hardware model, CPU,
// core counts, serial number, operating system, host and user names, power
// source, the application's version and the device identifiers. Abstract,
// with a default answer for most questions; the platform's implementation
// (ZDeviceInfoLinux here) is registered with the class registry under
// "ZDeviceInfo" and used as a process-wide singleton.
//
// Threading: any thread. Implementations guard their stored fields with the
// object's recursive mutex; questions answered straight from the system take
// no lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZDictionary;
class ZMutableDictionary;
class ZString;

enum : int32_t {
  kZOSFamilyMacOS = 0,
  kZOSFamilyIOS = 1,
  kZOSFamilyAndroid = 2,
  kZOSFamilyWindows = 3,
  kZOSFamilyWindowsRT = 4,
  kZOSFamilyWindowsPhone = 5,
  kZOSFamilyLinux = 6,
  kZOSFamilyFreeBSD = 7,
  kZOSFamilyTvOS = 8,
  kZOSFamilyWasm = 9,
};

class ZDeviceInfo : public ZObject {
  Z_DECLARE_CLASS(ZDeviceInfo, ZObject)

 public:
  ZDeviceInfo();
  ~ZDeviceInfo() override;

  // The registry's singleton of "ZDeviceInfo", or null when none is registered.
  static void shared(ZSmartPtr<ZDeviceInfo>& out);

  // Strings and dictionaries come back as owning references, null when absent.
  virtual void extraDescription(ZSmartPtr<ZString>& out) const;
  virtual void extraProperties(ZSmartPtr<ZDictionary>& out) const;
  // One line: OS, version, model, CPUs, serial number, locale.
  virtual void summary(ZSmartPtr<ZString>& out) const;
  // A new dictionary of the machine's properties under the keys "model",
  // "deviceuid", "serial", "osTag", "os", "os_version", "cpu_arch" and more.
  virtual void properties(ZSmartPtr<ZMutableDictionary>& out) const;
  virtual void deviceUID(ZSmartPtr<ZString>& out) const = 0;
  // deviceUID under its other name.
  void machineIdentifier(ZSmartPtr<ZString>& out) const { deviceUID(out); }
  // deviceUID unless a platform tells the two apart.
  virtual void hardwareUID(ZSmartPtr<ZString>& out) const;
  // The identifier kept in the application settings; null here.
  virtual void softwareUID(ZSmartPtr<ZString>& out) const;
  virtual void createSoftwareUID();
  // softwareUID.
  virtual void uniqueID(ZSmartPtr<ZString>& out) const;
  virtual void serialNumber(ZSmartPtr<ZString>& out) const = 0;
  virtual void model(ZSmartPtr<ZString>& out) const = 0;
  // model under its other name.
  void modelIdentifier(ZSmartPtr<ZString>& out) const { model(out); }
  virtual void localHostName(ZSmartPtr<ZString>& out) const;
  virtual void computerName(ZSmartPtr<ZString>& out) const;
  virtual void cpuBrand(ZSmartPtr<ZString>& out) const;
  virtual int32_t processorCount() const = 0;
  // processorCount, unless a platform knows better.
  virtual int32_t logicalCoreCount() const;
  virtual int32_t physicalCoreCount() const;
  // 0 when unknown.
  virtual int32_t cpuSpeedMHz() const = 0;
  // The process's CPU use, in percent of one processor, since the previous
  // accepted sample; 0 here.
  virtual double processCPUUsage();
  // One of the kZOSFamily codes.
  virtual int32_t osFamily() const = 0;
  // Null pointers are skipped.
  virtual void osVersion(int32_t* major, int32_t* minor, int32_t* patch) const = 0;
  // "Mac OS X", "iOS", … "Linux", … by family; null for an unknown family.
  virtual void osFamilyName(ZSmartPtr<ZString>& out) const;
  // "major.minor.patch".
  virtual void osVersionString(ZSmartPtr<ZString>& out) const;
  virtual void osReleaseName(ZSmartPtr<ZString>& out) const;
  // osFamilyName here.
  virtual void osProductName(ZSmartPtr<ZString>& out) const;
  virtual void osEdition(ZSmartPtr<ZString>& out) const;
  virtual void osServicePack(ZSmartPtr<ZString>& out) const;
  // "macOS", "linux", … by family; "unknown" for an unknown family.
  virtual void osTag(ZSmartPtr<ZString>& out) const;
  // True when the family is macOS and the version at least 10.x.
  virtual bool isMacOS10_6OrLater() const;
  virtual bool isMacOS10_7OrLater() const;
  virtual bool isMacOS10_8OrLater() const;
  virtual bool isMacOS10_9OrLater() const;
  virtual bool isMacOS10_10OrLater() const;
  virtual bool isMacOS10_11OrLater() const;
  virtual bool isMacOS10_12OrLater() const;
  virtual bool isMacOS10_13OrLater() const;
  virtual bool isMacOS10_14OrLater() const;
  virtual bool isMacOS10_15OrLater() const;
  virtual bool platformFlagA() const;
  virtual bool platformFlagB() const;
  // The architecture code of the registry's "ZCPUInfo" singleton; 0 when
  // none is registered.
  virtual int32_t cpuArchitecture() const;
  // "x86", "x86_64", "ARM", "ARM64", else "Unknown".
  virtual void cpuArchitectureName(ZSmartPtr<ZString>& out) const;
  virtual void userName(ZSmartPtr<ZString>& out) const;
  virtual void fullUserName(ZSmartPtr<ZString>& out) const;
  // Every out-parameter is optional. kZResultNotImplemented here.
  virtual ZResult powerSourceStatus(uint8_t* hasSource, uint8_t* onPower, double* level,
                                    double* secondsLeft);
  virtual void applicationVersion(ZSmartPtr<ZString>& out) const;

  // False unless the family is Windows; the third version number is the
  // build.
  bool isWindowsVistaOrLater() const;
  bool isWindows7OrLater() const;
  bool isWindows8OrLater() const;
  bool isWindows10OrLater() const;
  bool isWindows10Build17763OrLater() const;
  bool isWindows11OrLater() const;

 protected:
  void lock() const { pthread_mutex_lock(&m_mutex); }
  void unlock() const { pthread_mutex_unlock(&m_mutex); }

 private:
  bool isMacOSAtLeast10(int32_t minor) const;
  void windowsVersion(int32_t* major, int32_t* minor, int32_t* build) const;

  mutable pthread_mutex_t m_mutex;
};
