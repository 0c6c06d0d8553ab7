#include "media/core/ZAudioOut.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "media/core/ZMediaType.h"

Z_CLASS_NAME_DEF(ZAudioOut);

void ZAudioOut::create(ZSmartPtr<ZAudioOut>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  if (!factory) return;
  ZSmartPtr<ZObject> object;
  factory->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZAudioOut>();
}

ZResult ZAudioOut::setDevice(ZAudioDevice*) { return kZResultNotImplemented; }

void ZAudioOut::device(ZSmartPtr<ZAudioDevice>& out) { out = nullptr; }

void ZAudioOut::inputTypes(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZMediaType> pcm;
  ZMediaType::createPCM(pcm, 2, 44100, 16);
  ZArray::arrayWithObject(out, pcm);
}

ZResult ZAudioOut::setVolume(float) { return kZResultFail; }
