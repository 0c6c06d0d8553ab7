/*
 * Creates audio decoders, audio encoders and video decoders by index, and counts the
 * implementations that the shared class factory knows for each of these base classes.
 */
#include "media/core/ZMediaTransform.h"

#include "foundation/ZClassFactory.h"
#include "media/core/ZMediaRegistry.h"

Z_CLASS_NAME_DEF(MMediaDest);
Z_CLASS_NAME_DEF(MMediaSourcePull);
Z_CLASS_NAME_DEF(ZMediaTransform);
Z_CLASS_NAME_DEF(ZAudioDecoder);
Z_CLASS_NAME_DEF(ZAudioEncoder);
Z_CLASS_NAME_DEF(ZVideoDecoder);
Z_CLASS_NAME_DEF(MH264DecoderParams);

namespace {

uint64_t countOf(const char* name) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  // Without a factory the count is 0, the same answer as for no implementations.
  return factory ? factory->implementationCount(ZClassFactory::kCompareAddress, name) : 0;
}

}  // namespace

void ZAudioDecoder::create(ZSmartPtr<ZAudioDecoder>& out, uint64_t index) {
  // No class name is passed; the type of out is what tells the three create calls apart.
  zCreateMediaImplementation(out, index);
}

uint64_t ZAudioDecoder::implementationCount() { return countOf(kClassName); }

void ZAudioEncoder::create(ZSmartPtr<ZAudioEncoder>& out, uint64_t index) {
  zCreateMediaImplementation(out, index);
}

uint64_t ZAudioEncoder::implementationCount() { return countOf(kClassName); }

void ZVideoDecoder::create(ZSmartPtr<ZVideoDecoder>& out, uint64_t index) {
  zCreateMediaImplementation(out, index);
}

uint64_t ZVideoDecoder::implementationCount() { return countOf(kClassName); }
