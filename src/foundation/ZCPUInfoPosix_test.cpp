/*
 * Tests CPU detection against independent sources: the compiler's target macros for the
 * architecture and the flags line of /proc/cpuinfo for the features. It also checks that the
 * registry hands out one shared instance, and uses a small subclass with a fixed code to reach
 * names that this machine would not produce.
 */
#include "foundation/ZCPUInfoPosix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "foundation/ZString.h"

namespace {

std::string nameOf(const ZCPUInfo* info) {
  ZSmartPtr<ZString> name;
  info->architectureName(name);
  return name ? name->stdString() : "(null)";
}

// The feature flags the kernel reports for the first processor.
std::set<std::string> procCpuFlags() {
  // Where the file does not exist the stream fails, the loop never runs, and the empty set tells
  // the caller there is nothing to compare with.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    // Without a colon, find() gives npos and npos + 1 wraps to 0, so the whole line would be split
    // instead of substr() throwing.
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

TEST(ZCPUInfoPosixTest, ArchitectureOfThisMachine) {
  ZSmartPtr<ZCPUInfo> info(new ZCPUInfoPosix);
  EXPECT_TRUE(zCast<ZCPUInfo>(info.get()));
#if defined(__x86_64__)
  EXPECT_EQ(info->architecture(), kZCPUArchitectureX86_64);
  EXPECT_EQ(nameOf(info), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(info->architecture(), kZCPUArchitectureARM64);
  EXPECT_EQ(nameOf(info), "ARM64");
#endif
}

TEST(ZCPUInfoPosixTest, SharedInfoIsOneRegisteredInstance) {
  ZSmartPtr<ZCPUInfo> first, second;
  ZCPUInfo::sharedInfo(first);
  ZCPUInfo::sharedInfo(second);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(zCast<ZCPUInfoPosix>(first.get()));
  ZSmartPtr<ZCPUInfo> fresh(new ZCPUInfoPosix);
  // A separately built object must agree with the shared one, since both detect on the same
  // processor.
  EXPECT_EQ(first->architecture(), fresh->architecture());
  EXPECT_EQ(first->hasSSE2(), fresh->hasSSE2());
}

TEST(ZCPUInfoPosixTest, FeaturesAgreeWithTheKernel) {
#if defined(__x86_64__) || defined(__i386__)
  const auto flags = procCpuFlags();
  // An empty set would make every comparison below expect an absent feature, so the test is
  // skipped instead.
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  ZSmartPtr<ZCPUInfo> info(new ZCPUInfoPosix);
  EXPECT_EQ(info->hasMMX(), flags.count("mmx") == 1);
  EXPECT_EQ(info->hasSSE(), flags.count("sse") == 1);
  EXPECT_EQ(info->hasSSE2(), flags.count("sse2") == 1);
  // SSE implies the MMX extensions; AMD also reports them on their own.
  EXPECT_EQ(info->hasMMXExtensions(), flags.count("sse") == 1 || flags.count("mmxext") == 1);
  EXPECT_EQ(info->has3DNow(), flags.count("3dnow") == 1);
  EXPECT_EQ(info->has3DNowExtensions(), flags.count("3dnowext") == 1);
#if defined(__x86_64__)
  // Every x86-64 processor has these.
  EXPECT_TRUE(info->hasMMX());
  EXPECT_TRUE(info->hasSSE2());
#endif
#else
  GTEST_SKIP() << "no x86 features on this architecture";
#endif
}

TEST(ZCPUInfoPosixTest, NamesOfArchitectureCodes) {
  class ZFixedCPU : public ZCPUInfo {
   public:
    explicit ZFixedCPU(int32_t code) : m_code(code) {}
    int32_t architecture() const override { return m_code; }
    int32_t m_code;
  };
  // Codes 0, 6 and -1 lie just outside the enumeration or below it and must all give "Unknown".
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "x86"}, {2, "x86_64"}, {3, "ARM"},
               {4, "ARM64"},   {5, "68k"}, {6, "Unknown"}, {-1, "Unknown"}};
  for (const auto& c : cases) {
    ZSmartPtr<ZCPUInfo> info(new ZFixedCPU(c.code));
    EXPECT_EQ(nameOf(info), c.name) << c.code;
    // The base class knows no feature.
    EXPECT_FALSE(info->hasMMX() || info->hasSSE() || info->hasSSE2() ||
                 info->hasMMXExtensions() || info->has3DNow() || info->has3DNowExtensions());
  }
}

}  // namespace
