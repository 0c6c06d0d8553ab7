/*
 * Reads a 4-byte length and then the packet it announces, and passes that to the one HVDecoderMVS
 * kept for the life of this object, whose result becomes the rectangle's result.
 */
#include "vnc/RFBDecoderMVS.h"

#include "foundation/ZLog.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBDecoderMVS);

RFBDecoderMVS::RFBDecoderMVS() : m_mvs(new HVDecoderMVS) {}

ZResult RFBDecoderMVS::decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  uint8_t b[4];
  if (ZResult r = m_source->readExactly(b, 4); r.failed()) return r;
  const uint64_t length = rfbGet32(b);
  if (length > kMaxPacketLength) {
    zLog("RFBDecoderMVS", this, 3, "error: packet is too big.");
    return kZResultFBInvalidMessageFormat;
  }
  if (ZResult r = m_source->readIntoBuffer(length, true); r.failed()) return r;
  return m_mvs->decode(m_source->buffer(), length, m_layer, x, y, w, h);
}
