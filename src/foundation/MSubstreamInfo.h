// The interface of streams layered over another stream (decryption,
// framing): it names the stream beneath, so that code can walk a chain of
// streams down to its socket.
//
// Threading: as the implementing stream.
#pragma once

#include "foundation/ZObject.h"

class ZStream;

class MSubstreamInfo : public MObject {
  Z_DECLARE_INTERFACE(MSubstreamInfo)

 public:
  // The stream this one reads from or writes to, retained.
  virtual void substream(ZSmartPtr<ZStream>& out) = 0;
};
