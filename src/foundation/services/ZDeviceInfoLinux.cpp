/*
 * Answers the device questions on Linux from procfs, sysfs, a few files under /etc and the
 * password database. The constructor reads the version, distribution, CPU and device identifier
 * once into fields, which the getters then copy out under the base class lock. Serial number,
 * model, host names, users and power state are read anew on each call and take no lock. The
 * parsers work on text or a folder handed to them, apart from the object's stored state. File
 * paths start at m_root, so another directory tree can stand in for the real one.
 */
#include "foundation/services/ZDeviceInfoLinux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"

Z_CLASS_NAME_DEF(ZDeviceInfoLinux);

namespace {

// Constructing this static object enters the class under the base class's name, which is how a
// lookup of "ZDeviceInfo" arrives at this implementation.
const ZClassRegistration gRegistration(ZDeviceInfoLinux::kClassName, ZDeviceInfo::kClassName,
                                       &ZDeviceInfoLinux::createInstance);

// Stored when no usable machine id is found. Every such machine gets this same text, so it does
// not tell machines apart.
constexpr char kNoDeviceUID[] = "__no_device_uid__";
constexpr char kUnknownHost[] = "<unknown>";
constexpr char kSoftwareUIDKey[] = "__zdeviceinfouidsw__";

// The salt of the device identifier: this application's own 128-bit id.
constexpr uint8_t kApplicationId[16] = {0xb2, 0x05, 0x87, 0xef, 0xf3, 0x2a, 0x41, 0x33,
                                        0x89, 0xbb, 0x2d, 0x84, 0x67, 0x49, 0x56, 0x92};

// Caps on what is read: /proc/cpuinfo grows with the processor count, the
// other files hold a line or two.
constexpr size_t kCPUInfoLimit = 8u << 20;
constexpr size_t kSmallFileLimit = 64u << 10;
constexpr size_t kMaxPowerSupplies = 256;

// The file's first limit bytes; false when it cannot be opened or read.
bool readFile(const std::string& path, size_t limit, std::string* out) {
  int fd;
  do {
    // Opening is retried when a signal interrupts it; O_CLOEXEC keeps the descriptor from leaking
    // into programs the process starts meanwhile.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  out->clear();
  char buffer[4096];
  bool ok = true;
  // Reads until end of file instead of asking for the size first, because procfs files commonly
  // report a size of 0. Each request is cut to the room left, so out never exceeds limit. After a
  // read error out may hold a part of the file, and only the false result tells.
  while (out->size() < limit) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

std::string_view trim(std::string_view s) {
  const char* kSpace = " \t\r\n";
  size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(start, end - start + 1);
}

// A sysfs attribute or one-line file, trimmed; empty when unreadable.
std::string readValue(const std::string& path) {
  std::string text;
  if (!readFile(path, kSmallFileLimit, &text)) return {};
  return std::string(trim(text));
}

// A whole decimal number, or false.
bool parseInteger(std::string_view text, int64_t* value) {
  text = trim(text);
  // A 64-bit value needs at most 20 characters, the sign included, so anything longer is refused
  // before it is copied.
  if (text.empty() || text.size() > 20) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(copy.c_str(), &end, 10);
  // The copy gives strtoll its terminating NUL. Stopping short of the end rejects text such as
  // "12x", and errno catches values that overflow.
  if (errno != 0 || end != copy.c_str() + copy.size()) return false;
  *value = v;
  return true;
}

bool readInteger(const std::string& path, int64_t* value) {
  std::string text = readValue(path);
  return !text.empty() && parseInteger(text, value);
}

// Empty text becomes null, not an empty string. The getters rely on this to report an unreadable
// or blank file as absent.
void setText(ZSmartPtr<ZString>& out, std::string_view text) {
  out = nullptr;
  if (!text.empty()) ZString::stringWithBytes(out, text.data(), text.size(), kZStringEncodingUTF8);
}

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The user's password-database entry, with its strings in buffer.
bool currentUser(passwd* entry, std::vector<char>* buffer) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer->resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  for (;;) {
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), entry, buffer->data(), buffer->size(), &found);
    // ERANGE means the strings did not fit, so the buffer doubles and the call is repeated. From
    // the default 16384 bytes that allows six doublings up to 1 MiB, after which the lookup fails.
    if (error == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    // A user with no entry gives error 0 and a null found, so both have to be tested.
    return error == 0 && found != nullptr;
  }
}

}  // namespace

