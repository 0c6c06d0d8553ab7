/*
 * Checks what ZDeviceInfo works out for itself from the few answers a platform gives: names,
 * version comparisons, the property dictionary and the one-line summary. FakeDevice overrides the
 * platform's virtual methods with plain fields; a test writes the fields, calls a derived method
 * on the same object and compares the result. The table tests reuse one device across their rows,
 * so each row must set every field its checks depend on. The last test stands apart and covers the
 * audio session object that ZDeviceAudioSession creates.
 */
#include "foundation/services/ZDeviceInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZCPUInfo.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "foundation/services/ZDeviceAudioSession.h"

namespace {

// A null string becomes the text "<null>", so a table can list a missing answer as an ordinary
// expected value and a failed comparison prints something readable instead of dereferencing null.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

// Null text gives a null pointer, not an empty string. FakeDevice relies on this: a field left at
// nullptr means that the platform has no answer.
ZSmartPtr<ZString> str(const char* t) {
  ZSmartPtr<ZString> s;
  if (t) ZString::stringWithUTF8String(s, t);
  return s;
}

// A device whose answers the test sets.
class FakeDevice : public ZDeviceInfo {
 public:
  // The defaults describe a Mac on 10.15.7. BaseAnswers and the Mac summary test expect exactly
  // these values, so changing them here breaks those tests.
  int32_t family = kZOSFamilyMacOS;
  int32_t version[3] = {10, 15, 7};
  const char* device = "DEVICE-UID";
  const char* software = nullptr;
  const char* hardware = nullptr;
  const char* serial = nullptr;
  const char* modelName = nullptr;
  const char* extra = nullptr;
  int32_t mhz = 0;
  ZSmartPtr<ZDictionary> extraProps;

  void deviceUID(ZSmartPtr<ZString>& out) const override { out = str(device); }
  void softwareUID(ZSmartPtr<ZString>& out) const override { out = str(software); }
  // Unlike the other identifiers, an unset hardware field goes to the base class, so its fallback
  // to the device UID can be tested.
  void hardwareUID(ZSmartPtr<ZString>& out) const override {
    if (hardware)
      out = str(hardware);
    else
      ZDeviceInfo::hardwareUID(out);
  }
  void serialNumber(ZSmartPtr<ZString>& out) const override { out = str(serial); }
  void model(ZSmartPtr<ZString>& out) const override { out = str(modelName); }
  // The base class derives both the logical and the physical core count from this, so 8 turns up
  // in either unless a subclass overrides one.
  int32_t processorCount() const override { return 8; }
  int32_t cpuSpeedMHz() const override { return mhz; }
  int32_t osFamily() const override { return family; }
  void osVersion(int32_t* major, int32_t* minor, int32_t* patch) const override {
    if (major) *major = version[0];
    if (minor) *minor = version[1];
    if (patch) *patch = version[2];
  }
  void extraDescription(ZSmartPtr<ZString>& out) const override { out = str(extra); }
  // A null extraProps stands for a platform with nothing to add; only the Mac test fills it.
  void extraProperties(ZSmartPtr<ZDictionary>& out) const override { out = extraProps; }
};

// Tells an absent key from a present one, which the tests need where an entry must be left out
// entirely. The dictionary must not be null.
bool hasKey(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZObject> value;
  d->objectForKey(value, str(key));
  return static_cast<bool>(value);
}

std::string stringFor(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> value;
  d->stringForKey(value, str(key));
  return text(value);
}

}  // namespace

// The rows 10 and -1 lie just past either end of the known families: both must give a null name
// but still a tag, "unknown". The tag is therefore never null in this table, while the names can
// be.
TEST(ZDeviceInfoTest, FamilyNamesAndTags) {
  struct Case {
    int32_t family;
    const char* name;
    const char* tag;
  } cases[] = {
      {0, "Mac OS X", "macOS"},         {1, "iOS", "iOS"},
      {2, "Android", "android"},        {3, "Windows", "windows"},
      {4, "Windows RT", "windowsrt"},   {5, "Windows Phone", "windowsphone"},
      {6, "Linux", "linux"},            {7, "FreeBSD", "freebsd"},
      {8, "tvOS", "tvOS"},              {9, "wasm", "wasm"},
      {10, "<null>", "unknown"},        {-1, "<null>", "unknown"},
  };
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  for (const Case& c : cases) {
    d->family = c.family;
    ZSmartPtr<ZString> s;
    d->osFamilyName(s);
    // The streamed family number identifies the failing row, since the loop gives no other hint.
    EXPECT_EQ(text(s), c.name) << c.family;
    d->osProductName(s);
    EXPECT_EQ(text(s), c.name) << c.family;
    d->osTag(s);
    EXPECT_EQ(text(s), c.tag) << c.family;
  }
}

