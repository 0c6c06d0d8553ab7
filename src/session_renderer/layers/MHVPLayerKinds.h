// The interfaces of the layer kinds other than the frame-buffer layer, as
// callers find them through a layer's cast.
//
// Threading: any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class RFBFramebuffer;

// A layer that presents decoded video pictures.
class MHVPVideoLayer : public MObject {
  Z_DECLARE_INTERFACE(MHVPVideoLayer)

 public:
  // Shows picture (a decoded media sample) in rect of the layer: 0, or a
  // failure code when the layer refuses it.
  virtual ZResult present(ZObject* picture, const ZIntRect& rect) = 0;
};

// Where a video layer's pictures go once the scene has made the layer's
// sprite: the layer's scene side. Called on the decoder's thread without
// the layer's lock; it takes the render manager's lock, then the layer's.
class MHVPVideoSampleSink : public MObject {
  Z_DECLARE_INTERFACE(MHVPVideoSampleSink)

 public:
  virtual void presentSample(ZObject* picture, const ZIntRect& rect) = 0;
};

// A video layer with alpha drawn over a framebuffer.
class MHVPVideoAlphaLayer : public MObject {
  Z_DECLARE_INTERFACE(MHVPVideoAlphaLayer)

 public:
  virtual void framebuffer(ZSmartPtr<RFBFramebuffer>& out) = 0;
};

// A layer that shows part of another layer's picture: drawing into the
// shared picture must hold the owner's lock.
class MHVPSharedLayer : public MObject {
  Z_DECLARE_INTERFACE(MHVPSharedLayer)

 public:
  virtual void lockShared() = 0;
  virtual void unlockShared() = 0;
};
