// The Apple MVS encoding (1011): each rectangle carries one packet of the
// MVS tile codec, handed to HVDecoderMVS with the frame-buffer layer. Only
// 32-bit pixel formats; packets above kMaxPacketLength are refused before
// they are read.
//
// Threading: the connection thread only (see RFBDecoder).
#pragma once

#include "hvp/channels/tilecodecs/HVDecoderMVS.h"
#include "vnc/RFBDecoder.h"

class RFBDecoderMVS : public RFBDecoder {
  Z_DECLARE_CLASS(RFBDecoderMVS, RFBDecoder)

 public:
  static constexpr uint64_t kMaxPacketLength = 100000000;

  RFBDecoderMVS();
  HVDecoderMVS* mvs() const { return m_mvs.get(); }

 protected:
  ZResult decodeRect32(uint16_t x, uint16_t y, uint16_t w, uint16_t h) override;

 private:
  ZSmartPtr<HVDecoderMVS> m_mvs;
};
