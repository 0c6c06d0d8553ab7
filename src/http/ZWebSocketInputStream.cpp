/*
 * Turns the bytes of an inner stream into WebSocket frames through a state machine that read()
 * drives. A header gathered in kHeader selects kBinary or kText, whose payload goes straight into
 * the caller's buffer, or kControl, whose payload is collected whole and then handed out in
 * kControlReport. Progress is kept in fields, so a read that runs out of input can be repeated and
 * goes on where it stopped. A refused frame leads to kFailed and a delivered close to kClosed;
 * neither state is left again.
 */
#include "http/ZWebSocketInputStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "http/ZWebSocketFrame.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZWebSocketInputStream);

namespace {
const char kTag[] = "ZWebSocketClientGeneric";
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseBadText = 1007;
constexpr uint16_t kCloseTooBig = 1009;

// The codes a server may put in a close frame (RFC 6455 7.4): the defined
// ones, less 1004 to 1006 and 1015, which must never be sent; the three
// registered since (restart, try again later, bad gateway); and the ranges
// for libraries and applications.
bool isValidCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}
}  // namespace

ZWebSocketInputStream::ZWebSocketInputStream(ZInputStream* inner) : m_inner(inner) {
  initRecursiveMutex(&m_mutex);
}

ZWebSocketInputStream::~ZWebSocketInputStream() { pthread_mutex_destroy(&m_mutex); }

void ZWebSocketInputStream::setReplyStream(ZWebSocketOutputStream* replies) {
  ZLockGuard guard(&m_mutex);
  m_replies = replies;
}

void ZWebSocketInputStream::setLimits(uint64_t maxFrameLength, uint64_t maxMessageLength) {
  ZLockGuard guard(&m_mutex);
  m_maxFrameLength = maxFrameLength;
  m_maxMessageLength = maxMessageLength;
}

uint8_t ZWebSocketInputStream::opcode() {
  ZLockGuard guard(&m_mutex);
  return m_opcode;
}

// Call with the mutex held exactly once, as read() holds it: it is recursive, so a second hold
// would outlast the unlock. The local reference keeps the output stream alive if setReplyStream()
// replaces it meanwhile.
void ZWebSocketInputStream::reply(uint8_t opcode, const uint8_t* payload, uint64_t length) {
  ZSmartPtr<ZWebSocketOutputStream> replies = m_replies;
  if (!replies) return;
  // Locks are taken input first, output second, never the other way; the
  // input's is let go anyway so that cancel() and setters get through.
  pthread_mutex_unlock(&m_mutex);
  const ZResult result = replies->writeFrame(opcode, payload, length);
  pthread_mutex_lock(&m_mutex);
  if (result.failed()) zLog(kTag, this, 3, "reply to opcode %d failed: %d", opcode, int(result));
}

ZResult ZWebSocketInputStream::fail(ZResult result, uint16_t closeCode, const char* why) {
  zLog(kTag, this, 3, "frame refused: %s", why);
  // Stored before reply() lets go of the mutex, so a call that gets in during the reply already
  // finds the failure.
  m_state = kFailed;
  m_failure = result;
  // Shared with the echo in readControlPayload(), so at most one close is attempted, even when no
  // reply stream is set to take it.
  if (!m_closeSent) {
    m_closeSent = true;
    const uint8_t code[2] = {static_cast<uint8_t>(closeCode >> 8),
                             static_cast<uint8_t>(closeCode)};
    reply(zws::kOpClose, code, sizeof code);
  }
  return result;
}

