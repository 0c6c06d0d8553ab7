/*
 * Keeps the window in bytes but computes its curve in segments and seconds. onLoss saves the
 * state, cuts window and threshold and ends the epoch; the first onAck above the threshold that
 * fills the window starts a new one and fixes the curve. undoLoss restores what onLoss saved,
 * once, unless reset came between.
 */
#include "net/ZUDPCCCubic.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZLog.h"
#include "net/ZUDPPacket.h"

Z_CLASS_NAME_DEF(ZUDPCCCubic);

namespace {
const char kTag[] = "ZUDPCCCubic";
constexpr double kBeta = 0.2;
constexpr double kC = 0.4;
constexpr uint64_t kInitialSegments = 10;
// Segments added per round trip so that, with this beta, a lossy path
// gives as much as to Reno's one and halving (RFC 9438 4.3).
constexpr double kRenoAlpha = 3 * kBeta / (2 - kBeta);
}  // namespace

ZUDPCCCubic::ZUDPCCCubic(uint64_t peerWindow, uint64_t datagramLimit)
    : m_datagramLimit(datagramLimit),
      m_cwnd(kInitialSegments * (datagramLimit - kZUDPDataHeader)),
      m_ssthresh(peerWindow) {}

void ZUDPCCCubic::create(ZSmartPtr<ZUDPCCCubic>& out, uint64_t peerWindow,
                         uint64_t datagramLimit) {
  // The minimum of 64 keeps the subtraction of the header from wrapping around: a limit of 10
  // gives segments of 58.
  out = new ZUDPCCCubic(peerWindow, std::max<uint64_t>(datagramLimit, 64));
}

uint64_t ZUDPCCCubic::segment() const {
  uint64_t plain = m_datagramLimit - kZUDPDataHeader;
  return m_encrypted ? (plain & ~uint64_t(15)) - 3 : plain;
}

void ZUDPCCCubic::reset() {
  m_canUndo = false;
  m_cwnd = 4 * segment();
  m_accumulator = 0;
  // A negative start means no epoch is running; the threshold and the least round trip survive a
  // reset.
  m_epochStart = -1;
  m_k = m_origin = m_lastMax = m_renoWindow = 0;
}

void ZUDPCCCubic::onAck(uint64_t ackedBytes, uint64_t inFlightBytes, double smoothedRTT,
                        double now) {
  if (smoothedRTT > 0 && (m_minRTT == 0 || smoothedRTT < m_minRTT)) m_minRTT = smoothedRTT;
  bool windowUsed = ackedBytes + inFlightBytes >= m_cwnd;
  if (m_cwnd <= m_ssthresh) {
    if (windowUsed) m_cwnd += ackedBytes;
    return;
  }
  m_accumulator += ackedBytes;
  if (!windowUsed) return;
  // Window sizes in segments on the curve.
  double cwnd = static_cast<double>(m_cwnd) / static_cast<double>(segment());
  if (m_epochStart < 0) {
    m_epochStart = now;
    if (cwnd < m_lastMax) {
      // The seconds the curve needs to return to the last maximum: from 42 to 50 segments, cbrt(8
      // / 0.4) = 2.71.
      m_k = std::cbrt((m_lastMax - cwnd) / kC);
      m_origin = m_lastMax;
    } else {
      m_k = 0;
      m_origin = cwnd;
    }
    m_renoWindow = cwnd;
  }
  double t = now + m_minRTT - m_epochStart - m_k;
  double target = kC * t * t * t + m_origin;
  // The curve grows with time, not round trips: on a short round trip it
  // would take thousands of them to win back a loss. Never slower than
  // Reno's additive increase (RFC 9438 4.3).
  m_renoWindow +=
      kRenoAlpha * static_cast<double>(ackedBytes) / static_cast<double>(segment()) / cwnd;
  target = std::max(target, m_renoWindow);
  // Segments to be acknowledged before one is added: at 40 with target 42, 40 / 2 = 20. At or
  // above the target it takes 100 windows, nearly a standstill.
  double needed = target > cwnd ? cwnd / (target - cwnd) : 100 * cwnd;
  if (static_cast<double>(m_accumulator) / static_cast<double>(segment()) <= needed) {
    zLog(kTag, this, 3, "skip inc");
    return;
  }
  m_cwnd += segment();
  m_accumulator = 0;
}

void ZUDPCCCubic::undoLoss() {
  if (!m_canUndo) return;
  m_canUndo = false;
  // The larger value wins, so growth since the loss is not taken away.
  m_cwnd = std::max(m_cwnd, m_beforeLoss.cwnd);
  m_ssthresh = std::max(m_ssthresh, m_beforeLoss.ssthresh);
  m_accumulator = m_beforeLoss.accumulator;
  m_epochStart = m_beforeLoss.epochStart;
  m_k = m_beforeLoss.k;
  m_origin = m_beforeLoss.origin;
  m_lastMax = m_beforeLoss.lastMax;
  m_renoWindow = m_beforeLoss.renoWindow;
}

void ZUDPCCCubic::onLoss(uint32_t) {
  // Saved before anything changes; a second loss overwrites it, so only the latest can be undone.
  m_beforeLoss = State{m_cwnd, m_ssthresh, m_accumulator, m_epochStart,
                       m_k,    m_origin,   m_lastMax,     m_renoWindow};
  m_canUndo = true;
  m_epochStart = -1;
  double cwnd = static_cast<double>(m_cwnd) / static_cast<double>(segment());
  // A loss below the last maximum lowers it further: at 30 segments it becomes 27.
  m_lastMax = cwnd < m_lastMax ? cwnd * (2 - kBeta) / 2 : cwnd;
  double reduced = (1 - kBeta) * static_cast<double>(m_cwnd);
  m_cwnd = m_ssthresh = std::max<uint64_t>(static_cast<uint64_t>(reduced), 4 * segment());
  m_accumulator = 0;
}
