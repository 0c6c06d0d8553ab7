// An alternative congestion controller for the ZUDP sender, after CUBIC
// (beta 0.2, C 0.4, fast convergence): slow start as ZUDPCC, then growth
// along a cubic curve around the window of the last loss, never slower
// than Reno's additive increase (which rules on short round trips). The sender's
// controller; ZUDPCC stays as the plain alternative. A connection starts
// with ten segments (TCP's initial window, RFC 6928) rather than ZUDPCC's
// four, which cost a round trip and more of slow start on a long path; a
// time-out restarts from four.
//
// Threading: no lock; its owner calls it under its own mutex.
#pragma once

#include "net/ZUDPInterfaces.h"

class ZUDPCCCubic : public ZObject, public MZUDPCC {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZUDPCCCubic, ZObject, MZUDPCC)

 public:
  static void create(ZSmartPtr<ZUDPCCCubic>& out, uint64_t peerWindow, uint64_t datagramLimit);

  void setEncrypted(bool on) override { m_encrypted = on; }
  // Slow start runs up to the whole window the peer offers (it bounds
  // what may be in flight anyway), not to half of it: on a long round
  // trip the cubic curve takes seconds to climb the rest.
  void setThreshold(uint64_t window) override { m_ssthresh = window; }
  void reset() override;
  // now in seconds on any monotonic clock.
  void onAck(uint64_t ackedBytes, uint64_t inFlightBytes, double smoothedRTT,
             double now) override;
  void onLoss(uint32_t lostCount) override;
  uint64_t window() override { return m_cwnd; }
  uint64_t threshold() override { return m_ssthresh; }
  void endRecovery() override { m_accumulator = 0; }
  // Takes back the last onLoss (the loss proved to be reordering): the
  // window, threshold and curve it had before. Nothing after reset().
  void undoLoss();

 private:
  ZUDPCCCubic(uint64_t peerWindow, uint64_t datagramLimit);
  uint64_t segment() const;

  uint64_t m_datagramLimit;
  bool m_encrypted = false;
  uint64_t m_cwnd;
  uint64_t m_ssthresh;
  uint64_t m_accumulator = 0;
  double m_minRTT = 0;
  double m_epochStart = -1;
  double m_k = 0;
  double m_origin = 0;
  double m_lastMax = 0;
  // The window Reno's increase would have reached in this epoch, in
  // segments: the least the curve gives.
  double m_renoWindow = 0;
  struct State {
    uint64_t cwnd, ssthresh, accumulator;
    double epochStart, k, origin, lastMax, renoWindow;
  };
  State m_beforeLoss{};
  bool m_canUndo = false;
};
