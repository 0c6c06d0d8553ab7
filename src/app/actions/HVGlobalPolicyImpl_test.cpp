/*
 * Checks the policy object as the registry hands it out, the flags of a new object, and the reader
 * functions against the flags they stand for. The registered object is shared by the whole
 * process, so the test that changes its flags restores each one before it touches the next.
 */
#include "app/actions/HVGlobalPolicyImpl.h"

#include <gtest/gtest.h>

#include "foundation/ZClassFactory.h"

namespace {

// Gives null when the registry is gone or answers with an object of another class; callers assert
// on that.
void registeredPolicy(ZSmartPtr<HVGlobalPolicyImpl>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->singleton(object, ZClassFactory::kCompareCharacters, MHVGlobalPolicy::kRegistryName);
  out = zCast<HVGlobalPolicyImpl>(object.get());
}

TEST(HVGlobalPolicyImplTest, TheRegistryAnswersThePolicyUnderBothNames) {
  ZSmartPtr<HVGlobalPolicyImpl> policy;
  registeredPolicy(policy);
  ASSERT_TRUE(policy);
  // The cast starts from ZObject so that the object itself is asked for the interface, rather than
  // the compiler's knowledge of the class.
  EXPECT_TRUE(zCast<MHVGlobalPolicy>(static_cast<ZObject*>(policy.get())));
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> byClass;
  registry->singleton(byClass, ZClassFactory::kCompareCharacters, "HVGlobalPolicyImpl");
  EXPECT_TRUE(zCast<HVGlobalPolicyImpl>(byClass.get()));
}

TEST(HVGlobalPolicyImplTest, TheShippedDefaults) {
  ZSmartPtr<HVGlobalPolicyImpl> fresh(
      static_cast<HVGlobalPolicyImpl*>(HVGlobalPolicyImpl::createInstance()));
  const bool expected[8] = {true, true, false, true, true, false, true, true};
  const bool actual[8] = {fresh->allowsConnectionInfo(),
                          fresh->allowsClipboardAutoSync(),
                          fresh->forcesVirtualSession(),
                          fresh->allowsSleepNotification(),
                          fresh->flag4(),
                          fresh->flag5(),
                          fresh->flag6(),
                          fresh->flag7()};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(actual[i], expected[i]) << "flag " << i;
  // Readers through the settings' functions see the same.
  EXPECT_TRUE(HVGlobalPolicy::allowsConnectionInfo());
  EXPECT_TRUE(HVGlobalPolicy::allowsClipboardAutoSync());
  EXPECT_FALSE(HVGlobalPolicy::forcesVirtualSession());
  EXPECT_TRUE(HVGlobalPolicy::allowsSleepNotification());
}

// Each reader function reads its own flag of the registered object, not a
// neighbour's.
TEST(HVGlobalPolicyImplTest, ReadersFollowTheRegisteredFlags) {
  ZSmartPtr<HVGlobalPolicyImpl> policy;
  registeredPolicy(policy);
  ASSERT_TRUE(policy);
  struct Case {
    void (HVGlobalPolicyImpl::*set)(bool);
    // The opposite of the shipped default, so that setting it is visible: true for
    // forcesVirtualSession, false for the other three.
    bool changed;
    bool (*read)();
  };
  const Case cases[] = {
      {&HVGlobalPolicyImpl::setAllowsConnectionInfo, false, &HVGlobalPolicy::allowsConnectionInfo},
      {&HVGlobalPolicyImpl::setAllowsClipboardAutoSync, false,
       &HVGlobalPolicy::allowsClipboardAutoSync},
      {&HVGlobalPolicyImpl::setForcesVirtualSession, true, &HVGlobalPolicy::forcesVirtualSession},
      {&HVGlobalPolicyImpl::setAllowsSleepNotification, false,
       &HVGlobalPolicy::allowsSleepNotification},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    (policy.get()->*c.set)(c.changed);
    EXPECT_EQ(c.read(), c.changed) << "flag " << i;
    // The other readers must still give their defaults, which are the negations of their changed
    // values. That holds only because every round ends by restoring its own flag.
    for (size_t j = 0; j < std::size(cases); ++j)
      if (j != i)
        EXPECT_EQ(cases[j].read(), !cases[j].changed) << "flag " << j << " moved with " << i;
    (policy.get()->*c.set)(!c.changed);
  }
}

}  // namespace
