/*
 * Answers each policy question by looking up the registered policy object anew and calling one of
 * its getters through a member pointer. Nothing is cached here, so changed flags take effect at
 * the next call.
 */
#include "settings/HVGlobalPolicy.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(MHVGlobalPolicy);

namespace {

// Asks the registered policy, or answers the default when there is none.
bool ask(bool (MHVGlobalPolicy::*flag)() const, bool fallback) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return fallback;
  ZSmartPtr<ZObject> policy;
  registry->singleton(policy, ZClassFactory::kCompareCharacters, MHVGlobalPolicy::kRegistryName);
  // A registered object that does not implement the interface counts as no policy.
  auto* flags = zCast<MHVGlobalPolicy>(policy.get());
  return flags ? (flags->*flag)() : fallback;
}

}  // namespace

bool HVGlobalPolicy::allowsConnectionInfo() {
  return ask(&MHVGlobalPolicy::allowsConnectionInfo, true);
}

bool HVGlobalPolicy::allowsClipboardAutoSync() {
  return ask(&MHVGlobalPolicy::allowsClipboardAutoSync, true);
}

bool HVGlobalPolicy::forcesVirtualSession() {
  return ask(&MHVGlobalPolicy::forcesVirtualSession, false);
}

bool HVGlobalPolicy::allowsSleepNotification() {
  return ask(&MHVGlobalPolicy::allowsSleepNotification, true);
}