// Each row is checked against ten methods through one number. For 10.14 lastTrue is 14, so the
// tests for 10.6 to 10.14 must say yes and the one for 10.15 no. Version 11.0 passes all ten
// because a higher major wins whatever the minor, and 9.99 passes none for the same reason. Linux
// 11.0 and Windows 10.15 pass none: the family is checked as well as the numbers.
TEST(ZDeviceInfoTest, MacOSVersionTests) {
  struct Case {
    int32_t family, major, minor;
    int lastTrue;  // largest x with isMacOS10_xOrLater true; 5 = none
  } cases[] = {
      {0, 10, 5, 5}, {0, 10, 6, 6},  {0, 10, 14, 14}, {0, 10, 15, 15},
      {0, 11, 0, 15}, {0, 9, 99, 5}, {6, 11, 0, 5},   {3, 10, 15, 5},
  };
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  for (const Case& c : cases) {
    d->family = c.family;
    d->version[0] = c.major;
    d->version[1] = c.minor;
    // The order matters: answers[0] belongs to 10.6 and answers[9] to 10.15, which is why the loop
    // below reads index x - 6.
    bool answers[] = {d->isMacOS10_6OrLater(),  d->isMacOS10_7OrLater(),
                      d->isMacOS10_8OrLater(),  d->isMacOS10_9OrLater(),
                      d->isMacOS10_10OrLater(), d->isMacOS10_11OrLater(),
                      d->isMacOS10_12OrLater(), d->isMacOS10_13OrLater(),
                      d->isMacOS10_14OrLater(), d->isMacOS10_15OrLater()};
    for (int x = 6; x <= 15; ++x)
      EXPECT_EQ(answers[x - 6], x <= c.lastTrue)
          << c.family << " " << c.major << "." << c.minor << " vs 10." << x;
  }
}

// The rows sit on both sides of each threshold: 6.0 for Vista, 6.1 for 7, 6.2 for 8, 10.0 for 10.
// Builds 17762 and 17763 differ only in the ten17763 column, which pins the comparison as "at
// least". Version 10.1 with build 0 passes even the Windows 11 test, because a higher minor
// outranks the build. The last row has Windows 11 numbers on a Mac and must fail everywhere.
TEST(ZDeviceInfoTest, WindowsVersionTests) {
  struct Case {
    int32_t family, major, minor, build;
    bool vista, seven, eight, ten, ten17763, eleven;
  } cases[] = {
      {3, 5, 1, 2600, false, false, false, false, false, false},
      {3, 6, 0, 6000, true, false, false, false, false, false},
      {3, 6, 1, 7601, true, true, false, false, false, false},
      {3, 6, 2, 9200, true, true, true, false, false, false},
      {3, 6, 3, 9600, true, true, true, false, false, false},
      {3, 10, 0, 17762, true, true, true, true, false, false},
      {3, 10, 0, 17763, true, true, true, true, true, false},
      {3, 10, 0, 22000, true, true, true, true, true, true},
      {3, 10, 1, 0, true, true, true, true, true, true},
      // The build counts on 10.0 alone.
      {3, 10, -1, 22000, true, true, true, true, false, false},
      {0, 10, 0, 22000, false, false, false, false, false, false},
  };
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  for (const Case& c : cases) {
    d->family = c.family;
    d->version[0] = c.major;
    d->version[1] = c.minor;
    d->version[2] = c.build;
    // The version is spelled out by hand for failure messages, so that they don't depend on the
    // class under test.
    std::string v = std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                    std::to_string(c.build);
    EXPECT_EQ(d->isWindowsVistaOrLater(), c.vista) << v;
    EXPECT_EQ(d->isWindows7OrLater(), c.seven) << v;
    EXPECT_EQ(d->isWindows8OrLater(), c.eight) << v;
    EXPECT_EQ(d->isWindows10OrLater(), c.ten) << v;
    EXPECT_EQ(d->isWindows10Build17763OrLater(), c.ten17763) << v;
    EXPECT_EQ(d->isWindows11OrLater(), c.eleven) << v;
  }
}

