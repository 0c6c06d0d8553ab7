#include "foundation/ZLazyLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// zlib, which every system here has under this name.
#define ZLIB_FUNCTIONS(F) F(zlibVersion) F(crc32)
struct ZlibFunctions {
  ZLIB_FUNCTIONS(WZ_LAZY_MEMBER)
};
const char* const kZlibNames[] = {ZLIB_FUNCTIONS(WZ_LAZY_NAME)};
const Bytef kText[] = {'a', 'b', 'c'};

TEST(ZLazyLibraryTest, FunctionsOfALoadedLibraryAreTheLibrarysOwn) {
  ZLazyFunctions<ZlibFunctions> zlib("libz.so.1", kZlibNames);
  const ZlibFunctions* f = zlib.get();
  ASSERT_NE(f, nullptr);
  // In the order of the names: a table filled out of order would swap them.
  EXPECT_STREQ(f->zlibVersion(), ZLIB_VERSION);
  EXPECT_EQ(f->crc32(0, kText, sizeof kText), 0x352441C2u);
  EXPECT_EQ(zlib.get(), f);
}

TEST(ZLazyLibraryTest, AMissingLibraryFunctionOrPathGivesNoTable) {
  struct Case {
    const char* soname;
    std::vector<const char*> names;
  };
  const Case cases[] = {
      {"libwz-nowhere.so.7", {"zlibVersion", "crc32"}},
      // One function missing fails the whole table: a feature never calls
      // a null half of it.
      {"libz.so.1", {"zlibVersion", "wz_no_such_function"}},
      // A path is refused, even to a library that exists: only the
      // system's library path is searched.
      {"/lib/x86_64-linux-gnu/libz.so.1", {"zlibVersion", "crc32"}},
      {"./libz.so.1", {"zlibVersion", "crc32"}},
      {"", {"zlibVersion", "crc32"}},
      {nullptr, {"zlibVersion", "crc32"}},
  };
  for (const Case& c : cases) {
    void* slots[2] = {&slots, &slots};
    EXPECT_FALSE(ZLazyLibrary::load(c.soname, c.names.data(), c.names.size(), slots))
        << (c.soname ? c.soname : "null");
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
  }
  ZLazyFunctions<ZlibFunctions> missing("libwz-nowhere.so.7", kZlibNames);
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_EQ(missing.get(), nullptr);
}

TEST(ZLazyLibraryTest, ThreadsAskingAtOnceShareOneTable) {
  ZLazyFunctions<ZlibFunctions> zlib("libz.so.1", kZlibNames);
  std::vector<const ZlibFunctions*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = zlib.get(); });
  for (std::thread& t : threads) t.join();
  const std::set<const ZlibFunctions*> distinct(seen.begin(), seen.end());
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ((*distinct.begin())->crc32(0, kText, sizeof kText), 0x352441C2u);
}

}  // namespace
