/*
 * Supplies the platform-neutral half of the machine description: default answers, plus reports
 * assembled from whatever the platform class overrides. summary and properties call the virtual
 * getters one after another, so an override changes both reports without edits here. Family names
 * and tags come from one table indexed by the family code, and the macOS and Windows version tests
 * rest on osFamily and osVersion. Getters report a missing value as null, which the reports skip.
 * The base class holds only the mutex; locking is left to the subclasses that store fields.
 */
#include "foundation/services/ZDeviceInfo.h"

#include <string>

#include "foundation/ZCPUInfo.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/foundation/LocaleICU.h"

Z_CLASS_NAME_DEF(ZDeviceInfo);

namespace {

struct Family {
  const char* name;
  const char* tag;
};

// Indexed directly by the kZOSFamily codes, so the order here must match the enum: code 6 picks
// {"Linux", "linux"}. A new family needs its row at the same position as its code.
const Family kFamilies[] = {
    {"Mac OS X", "macOS"},   {"iOS", "iOS"},
    {"Android", "android"},  {"Windows", "windows"},
    {"Windows RT", "windowsrt"}, {"Windows Phone", "windowsphone"},
    {"Linux", "linux"},      {"FreeBSD", "freebsd"},
    {"tvOS", "tvOS"},        {"wasm", "wasm"},
};

const Family* familyFor(int32_t code) {
  // The sign is tested before the cast, since a negative code would turn into a huge unsigned
  // index. With ten rows, codes 0 to 9 pass and 10 gives null.
  if (code < 0 || static_cast<size_t>(code) >= sizeof kFamilies / sizeof kFamilies[0])
    return nullptr;
  return &kFamilies[code];
}

void literal(ZSmartPtr<ZString>& out, const char* text) { ZString::stringWithLiteral(out, text); }

// A null value leaves the key out altogether, so readers of the dictionary must treat a missing
// key as "not known". This lets properties pass getter results on without testing each one.
void setString(ZMutableDictionary* dictionary, const char* key, const ZString* value) {
  if (!value) return;
  ZSmartPtr<ZString> k;
  literal(k, key);
  dictionary->setObjectForKey(const_cast<ZString*>(value), k);
}

// Unlike setString this has no null test: callers pass a number they have just made.
void setNumber(ZMutableDictionary* dictionary, const char* key, const ZNumber* value) {
  ZSmartPtr<ZString> k;
  literal(k, key);
  dictionary->setObjectForKey(const_cast<ZNumber*>(value), k);
}

// The current locale's identifier; the platform's locale always names one.
void currentLocaleIdentifier(ZSmartPtr<ZString>& out) {
  std::string identifier = nsfoundation::currentLocaleIdentifier();
  // Cleared first so that an empty identifier yields null and not the string the caller's reused
  // variable held before.
  out = nullptr;
  if (!identifier.empty()) ZString::stringWithStdString(out, identifier);
}

}  // namespace

// The base constructor runs before a subclass constructor and the base destructor after the
// subclass one, so the mutex exists for as long as any subclass field it guards.
ZDeviceInfo::ZDeviceInfo() { initRecursiveMutex(&m_mutex); }

ZDeviceInfo::~ZDeviceInfo() { pthread_mutex_destroy(&m_mutex); }

void ZDeviceInfo::shared(ZSmartPtr<ZDeviceInfo>& out) {
  ZClassFactory::sharedSingleton(out);
}