TEST(ZDeviceInfoTest, BaseAnswers) {
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  ZSmartPtr<ZString> s;
  // The hardware field is still null here, so this reaches the base class, which answers with the
  // device UID.
  d->hardwareUID(s);
  EXPECT_EQ(text(s), "DEVICE-UID");
  d->software = "SW";
  // With a software UID set, uniqueID must prefer it to the device UID, which is still
  // "DEVICE-UID".
  d->uniqueID(s);
  EXPECT_EQ(text(s), "SW");
  EXPECT_EQ(d->logicalCoreCount(), 8);
  EXPECT_EQ(d->physicalCoreCount(), 8);
  EXPECT_EQ(d->processCPUUsage(), 0.0);
  d->osVersionString(s);
  EXPECT_EQ(text(s), "10.15.7");
  // These getters share one signature, so member pointers let one loop cover them. The calls stay
  // virtual, but FakeDevice overrides none of the nine, so the base versions run.
  for (auto get : {&ZDeviceInfo::osReleaseName, &ZDeviceInfo::osEdition,
                   &ZDeviceInfo::osServicePack, &ZDeviceInfo::localHostName,
                   &ZDeviceInfo::computerName, &ZDeviceInfo::cpuBrand, &ZDeviceInfo::userName,
                   &ZDeviceInfo::fullUserName, &ZDeviceInfo::applicationVersion}) {
    // The output starts out non-null so that a getter which merely leaves it alone fails: the base
    // versions must clear it.
    s = str("set");
    (d.get()->*get)(s);
    EXPECT_EQ(s.get(), nullptr);
  }
  EXPECT_FALSE(d->platformFlagA());
  EXPECT_FALSE(d->platformFlagB());
  // The arbitrary 7 shows that the unimplemented call leaves its output untouched. The remaining
  // outputs are null, which the call has to accept.
  uint8_t flag = 7;
  EXPECT_EQ(d->powerSourceStatus(&flag, nullptr, nullptr, nullptr), kZResultNotImplemented);
  EXPECT_EQ(flag, 7);
  d->cpuArchitectureName(s);
  // The fake does not override the architecture, so the test asks only for some name and doesn't
  // tie itself to one machine.
  EXPECT_FALSE(text(s).empty());
}

// The names go out in the properties as "cpu_arch"; 68k and anything else
// read as unknown.
TEST(ZDeviceInfoTest, ArchitectureNames) {
  // Overriding cpuArchitecture is enough to steer both the name method and the "cpu_arch"
  // property, which shows that they draw on the same answer.
  class ArchDevice : public FakeDevice {
   public:
    int32_t arch = 0;
    int32_t cpuArchitecture() const override { return arch; }
  };
  struct Case {
    int32_t arch;
    const char* name;
  } cases[] = {
      {kZCPUArchitectureX86, "x86"},       {kZCPUArchitectureX86_64, "x86_64"},
      {kZCPUArchitectureARM, "ARM"},       {kZCPUArchitectureARM64, "ARM64"},
      {kZCPUArchitecture68k, "Unknown"},   {0, "Unknown"},
  };
  ZSmartPtr<ArchDevice> d(new ArchDevice());
  for (const Case& c : cases) {
    d->arch = c.arch;
    ZSmartPtr<ZString> s;
    d->cpuArchitectureName(s);
    EXPECT_EQ(text(s), c.name) << c.arch;
    // A fresh dictionary for each row keeps an entry of the previous row from satisfying the
    // check.
    ZSmartPtr<ZMutableDictionary> p;
    d->properties(p);
    EXPECT_EQ(stringFor(p, "cpu_arch"), c.name) << c.arch;
  }
}

// What a platform adds about its system and CPU goes under these keys.
TEST(ZDeviceInfoTest, PropertiesCarryThePlatformsOptionalAnswers) {
  class Detailed : public FakeDevice {
   public:
    void osReleaseName(ZSmartPtr<ZString>& out) const override { out = str("Sequoia"); }
    void osEdition(ZSmartPtr<ZString>& out) const override { out = str("Pro"); }
    void osServicePack(ZSmartPtr<ZString>& out) const override { out = str("SP1"); }
    void cpuBrand(ZSmartPtr<ZString>& out) const override { out = str("Brand"); }
    // Differs on purpose from the 8 of processorCount: with equal numbers, swapped logical and
    // physical keys would go unnoticed.
    int32_t physicalCoreCount() const override { return 4; }
  };
  ZSmartPtr<Detailed> d(new Detailed());
  ZSmartPtr<ZMutableDictionary> p;
  d->properties(p);
  EXPECT_EQ(stringFor(p, "os_name"), "Sequoia");
  EXPECT_EQ(stringFor(p, "os_edition"), "Pro");
  EXPECT_EQ(stringFor(p, "os_servicepack"), "SP1");
  EXPECT_EQ(stringFor(p, "cpu_model"), "Brand");
  EXPECT_EQ(p->intForKey(str("cpu_logical_cores")), 8);
  EXPECT_EQ(p->intForKey(str("cpu_physical_cores")), 4);
}

