/*
 * Attaches a decoder to a layer, clearing the old framebuffer first so a failed cast leaves null.
 */
#include "hvp/channels/tilecodecs/HVPDecoder.h"

#include "session_renderer/layers/MHVPFrameBufferLayer.h"

Z_CLASS_NAME_DEF(HVPDecoder);

void HVPDecoder::setLayer(HVPLayer* layer) {
  m_layer = layer;
  m_framebuffer = nullptr;
  if (MHVPFrameBufferLayer* frameBufferLayer = zCast<MHVPFrameBufferLayer>(layer))
    frameBufferLayer->framebuffer(m_framebuffer);
}
