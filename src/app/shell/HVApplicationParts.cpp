#include "app/shell/HVApplicationParts.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(MHVApplicationDispatcher);
Z_CLASS_NAME_DEF(MHVApplicationSettings);
Z_CLASS_NAME_DEF(MHVApplicationActions);
Z_CLASS_NAME_DEF(MHVTerminationVeto);

namespace {

template <class Interface>
void sharedPart(ZSmartPtr<Interface>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareCharacters, Interface::kRegistryName);
  out = zCast<Interface>(object.get());
}

}  // namespace

void MHVApplicationDispatcher::shared(ZSmartPtr<MHVApplicationDispatcher>& out) { sharedPart(out); }
void MHVApplicationSettings::shared(ZSmartPtr<MHVApplicationSettings>& out) { sharedPart(out); }
void MHVApplicationActions::shared(ZSmartPtr<MHVApplicationActions>& out) { sharedPart(out); }
