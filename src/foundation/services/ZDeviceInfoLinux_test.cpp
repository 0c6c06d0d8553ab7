/*
 * Checks the Linux device information against machines made of scratch files. The parsers are fed
 * literal text, while whole objects are built on a temporary root folder and asked for their
 * fields, property dictionary and summary. Fixed fields are read in the constructor, so a test
 * writes its files first and constructs the object afterwards. The shared settings location is
 * redirected during static initialisation, before a test body runs, and the software-identifier
 * fixture adds a settings folder per test. Some expectations come from the running machine
 * instead: its processor count, password database, processor architecture and machine id.
 */
#include "foundation/services/ZDeviceInfoLinux.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/ZCPUInfo.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettingsLocalApple.h"
#include "foundation/services/ZUserDefaults.h"

namespace fs = std::filesystem;

namespace {

// The software identifier lives in the shared settings store: this test
// program keeps that store in a private folder, so that no test writes the
// user's settings. The folder is made only when settings are written, so
// the processes of death tests, which end without exit handlers, leave
// nothing behind.
std::string gSettingsHome;
// Declared after gSettingsHome because variables of one source file are initialised in order, and
// this initializer assigns that string. The same order makes the exit handler run before the
// string is destroyed, so the handler can still read the path.
const bool gPrivateSettings = [] {
  // The process id separates test programs running at the same time; the start time separates runs
  // that happen to get the same process id.
  gSettingsHome = "/tmp/wz-config-" + std::to_string(getpid()) + "-" +
                  std::to_string(static_cast<unsigned long>(time(nullptr)));
  // The last argument replaces a value inherited from the environment; with 0 the user's own
  // folder would stay in force.
  setenv("XDG_CONFIG_HOME", gSettingsHome.c_str(), 1);
  // remove_all accepts a path that does not exist, so a run that wrote no settings ends without an
  // error. The lambda captures nothing, which lets it convert to the plain function pointer atexit
  // takes.
  atexit([] { fs::remove_all(gSettingsHome); });
  return true;
}();

}  // namespace

// Must stay outside the unnamed namespaces: the friend declaration in ZDeviceInfoLinux names a
// struct of the global namespace, and one of the same name in an unnamed namespace would be
// another type without access.
struct ZDeviceInfoLinuxTestPeer {
  // Takes both clock readings as arguments, so that the arithmetic is checked with exact numbers
  // and no test has to sleep.
  static double sample(ZDeviceInfoLinux* info, double cpu, double now) {
    return info->cpuUsageSample(cpu, now);
  }
  static double lastCPUTime(const ZDeviceInfoLinux* info) { return info->m_lastCPUTime; }
  static double lastSampleTime(const ZDeviceInfoLinux* info) { return info->m_lastSampleTime; }
};