// Reads nothing itself: it judges the bytes readHeader() has gathered. kZResultOK with *complete
// false asks for more, up to m_headerNeeded; with true, m_state has moved on to the payload.
ZResult ZWebSocketInputStream::parseHeader(bool* complete) {
  *complete = false;
  if (m_headerHeld < 2) return kZResultOK;
  // No extension is ever negotiated, so no reserved bit may be set; a
  // server never masks (RFC 6455 5.1, 5.2).
  if (m_header[0] & 0x70) return fail(kZResultFail, kCloseProtocolError, "reserved bits set");
  if (m_header[1] & 0x80) return fail(kZResultFail, kCloseProtocolError, "masked frame");
  const uint8_t lengthField = m_header[1] & 0x7F;
  // A length field of 5 needs 2 bytes in all, 126 needs 4 and 127 needs 10. No key is counted, as
  // masked frames are already refused.
  const uint32_t needed = 2 + (lengthField == 126 ? 2 : lengthField == 127 ? 8 : 0);
  if (m_headerHeld < needed) {
    m_headerNeeded = needed;
    return kZResultOK;
  }
  m_final = (m_header[0] & 0x80) != 0;
  const uint8_t opcode = m_header[0] & 0x0F;
  uint64_t length = lengthField;
  if (lengthField == 126) {
    length = (uint64_t{m_header[2]} << 8) | m_header[3];
  } else if (lengthField == 127) {
    length = 0;
    for (size_t i = 0; i < 8; ++i) length = (length << 8) | m_header[2 + i];
  }
  m_headerHeld = 0;
  m_headerNeeded = 2;
  // Control frames and continuations overwrite this too, so the kind of an open message has to
  // live in m_messageKind.
  m_opcode = opcode;
  *complete = true;

  if (zws::isControl(opcode)) {
    if (opcode != zws::kOpClose && opcode != zws::kOpPing && opcode != zws::kOpPong)
      return fail(kZResultFail, kCloseProtocolError, "reserved control opcode");
    if (!m_final || length > zws::kMaxControlPayload)
      return fail(kZResultFail, kCloseProtocolError, "fragmented or long control frame");
    m_state = kControl;
    m_controlLength = length;
    m_controlHeld = 0;
    m_controlDelivered = 0;
    return kZResultOK;
  }
  if (length > m_maxFrameLength) return fail(kZResultOverflow, kCloseTooBig, "frame too long");
  if (opcode == zws::kOpContinuation) {
    if (m_messageKind == 0)
      return fail(kZResultFail, kCloseProtocolError, "continuation outside a message");
  } else if (opcode == zws::kOpText || opcode == zws::kOpBinary) {
    if (m_messageKind != 0)
      return fail(kZResultFail, kCloseProtocolError, "new message inside a fragmented one");
    m_messageKind = opcode;
    m_messageLength = 0;
    m_text.reset();
  } else {
    return fail(kZResultFail, kCloseProtocolError, "reserved data opcode");
  }
  // Comparing with the room left avoids a sum that could wrap. With a limit of 100 and 60 bytes so
  // far, a frame of 40 passes and one of 41 is refused.
  if (length > m_maxMessageLength - m_messageLength)
    return fail(kZResultOverflow, kCloseTooBig, "message too long");
  m_messageLength += length;
  // Chosen by the message's kind, not the opcode, since a continuation's opcode does not tell text
  // from binary.
  m_state = m_messageKind == zws::kOpText ? kText : kBinary;
  m_remaining = length;
  // The message counts as closed once its last header is parsed; m_state and m_remaining carry the
  // payload still to come.
  if (m_final) m_messageKind = 0;
  return kZResultOK;
}

ZResult ZWebSocketInputStream::readHeader() {
  for (;;) {
    bool complete = false;
    ZResult result = parseHeader(&complete);
    if (result.failed() || complete) return result;
    uint64_t count = 0;
    // Asks for no more than the missing header bytes, so payload never lands in m_header.
    result = m_inner->read(m_header + m_headerHeld, m_headerNeeded - m_headerHeld, &count);
    if (result.failed()) return result;
    if (count == 0) return kZResultSocketEmpty;
    addBytesRead(count);
    m_headerHeld += static_cast<uint32_t>(count);
  }
}

ZResult ZWebSocketInputStream::readControlPayload() {
  while (m_controlHeld < m_controlLength) {
    uint64_t count = 0;
    const ZResult result =
        m_inner->read(m_control + m_controlHeld, m_controlLength - m_controlHeld, &count);
    if (result.failed()) return result;
    if (count == 0) return kZResultSocketEmpty;
    addBytesRead(count);
    m_controlHeld += count;
  }
  // Checked before any echo, so that a bad close is answered with the code from fail() instead of
  // its own.
  if (m_opcode == zws::kOpClose) {
    const ZResult result = checkClose();
    if (result.failed()) return result;
  }
  // Set before reply() releases the mutex, so waitForDataWithTimeout() can already answer at once.
  m_state = kControlReport;
  m_controlPending = true;
  if (m_opcode == zws::kOpPing) {
    reply(zws::kOpPong, m_control, m_controlLength);
  } else if (m_opcode == zws::kOpClose && !m_closeSent) {
    // Our close carries the server's code, or nothing when it gave none.
    m_closeSent = true;
    // The length is 0 or at least 2 here, as checkClose() refuses 1; the reason text is not
    // echoed.
    reply(zws::kOpClose, m_control, std::min<uint64_t>(m_controlLength, 2));
  }
  return kZResultOK;
}

