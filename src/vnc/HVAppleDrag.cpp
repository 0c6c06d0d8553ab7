/*
 * Keeps one drag or drop session at a time and decides whether the server's messages still belong
 * to it. Both start methods share one routine that sets the number, the kind and the deadline,
 * replacing whatever session was there. The drag reply and the file request each test that state
 * before acting, and finishing the session makes both refuse until another start.
 */
#include "vnc/HVAppleDrag.h"

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZRandom.h"

Z_CLASS_NAME_DEF(HVAppleDrag);

namespace {

const char kTag[] = "HVAppleDrag";

double monotonicSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

}  // namespace

HVAppleDrag::HVAppleDrag() { HVClipboard::create(m_clipboard); }

HVAppleDrag::~HVAppleDrag() = default;

uint32_t HVAppleDrag::startSession(bool drop) {
  // The number admits the server's reply and file request: it must not be
  // guessed, so it comes from the kernel's generator.
  uint32_t id = 0;
  // Zero is the number before any session has started, so it is drawn again. If the system
  // generator fails, two ordinary random numbers are combined, one shifted by 16 bits.
  while (id == 0) {
    if (ZRandom::systemRandomBytes(&id, sizeof id).failed())
      id = static_cast<uint32_t>(randomNumber()) ^ (static_cast<uint32_t>(randomNumber()) << 16);
  }
  m_sessionId = id;
  m_drop = drop;
  // Each session gets its own single file request, so the mark of an earlier drop must go.
  m_filesRequested = false;
  m_hasExpiry = true;
  m_expiry = monotonicSeconds() + kLifetime;
  return id;
}

uint32_t HVAppleDrag::startDragSession() {
  const uint32_t id = startSession(false);
  zLog(kTag, this, 3, "starting drag session with ID 0x%x.", id);
  return id;
}

uint32_t HVAppleDrag::startDropSession() {
  const uint32_t id = startSession(true);
  zLog(kTag, this, 3, "starting drop session with ID 0x%x.", id);
  return id;
}

// The result turns negative after the deadline, for example -2 at 12 seconds; exactly 0 still
// counts as alive. Without a session, left is not written.
bool HVAppleDrag::timeLeft(double& left) const {
  if (!m_hasExpiry) return false;
  left = m_expiry - monotonicSeconds();
  return true;
}

ZResult HVAppleDrag::processServerDragReply(uint32_t sessionId, const ZData* scrap) {
  zLog(kTag, this, 3, "processing server drag reply with session ID 0x%x; current session ID 0x%x.",
       sessionId, m_sessionId);
  double left = 0;
  if (!timeLeft(left)) return kZResultFail;
  if (left < 0) {
    zLog(kTag, this, 3, "session expired by %f seconds!", left);
    return kZResultFail;
  }
  if (sessionId != m_sessionId) {
    zLog(kTag, this, 2, "drag reply for another session dropped.");
    return kZResultFail;
  }
  // The drop's content is the user's, and a file request uploads the files
  // it names: a server's reply must not replace them.
  if (m_drop) {
    zLog(kTag, this, 2, "drag reply during a drop dropped.");
    return kZResultFail;
  }
  return m_clipboard->setFromAppleScrapData(scrap);
}

bool HVAppleDrag::acceptFileRequest() {
  double left = 0;
  if (!timeLeft(left) || !m_drop) {
    zLog(kTag, this, 2, "file request without a drop, refused.");
    return false;
  }
  if (left < 0) {
    zLog(kTag, this, 2, "file request after the drop expired by %f seconds, refused.", left);
    return false;
  }
  if (m_filesRequested) {
    zLog(kTag, this, 2, "second file request for drop 0x%x, refused.", m_sessionId);
    return false;
  }
  // Marked before the caller starts any upload, so a repeated request is refused at once.
  m_filesRequested = true;
  return true;
}

void HVAppleDrag::finishSession() {
  zLog(kTag, this, 3, "finishing session.");
  // Clearing this flag is what ends the session; the old number stays but no longer admits
  // anything.
  m_hasExpiry = false;
  m_drop = false;
  m_clipboard->clear();
}
