// The current Apple drag (remote screen to local) or drop (local content
// onto the remote screen) of one VNC session: its number, its 10-second
// life and its content as a clipboard. A reply or a file request from the
// server counts only while the session it belongs to lives: a drag reply
// must carry the current number, and a file request is honoured once per
// drop the user started. The connection makes a new object for every
// attempt, so a reconnect ends any drag in progress.
//
// Threading: no lock of its own; the connection calls it under its mutex.
// The viewer fills the clipboard (content and file paths) before it asks
// the connection to drop, and reads it after a drag reply was reported,
// never while the connection works on it. Logs under the tag "HVAppleDrag".
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVClipboard;
class ZData;

class HVAppleDrag : public ZObject {
  Z_DECLARE_CLASS(HVAppleDrag, ZObject)

 public:
  // Seconds a drag or drop session lives.
  static constexpr double kLifetime = 10.0;

  HVAppleDrag();
  ~HVAppleDrag() override;

  // Starts a session with a new non-zero number, returned.
  uint32_t startDragSession();
  uint32_t startDropSession();
  // The server's content for the drag: 0 when it belongs to the current,
  // living drag (the clipboard then holds it); kZResultFail when no
  // session runs, it expired, the number is another's or the session is a
  // drop (whose content and files are the user's);
  // kZResultInsufficientData for a malformed scrap.
  ZResult processServerDragReply(uint32_t sessionId, const ZData* scrap);
  // Whether the server may fetch the drop's files now: true once per drop
  // session that lives; false for a drag, without a session or after it
  // expired.
  bool acceptFileRequest();
  // Ends the session and empties the clipboard.
  void finishSession();

  uint32_t sessionId() const { return m_sessionId; }
  HVClipboard* clipboard() const { return m_clipboard.get(); }

 private:
  uint32_t startSession(bool drop);
  // Seconds left in the session; false without one.
  bool timeLeft(double& left) const;

  uint32_t m_sessionId = 0;
  bool m_hasExpiry = false;
  double m_expiry = 0;
  bool m_drop = false;
  bool m_filesRequested = false;
  ZSmartPtr<HVClipboard> m_clipboard;
};