// Runs without the lock, as no other thread can know the object yet. A null or empty root means
// "/".
ZDeviceInfoLinux::ZDeviceInfoLinux(const char* root) : m_root(root && *root ? root : "/") {
  // path joins by plain concatenation, so the root must end in a slash and the relative names must
  // not start with one.
  if (m_root.back() != '/') m_root.push_back('/');

  int32_t version[3] = {0, 0, 0};
  if (parseKernelRelease(readValue(path("proc/sys/kernel/osrelease")), version)) {
    m_osMajor = version[0];
    m_osMinor = version[1];
    m_osPatch = version[2];
  }

  std::string text;
  // The second file is read only when the first cannot be; the two are never merged.
  if (readFile(path("etc/os-release"), kSmallFileLimit, &text) ||
      readFile(path("usr/lib/os-release"), kSmallFileLimit, &text)) {
    std::map<std::string, std::string> release = parseOSRelease(text);
    auto value = [&release](const char* key) -> std::string_view {
      auto it = release.find(key);
      return it == release.end() ? std::string_view() : std::string_view(it->second);
    };
    setText(m_productName, value("PRETTY_NAME"));
    if (!m_productName) setText(m_productName, value("NAME"));
    setText(m_releaseName, value("VERSION_CODENAME"));
    setText(m_edition, value("VARIANT"));
  }

  CPUInfo cpu;
  if (readFile(path("proc/cpuinfo"), kCPUInfoLimit, &text)) cpu = parseCPUInfo(text);
  setText(m_cpuBrand, cpu.brand);
  m_processorCount = cpu.processors;
  // When cpuinfo lists no processors the system's configured count is used, and 1 if that fails
  // too, so the count is always positive.
  if (m_processorCount <= 0) {
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    m_processorCount = configured > 0 ? static_cast<int32_t>(configured) : 1;
  }
  // A cpuinfo without "core id" lines gives 0 physical cores, and the logical count stands in for
  // it.
  m_physicalCoreCount = cpu.physicalCores > 0 ? cpu.physicalCores : m_processorCount;
  int64_t kilohertz = 0;
  // The kernel gives this maximum in kilohertz: 3600000 becomes 3600 MHz. Only when it is missing
  // or out of range is the "cpu MHz" figure from cpuinfo used, which on many machines is the
  // current speed and not the top one.
  if (readInteger(path("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"), &kilohertz) &&
      kilohertz > 0 && kilohertz / 1000 <= INT32_MAX)
    m_cpuSpeedMHz = static_cast<int32_t>(kilohertz / 1000);
  else
    m_cpuSpeedMHz = cpu.mhz;

  std::string uid = deviceUIDForMachineId(readValue(path("etc/machine-id")));
  // The D-Bus copy is tried whenever the first file gives no valid id, whether it is missing or
  // malformed.
  if (uid.empty()) uid = deviceUIDForMachineId(readValue(path("var/lib/dbus/machine-id")));
  ZString::stringWithStdString(m_deviceUID, uid.empty() ? std::string(kNoDeviceUID) : uid);
}

ZDeviceInfoLinux::~ZDeviceInfoLinux() = default;

std::string ZDeviceInfoLinux::path(const char* relative) const { return m_root + relative; }

void ZDeviceInfoLinux::deviceUID(ZSmartPtr<ZString>& out) const {
  lock();
  out = m_deviceUID;
  unlock();
}

void ZDeviceInfoLinux::softwareUID(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  // The lock keeps two first callers from making two identifiers.
  lock();
  softwareUIDInSettings(out, settings);
  unlock();
}

// Makes a new identifier even if one is stored, replacing it under the same key; softwareUID
// creates one only when the key is empty.
void ZDeviceInfoLinux::createSoftwareUID() {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  if (!settings) return;
  lock();
  createSoftwareUIDInSettings(settings);
  unlock();
}

