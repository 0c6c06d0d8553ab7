/*
 * Checks object identity, key order and reference counts, reading the cache's arrays directly
 * where the look-up alone would not show them. The fixture drops the shared cache before and after
 * each test, so the counts come from that test's own look-ups.
 */
#include "foundation/ZStringCache.h"

#include <gtest/gtest.h>

namespace {

class ZStringCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ZStringCache::destroyShared(); }
  void TearDown() override { ZStringCache::destroyShared(); }
};

TEST_F(ZStringCacheTest, SameConstantAnswersTheSameObject) {
  static const char kText[] = "cached";
  ZSmartPtr<ZString> a, b;
  ZStringCache::shared()->stringForLiteral(a, kText);
  ZStringCache::shared()->stringForLiteral(b, kText);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_STREQ(a->UTF8String(), "cached");
  EXPECT_EQ(a->retainCount(), 3);  // a, b and the cache
}

TEST_F(ZStringCacheTest, KeysStayInAscendingAddressOrder) {
  static const char kTexts[3][4] = {"low", "mid", "hig"};
  ZStringCache* cache = ZStringCache::shared();
  ZSmartPtr<ZString> s;
  // Elements of one array have ascending addresses, so this order appends 2, inserts 0 in front,
  // then puts 1 between them.
  for (int i : {2, 0, 1}) cache->stringForLiteral(s, kTexts[i]);
  ASSERT_EQ(cache->keys.count, 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cache->keys[i], static_cast<const void*>(kTexts[i]));
    auto* s = zCast<ZString>(cache->strings->objectAtIndexUnretained(i));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->UTF8String(), kTexts[i]);
  }
}

TEST_F(ZStringCacheTest, DestroyReleasesTheStringsAndStartsAnew) {
  static const char kText[] = "gone";
  ZSmartPtr<ZString> s;
  ZStringCache::shared()->stringForLiteral(s, kText);
  // One reference is held by s, the other by the cache.
  EXPECT_EQ(s->retainCount(), 2);
  ZStringCache::destroyShared();
  EXPECT_EQ(s->retainCount(), 1);
  EXPECT_EQ(ZStringCache::shared()->keys.count, 0u);
}

}  // namespace