void ZDeviceInfo::extraDescription(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::extraProperties(ZSmartPtr<ZDictionary>& out) const { out = nullptr; }

void ZDeviceInfo::summary(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> line;
  ZMutableString::create(line);
  // One variable is reused for every piece. That works because a getter with no answer sets it to
  // null; an override that left it untouched would make the previous piece appear twice.
  ZSmartPtr<ZString> part;
  osFamilyName(part);
  if (part) line->appendString(part);
  // Appended even when the family name is null, in which case the line starts with a space.
  line->appendCharacter(u' ');
  osVersionString(part);
  line->appendString(part);
  model(part);
  if (part) {
    line->appendCharacter(u' ');
    line->appendString(part);
  }
  line->appendUTF8String(" cpus: ");
  cpuBrand(part);
  if (part) {
    line->appendString(part);
    line->appendCharacter(u' ');
  }
  cpuArchitectureName(part);
  line->appendString(part);
  // With 8 logical and 4 physical cores at 3600 MHz the line reads " l:8 p:4 3600 MHz" from here;
  // an unknown speed of 0 drops the last part.
  line->appendCFormat(" l:%d p:%d", logicalCoreCount(), physicalCoreCount());
  int32_t mhz = cpuSpeedMHz();
  if (mhz > 0) line->appendCFormat(" %d MHz", mhz);
  serialNumber(part);
  if (part) {
    line->appendUTF8String(" s/n: ");
    line->appendString(part);
  }
  currentLocaleIdentifier(part);
  if (part) {
    line->appendUTF8String(" locale: ");
    line->appendString(part);
  }
  extraDescription(part);
  if (part) {
    line->appendCharacter(u' ');
    line->appendString(part);
  }
  out = line.get();
}

void ZDeviceInfo::properties(ZSmartPtr<ZMutableDictionary>& out) const {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  // device keeps the device identifier for the two comparisons below, while value is overwritten
  // by each getter in turn.
  ZSmartPtr<ZString> value, device;
  model(value);
  setString(d, "model", value);
  deviceUID(device);
  setString(d, "deviceuid", device);
  softwareUID(value);
  // The software and hardware identifiers are stored only where they differ from "deviceuid". With
  // the default hardwareUID, which forwards to deviceUID, "deviceuidhw" is therefore normally
  // absent, and a reader should fall back to "deviceuid".
  if (value && !ZString::equalStrings(value, device)) setString(d, "deviceuidsw", value);
  hardwareUID(value);
  if (value && !ZString::equalStrings(value, device)) setString(d, "deviceuidhw", value);
  serialNumber(value);
  setString(d, "serial", value);
  osTag(value);
  setString(d, "osTag", value);
  osFamilyName(value);
  setString(d, "os", value);
  osVersionString(value);
  setString(d, "os_version", value);
  osReleaseName(value);
  setString(d, "os_name", value);
  osEdition(value);
  setString(d, "os_edition", value);
  osServicePack(value);
  setString(d, "os_servicepack", value);
  cpuArchitectureName(value);
  setString(d, "cpu_arch", value);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, logicalCoreCount());
  setNumber(d, "cpu_logical_cores", number);
  ZNumber::numberWithInt(number, physicalCoreCount());
  setNumber(d, "cpu_physical_cores", number);
  cpuBrand(value);
  setString(d, "cpu_model", value);
  int32_t mhz = cpuSpeedMHz();
  if (mhz > 0) {
    ZNumber::numberWithLongLong(number, mhz);
    setNumber(d, "cpu_mhz", number);
  }
  currentLocaleIdentifier(value);
  setString(d, "locale", value);
  // The platform's own entries are merged last, after all the common keys are in place.
  ZSmartPtr<ZDictionary> extra;
  extraProperties(extra);
  if (extra) d->addEntriesFromDictionary(extra);
  out = d;
}

void ZDeviceInfo::hardwareUID(ZSmartPtr<ZString>& out) const { deviceUID(out); }

