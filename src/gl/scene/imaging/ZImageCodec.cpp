/*
 * Creates the decoders or encoders registered under a class name and tries them in turn until one
 * returns kZResultOK. Decoding makes two passes, with the preferred decoders first. Encoding skips
 * encoders that lack the format and selects it on the others before use. A vector local to the
 * call holds the objects, and findForFormat passes its match out through a smart pointer.
 */
#include "gl/scene/imaging/ZImageCodec.h"

#include <vector>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZImageDecoder);
Z_CLASS_NAME_DEF(ZImageEncoder);

namespace {

template <class T>
void createAll(std::vector<ZSmartPtr<T>>& out) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  const uint64_t count = factory->implementationCount(ZClassFactory::kCompareAddress, T::kClassName);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> object;
    factory->createImplementation(object, ZClassFactory::kCompareAddress, T::kClassName, i);
    // An object that does not cast to T is dropped, so callers dereference the pointers without a
    // null check.
    if (ZSmartPtr<T> typed = object.cast<T>()) out.push_back(typed);
  }
}

}  // namespace

ZResult ZImageDecoder::decodeWithAny(const ZData* data, ZBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr) return kZResultFail;
  std::vector<ZSmartPtr<ZImageDecoder>> decoders;
  createAll(decoders);
  // Borrowed pointers: the vector decoders owns the objects and outlives the second loop.
  std::vector<ZImageDecoder*> later;
  ZResult result = kZResultFail;
  for (auto& decoder : decoders) {
    if (!decoder->isPreferred()) {
      later.push_back(decoder.get());
      continue;
    }
    result = decoder->decode(data, bitmap);
    if (result == kZResultOK) return result;
  }
  for (ZImageDecoder* decoder : later) {
    result = decoder->decode(data, bitmap);
    if (result == kZResultOK) return result;
  }
  // With no decoder registered, this is still the initial kZResultFail.
  return result;
}

ZResult ZImageEncoder::setFormat(int32_t format) {
  if (!supportsFormat(format)) return kZResultFail;
  selectFormat(format);
  return kZResultOK;
}

void ZImageEncoder::findForFormat(ZSmartPtr<ZImageEncoder>& out, int32_t format) {
  out = nullptr;
  std::vector<ZSmartPtr<ZImageEncoder>> encoders;
  createAll(encoders);
  for (auto& encoder : encoders) {
    if (encoder->supportsFormat(format)) {
      encoder->selectFormat(format);
      out = encoder;
      return;
    }
  }
}

ZResult ZImageEncoder::encodeWithAny(const ZBitmap* bitmap, ZMutableData* data, int32_t format) {
  std::vector<ZSmartPtr<ZImageEncoder>> encoders;
  createAll(encoders);
  ZResult result = kZResultFail;
  for (auto& encoder : encoders) {
    if (!encoder->supportsFormat(format)) continue;
    encoder->selectFormat(format);
    result = encoder->encode(bitmap, data);
    if (result == kZResultOK) return result;
  }
  return result;
}
