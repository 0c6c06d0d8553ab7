// The base of the HVP tile decoders, found in the class registry under
// "HVPDecoder": a decoder is offered a stream's media type, attached to the
// session's frame-buffer layer and handed every sample of the stream; it
// draws into the layer's framebuffer and marks the changed area.
//
// Threading: one thread at a time (the video client's). setLayer keeps a
// reference to the layer and to its framebuffer.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "session_renderer/layers/HVPLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

class ZMediaSample;
class ZMediaType;
class ZString;

class HVPDecoder : public ZObject {
  Z_DECLARE_CLASS(HVPDecoder, ZObject)

 public:
  // Keeps the layer and the framebuffer it answers through
  // MHVPFrameBufferLayer (null when it answers nothing).
  virtual void setLayer(HVPLayer* layer);
  virtual void codecName(ZSmartPtr<ZString>& out) = 0;
  // A decoder serves one stream; a new stream gets a new decoder.
  virtual bool isReusable() { return false; }
  // 0 when the decoder takes the stream, else negative.
  virtual ZResult acceptsType(ZMediaType* type) = 0;
  // Decodes one packet; 0 or a negative code.
  virtual ZResult decode(ZMediaSample* sample) = 0;

 protected:
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<HVPLayer> m_layer;
};