ZResult ZWebSocketInputStream::checkClose() {
  if (m_controlLength == 0) return kZResultOK;
  if (m_controlLength == 1) return fail(kZResultFail, kCloseProtocolError, "close of one byte");
  const uint16_t code = static_cast<uint16_t>((m_control[0] << 8) | m_control[1]);
  if (!isValidCloseCode(code)) {
    char why[40];
    std::snprintf(why, sizeof why, "close code %u not allowed", unsigned(code));
    return fail(kZResultFail, kCloseProtocolError, why);
  }
  ZUTF8Validator reason;
  if (!reason.add(m_control + 2, m_controlLength - 2) || !reason.complete())
    return fail(kZResultFail, kCloseBadText, "close reason is no valid UTF-8");
  return kZResultOK;
}

ZResult ZWebSocketInputStream::readPayload(void* buffer, uint64_t length, uint64_t* count) {
  *count = 0;
  // Never reads past the frame, whose successor's header may follow directly. An empty frame skips
  // the inner read and goes straight back to kHeader.
  const uint64_t wanted = std::min(length, m_remaining);
  if (wanted > 0) {
    const ZResult result = m_inner->read(buffer, wanted, count);
    if (result.failed()) return result;
    addBytesRead(*count);
    m_remaining -= *count;
  }
  // Text is checked before it is handed out, across fragment boundaries;
  // a sequence left open at the message's end is as bad as a wrong byte.
  if (m_state == kText) {
    if (!m_text.add(static_cast<const uint8_t*>(buffer), static_cast<size_t>(*count)) ||
        (m_remaining == 0 && m_final && !m_text.complete())) {
      *count = 0;
      return fail(kZResultFail, kCloseBadText, "text is no valid UTF-8");
    }
  }
  if (m_remaining == 0) m_state = kHeader;
  return kZResultOK;
}

ZResult ZWebSocketInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  // Tested before the mutex is taken, so a cancelled stream answers without waiting for it.
  if (isCancelled()) return kZResultCancelled;
  ZLockGuard guard(&m_mutex);
  if (!m_inner) return kZResultFail;
  if (m_state == kFailed) return m_failure;
  if (m_state == kClosed) return kZResultEOF;
  if (length > 0 && !buffer) return kZResultInvalidArguments;
  if (m_state == kHeader) {
    const ZResult result = readHeader();
    if (result.failed()) return result;
  }
  if (m_state == kControl) {
    const ZResult result = readControlPayload();
    if (result.failed()) return result;
  }
  if (m_state == kControlReport) {
    if (m_controlPending) {
      m_controlPending = false;
      return kZResultWebSocketControl;
    }
    // A payload of 10 bytes read with a buffer of 4 comes out as 4, 4 and 2. An empty one still
    // takes this read, which delivers 0 bytes and moves on.
    const uint64_t count = std::min(length, m_controlLength - m_controlDelivered);
    if (count) std::memcpy(buffer, m_control + m_controlDelivered, count);
    m_controlDelivered += count;
    if (bytesRead) *bytesRead = count;
    if (m_controlDelivered == m_controlLength)
      m_state = m_opcode == zws::kOpClose ? kClosed : kHeader;
    return kZResultWebSocketControl;
  }
  // Noted now because readPayload() sets m_state back to kHeader when the frame ends.
  const bool text = m_state == kText;
  uint64_t count = 0;
  const ZResult result = readPayload(buffer, length, &count);
  if (result.failed()) return result;
  if (bytesRead) *bytesRead = count;
  if (text) return kZResultWebSocketText;
  // For binary, an empty frame and an inner stream with nothing to give look the same to the
  // caller; text keeps its own result even with a count of 0.
  return count > 0 ? ZResult(kZResultOK) : ZResult(kZResultSocketEmpty);
}

ZResult ZWebSocketInputStream::waitForDataWithTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  if (m_state == kControlReport || m_state == kClosed || m_state == kFailed) return kZResultOK;
  ZSmartPtr<ZInputStream> inner = m_inner;
  // Released before the wait, which may last, so that setters and opcode() are not held up.
  guard.unlock();
  return inner ? inner->waitForDataWithTimeout(seconds) : ZResult(kZResultFail);
}

ZResult ZWebSocketInputStream::cancel() {
  // Takes no mutex, so it gets through while a reader holds it; m_inner is const and needs no
  // guarding.
  if (m_inner) ignoreResult(m_inner->cancel(), "cancelling reports nothing the caller acts on");
  return ZInputStream::cancel();
}

void ZWebSocketInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  out = nullptr;
  if (m_inner) m_inner->runLoopSource(out);
}

void ZWebSocketInputStream::socket(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  // When the inner stream offers no socket information, out stays null.
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_inner.get())))
    info->socket(out);
}
