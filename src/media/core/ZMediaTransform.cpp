#include "media/core/ZMediaTransform.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(MMediaDest);
Z_CLASS_NAME_DEF(MMediaSourcePull);
Z_CLASS_NAME_DEF(ZMediaTransform);
Z_CLASS_NAME_DEF(ZAudioDecoder);
Z_CLASS_NAME_DEF(ZVideoDecoder);

namespace {

template <class T>
void createNth(ZSmartPtr<T>& out, uint64_t index) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  ZSmartPtr<ZObject> object;
  if (factory)
    factory->createImplementation(object, ZClassFactory::kCompareAddress, T::kClassName, index);
  out = object.cast<T>();
}

uint64_t countOf(const char* name) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  return factory ? factory->implementationCount(ZClassFactory::kCompareAddress, name) : 0;
}

}  // namespace

void ZAudioDecoder::create(ZSmartPtr<ZAudioDecoder>& out, uint64_t index) {
  createNth(out, index);
}

uint64_t ZAudioDecoder::implementationCount() { return countOf(kClassName); }

void ZVideoDecoder::create(ZSmartPtr<ZVideoDecoder>& out, uint64_t index) {
  createNth(out, index);
}

uint64_t ZVideoDecoder::implementationCount() { return countOf(kClassName); }
