/*
 * Keeps the congestion window in bytes: onAck grows it when acknowledged plus in-flight bytes fill
 * it, and onLoss cuts it and sets the threshold to the same value, so growth resumes from there.
 */
#include "net/ZUDPCC.h"

#include <algorithm>

#include "net/ZUDPPacket.h"

Z_CLASS_NAME_DEF(ZUDPCC);

ZUDPCC::ZUDPCC(uint64_t peerWindow, uint64_t datagramLimit)
    : m_datagramLimit(datagramLimit),
      m_cwnd(4 * datagramLimit - 4 * kZUDPDataHeader),
      m_ssthresh(peerWindow / 2) {}

void ZUDPCC::create(ZSmartPtr<ZUDPCC>& out, uint64_t peerWindow, uint64_t datagramLimit) {
  out = new ZUDPCC(peerWindow, std::max<uint64_t>(datagramLimit, 64));
}

uint64_t ZUDPCC::segment() const {
  uint64_t plain = m_datagramLimit - kZUDPDataHeader;
  // With 1366 plain bytes, encryption rounds down to 1360, a multiple of 16, and takes off 3:
  // 1357.
  return m_encrypted ? (plain & ~uint64_t(15)) - 3 : plain;
}

void ZUDPCC::setEncrypted(bool on) { m_encrypted = on; }

void ZUDPCC::setThreshold(uint64_t window) { m_ssthresh = window / 2; }

void ZUDPCC::reset() { m_cwnd = 4 * segment(); }

void ZUDPCC::onAck(uint64_t ackedBytes, uint64_t inFlightBytes, double, double) {
  bool windowUsed = ackedBytes + inFlightBytes >= m_cwnd;
  if (m_cwnd <= m_ssthresh) {
    if (windowUsed) m_cwnd += ackedBytes;
    return;
  }
  m_accumulator += ackedBytes;
  // Bytes accumulate even while the window is not full, but only an acknowledgement that fills it
  // adds a segment; the excess carries over.
  if (m_accumulator >= m_cwnd && windowUsed) {
    m_accumulator -= m_cwnd;
    m_cwnd += segment();
  }
}

void ZUDPCC::onLoss(uint32_t lostCount) {
  uint64_t reduced = lostCount <= 20 ? m_cwnd / 2 : m_cwnd / 4;
  m_cwnd = m_ssthresh = std::max(reduced, 4 * segment());
  m_accumulator = 0;
}
