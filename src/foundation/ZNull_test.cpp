/*
 * Checks that ZNull has one shared instance, that it is the registry's own singleton, and that
 * threads asking at the same time agree on it.
 */
#include "foundation/ZNull.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

namespace {

TEST(ZNullTest, SharedInstanceEqualToItselfOnly) {
  ZSmartPtr<ZNull> a, b;
  ZNull::null(a);
  ZNull::null(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(ZObject::equalObjects(a, b));
  EXPECT_EQ(a->hash(), 0u);
  ZSmartPtr<ZObject> copy;
  a->copy(copy);
  // No second ZNull is made: copy leaves the result empty.
  EXPECT_FALSE(copy);
  ZSmartPtr<ZString> text;
  a->description(text);
  EXPECT_EQ(text->stdString(), "ZNull");
  EXPECT_EQ(zCast<ZNull>(static_cast<ZObject*>(a.get())), a.get());
}

TEST(ZNullTest, SharedInstanceIsTheRegistrySingleton) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ASSERT_TRUE(registry);
  ZSmartPtr<ZObject> singleton;
  // Fetches the singleton by class name, so the comparison below shows that null() keeps no
  // instance of its own.
  registry->singleton(singleton, ZClassFactory::kCompareAddress, ZNull::kClassName);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  ASSERT_TRUE(null);
  EXPECT_EQ(singleton.get(), static_cast<ZObject*>(null.get()));
}

TEST(ZNullTest, ConcurrentFirstRequestsAgree) {
  constexpr int kThreads = 8;
  std::vector<ZNull*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&seen, i] {
      ZSmartPtr<ZNull> null;
      ZNull::null(null);
      // Each thread writes only its own slot, and the slots are read after all joins, so no lock
      // is needed.
      seen[i] = null.get();
    });
  for (auto& t : threads) t.join();
  ZSmartPtr<ZNull> reference;
  ZNull::null(reference);
  for (ZNull* p : seen) EXPECT_EQ(p, reference.get());
}

}  // namespace
