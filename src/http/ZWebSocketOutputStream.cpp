#include "http/ZWebSocketOutputStream.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "http/ZWebSocketFrame.h"

Z_CLASS_NAME_DEF(ZWebSocketOutputStream);

namespace {
const char kTag[] = "ZWebSocketClientGeneric";
// Payload bytes masked and handed to the inner stream per write; bounds the
// buffer whatever the frame's size.
constexpr size_t kPieceLength = 64 * 1024;
}  // namespace

ZWebSocketOutputStream::ZWebSocketOutputStream(ZOutputStream* inner, bool mask)
    : m_inner(inner),
      m_asyncWriter(inner ? zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(inner))
                          : nullptr),
      m_mask(mask) {
  initRecursiveMutex(&m_mutex);
}

ZWebSocketOutputStream::~ZWebSocketOutputStream() { pthread_mutex_destroy(&m_mutex); }

bool ZWebSocketOutputStream::startFrame(uint8_t opcode, uint64_t length, size_t* headerLength) {
  // The key must be unpredictable to the peer's intermediaries (RFC 6455
  // 10.3), so it comes from the secure source, never a plain generator.
  if (m_mask && RAND_bytes(m_key, sizeof m_key) != 1) {
    zLog(kTag, this, 3, "no random bytes for the masking key");
    return false;
  }
  *headerLength = zws::encodeHeader(m_header, opcode, true, length, m_mask ? m_key : nullptr);
  return true;
}

ZResult ZWebSocketOutputStream::write(const void* bytes, uint64_t length) {
  return writeFrame(zws::kOpBinary, bytes, length);
}

ZResult ZWebSocketOutputStream::writeFrame(uint8_t opcode, const void* bytes, uint64_t length) {
  if (!m_inner) return kZResultFail;
  if (length > 0 && !bytes) return kZResultInvalidArguments;
  // Held for the whole frame: the key, the shared buffer and the order of
  // the pieces on the wire belong to this frame until its last byte is out.
  ZLockGuard guard(&m_mutex);
  if (m_closeSent) return kZResultSocketNotConnected;
  size_t headerLength = 0;
  if (!startFrame(opcode, length, &headerLength)) return kZResultFail;
  const auto* payload = static_cast<const uint8_t*>(bytes);
  uint64_t done = 0;
  uint32_t offset = 0;
  bool first = true;
  do {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, kPieceLength));
    const size_t lead = first ? headerLength : 0;
    m_frameBuffer.resize(lead + piece);
    if (lead) std::memcpy(m_frameBuffer.data(), m_header, lead);
    if (piece) {
      if (m_mask)
        offset = zws::maskCopy(m_frameBuffer.data() + lead, payload + done, piece, m_key, offset);
      else
        std::memcpy(m_frameBuffer.data() + lead, payload + done, piece);
    }
    const ZResult result = m_inner->write(m_frameBuffer.data(), m_frameBuffer.size());
    if (result.failed()) return result;
    done += piece;
    first = false;
  } while (done < length);
  addBytesWritten(headerLength + length);
  if (opcode == zws::kOpClose) m_closeSent = true;
  return kZResultOK;
}

ZResult ZWebSocketOutputStream::cancel() {
  if (m_inner) ignoreResult(m_inner->cancel(), "cancelling reports nothing the caller acts on");
  return ZOutputStream::cancel();
}

ZResult ZWebSocketOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                           Completion* completion) {
  if (!m_asyncWriter) return kZResultNotSupported;
  if (length > 0 && !bytes) return kZResultInvalidArguments;
  ZLockGuard guard(&m_mutex);
  if (m_closeSent) return kZResultSocketNotConnected;
  size_t headerLength = 0;
  if (!startFrame(zws::kOpBinary, length, &headerLength)) return kZResultFail;
  // The writer copies what it queues, so the frame is built whole, in a
  // buffer of this call's own.
  std::vector<uint8_t> frame(headerLength + length);
  std::memcpy(frame.data(), m_header, headerLength);
  if (length) {
    if (m_mask)
      zws::maskCopy(frame.data() + headerLength, static_cast<const uint8_t*>(bytes), length, m_key,
                    0);
    else
      std::memcpy(frame.data() + headerLength, bytes, length);
  }
  // Queued in order under the mutex, so asynchronous frames keep the order
  // of the calls.
  const ZResult result = m_asyncWriter->writeAsync(runLoop, frame.data(), frame.size(), completion);
  if (result.succeeded()) addBytesWritten(frame.size());
  return result;
}

void ZWebSocketOutputStream::cancelAsyncWrite() {
  if (m_asyncWriter) m_asyncWriter->cancelAsyncWrite();
}