// Takes no lock itself: the caller must hold one across the look-up and the creation, or two
// threads could both find the key missing.
void ZDeviceInfoLinux::softwareUIDInSettings(ZSmartPtr<ZString>& out, ZAppSettings* settings) {
  out = nullptr;
  if (!settings) return;
  ZSmartPtr<ZString> key;
  ZString::stringWithLiteral(key, kSoftwareUIDKey);
  settings->stringForKey(out, key);
  if (out) return;
  createSoftwareUIDInSettings(settings);
  // Reads the value back from the store instead of returning the text just made, so out stays null
  // if creation gave up, for example for want of random bytes.
  settings->stringForKey(out, key);
}

void ZDeviceInfoLinux::createSoftwareUIDInSettings(ZAppSettings* settings) {
  if (!settings) return;
  uint8_t bytes[16];
  if (ZRandom::systemRandomBytes(bytes, sizeof bytes).failed()) return;
  // These two lines set the version 4 and variant bits of a random UUID. For example, byte 6 of
  // 0xB7 becomes 0x47 and byte 8 of 0xC5 becomes 0x85.
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xF]);
  }
  ZSmartPtr<ZString> key, value;
  ZString::stringWithLiteral(key, kSoftwareUIDKey);
  ZString::stringWithStdString(value, text);
  settings->setObjectForKey(value, key);
  ignoreResult(settings->synchronize(),
               "a settings write that fails is logged by the store and retried on the next save");
}

// The kernel normally lets only root read this file, so for an ordinary user the result is null.
void ZDeviceInfoLinux::serialNumber(ZSmartPtr<ZString>& out) const {
  setText(out, readValue(path("sys/class/dmi/id/product_serial")));
}

void ZDeviceInfoLinux::model(ZSmartPtr<ZString>& out) const {
  setText(out, readValue(path("sys/class/dmi/id/product_name")));
  if (out) return;
  // The device tree's model ends in a NUL.
  std::string text = readValue(path("proc/device-tree/model"));
  // Going through c_str ends the text at its first NUL, which trim does not count as white space.
  setText(out, trim(std::string_view(text.c_str())));
}

void ZDeviceInfoLinux::localHostName(ZSmartPtr<ZString>& out) const {
  std::string host = readValue(path("proc/sys/kernel/hostname"));
  // Keeps the part before the first dot: "build7.lan" gives "build7". Without a dot, find returns
  // npos and the whole name stays.
  host = host.substr(0, host.find('.'));
  setText(out, host);
  if (!out) ZString::stringWithLiteral(out, kUnknownHost);
}

// Prefers the descriptive name from machine-info, then the full kernel host name with its dots,
// then the placeholder, so out is not left null for want of a name.
void ZDeviceInfoLinux::computerName(ZSmartPtr<ZString>& out) const {
  std::string text;
  out = nullptr;
  if (readFile(path("etc/machine-info"), kSmallFileLimit, &text)) {
    std::map<std::string, std::string> info = parseOSRelease(text);
    auto it = info.find("PRETTY_HOSTNAME");
    if (it != info.end()) setText(out, trim(it->second));
  }
  if (!out) setText(out, readValue(path("proc/sys/kernel/hostname")));
  if (!out) ZString::stringWithLiteral(out, kUnknownHost);
}

void ZDeviceInfoLinux::cpuBrand(ZSmartPtr<ZString>& out) const {
  lock();
  out = m_cpuBrand;
  unlock();
}

int32_t ZDeviceInfoLinux::processorCount() const {
  lock();
  int32_t count = m_processorCount;
  unlock();
  return count;
}

int32_t ZDeviceInfoLinux::physicalCoreCount() const {
  lock();
  int32_t count = m_physicalCoreCount;
  unlock();
  return count;
}

int32_t ZDeviceInfoLinux::cpuSpeedMHz() const {
  lock();
  int32_t mhz = m_cpuSpeedMHz;
  unlock();
  return mhz;
}

double ZDeviceInfoLinux::processCPUUsage() {
  // Covers every thread of the process, ended ones included.
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return cpuUsageSample(seconds(usage.ru_utime) + seconds(usage.ru_stime), monotonicSeconds());
}

