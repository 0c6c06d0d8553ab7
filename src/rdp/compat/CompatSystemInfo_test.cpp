/*
 * Compares the system queries with independent readings: the affinity mask, the flags line of
 * /proc/cpuinfo and the C library's clocks. Some records are filled with 0xEE before the call, so
 * a field left unwritten shows up. The affinity test changes the calling thread's mask and puts it
 * back, because later tests on that thread would otherwise run under it.
 */
#include "rdp/compat/CompatSystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <ctime>
#include <sched.h>

namespace {

TEST(CompatSystemInfoTest, ProcessorCountFollowsTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  SYSTEM_INFO info;
  std::memset(&info, 0xEE, sizeof info);
  getSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, 9);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<uint32_t>(CPU_COUNT(&saved)));
  EXPECT_EQ(info.dwPageSize, 0u);

  // Pinned to one of the allowed processors, the count is one.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor from the saved mask, since processor 0 may not be allowed to this
  // process.
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &saved)) {
      CPU_SET(i, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processorCount(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// The kernel's own reading of the processor, as an independent source.
std::set<std::string> cpuFlags() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("flags", 0) == 0) {
      // Only the first flags line is read, so the first processor listed stands for the others.
      std::istringstream words(line.substr(line.find(':') + 1));
      return std::set<std::string>(std::istream_iterator<std::string>(words), {});
    }
  return {};
}

TEST(CompatSystemInfoTest, FeaturesAgreeWithTheKernel) {
  std::set<std::string> flags = cpuFlags();
  // An empty set would make each feature look absent and the comparison below meaningless.
  ASSERT_FALSE(flags.empty());
  struct Case {
    uint32_t feature;
    const char* flag;
  };
  // The kernel lists SSE3 under the name pni.
  const Case cases[] = {{PF_MMX_INSTRUCTIONS_AVAILABLE, "mmx"},
                        {PF_XMMI_INSTRUCTIONS_AVAILABLE, "sse"},
                        {PF_XMMI64_INSTRUCTIONS_AVAILABLE, "sse2"},
                        {PF_SSE3_INSTRUCTIONS_AVAILABLE, "pni"}};
  for (const Case& c : cases)
    EXPECT_EQ(isProcessorFeaturePresent(c.feature), flags.count(c.flag) == 1) << c.flag;
  // 12 has no case in the switch, so it takes the default answer.
  EXPECT_FALSE(isProcessorFeaturePresent(12));
}

TEST(CompatSystemInfoTest, VersionReportOnlyForTheTwoRecordSizes) {
  OSVERSIONINFOEXA extended;
  std::memset(&extended, 0xEE, sizeof extended);
  extended.dwOSVersionInfoSize = sizeof extended;
  ASSERT_TRUE(getVersionInfo(&extended));
  EXPECT_EQ(extended.dwMajorVersion, 6u);
  EXPECT_EQ(extended.dwMinorVersion, 1u);
  EXPECT_EQ(extended.dwBuildNumber, 7601u);
  EXPECT_EQ(extended.dwPlatformId, 2u);
  EXPECT_EQ(extended.szCSDVersion[0], 0);
  EXPECT_EQ(extended.wServicePackMajor, 1);
  EXPECT_EQ(extended.wProductType, 1);

  OSVERSIONINFOA plain;
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_TRUE(getVersionInfo(&plain));
  // Neither 148 nor 156, so the record is refused.
  plain.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(getVersionInfo(&plain));
  EXPECT_FALSE(getVersionInfo(nullptr));
}

TEST(CompatSystemInfoTest, TimesInWindowsUnits) {
  uint64_t before = static_cast<uint64_t>(time(nullptr));
  uint64_t fileTime = getSystemTimeAsFileTime();
  uint64_t after = static_cast<uint64_t>(time(nullptr));
  // The source clock counts whole seconds, so no fraction may remain.
  EXPECT_EQ(fileTime % 10000000, 0u);
  uint64_t seconds = (fileTime - 116444736000000000ull) / 10000000;
  // The call fell between two readings of the same clock, so its second must lie between theirs.
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);

  uint64_t first = getTickCount64();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t monotonicMs = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  // Read earlier on the same clock, so it cannot be later.
  EXPECT_LE(first, monotonicMs);
  EXPECT_LE(getTickCount64() - first, 60000u);
  EXPECT_GE(getTickCount64(), first);
}

}  // namespace
