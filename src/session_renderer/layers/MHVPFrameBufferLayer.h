// What a frame-buffer layer answers through its cast: the framebuffer it
// shows. Connections and tile decoders reach the framebuffer through it and
// refuse a layer that does not answer it.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZObject.h"

class RFBFramebuffer;

class MHVPFrameBufferLayer : public MObject {
  Z_DECLARE_INTERFACE(MHVPFrameBufferLayer)

 public:
  // The layer's framebuffer, retained; null when it has none.
  virtual void framebuffer(ZSmartPtr<RFBFramebuffer>& out) = 0;
};