// Gives the CPU time used between two samples as a percentage of the elapsed time. Going from 10
// to 13 CPU seconds over 2 seconds gives 150, so several busy threads can exceed 100.
double ZDeviceInfoLinux::cpuUsageSample(double cpuSeconds, double now) {
  lock();
  double result = 0.0;
  // A negative stored time means there is no baseline yet; the first call only records one and
  // answers 0.
  if (m_lastCPUTime < 0 || m_lastSampleTime < 0) {
    m_lastCPUTime = cpuSeconds;
    m_lastSampleTime = now;
  } else if (now - m_lastSampleTime >= 1.0) {
    // Samples less than a second after the baseline answer 0 and leave it alone, so frequent
    // callers still get a full interval in the end. This also keeps the divisor at 1 or more.
    result = (cpuSeconds - m_lastCPUTime) * 100.0 / (now - m_lastSampleTime);
    m_lastCPUTime = cpuSeconds;
    m_lastSampleTime = now;
  }
  unlock();
  return result;
}

// These numbers are the kernel's release, not the distribution's version. They are copied under
// one lock so that they belong together.
void ZDeviceInfoLinux::osVersion(int32_t* major, int32_t* minor, int32_t* patch) const {
  lock();
  if (major) *major = m_osMajor;
  if (minor) *minor = m_osMinor;
  if (patch) *patch = m_osPatch;
  unlock();
}

void ZDeviceInfoLinux::osReleaseName(ZSmartPtr<ZString>& out) const {
  lock();
  out = m_releaseName;
  unlock();
}

void ZDeviceInfoLinux::osProductName(ZSmartPtr<ZString>& out) const {
  lock();
  out = m_productName;
  unlock();
  // Called after unlocking, with the base class's family name standing in when os-release named no
  // product.
  if (!out) osFamilyName(out);
}

void ZDeviceInfoLinux::osEdition(ZSmartPtr<ZString>& out) const {
  lock();
  out = m_edition;
  unlock();
}

void ZDeviceInfoLinux::userName(ZSmartPtr<ZString>& out) const {
  passwd entry;
  std::vector<char> buffer;
  out = nullptr;
  if (currentUser(&entry, &buffer) && entry.pw_name) setText(out, entry.pw_name);
}

void ZDeviceInfoLinux::fullUserName(ZSmartPtr<ZString>& out) const {
  passwd entry;
  std::vector<char> buffer;
  out = nullptr;
  if (!currentUser(&entry, &buffer) || !entry.pw_gecos) return;
  std::string_view gecos = entry.pw_gecos;
  // The GECOS field holds comma-separated details with the full name first: "Ann Lee,Room 4" gives
  // "Ann Lee". An empty name gives null.
  setText(out, trim(gecos.substr(0, gecos.find(','))));
}

ZResult ZDeviceInfoLinux::powerSourceStatus(uint8_t* hasSource, uint8_t* onPower, double* level,
                                            double* secondsLeft) {
  // Out-parameters are written only where there is something to say: level stays untouched when
  // the battery reports none, and secondsLeft when there is no battery. Callers should set their
  // own defaults first.
  PowerStatus status;
  ZResult result = readPowerSupplies(path("sys/class/power_supply"), &status);
  if (result != kZResultOK) return result;
  if (hasSource) *hasSource = status.hasSource ? 1 : 0;
  if (onPower) *onPower = status.onPower ? 1 : 0;
  if (level && status.hasLevel) *level = status.level;
  if (secondsLeft && status.hasSource) *secondsLeft = status.secondsLeft;
  return kZResultOK;
}

void ZDeviceInfoLinux::applicationVersion(ZSmartPtr<ZString>& out) const {
#ifdef WZ_APPLICATION_VERSION
  ZString::stringWithLiteral(out, WZ_APPLICATION_VERSION);
#else
  out = nullptr;
#endif
}