void ZDeviceInfo::softwareUID(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::createSoftwareUID() {}

void ZDeviceInfo::uniqueID(ZSmartPtr<ZString>& out) const { softwareUID(out); }

void ZDeviceInfo::localHostName(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::computerName(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::cpuBrand(ZSmartPtr<ZString>& out) const { out = nullptr; }

// Both core counts fall back to processorCount, so a platform that overrides neither reports the
// same number for logical and physical cores.
int32_t ZDeviceInfo::logicalCoreCount() const { return processorCount(); }

int32_t ZDeviceInfo::physicalCoreCount() const { return processorCount(); }

double ZDeviceInfo::processCPUUsage() { return 0.0; }

void ZDeviceInfo::osFamilyName(ZSmartPtr<ZString>& out) const {
  const Family* family = familyFor(osFamily());
  if (family)
    literal(out, family->name);
  else
    out = nullptr;
}

void ZDeviceInfo::osVersionString(ZSmartPtr<ZString>& out) const {
  // Zeroed so that a component the platform does not fill in prints as 0, as in "10.0.0".
  int32_t major = 0, minor = 0, patch = 0;
  osVersion(&major, &minor, &patch);
  ZString::stringWithCFormat(out, "%d.%d.%d", major, minor, patch);
}

void ZDeviceInfo::osReleaseName(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::osProductName(ZSmartPtr<ZString>& out) const { osFamilyName(out); }

void ZDeviceInfo::osEdition(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::osServicePack(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::osTag(ZSmartPtr<ZString>& out) const {
  const Family* family = familyFor(osFamily());
  // Unlike osFamilyName this never gives null for an unknown family, so the "osTag" property gets
  // a text in that case too.
  literal(out, family ? family->tag : "unknown");
}

// Compares major first: 11.0 passes for every minor because 11 is above 10, while 10.14 passes for
// 14 and fails for 15. The patch number plays no part, so its pointer is null, which osVersion
// must accept.
bool ZDeviceInfo::isMacOSAtLeast10(int32_t minor) const {
  if (osFamily() != kZOSFamilyMacOS) return false;
  int32_t major = 0, actualMinor = 0;
  osVersion(&major, &actualMinor, nullptr);
  return major > 10 || (major == 10 && actualMinor >= minor);
}

bool ZDeviceInfo::isMacOS10_6OrLater() const { return isMacOSAtLeast10(6); }
bool ZDeviceInfo::isMacOS10_7OrLater() const { return isMacOSAtLeast10(7); }
bool ZDeviceInfo::isMacOS10_8OrLater() const { return isMacOSAtLeast10(8); }
bool ZDeviceInfo::isMacOS10_9OrLater() const { return isMacOSAtLeast10(9); }
bool ZDeviceInfo::isMacOS10_10OrLater() const { return isMacOSAtLeast10(10); }
bool ZDeviceInfo::isMacOS10_11OrLater() const { return isMacOSAtLeast10(11); }
bool ZDeviceInfo::isMacOS10_12OrLater() const { return isMacOSAtLeast10(12); }
bool ZDeviceInfo::isMacOS10_13OrLater() const { return isMacOSAtLeast10(13); }
bool ZDeviceInfo::isMacOS10_14OrLater() const { return isMacOSAtLeast10(14); }
bool ZDeviceInfo::isMacOS10_15OrLater() const { return isMacOSAtLeast10(15); }

bool ZDeviceInfo::platformFlagA() const { return false; }

bool ZDeviceInfo::platformFlagB() const { return false; }

// Looks the CPU object up by name on each call and keeps nothing here, so the answer follows
// whatever the registry holds.
int32_t ZDeviceInfo::cpuArchitecture() const {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareAddress, ZCPUInfo::kClassName);
  ZCPUInfo* info = zCast<ZCPUInfo>(object.get());
  return info ? info->architecture() : 0;
}

void ZDeviceInfo::cpuArchitectureName(ZSmartPtr<ZString>& out) const {
  const char* name;
  switch (cpuArchitecture()) {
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
    default:
      name = "Unknown";
      break;
  }
  literal(out, name);
}

void ZDeviceInfo::userName(ZSmartPtr<ZString>& out) const { out = nullptr; }

void ZDeviceInfo::fullUserName(ZSmartPtr<ZString>& out) const { out = nullptr; }

ZResult ZDeviceInfo::powerSourceStatus(uint8_t*, uint8_t*, double*, double*) {
  return kZResultNotImplemented;
}

void ZDeviceInfo::applicationVersion(ZSmartPtr<ZString>& out) const { out = nullptr; }

// Callers pass uninitialised variables, so they are zeroed before the platform is asked. Unlike
// osVersion, this needs three non-null pointers, because it writes through them itself.
void ZDeviceInfo::windowsVersion(int32_t* major, int32_t* minor, int32_t* build) const {
  *major = *minor = *build = 0;
  osVersion(major, minor, build);
}

// The family test comes first in each Windows check, since version numbers of other systems mean
// something else: a Linux kernel 6.8 would otherwise pass as Vista. Windows RT and Windows Phone
// have their own family codes and also answer false.
bool ZDeviceInfo::isWindowsVistaOrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  return major >= 6;
}

bool ZDeviceInfo::isWindows7OrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  // Windows 7 is version 6.1 and Windows 8 is 6.2, so the minor number decides only when the major
  // is exactly 6.
  return major > 6 || (major == 6 && minor >= 1);
}

bool ZDeviceInfo::isWindows8OrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  return major > 6 || (major == 6 && minor >= 2);
}

bool ZDeviceInfo::isWindows10OrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  return major >= 10;
}

bool ZDeviceInfo::isWindows10Build17763OrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  // The build counts only for version 10.0. There 17763 passes and 17134 fails, while a higher
  // minor or major passes whatever its build.
  return major > 10 || (major == 10 && (minor > 0 || (minor == 0 && build >= 17763)));
}

bool ZDeviceInfo::isWindows11OrLater() const {
  if (osFamily() != kZOSFamilyWindows) return false;
  int32_t major, minor, build;
  windowsVersion(&major, &minor, &build);
  // Windows 11 still reports version 10.0, so only the build tells it from Windows 10: 10.0.22000
  // passes and 10.0.19045 does not.
  return major > 10 || (major == 10 && (minor > 0 || (minor == 0 && build >= 22000)));
}
