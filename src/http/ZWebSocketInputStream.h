// The receiving side of a WebSocket connection (RFC 6455): read() hands out
// the payload of received frames from the inner stream, without blocking.
// Binary payload comes with 0, text payload with kZResultWebSocketText.
// A control frame is read whole first (it carries at most 125 bytes):
// a ping is answered with a pong of the same payload and a close with a
// close that echoes its status code (none when it has none), through the
// reply stream when one is set; then one read answers
// kZResultWebSocketControl with a count of 0, and the next one
// kZResultWebSocketControl with the frame's payload. After a close has
// been handed out every read answers kZResultEOF.
// Control frames may come between the fragments of a data message; the
// message goes on after them.
//
// Refused, with a log line, a close frame to the peer (1002, 1007 or 1009)
// and the same answer from every later read: a frame longer than the frame
// limit or a data message longer than the message limit
// (kZResultOverflow, 1009); text that is no valid UTF-8, checked across
// fragments before it is handed out, and a close reason that is none
// (kZResultFail, 1007); a reserved bit set (no extension is negotiated), a
// masked frame, a continuation outside a fragmented message, a new data
// message inside one, a control frame that is fragmented or longer than
// 125 bytes, a reserved opcode, a close of one byte and a close code a
// server may not send (kZResultFail, 1002).
// Log lines use the tag "ZWebSocketClientGeneric", level 3.
//
// Threading: one reader at a time; cancel() may come from any thread. A
// recursive mutex guards the fields; it is released around replies, which
// take the reply stream's own mutex. Owns references to the inner stream
// and the reply stream.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZInputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZUnicode.h"
#include "net/MStreamSocketInfo.h"

class ZWebSocketOutputStream;

class ZWebSocketInputStream : public ZInputStream, public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZWebSocketInputStream, ZInputStream, MStreamSocketInfo)

 public:
  static constexpr uint64_t kDefaultMaxFrameLength = 16 * 1024 * 1024;
  static constexpr uint64_t kDefaultMaxMessageLength = 64 * 1024 * 1024;

  explicit ZWebSocketInputStream(ZInputStream* inner);
  ~ZWebSocketInputStream() override;

  // Where pongs and close replies go; null: none are sent.
  void setReplyStream(ZWebSocketOutputStream* replies);
  void setLimits(uint64_t maxFrameLength, uint64_t maxMessageLength);
  // The opcode of the frame being handed out (or last handed out).
  uint8_t opcode();

  // 0 at once while a control frame waits to be handed out or after a
  // close, else the inner stream's wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Cancels the inner stream, then this one.
  ZResult cancel() override;
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  enum State : int32_t {
    kHeader = 0,
    kBinary = 1,
    kText = 2,
    kControl = 3,         // reading a control frame's payload
    kControlReport = 4,   // handing a control frame's payload out
    kClosed = 5,          // a close was handed out
    kFailed = 6,
  };

  ZResult readHeader();
  ZResult parseHeader(bool* complete);
  ZResult readControlPayload();
  // Refuses a close whose payload is one byte, whose code a server may not
  // send, or whose reason is no valid UTF-8.
  ZResult checkClose();
  ZResult readPayload(void* buffer, uint64_t length, uint64_t* count);
  // Logs, sends a close with the code and keeps the result for later reads.
  ZResult fail(ZResult result, uint16_t closeCode, const char* why);
  void reply(uint8_t opcode, const uint8_t* payload, uint64_t length);

  pthread_mutex_t m_mutex;
  const ZSmartPtr<ZInputStream> m_inner;
  ZSmartPtr<ZWebSocketOutputStream> m_replies;
  State m_state = kHeader;
  ZResult m_failure = kZResultOK;
  uint64_t m_maxFrameLength = kDefaultMaxFrameLength;
  uint64_t m_maxMessageLength = kDefaultMaxMessageLength;

  uint8_t m_header[16] = {};
  uint32_t m_headerHeld = 0;
  uint32_t m_headerNeeded = 2;
  bool m_final = false;
  uint8_t m_opcode = 0;
  uint64_t m_remaining = 0;

  // The data message being received, apart from any control frame between
  // its fragments: its opcode (0 when none is open) and length so far.
  uint8_t m_messageKind = 0;
  uint64_t m_messageLength = 0;
  // The text message's bytes so far, whichever fragments they came in.
  ZUTF8Validator m_text;

  uint8_t m_control[125] = {};
  uint64_t m_controlHeld = 0;
  uint64_t m_controlLength = 0;
  uint64_t m_controlDelivered = 0;
  bool m_controlPending = false;
  bool m_closeSent = false;
};