// Accepts KEY=value lines in the shell-like form of os-release and drops a malformed line without
// giving up on the rest. For a repeated key the last well-formed value wins.
std::map<std::string, std::string> ZDeviceInfoLinux::parseOSRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = trim(text.substr(0, newline));
    // The line is consumed before any of the checks below, so each continue moves on and the loop
    // ends.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    if (!std::all_of(key.begin(), key.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }))
      continue;
    std::string_view raw = line.substr(equals + 1);
    std::string value;
    bool ok = true;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      size_t i = 1;
      // A quoted value counts only if its closing quote is the last character of the line; an
      // unclosed quote or text after it leaves ok false.
      ok = false;
      for (; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == quote) {
          ok = i + 1 == raw.size();
          break;
        }
        // Inside double quotes a backslash keeps the next character literal.
        if (quote == '"' && c == '\\' && i + 1 < raw.size()) c = raw[++i];
        value.push_back(c);
      }
    } else {
      value.assign(raw);
      // An unquoted value must not contain characters that a shell would treat specially, since no
      // expansion is done here.
      ok = value.find_first_of(" \t\"'\\`$") == std::string::npos;
    }
    if (ok) values[std::string(key)] = std::move(value);
  }
  return values;
}

ZDeviceInfoLinux::CPUInfo ZDeviceInfoLinux::parseCPUInfo(std::string_view text) {
  CPUInfo info;
  // Holds one (physical id, core id) pair per core. Hyper-threads share a pair and the set merges
  // them, so 8 processors on 4 cores leave 4 entries; the physical id keeps equal core numbers on
  // different sockets apart.
  std::set<std::pair<std::string, std::string>> cores;
  std::string physicalId, coreId;
  bool haveCore = false;
  auto endBlock = [&]() {
    // Blocks without a "core id" add nothing, or they would all be counted as one core with empty
    // ids.
    if (haveCore) cores.emplace(physicalId, coreId);
    physicalId.clear();
    coreId.clear();
    haveCore = false;
  };
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    size_t colon = line.find(':');
    if (trim(line).empty()) {
      endBlock();
      continue;
    }
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      // A new processor also starts a block where no blank line came first.
      endBlock();
      if (info.processors < INT32_MAX) ++info.processors;
    } else if (key == "model name" && info.brand.empty()) {
      info.brand.assign(value);
    } else if (key == "physical id") {
      physicalId.assign(value);
    } else if (key == "core id") {
      coreId.assign(value);
      haveCore = true;
    } else if (key == "cpu MHz" && info.mhz == 0) {
      std::string number(value);
      char* end = nullptr;
      double mhz = strtod(number.c_str(), &end);
      // Rejects text that is no number, as well as infinities and values that would not fit.
      // info.mhz then stays 0, so a later processor's line may still supply it.
      if (end != number.c_str() && std::isfinite(mhz) && mhz > 0 && mhz < INT32_MAX)
        info.mhz = static_cast<int32_t>(std::lround(mhz));
    }
  }
  // The last block may end with the text and not with a blank line, so it is closed here.
  endBlock();
  info.physicalCores = static_cast<int32_t>(std::min<size_t>(cores.size(), INT32_MAX));
  return info;
}

// Reads up to three dot-separated numbers and stops at the first other character:
// "6.8.0-45-generic" gives 6, 8, 0 and "5.10" gives 5, 10, 0. Returns false when the text does not
// start with a digit.
bool ZDeviceInfoLinux::parseKernelRelease(std::string_view release, int32_t version[3]) {
  int parts = 0;
  size_t i = 0;
  while (parts < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
    int64_t value = 0;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
      // Clamping after every digit keeps the 64-bit sum from overflowing however long the number
      // is.
      value = std::min<int64_t>(value * 10 + (release[i] - '0'), INT32_MAX);
      ++i;
    }
    version[parts++] = static_cast<int32_t>(value);
    if (i < release.size() && release[i] == '.')
      ++i;
    else
      break;
  }
  for (int p = parts; p < 3; ++p) version[p] = 0;
  return parts > 0;
}

