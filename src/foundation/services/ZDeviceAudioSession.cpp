/*
 * Resolves the audio session through the class registry and casts what it finds; a lookup or cast
 * that yields nothing leaves out null, so create builds the base class.
 */
#include "foundation/services/ZDeviceAudioSession.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZDeviceAudioSession);

void ZDeviceAudioSession::create(ZSmartPtr<ZDeviceAudioSession>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZDeviceAudioSession>();
  if (!out) out = new ZDeviceAudioSession();
}

ZResult ZDeviceAudioSession::activate(int32_t, uint32_t) { return kZResultOK; }