namespace {

// A machine's files below a scratch folder; removed on destruction.
class FakeRoot {
 public:
  // mkdtemp creates the folder and writes the generated name over the six X characters, so the
  // pattern has to be a writable local array and not a literal.
  FakeRoot() {
    char pattern[] = "/tmp/devinfoXXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~FakeRoot() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Creates missing parent folders and replaces an existing file. The stream is a temporary that
  // closes at the end of its statement, so the content is complete in the file before an object
  // under test reads it. Binary mode keeps the bytes as given.
  void write(const std::string& name, const std::string& content) {
    fs::path file = fs::path(path_) / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // Makes a folder without files, which a reader must tell apart from a missing folder: the first
  // is a machine without power supplies, the second a failure.
  void mkdir(const std::string& name) { fs::create_directories(fs::path(path_) / name); }

 private:
  std::string path_;
};

// Gives null a visible spelling, so that an absent field and an empty string fail differently in
// an expectation.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

// value starts out null, so a lookup that leaves it unset reads "<null>" here.
std::string stringFor(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> k, value;
  ZString::stringWithUTF8String(k, key);
  d->stringForKey(value, k);
  return text(value);
}

int64_t intFor(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> k;
  ZString::stringWithUTF8String(k, key);
  return d->longLongForKey(k);
}

// Fetches the value as a plain ZObject, so that presence is tested whatever class the value has.
bool hasKey(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> k;
  ZSmartPtr<ZObject> value;
  ZString::stringWithUTF8String(k, key);
  d->objectForKey(value, k);
  return static_cast<bool>(value);
}

// Two processors of one core each with hyper-threading: four logical CPUs,
// two physical cores. Shortened from a real machine.
const char kIntelCPUInfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ "
    "1.90GHz\ncpu MHz\t\t: 2111.996\nphysical id\t: 0\nsiblings\t: 2\ncore id\t\t: 0\n"
    "cpu cores\t: 1\n\n"
    "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\ncpu MHz\t\t: "
    "800.000\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 2\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\nphysical id\t: 1\n"
    "core id\t\t: 0\n\n"
    "processor\t: 3\nmodel name\t: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\nphysical id\t: 1\n"
    "core id\t\t: 0\n\n";

// Has no "model name", "cpu MHz" or "core id" line. The parser therefore reports an empty brand, 0
// MHz and 0 physical cores, and the object built on this text falls back to its processor count of
// 2 for the cores.
const char kARMCPUInfo[] =
    "processor\t: 0\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd evtstrm crc32 cpuid\n"
    "CPU implementer\t: 0x41\nCPU part\t: 0xd08\n\n"
    "processor\t: 1\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n\n";

// Carries both PRETTY_NAME and NAME, so the product name shows which one wins, and has no VARIANT,
// so the edition is expected to be absent.
const char kDebianOSRelease[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n"
    "HOME_URL=\"https://www.debian.org/\"\n";

constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef";
// HMAC-SHA256 of the application id keyed with kMachineId, computed apart.
constexpr char kMachineUID[] = "786268D6-B46D-40C0-A418-317B69C2A6E1";

// Fills the root with one consistent laptop running on battery. Tests compare with these literals,
// so a changed value here needs the matching change in their expectations.
void writeLaptop(FakeRoot& root) {
  root.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  root.write("proc/sys/kernel/hostname", "build-box.example.org\n");
  root.write("proc/cpuinfo", kIntelCPUInfo);
  root.write("etc/os-release", kDebianOSRelease);
  root.write("etc/machine-id", std::string(kMachineId) + "\n");
  // cpufreq counts in kHz, so this is 4200 MHz. The cpuinfo text would give 2112 MHz; the expected
  // 4200 shows that the cpufreq maximum is preferred.
  root.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
  root.write("sys/class/dmi/id/product_name", "20L8S02D00\n");
  root.write("sys/class/dmi/id/product_serial", "PF1ABCDE\n");
  root.write("sys/class/power_supply/AC/type", "Mains\n");
  root.write("sys/class/power_supply/AC/online", "0\n");
  root.write("sys/class/power_supply/BAT0/type", "Battery\n");
  root.write("sys/class/power_supply/BAT0/status", "Discharging\n");
  root.write("sys/class/power_supply/BAT0/capacity", "57\n");
  root.write("sys/class/power_supply/BAT0/energy_now", "28500000\n");
  root.write("sys/class/power_supply/BAT0/power_now", "9500000\n");
}

}  // namespace

// Each input line is one case. The unterminated quote of BROKEN must cost only its own line, the
// carriage return after 39 must not end up in the value, and of the two NAME lines the later one
// wins. Inside double quotes a backslash escapes a quote, a backslash and a dollar sign; $HOME
// stays text and is not expanded.
TEST(ZDeviceInfoLinuxTest, ParsesOSRelease) {
  auto values = ZDeviceInfoLinux::parseOSRelease(
      "# comment\n"
      "NAME=\"Fedora Linux\"\n"
      "VERSION_ID=39\r\n"
      "VARIANT='Workstation Edition'\n"
      "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n"
      "   ID_LIKE=\"rhel centos\"   \n"
      "BROKEN=\"no end\n"
      "TRAILING=\"a\"b\n"
      "SPACED=a b\n"
      "lower=ignored\n"
      "=nokey\n"
      "EMPTY=\n"
      "NAME=\"Fedora Linux again\"\n");
  struct Case {
    const char* key;
    const char* value;  // null: absent
  } cases[] = {
      {"NAME", "Fedora Linux again"},
      {"VERSION_ID", "39"},
      {"VARIANT", "Workstation Edition"},
      {"PRETTY_NAME", "Say \"hi\" \\ $HOME"},
      {"ID_LIKE", "rhel centos"},
      {"BROKEN", nullptr},
      {"TRAILING", nullptr},
      {"SPACED", nullptr},
      {"lower", nullptr},
      {"EMPTY", ""},
  };
  // Absent and empty are different results: EMPTY must be in the map with an empty value, while a
  // malformed line must leave no entry at all. The ASSERT on the iterator ends the test before an
  // end iterator could be dereferenced.
  for (const Case& c : cases) {
    auto it = values.find(c.key);
    if (!c.value) {
      EXPECT_EQ(it, values.end()) << c.key;
    } else {
      ASSERT_NE(it, values.end()) << c.key;
      EXPECT_EQ(it->second, c.value) << c.key;
    }
  }
  EXPECT_TRUE(ZDeviceInfoLinux::parseOSRelease("").empty());
  // One long line of quotes without an equals sign has no key, so it must yield nothing.
  EXPECT_TRUE(ZDeviceInfoLinux::parseOSRelease(std::string(5000, '"')).empty());
}

TEST(ZDeviceInfoLinuxTest, ParsesCPUInfo) {
  struct Case {
    const char* name;
    std::string text;
    const char* brand;
    int32_t processors, physicalCores, mhz;
  } cases[] = {
      {"intel", kIntelCPUInfo, "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz", 4, 2, 2112},
      {"arm", kARMCPUInfo, "", 2, 0, 0},
      // Blocks that follow each other without a blank line.
      {"unseparated", "processor: 0\ncore id: 0\nprocessor: 1\ncore id: 1\nprocessor: 2\ncore id: 1",
       "", 3, 2, 0},
      {"empty", "", "", 0, 0, 0},
      {"garbage", std::string(3000, ':') + "\n\n\x01\x02 processor", "", 0, 0, 0},
      {"bad mhz", "processor : 0\ncpu MHz : fast\ncpu MHz : 1e400\ncpu MHz : 99.5\n", "", 1, 0,
       100},
  };
  for (const Case& c : cases) {
    ZDeviceInfoLinux::CPUInfo info = ZDeviceInfoLinux::parseCPUInfo(c.text);
    EXPECT_EQ(info.brand, c.brand) << c.name;
    EXPECT_EQ(info.processors, c.processors) << c.name;
    EXPECT_EQ(info.physicalCores, c.physicalCores) << c.name;
    EXPECT_EQ(info.mhz, c.mhz) << c.name;
  }
}

// Missing numbers become 0, as in "6.8", and a fourth one is ignored, as in 5.15.133.1. A number
// too large for 32 bits is held at INT32_MAX and parsing goes on with the next. The text has to
// begin with a digit, so "linux-6.1" is refused.
TEST(ZDeviceInfoLinuxTest, ParsesKernelRelease) {
  struct Case {
    const char* release;
    bool ok;
    int32_t major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", true, 5, 15, 133},
      {"6.8", true, 6, 8, 0},
      {"4", true, 4, 0, 0},
      {"99999999999.1.2", true, INT32_MAX, 1, 2},
      {"", false, 0, 0, 0},
      {"linux-6.1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, so the zeros expected below show that the parser writes all three entries,
    // even when it returns false.
    int32_t v[3] = {-1, -1, -1};
    EXPECT_EQ(ZDeviceInfoLinux::parseKernelRelease(c.release, v), c.ok) << c.release;
    EXPECT_EQ(v[0], c.major) << c.release;
    EXPECT_EQ(v[1], c.minor) << c.release;
    EXPECT_EQ(v[2], c.patch) << c.release;
  }
}

TEST(ZDeviceInfoLinuxTest, DeviceUIDIsSaltedHashOfMachineId) {
  EXPECT_EQ(ZDeviceInfoLinux::deviceUIDForMachineId(kMachineId), kMachineUID);
  // The file ends in a newline, and some writers may use upper case; neither may change the
  // identifier, or one machine would get two.
  EXPECT_EQ(ZDeviceInfoLinux::deviceUIDForMachineId(std::string(kMachineId) + "\n"), kMachineUID);
  EXPECT_EQ(ZDeviceInfoLinux::deviceUIDForMachineId("0123456789ABCDEF0123456789ABCDEF"),
            kMachineUID);

  // Differs from kMachineId in its first digit only.
  std::string other = ZDeviceInfoLinux::deviceUIDForMachineId("f123456789abcdef0123456789abcdef");
  ASSERT_EQ(other.size(), 36u);
  EXPECT_NE(other, kMachineUID);
  // In the 8-4-4-4-12 layout index 14 is the first digit of the third group, which holds the
  // version. Index 19 opens the fourth group, whose top two bits are 10 in binary, leaving 8, 9, A
  // or B.
  EXPECT_EQ(other[14], '4');  // version 4
  EXPECT_NE(std::string("89AB").find(other[19]), std::string::npos);
  // Nothing of the machine id shows through.
  std::string raw = kMachineId;
  // Hyphens are dropped and letters lowered to bring the identifier into the machine id's own
  // form; otherwise the comparisons would pass through formatting alone.
  for (std::string uid : {std::string(kMachineUID), other}) {
    std::string digits;
    for (char c : uid)
      if (c != '-') digits.push_back(static_cast<char>(tolower(c)));
    EXPECT_NE(digits, raw);
    EXPECT_EQ(digits.find(raw.substr(0, 8)), std::string::npos);
  }

  // The list includes 31 digits, 33 digits and a 32-character text with the letter g. The length
  // check therefore has to count digits after trimming, since 32 digits with a newline are
  // accepted above.
  for (const char* bad : {"", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "0123456789abcdeg0123456789abcdef",
                          "00000000000000000000000000000000", "uninitialized"})
    EXPECT_EQ(ZDeviceInfoLinux::deviceUIDForMachineId(bad), "") << bad;
}

TEST(ZDeviceInfoLinuxTest, ReadsAMachinesFiles) {
  FakeRoot root;
  writeLaptop(root);
  root.write("etc/machine-info", "PRETTY_HOSTNAME=\"Anna's Laptop\"\nCHASSIS=laptop\n");
  ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux(root.path().c_str()));

  ZSmartPtr<ZString> s;
  info->deviceUID(s);
  EXPECT_EQ(text(s), kMachineUID);
  // ZDeviceInfoLinux does not override hardwareUID, so this checks the inherited answer, which is
  // expected to equal the device identifier.
  info->hardwareUID(s);
  EXPECT_EQ(text(s), kMachineUID);
  info->serialNumber(s);
  EXPECT_EQ(text(s), "PF1ABCDE");
  info->model(s);
  EXPECT_EQ(text(s), "20L8S02D00");
  // The host name file says build-box.example.org; only the part before the first dot is the local
  // name.
  info->localHostName(s);
  EXPECT_EQ(text(s), "build-box");
  // The pretty name contains an apostrophe inside double quotes, which must not be taken for the
  // start of a quoted part.
  info->computerName(s);
  EXPECT_EQ(text(s), "Anna's Laptop");
  info->cpuBrand(s);
  EXPECT_EQ(text(s), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
  EXPECT_EQ(info->processorCount(), 4);
  EXPECT_EQ(info->logicalCoreCount(), 4);
  EXPECT_EQ(info->physicalCoreCount(), 2);
  EXPECT_EQ(info->cpuSpeedMHz(), 4200);
  EXPECT_EQ(info->osFamily(), kZOSFamilyLinux);
  int32_t major = 0, minor = 0, patch = 0;
  // Each output pointer may be null. The two calls leave out complementary parts, and together
  // they still fill all three numbers.
  info->osVersion(&major, nullptr, &patch);
  info->osVersion(nullptr, &minor, nullptr);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(patch, 0);
  info->osVersionString(s);
  EXPECT_EQ(text(s), "6.1.0");
  info->osFamilyName(s);
  EXPECT_EQ(text(s), "Linux");
  info->osTag(s);
  EXPECT_EQ(text(s), "linux");
  info->osProductName(s);
  EXPECT_EQ(text(s), "Debian GNU/Linux 12 (bookworm)");
  info->osReleaseName(s);
  EXPECT_EQ(text(s), "bookworm");
  // s still holds "bookworm" from the call before, so the "<null>" also shows that an absent field
  // resets the output.
  info->osEdition(s);
  EXPECT_EQ(text(s), "<null>");
  EXPECT_FALSE(info->isMacOS10_6OrLater());
  EXPECT_FALSE(info->isWindowsVistaOrLater());
  info->applicationVersion(s);
  // The version depends on the program that runs the tests, so only its presence is checked.
  EXPECT_FALSE(text(s).empty());
  EXPECT_NE(text(s), "<null>");

  ZSmartPtr<ZMutableDictionary> props;
  info->properties(props);
  EXPECT_EQ(stringFor(props, "model"), "20L8S02D00");
  EXPECT_EQ(stringFor(props, "deviceuid"), kMachineUID);
  ASSERT_TRUE(gPrivateSettings);
  // Made on first use in the redirected settings store and random, so the test can check its
  // length and that it differs from the device identifier, but not its value.
  EXPECT_EQ(stringFor(props, "deviceuidsw").size(), 36u);
  EXPECT_NE(stringFor(props, "deviceuidsw"), kMachineUID);
  // The dictionary leaves this key out although hardwareUID answers, here with the same value as
  // deviceuid.
  EXPECT_FALSE(hasKey(props, "deviceuidhw"));
  EXPECT_EQ(stringFor(props, "serial"), "PF1ABCDE");
  EXPECT_EQ(stringFor(props, "osTag"), "linux");
  EXPECT_EQ(stringFor(props, "os"), "Linux");
  EXPECT_EQ(stringFor(props, "os_version"), "6.1.0");
  EXPECT_EQ(stringFor(props, "os_name"), "bookworm");
  EXPECT_FALSE(hasKey(props, "os_edition"));
  EXPECT_EQ(stringFor(props, "cpu_model"), "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz");
  EXPECT_EQ(intFor(props, "cpu_logical_cores"), 4);
  EXPECT_EQ(intFor(props, "cpu_physical_cores"), 2);
  EXPECT_EQ(intFor(props, "cpu_mhz"), 4200);
  EXPECT_TRUE(hasKey(props, "locale"));

  info->summary(s);
  std::string summary = text(s);
  // rfind with start position 0 can match only at the beginning, which makes it a prefix test. The
  // text between this prefix and the part checked next is left open, as is the locale at the end,
  // which varies with the environment.
  EXPECT_EQ(summary.rfind("Linux 6.1.0 20L8S02D00 cpus: Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz ",
                          0),
            0u)
      << summary;
  EXPECT_NE(summary.find(" l:4 p:2 4200 MHz s/n: PF1ABCDE locale: "), std::string::npos)
      << summary;
}

TEST(ZDeviceInfoLinuxTest, FieldsAreStableAcrossCallsAndObjects) {
  FakeRoot root;
  writeLaptop(root);
  ZSmartPtr<ZDeviceInfoLinux> a(new ZDeviceInfoLinux(root.path().c_str()));
  ZSmartPtr<ZDeviceInfoLinux> b(new ZDeviceInfoLinux(root.path().c_str()));
  ZSmartPtr<ZString> first, second, third;
  a->summary(first);
  a->summary(second);
  b->summary(third);
  EXPECT_TRUE(ZString::equalStrings(first, second));
  EXPECT_TRUE(ZString::equalStrings(first, third));
  ZSmartPtr<ZMutableDictionary> p1, p2;
  // Both dictionaries hold the software identifier too. They can be equal only because the second
  // object finds the stored identifier instead of making another.
  a->properties(p1);
  b->properties(p2);
  EXPECT_TRUE(p1->isEqual(p2));
  // Frequency scaling changes "cpu MHz" in /proc/cpuinfo; the answer stays.
  root.write("proc/cpuinfo", "processor : 0\ncpu MHz : 1234.0\n");
  EXPECT_EQ(a->cpuSpeedMHz(), 4200);
  // The rewritten file lists a single processor; the 4 is what the constructor read.
  EXPECT_EQ(a->processorCount(), 4);
}

TEST(ZDeviceInfoLinuxTest, BareMachineGivesFallbacks) {
  FakeRoot root;
  ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux(root.path().c_str()));
  ZSmartPtr<ZString> s;
  info->deviceUID(s);
  EXPECT_EQ(text(s), "__no_device_uid__");
  info->serialNumber(s);
  // The smart pointer held the placeholder identifier a moment ago, so null here means that the
  // method cleared it.
  EXPECT_EQ(s.get(), nullptr);
  info->model(s);
  EXPECT_EQ(s.get(), nullptr);
  info->cpuBrand(s);
  EXPECT_EQ(s.get(), nullptr);
  info->localHostName(s);
  EXPECT_EQ(text(s), "<unknown>");
  info->computerName(s);
  EXPECT_EQ(text(s), "<unknown>");
  info->osVersionString(s);
  EXPECT_EQ(text(s), "0.0.0");
  info->osProductName(s);
  EXPECT_EQ(text(s), "Linux");
  info->osReleaseName(s);
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(info->cpuSpeedMHz(), 0);
  // Without a cpuinfo file the count comes from the running system, even though the root folder is
  // a scratch one. With no core ids either, the physical count takes the same number.
  EXPECT_EQ(info->processorCount(), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_EQ(info->physicalCoreCount(), info->processorCount());
  // 9 is neither of the two flag values, so finding it unchanged after the failure shows that the
  // output was not written. The call fails because this root has no power-supply folder.
  uint8_t hasSource = 9;
  EXPECT_EQ(info->powerSourceStatus(&hasSource, nullptr, nullptr, nullptr), kZResultFail);
  EXPECT_EQ(hasSource, 9);

  ZSmartPtr<ZMutableDictionary> props;
  info->properties(props);
  EXPECT_EQ(stringFor(props, "deviceuid"), "__no_device_uid__");
  EXPECT_FALSE(hasKey(props, "model"));
  EXPECT_FALSE(hasKey(props, "serial"));
  // An unknown clock speed is 0 from the method but has no entry in the dictionary, so a reader of
  // the dictionary never meets a false 0 MHz.
  EXPECT_FALSE(hasKey(props, "cpu_mhz"));
  EXPECT_FALSE(hasKey(props, "cpu_model"));
  EXPECT_TRUE(hasKey(props, "cpu_logical_cores"));

  info->summary(s);
  std::string summary = text(s);
  EXPECT_EQ(summary.find("s/n:"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("MHz"), std::string::npos) << summary;
  EXPECT_EQ(summary.rfind("Linux 0.0.0 cpus: ", 0), 0u) << summary;
}

// Each preferred file is missing or useless here. etc/os-release does not exist, etc/machine-id
// holds a word instead of 32 digits, and etc/machine-info exists but lacks PRETTY_HOSTNAME, so an
// existing file alone must not end the search.
TEST(ZDeviceInfoLinuxTest, FallbackFiles) {
  FakeRoot root;
  root.write("usr/lib/os-release", "NAME=Alpine\nVARIANT=\"Server\"\n");
  root.write("var/lib/dbus/machine-id", std::string(kMachineId) + "\n");
  root.write("etc/machine-id", "uninitialized\n");
  // Device-tree strings end in a NUL byte. The length of 31 keeps it in the file after the 30
  // visible characters; without the length the string would stop before it. The model is expected
  // without the NUL.
  root.write("proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
  root.write("proc/cpuinfo", kARMCPUInfo);
  root.write("proc/sys/kernel/hostname", "pi\n");
  root.write("etc/machine-info", "CHASSIS=embedded\n");
  ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux(root.path().c_str()));
  ZSmartPtr<ZString> s;
  info->osProductName(s);
  EXPECT_EQ(text(s), "Alpine");
  info->osEdition(s);
  EXPECT_EQ(text(s), "Server");
  info->deviceUID(s);
  EXPECT_EQ(text(s), kMachineUID);
  info->model(s);
  EXPECT_EQ(text(s), "Raspberry Pi 4 Model B Rev 1.4");
  info->computerName(s);
  EXPECT_EQ(text(s), "pi");
  EXPECT_EQ(info->processorCount(), 2);
  EXPECT_EQ(info->physicalCoreCount(), 2);
}

// Remaining time is the stored amount divided by the rate: 28500000 / 9500000 is 3 hours, or 10800
// seconds, and the charge-based 2000000 / 1000000 is 7200 seconds. Without a capacity file the
// level is now over full, 3000000 / 4000000 = 0.75. With neither available the level stays
// unwritten. In the last case a rate of 0 must not be divided by, and a capacity of -5 is refused.
TEST(ZDeviceInfoLinuxTest, PowerSupplies) {
  struct File {
    const char* name;
    const char* content;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    uint8_t hasSource, onPower;
    double level;         // -1: not written
    // 0 and -1 differ: a battery whose remaining time is unknown gives 0, while without a battery
    // the output is left alone.
    double secondsLeft;   // -1: not written
  } cases[] = {
      {"desktop without supplies", {}, 0, 1, -1, -1},
      {"mains only", {{"AC/type", "Mains"}, {"AC/online", "1"}}, 0, 1, -1, -1},
      {"on battery",
       {{"AC/type", "Mains"}, {"AC/online", "0"}, {"BAT0/type", "Battery"},
        {"BAT0/status", "Discharging"}, {"BAT0/capacity", "57"},
        {"BAT0/energy_now", "28500000"}, {"BAT0/power_now", "9500000"}},
       1, 0, 0.57, 3 * 3600},
      {"charging",
       {{"BAT0/type", "Battery"}, {"BAT0/status", "Charging"}, {"BAT0/capacity", "80"}},
       1, 1, 0.8, 0},
      {"full on mains",
       {{"ADP1/type", "Mains"}, {"ADP1/online", "1"}, {"BAT1/type", "Battery"},
        {"BAT1/status", "Full"}, {"BAT1/charge_now", "3000000"},
        {"BAT1/charge_full", "4000000"}},
       1, 1, 0.75, 0},
      {"charge-based estimate",
       {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"},
        {"BAT0/charge_now", "2000000"}, {"BAT0/current_now", "1000000"}},
       1, 0, -1, 7200},
      {"driver's own estimate",
       {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "10"},
        {"BAT0/time_to_empty_now", "600"}},
       1, 0, 0.1, 600},
      {"a mouse's battery is no power source",
       {{"hidpp_battery_0/type", "Battery"}, {"hidpp_battery_0/scope", "Device"},
        {"hidpp_battery_0/capacity", "20"}},
       0, 1, -1, -1},
      {"empty slot skipped, first battery by name",
       {{"BAT0/type", "Battery"}, {"BAT0/present", "0"}, {"BAT1/type", "Battery"},
        {"BAT1/status", "Discharging"}, {"BAT1/capacity", "30"}, {"BAT2/type", "Battery"},
        {"BAT2/capacity", "90"}},
       1, 0, 0.3, 0},
      {"nonsense values",
       {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "-5"},
        {"BAT0/energy_now", "x"}, {"BAT0/energy_full", "0"}, {"BAT0/power_now", "0"}},
       1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    FakeRoot root;
    // Made even when the case has no files, because a missing folder would return kZResultFail
    // instead of reporting a machine without a battery.
    root.mkdir("sys/class/power_supply");
    for (const File& f : c.files)
      root.write(std::string("sys/class/power_supply/") + f.name, std::string(f.content) + "\n");
    ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux(root.path().c_str()));
    // Both flags must be written whenever the call succeeds, so a 9 left over fails the case. The
    // level and the time start at -1, the table's mark for an output that was not written.
    uint8_t hasSource = 9, onPower = 9;
    double level = -1, secondsLeft = -1;
    EXPECT_EQ(info->powerSourceStatus(&hasSource, &onPower, &level, &secondsLeft), kZResultOK)
        << c.name;
    EXPECT_EQ(hasSource, c.hasSource) << c.name;
    EXPECT_EQ(onPower, c.onPower) << c.name;
    EXPECT_DOUBLE_EQ(level, c.level) << c.name;
    EXPECT_DOUBLE_EQ(secondsLeft, c.secondsLeft) << c.name;
    EXPECT_EQ(info->powerSourceStatus(nullptr, nullptr, nullptr, nullptr), kZResultOK);
  }
}

TEST(ZDeviceInfoLinuxTest, CPUUsageNeedsASecondBetweenSamples) {
  FakeRoot root;
  ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux(root.path().c_str()));
  EXPECT_EQ(ZDeviceInfoLinuxTestPeer::lastCPUTime(info), -1);
  // The first sample has nothing to compare with, so it returns 0 and only records the readings.
  EXPECT_EQ(ZDeviceInfoLinuxTestPeer::sample(info, 10.0, 100.0), 0.0);
  // 0.9 seconds is too short an interval. The stored readings stay at 10.0 and 100.0, so the next
  // sample measures from there and the skipped time is not lost.
  EXPECT_EQ(ZDeviceInfoLinuxTestPeer::sample(info, 10.5, 100.9), 0.0);
  EXPECT_EQ(ZDeviceInfoLinuxTestPeer::lastCPUTime(info), 10.0);
  EXPECT_EQ(ZDeviceInfoLinuxTestPeer::lastSampleTime(info), 100.0);
  // Three processors busy for two seconds.
  EXPECT_DOUBLE_EQ(ZDeviceInfoLinuxTestPeer::sample(info, 16.0, 102.0), 300.0);
  // Measured from the previous sample: 0.5 seconds of processor time in 1 second is 50 percent,
  // and an interval of exactly one second is long enough. The scale is percent of one processor,
  // which is why the result above can exceed 100.
  EXPECT_DOUBLE_EQ(ZDeviceInfoLinuxTestPeer::sample(info, 16.5, 103.0), 50.0);

  ZSmartPtr<ZDeviceInfoLinux> live(new ZDeviceInfoLinux(root.path().c_str()));
  EXPECT_EQ(live->processCPUUsage(), 0.0);
  EXPECT_EQ(live->processCPUUsage(), 0.0);
  // The stored time began at -1, so a value of 0 or more shows that a real reading was taken.
  EXPECT_GE(ZDeviceInfoLinuxTestPeer::lastCPUTime(live), 0.0);
}

TEST(ZDeviceInfoLinuxTest, UserNamesComeFromThePasswordDatabase) {
  ZSmartPtr<ZDeviceInfoLinux> info(new ZDeviceInfoLinux());
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  ZSmartPtr<ZString> s;
  info->userName(s);
  EXPECT_EQ(text(s), entry->pw_name);
  info->fullUserName(s);
  std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
  // Keeps the part before the first comma: "Build User,Room 5" gives "Build User". Without a
  // comma, find returns npos and substr keeps the whole text.
  gecos = gecos.substr(0, gecos.find(','));
  EXPECT_EQ(text(s), gecos.empty() ? "<null>" : gecos);
}

TEST(ZDeviceInfoLinuxTest, RegisteredAsTheSharedDeviceInfo) {
  ZSmartPtr<ZDeviceInfo> a, b;
  ZDeviceInfo::shared(a);
  ZDeviceInfo::shared(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  // The base class hands out whatever class is registered for it, so the cast checks the Linux
  // registration.
  EXPECT_TRUE(zCast<ZDeviceInfoLinux>(a.get()));
  ZSmartPtr<ZString> uid, again;
  a->deviceUID(uid);
  a->deviceUID(again);
  EXPECT_TRUE(ZString::equalStrings(uid, again));

  // The architecture is the registered processor information's.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> cpu;
  // Fetches the processor information through the registry, so that the architecture is compared
  // with the instance registered there and not with a separately built one.
  registry->singleton(cpu, ZClassFactory::kCompareAddress, ZCPUInfo::kClassName);
  ASSERT_TRUE(zCast<ZCPUInfo>(cpu.get()));
  EXPECT_EQ(a->cpuArchitecture(), zCast<ZCPUInfo>(cpu.get())->architecture());
  ZSmartPtr<ZString> arch;
  a->cpuArchitectureName(arch);
#if defined(__x86_64__)
  EXPECT_EQ(text(arch), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(text(arch), "ARM64");
#endif

  std::ifstream file("/etc/machine-id");
  std::string raw;
  // Reading with >> drops the trailing newline and fails for a missing or empty file, in which
  // case the two checks are skipped.
  if (file >> raw) {
    EXPECT_NE(text(uid), raw);
    EXPECT_EQ(text(uid), ZDeviceInfoLinux::deviceUIDForMachineId(raw));
  }
}

namespace {

// A device whose software identifier lives in a settings store on disk.
class SettingsDeviceInfo : public ZDeviceInfoLinux {
 public:
  // The object has to keep the store alive by itself, since a caller may pass a temporary, as the
  // properties test does with store().
  SettingsDeviceInfo(const char* root, ZAppSettings* settings)
      : ZDeviceInfoLinux(root), m_settings(settings) {}
  // Being virtual, this is also what the inherited properties() reaches, so the dictionary takes
  // its identifier from the given store and not from the shared one.
  void softwareUID(ZSmartPtr<ZString>& out) const override {
    softwareUIDInSettings(out, m_settings);
  }

 private:
  ZSmartPtr<ZAppSettings> m_settings;
};

// Gives each test a settings folder that starts empty, so an identifier made by one test is not
// found by the next.
class ZDeviceInfoSoftwareUIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wz-swuid-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  // A fresh store object over the folder's settings file.
  ZSmartPtr<ZAppSettings> store() {
    // Builds new objects on each call, so a test can write through one store and read through
    // another on the same folder.
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, folder.c_str());
    return ZSmartPtr<ZAppSettings>(new ZAppSettingsLocalApple(defaults));
  }

  std::string folder;
};

TEST_F(ZDeviceInfoSoftwareUIDTest, CreatedOnceAndStableAcrossStoreObjects) {
  ZSmartPtr<ZAppSettings> settings = store();
  ZSmartPtr<ZString> first, second, reread;
  ZDeviceInfoLinux::softwareUIDInSettings(first, settings);
  ASSERT_TRUE(first);
  // A copy of the text, since the store's identifier is replaced later in the test and the old
  // value is still needed for comparison.
  const std::string uid = text(first);
  ASSERT_EQ(uid.size(), 36u);
  for (size_t i = 0; i < uid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(uid[i], '-') << uid;
    else
      EXPECT_TRUE(std::isdigit(uid[i]) || (uid[i] >= 'A' && uid[i] <= 'F')) << uid;
  }
  EXPECT_EQ(uid[14], '4') << "a version-4 UUID";

  // A second request to the same store must find the identifier and not make another.
  ZDeviceInfoLinux::softwareUIDInSettings(second, settings);
  EXPECT_EQ(text(second), uid);
  // Persisted at once: another store object on the same folder reads it.
  ZDeviceInfoLinux::softwareUIDInSettings(reread, store());
  EXPECT_EQ(text(reread), uid);

  // A new identifier replaces the old only when asked for.
  ZDeviceInfoLinux::createSoftwareUIDInSettings(settings);
  ZDeviceInfoLinux::softwareUIDInSettings(second, settings);
  EXPECT_NE(text(second), uid);
  ZDeviceInfoLinux::softwareUIDInSettings(reread, store());
  EXPECT_EQ(text(reread), text(second));
}

TEST_F(ZDeviceInfoSoftwareUIDTest, StoredValueIsKeptAndNoStoreGivesNull) {
  ZSmartPtr<ZAppSettings> settings = store();
  ZSmartPtr<ZString> key, value, uid;
  ZString::stringWithUTF8String(key, "__zdeviceinfouidsw__");
  ZString::stringWithUTF8String(value, "kept-as-it-is");
  // The stored text is no UUID on purpose: whatever string is under the key is returned unchanged,
  // so an identifier already in use is not replaced for its format.
  settings->setObjectForKey(value, key);
  ZDeviceInfoLinux::softwareUIDInSettings(uid, settings);
  EXPECT_EQ(text(uid), "kept-as-it-is");

  // Filled beforehand, so that the null afterwards proves the output is cleared when there is no
  // store, and not merely left as it was.
  ZString::stringWithUTF8String(uid, "stale");
  ZDeviceInfoLinux::softwareUIDInSettings(uid, nullptr);
  EXPECT_FALSE(uid);
}

TEST_F(ZDeviceInfoSoftwareUIDTest, PropertiesCarryItBesideTheDeviceUID) {
  FakeRoot root;
  root.write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  ZSmartPtr<ZDeviceInfo> info(new SettingsDeviceInfo(root.path().c_str(), store()));
  ZSmartPtr<ZMutableDictionary> properties;
  info->properties(properties);
  ASSERT_TRUE(properties);
  ZSmartPtr<ZString> device, software, key;
  ZString::stringWithUTF8String(key, "deviceuid");
  properties->stringForKey(device, key);
  ZString::stringWithUTF8String(key, "deviceuidsw");
  properties->stringForKey(software, key);
  ASSERT_TRUE(device);
  ASSERT_TRUE(software);
  EXPECT_NE(text(device), text(software));

  ZSmartPtr<ZString> again;
  // properties() has already made and stored the identifier, so asking for it directly must give
  // the same one.
  info->softwareUID(again);
  EXPECT_EQ(text(again), text(software));
}

}  // namespace
