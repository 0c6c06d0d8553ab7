#include "settings/HVGlobalPolicy.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(MHVGlobalPolicy);

bool HVGlobalPolicy::allowsConnectionInfo() {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return true;
  ZSmartPtr<ZObject> policy;
  registry->singleton(policy, ZClassFactory::kCompareCharacters, "HVGlobalPolicy");
  auto* flags = zCast<MHVGlobalPolicy>(policy.get());
  return flags ? flags->allowsConnectionInfo() : true;
}