std::string ZDeviceInfoLinux::deviceUIDForMachineId(std::string_view machineId) {
  machineId = trim(machineId);
  // A machine id is 32 hex digits. A file holding anything else gives an empty result, which sends
  // the constructor to its next choice.
  if (machineId.size() != 32) return {};
  uint8_t key[16];
  bool allZero = true;
  for (size_t i = 0; i < 16; ++i) {
    int high = hexValue(machineId[2 * i]), low = hexValue(machineId[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    key[i] = static_cast<uint8_t>(high << 4 | low);
    allZero = allZero && key[i] == 0;
  }
  if (allZero) return {};
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The machine id is the HMAC key and the application id the message, so the result is the same
  // on every run yet differs from the raw id. Changing either input, or swapping them, would give
  // every device a new identifier.
  if (!HMAC(EVP_sha256(), key, sizeof key, kApplicationId, sizeof kApplicationId, digest,
            &length) ||
      length < 16)
    return {};
  // Only the first 16 of the digest's 32 bytes are used, with the version and variant bits set so
  // that the text has the form of a random UUID.
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string uid;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uid.push_back('-');
    uid.push_back(kHex[digest[i] >> 4]);
    uid.push_back(kHex[digest[i] & 0xF]);
  }
  return uid;
}

ZResult ZDeviceInfoLinux::readPowerSupplies(const std::string& folder, PowerStatus* status) {
  *status = PowerStatus();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return kZResultFail;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() >= kMaxPowerSupplies) break;
    names.emplace_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the choice of battery repeatable, with BAT0 ahead of
  // BAT1.
  std::sort(names.begin(), names.end());

  bool mainsOnline = false;
  std::string battery;
  for (const std::string& name : names) {
    std::string base = folder + "/" + name + "/";
    std::string type = readValue(base + "type");
    int64_t flag = 0;
    if (type == "Mains" || type == "USB") {
      // The loop goes on after a battery is found, because a supply that is online may sort after
      // it.
      if (readInteger(base + "online", &flag) && flag == 1) mainsOnline = true;
    } else if (type == "Battery" && battery.empty()) {
      // Peripherals (a mouse, a headset) report scope "Device".
      if (readValue(base + "scope") == "Device") continue;
      // An empty bay reports 0 here. A missing "present" file does not rule the battery out.
      if (readInteger(base + "present", &flag) && flag == 0) continue;
      battery = base;
    }
  }
  // Without a system battery the machine must be running on external power, even if no supply said
  // it was online.
  if (battery.empty()) {
    status->onPower = true;
    return kZResultOK;
  }

  status->hasSource = true;
  std::string state = readValue(battery + "status");
  bool charging = state == "Charging";
  // "Full" and "Not charging" count as external power, since a battery that is being drained
  // reports "Discharging".
  status->onPower =
      charging || mainsOnline || state == "Full" || state == "Not charging";

  int64_t now = 0, full = 0, capacity = 0;
  if (readInteger(battery + "capacity", &capacity) && capacity >= 0) {
    // The level is a fraction, so a capacity of 85 becomes 0.85.
    status->level = static_cast<double>(capacity) / 100.0;
    status->hasLevel = true;
  } else if ((readInteger(battery + "energy_now", &now) &&
              readInteger(battery + "energy_full", &full)) ||
             (readInteger(battery + "charge_now", &now) &&
              readInteger(battery + "charge_full", &full))) {
    // now and full come from the same pair, both energy or both charge, so their units cancel. A
    // full value of 0 would make the division meaningless and leaves the level unknown.
    if (full > 0 && now >= 0) {
      status->level = static_cast<double>(now) / static_cast<double>(full);
      status->hasLevel = true;
    }
  }

  int64_t seconds = 0, rate = 0, left = 0;
  if (readInteger(battery + "time_to_empty_now", &seconds) && seconds > 0) {
    status->secondsLeft = static_cast<double>(seconds);
  } else if (state == "Discharging" &&
             ((readInteger(battery + "energy_now", &left) &&
               readInteger(battery + "power_now", &rate)) ||
              (readInteger(battery + "charge_now", &left) &&
               readInteger(battery + "current_now", &rate))) &&
             rate > 0 && left >= 0) {
    // Energy over power, or charge over current, gives hours: 30000000 over 15000000 is 2 hours,
    // or 7200 seconds. The rate was checked to be above 0 first.
    status->secondsLeft = static_cast<double>(left) / static_cast<double>(rate) * 3600.0;
  }
  return kZResultOK;
}
