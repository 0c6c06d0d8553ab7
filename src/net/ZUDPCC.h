// The congestion controller of a ZUDP sender: slow start up to the
// threshold, then one segment per window of acknowledged bytes; a loss
// halves the window (quarters it for heavy loss), never below 4 segments.
//
// Threading: no lock; the sender calls it under the sender's mutex.
#pragma once

#include "net/ZUDPInterfaces.h"

class ZUDPCC : public ZObject, public MZUDPCC {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZUDPCC, ZObject, MZUDPCC)

 public:
  // Peer window P, datagram limit D: cwnd 4 segments, threshold P / 2.
  static void create(ZSmartPtr<ZUDPCC>& out, uint64_t peerWindow, uint64_t datagramLimit);

  void setEncrypted(bool on) override;
  void setThreshold(uint64_t window) override;
  void reset() override;
  void onAck(uint64_t ackedBytes, uint64_t inFlightBytes, double smoothedRTT,
             double now) override;
  void onLoss(uint32_t lostCount) override;
  uint64_t window() override { return m_cwnd; }
  uint64_t threshold() override { return m_ssthresh; }
  void endRecovery() override { m_accumulator = 0; }

  uint64_t segment() const;

 private:
  ZUDPCC(uint64_t peerWindow, uint64_t datagramLimit);

  uint64_t m_datagramLimit;
  bool m_encrypted = false;
  uint64_t m_cwnd;
  uint64_t m_ssthresh;
  uint64_t m_accumulator = 0;
};
