#include "media/core/ZAudioIn.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZAudioIn);

void ZAudioIn::create(ZSmartPtr<ZAudioIn>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  if (!factory) return;
  ZSmartPtr<ZObject> object;
  factory->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZAudioIn>();
}
