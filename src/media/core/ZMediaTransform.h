// The base of decoders and converters: a consumer and a polled producer of
// samples in one object. Callers: setInputType (try the next implementation
// on refusal), optionally choose an output type, then per input sample
// putSample and takeOutput until it gives null, and flush at the end.
// ZAudioDecoder and ZVideoDecoder are the registry names the codecs
// implement.
//
// Threading: one thread drives a transform at a time; implementations say
// more where platform callbacks reach them.
#pragma once

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "media/core/MMediaDest.h"
#include "media/core/ZMediaType.h"

class ZMediaTransform : public ZObject, public MMediaDest, public MMediaSourcePull {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZMediaTransform, ZObject, MMediaDest, MMediaSourcePull)

 public:
  // Null: no choice offered.
  void outputTypes(ZSmartPtr<ZArray>& out) override { out = nullptr; }
  void outputType(ZSmartPtr<ZMediaType>& out) override { out = nullptr; }
  ZResult setOutputType(ZMediaType*) override { return kZResultNotImplemented; }
  // Completes work held inside the transform.
  virtual ZResult flush() { return kZResultNotImplemented; }
};

class ZAudioDecoder : public ZMediaTransform {
  Z_DECLARE_CLASS(ZAudioDecoder, ZMediaTransform)

 public:
  // The index-th registered implementation, or null past the last.
  static void create(ZSmartPtr<ZAudioDecoder>& out, uint64_t index);
  static uint64_t implementationCount();

  virtual void codecName(ZSmartPtr<ZString>& out) { out = nullptr; }
};

// Encoders answer this name; the sound input channels enumerate it.
class ZAudioEncoder : public ZMediaTransform {
  Z_DECLARE_CLASS(ZAudioEncoder, ZMediaTransform)

 public:
  static void create(ZSmartPtr<ZAudioEncoder>& out, uint64_t index);
  static uint64_t implementationCount();
};

class ZVideoDecoder : public ZMediaTransform {
  Z_DECLARE_CLASS(ZVideoDecoder, ZMediaTransform)

 public:
  static void create(ZSmartPtr<ZVideoDecoder>& out, uint64_t index);
  static uint64_t implementationCount();

  virtual void codecName(ZSmartPtr<ZString>& out) { out = nullptr; }
  // Whether parameter sets built for this decoder must allow gaps in
  // frame_num.
  virtual bool needsFrameNumGapsFlag() { return false; }
};

// What an H.264 decoder takes: the profile code and level it supports, and
// the largest picture, for the server to stay within.
class MH264DecoderParams : public MObject {
  Z_DECLARE_INTERFACE(MH264DecoderParams)

 public:
  // Null pointers are skipped.
  virtual ZResult profileAndLevel(int32_t* profile, int32_t* level) = 0;
  // Width, then height.
  virtual ZResult maxResolution(int64_t size[2]) = 0;
  virtual ZResult maxFrameMacroblocks(int64_t* count) = 0;
};