// A UID is listed only when it adds something. With hardware unset the base class returns the
// device UID, which equals "deviceuid" and is dropped; "HARD" differs and is kept. A null software
// UID is dropped too, and so is one whose text is "DEVICE-UID".
TEST(ZDeviceInfoTest, PropertiesLeaveOutIdentifiersEqualToTheDeviceUID) {
  struct Case {
    const char* software;
    const char* hardware;
    bool hasSoftware, hasHardware;
  } cases[] = {
      {nullptr, nullptr, false, false},
      {"DEVICE-UID", nullptr, false, false},
      {"SOFT", nullptr, true, false},
      {nullptr, "HARD", false, true},
      {"SOFT", "DEVICE-UID", true, false},
  };
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  for (const Case& c : cases) {
    d->software = c.software;
    d->hardware = c.hardware;
    ZSmartPtr<ZMutableDictionary> p;
    d->properties(p);
    EXPECT_EQ(stringFor(p, "deviceuid"), "DEVICE-UID");
    EXPECT_EQ(hasKey(p, "deviceuidsw"), c.hasSoftware);
    EXPECT_EQ(hasKey(p, "deviceuidhw"), c.hasHardware);
    if (c.hasSoftware) {
      // Read only when the key is expected, because c.software may be null in the other rows and
      // must not be compared as text.
      EXPECT_EQ(stringFor(p, "deviceuidsw"), c.software);
    }
  }
}

TEST(ZDeviceInfoTest, PropertiesAndSummaryOfAMac) {
  ZSmartPtr<FakeDevice> d(new FakeDevice());
  d->modelName = "MacBookPro18,3";
  d->serial = "C02XYZ";
  d->mhz = 3200;
  d->extra = "(extra)";
  ZSmartPtr<ZMutableDictionary> extra;
  ZMutableDictionary::dictionary(extra);
  // "os" is a key that the properties fill themselves, so this entry tests overwriting, while
  // "added" below tests plain insertion.
  extra->setObjectForKey(str("custom"), str("os"));
  extra->setObjectForKey(str("value"), str("added"));
  d->extraProps = extra.get();

  ZSmartPtr<ZMutableDictionary> p;
  d->properties(p);
  EXPECT_EQ(stringFor(p, "model"), "MacBookPro18,3");
  EXPECT_EQ(stringFor(p, "serial"), "C02XYZ");
  EXPECT_EQ(stringFor(p, "osTag"), "macOS");
  EXPECT_EQ(stringFor(p, "os_version"), "10.15.7");
  // The extra entries come last and win.
  EXPECT_EQ(stringFor(p, "os"), "custom");
  EXPECT_EQ(stringFor(p, "added"), "value");
  // The base class has no release name, and a null answer must leave the key out instead of
  // storing an empty value.
  EXPECT_FALSE(hasKey(p, "os_name"));
  EXPECT_EQ(p->longLongForKey(str("cpu_mhz")), 3200);
  EXPECT_EQ(p->intForKey(str("cpu_logical_cores")), 8);

  ZSmartPtr<ZString> s;
  d->summary(s);
  std::string summary = text(s);
  ZSmartPtr<ZString> arch;
  d->cpuArchitectureName(arch);
  // The architecture is taken from the device so that the expected text fits whichever machine
  // runs the test. "l:8 p:8" are the logical and physical core counts, both from processorCount.
  std::string start = "Mac OS X 10.15.7 MacBookPro18,3 cpus: " + text(arch) +
                      " l:8 p:8 3200 MHz s/n: C02XYZ locale: ";
  // rfind with position 0 can match only at the very start, so this is a prefix test. The locale
  // that follows varies between machines, which is why only the start and the end are compared.
  EXPECT_EQ(summary.rfind(start, 0), 0u) << summary;
  // The 8 is the length of " (extra)", the joining space included.
  EXPECT_EQ(summary.substr(summary.size() - 8), " (extra)") << summary;
}

TEST(ZDeviceInfoTest, AudioSessionHookSucceedsWithoutAnImplementation) {
  ZSmartPtr<ZDeviceAudioSession> a, b;
  ZDeviceAudioSession::create(a);
  ZDeviceAudioSession::create(b);
  // Stops the test on a null result, since a is dereferenced below.
  ASSERT_TRUE(a && b);
  // Each create must hand out its own object, not a shared one.
  EXPECT_NE(a.get(), b.get());
  for (int32_t category :
       {kZAudioSessionPlayback, kZAudioSessionRecording, kZAudioSessionPlaybackAndRecording})
    EXPECT_EQ(a->activate(category, 0), kZResultOK);
}
