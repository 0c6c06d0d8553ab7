// The two interfaces through which decoders, converters and outputs pass
// samples: MMediaDest consumes them, MMediaSourcePull is polled for them.
// Result codes: >= 0 success, -1 failure, -7 not implemented.
//
// Threading: the interfaces prescribe no lock; each implementation states
// its own. A transform is driven by one thread at a time.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZMediaSample;
class ZMediaType;

class MMediaDest : public MObject {
  Z_DECLARE_INTERFACE(MMediaDest)

 public:
  // >= 0: accepted and configured for the type; < 0: refused, and the
  // object is left unconfigured for it.
  virtual ZResult setInputType(ZMediaType* type) = 0;
  // >= 0 consumed; < 0 failed.
  virtual ZResult putSample(ZMediaSample* sample) = 0;
};

class MMediaSourcePull : public MObject {
  Z_DECLARE_INTERFACE(MMediaSourcePull)

 public:
  // The pending output with its reference handed over, or null; the object
  // no longer holds it.
  virtual void takeOutput(ZSmartPtr<ZMediaSample>& out) = 0;
  // The types the object can produce for its input, or null for no choice.
  virtual void outputTypes(ZSmartPtr<ZArray>& out) = 0;
  virtual void outputType(ZSmartPtr<ZMediaType>& out) = 0;
  // -7 where the output cannot be chosen at all.
  virtual ZResult setOutputType(ZMediaType* type) = 0;
};
