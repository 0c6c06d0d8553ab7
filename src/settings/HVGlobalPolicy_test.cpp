/*
 * Checks the answers the policy readers give when no policy object is registered.
 */
#include "settings/HVGlobalPolicy.h"

#include <gtest/gtest.h>

#include "foundation/ZClassFactory.h"

namespace {

// This program registers no policy object: readers get the defaults.
TEST(HVGlobalPolicyTest, WithoutAPolicyObjectTheDefaultsHold) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ASSERT_TRUE(registry);
  // Confirms the premise first: with a policy registered, the expectations below would test that
  // object's flags instead of the fallbacks.
  EXPECT_EQ(registry->implementationCount(ZClassFactory::kCompareCharacters,
                                          MHVGlobalPolicy::kRegistryName),
            0u);
  EXPECT_TRUE(HVGlobalPolicy::allowsConnectionInfo());
  EXPECT_TRUE(HVGlobalPolicy::allowsClipboardAutoSync());
  EXPECT_FALSE(HVGlobalPolicy::forcesVirtualSession());
  EXPECT_TRUE(HVGlobalPolicy::allowsSleepNotification());
}

}  // namespace
