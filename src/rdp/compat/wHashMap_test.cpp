#include "rdp/compat/wHashMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void* word(uintptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<std::string> gFreed;
void freeKey(void* p) { gFreed.push_back("key " + std::to_string(reinterpret_cast<uintptr_t>(p))); }
void freeValue(void* p) { gFreed.push_back("value " + std::to_string(reinterpret_cast<uintptr_t>(p))); }

struct Map {
  explicit Map(bool synchronized = false) : m(wHashMap::create(synchronized)) {}
  ~Map() { m->destroy(); }
  wHashMap* operator->() const { return m; }
  wHashMap* m;
};

TEST(wHashMapTest, PutGetRemoveWithFreeCallbacks) {
  gFreed.clear();
  Map map;
  map->keyFree = freeKey;
  map->valueFree = freeValue;
  EXPECT_EQ(map->put(nullptr, word(1)), -1);
  EXPECT_EQ(map->put(word(16), nullptr), -1);
  EXPECT_EQ(map->put(word(16), word(100)), 0);
  EXPECT_EQ(map->put(word(32), word(200)), 0);
  EXPECT_EQ(map->get(word(16)), word(100));
  EXPECT_EQ(map->get(word(48)), nullptr);

  // Same key word, new value: only the old value is freed.
  EXPECT_EQ(map->put(word(16), word(101)), 0);
  EXPECT_EQ(gFreed, std::vector<std::string>{"value 100"});
  EXPECT_EQ(map->count(), 2u);
  // Same key word and value: nothing freed.
  EXPECT_EQ(map->put(word(16), word(101)), 0);
  EXPECT_EQ(gFreed.size(), 1u);

  EXPECT_TRUE(map->remove(word(32)));
  EXPECT_FALSE(map->remove(word(32)));
  EXPECT_EQ(gFreed, (std::vector<std::string>{"value 100", "key 32", "value 200"}));
  EXPECT_EQ(map->get(word(32)), nullptr);
  gFreed.clear();
}

// Keys are strings compared by content, cloned in and freed out.
uint32_t textHash(const void* key) {
  uint32_t h = 5381;
  for (auto* p = static_cast<const char*>(key); *p; ++p) h = h * 33 + static_cast<uint8_t>(*p);
  return h;
}
bool textEqual(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}
void* textClone(const void* p) { return strdup(static_cast<const char*>(p)); }

TEST(wHashMapTest, ClonedKeysReplaceTheStoredCopy) {
  Map map;
  map->hash = textHash;
  map->keyCompare = textEqual;
  map->keyClone = textClone;
  map->keyFree = std::free;
  char name[] = "surface";
  ASSERT_EQ(map->put(name, word(1)), 0);
  name[0] = 'S';  // the map kept its own copy
  EXPECT_EQ(map->get("surface"), word(1));
  EXPECT_EQ(map->get("Surface"), nullptr);
  // An equal key from a new clone: the stored copy is freed (the sanitizer
  // would see a leak otherwise) and replaced.
  ASSERT_EQ(map->put(const_cast<char*>("surface"), word(2)), 0);
  EXPECT_EQ(map->get("surface"), word(2));
  EXPECT_EQ(map->count(), 1u);
}

TEST(wHashMapTest, RehashesPastTheUpperThresholdToTheNextPassingOddCount) {
  Map map;
  for (uintptr_t i = 1; i <= 960; ++i) ASSERT_EQ(map->put(word(i << 4), word(i)), 0);
  EXPECT_EQ(map->bucketCount(), 64u);  // 960 / 64 = 15, not above
  ASSERT_EQ(map->put(word(961 << 4), word(961)), 0);
  EXPECT_EQ(map->bucketCount(), 331u);
  for (uintptr_t i = 1; i <= 961; ++i) ASSERT_EQ(map->get(word(i << 4)), word(i)) << i;

  void** keys = nullptr;
  ASSERT_EQ(map->getKeys(&keys), 961);
  // Bucket 0 of 331 holds 331 and 662; the move walked the old buckets in
  // order (331 sat in bucket 11 of 64, 662 in 22) pushing at the heads.
  EXPECT_EQ(keys[0], word(662 << 4));
  EXPECT_EQ(keys[1], word(331 << 4));
  std::free(keys);
}

TEST(wHashMapTest, EmptyMapGivesNoKeys) {
  Map map;
  void** keys = reinterpret_cast<void**>(word(0xdead0));
  EXPECT_EQ(map->getKeys(&keys), 0);
  EXPECT_EQ(keys, reinterpret_cast<void**>(word(0xdead0)));
}

TEST(wHashMapTest, SynchronizedMapTakesConcurrentWriters) {
  Map map(true);
  std::vector<std::thread> threads;
  for (uintptr_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uintptr_t i = 1; i <= 2000; ++i) map->put(word((t * 10000 + i) << 4), word(i));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(map->count(), 8000u);
  for (uintptr_t t = 0; t < 4; ++t)
    for (uintptr_t i = 1; i <= 2000; ++i) ASSERT_EQ(map->get(word((t * 10000 + i) << 4)), word(i));
}

}  // namespace
