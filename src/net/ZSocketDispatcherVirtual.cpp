/*
 * Carries many socket connections over one pair of streams by wrapping their traffic in numbered
 * frames. Outgoing calls copy what they need from a handle under its mutex, release the locks and
 * pass through sendFrame into the write-behind buffer. Incoming bytes take the opposite way:
 * readerLoop cuts them into frames with readCarrier, dispatch finds the handle by state and
 * connection number, and a reply is put in an Answer that the loop sends once the mutex is free.
 * Nothing arrives until startReader has been called, so a connect or a listener makes no progress
 * before that. Both cancel and a failed carrier end in failAll, which marks the handles in the
 * table as failed.
 */
#include "net/ZSocketDispatcherVirtual.h"

#include <algorithm>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZThread.h"
#include "net/ZSocketHandleVirtual.h"
#include "net/ZSocketVirtual.h"

Z_CLASS_NAME_DEF(ZSocketDispatcherVirtual);

namespace {

const char kTag[] = "ZSocketDispatcherVirtual";

// How often a reader waiting for room in a full ring looks again.
constexpr double kSpaceWaitSeconds = 1.0;

// Low byte first, so the bytes 0x34, 0x12 give 0x1234. Two readable bytes are required; the
// callers check the body length or pass the fixed-size header.
uint16_t readLittleEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

// The constructor cannot report a failure, so a buffer that could not be made shows as a null
// m_output. The half-built dispatcher then dies with the local pointer and out stays null. Because
// of this check the other methods use m_input and m_output without testing them.
void ZSocketDispatcherVirtual::create(ZSmartPtr<ZSocketDispatcherVirtual>& out,
                                      ZInputStream* input, ZOutputStream* output) {
  out = nullptr;
  if (!input || !output) return;
  ZSmartPtr<ZSocketDispatcherVirtual> dispatcher(new ZSocketDispatcherVirtual(input, output));
  if (dispatcher->m_output) out = std::move(dispatcher);
}

ZSocketDispatcherVirtual::ZSocketDispatcherVirtual(ZInputStream* input, ZOutputStream* output)
    : m_input(input) {
  initRecursiveMutex(&m_mutex);
  // A plain mutex, unlike the recursive one above: a thread inside sendFrame must not enter
  // sendFrame again.
  pthread_mutex_init(&m_frameMutex, nullptr);
  ZMutableData::data(m_body);
  ZDestStreamingBuffer::create(m_output, output, kBufferCapacity);
  if (m_output)
    m_output->addErrorListener(newSelector(this, &ZSocketDispatcherVirtual::bufferFailed));
}

// The order matters: cancel gets the reader out of a blocked read or a wait for room, join waits
// for its end, and only then may the members it uses be released.
ZSocketDispatcherVirtual::~ZSocketDispatcherVirtual() {
  cancel();
  // The reader works on this object until it has ended.
  if (m_thread) m_thread->join();
  // The listener's selector points at this object, so it has to be gone before the object is.
  if (m_output) m_output->removeErrorListeners(this);
  zLog(kTag, this, 3, "dtor");
  // Released by hand because member destructors would run after the body, when both mutexes are
  // already destroyed.
  m_handles.clear();
  m_thread = nullptr;
  m_output = nullptr;
  m_input = nullptr;
  pthread_mutex_destroy(&m_frameMutex);
  pthread_mutex_destroy(&m_mutex);
}

// A second call finds m_thread set and does nothing. If the thread could not be made, m_thread
// stays null and a later call tries again. The new thread's first step, readerShouldStop, needs
// the mutex held here, so it starts work only after this method has let go.
void ZSocketDispatcherVirtual::startReader() {
  ZLockGuard guard(&m_mutex);
  if (m_thread || m_cancelled) return;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZSocketDispatcherVirtual::readerLoop);
  ZThread::threadWithSelector(m_thread, body, "ZSocketDispatcherVirtualReader", false);
  if (m_thread) {
    ignoreResult(m_thread->setPriority(1), "a priority the system refuses leaves the default one");
    m_thread->start();
  }
}

void ZSocketDispatcherVirtual::cancel() {
  ZLockGuard guard(&m_mutex);
  if (m_cancelled) return;
  // Set under the same hold as failAll: newSocketWithNumber and connectHandle test the flag under
  // this mutex, so neither can bring in a handle that would miss the failure.
  m_cancelled = true;
  zLog(kTag, this, 3, "cancelling");
  // These references keep the objects alive for the calls made after the mutex is released. Those
  // calls stay outside it because the reader needs the mutex in readerShouldStop to notice that it
  // has to end.
  ZSmartPtr<ZInputStream> input = m_input;
  ZSmartPtr<ZDestStreamingBuffer> output = m_output;
  ZSmartPtr<ZThread> thread = m_thread;
  failAll(kZResultCancelled);
  guard.unlock();
  ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  if (thread) ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
}

bool ZSocketDispatcherVirtual::isCancelled() {
  ZLockGuard guard(&m_mutex);
  return m_cancelled;
}

void ZSocketDispatcherVirtual::newSocket(ZSmartPtr<ZSocketVirtual>& out) {
  newSocketWithNumber(out, 0);
}

void ZSocketDispatcherVirtual::newSocketWithNumber(ZSmartPtr<ZSocketVirtual>& out,
                                                   uint16_t number) {
  out = nullptr;
  ZLockGuard guard(&m_mutex);
  if (m_cancelled) return;
  // With the reader gone, a new socket could neither connect nor receive a request.
  if (m_readerEnded) {
    zLog(kTag, this, 2, "carrier failed, no new socket");
    return;
  }
  ZSmartPtr<ZSocketHandleVirtual> handle;
  ZSocketHandleVirtual::create(handle, number);
  // The table gets the handle before the socket exists, all under one hold of the mutex, so the
  // reader sees either no entry or a finished one.
  m_handles.push_back(handle);
  addSocket(out, handle);
}

void ZSocketDispatcherVirtual::addSocket(ZSmartPtr<ZSocketVirtual>& out,
                                         ZSocketHandleVirtual* handle) {
  ZSocketVirtual::create(out, this, handle);
}

// Ports run from 0 to 65535; 65536 is refused here, as the cast below would turn it into 0. The
// mutex is held from the search to the assignment, so two binds to one port cannot both pass.
ZResult ZSocketDispatcherVirtual::bindHandle(ZSocketHandleVirtual* handle, int64_t port) {
  if (!handle || port < 0 || port > UINT16_MAX) return kZResultInvalidArguments;
  ZLockGuard guard(&m_mutex);
  for (const auto& other : m_handles) {
    // Skipping the handle itself lets it be bound again to the number it already has.
    if (other.get() == handle) continue;
    ZLockGuard otherGuard(other->mutex());
    // The state of the other handle plays no part. A connection made by accept carries its
    // listener's number, so the port stays in use while such a connection is in the table, even
    // after the listener is closed.
    if (other->localNumber() == port) return kZResultSocketAddressInUse;
  }
  ZLockGuard handleGuard(handle->mutex());
  handle->setLocalNumber(static_cast<uint16_t>(port));
  handle->setConnectionHandle(static_cast<uint16_t>(port));
  zLog(kTag, this, 3, "bound handle %d", static_cast<int>(port));
  return kZResultOK;
}

// Sends the request and returns at once with kZResultSocketInProgress. The outcome arrives on the
// reader thread, where dispatch finds the handle by its number in state kConnecting and moves it
// to kConnected or kFailed.
ZResult ZSocketDispatcherVirtual::connectHandle(ZSocketHandleVirtual* handle, int64_t port) {
  if (!handle || port < 0 || port > UINT16_MAX) return kZResultInvalidArguments;
  ZLockGuard guard(&m_mutex);
  // Nobody would read the answer: the connect would wait for good.
  if (m_cancelled || m_readerEnded) return kZResultEOF;
  // The handle is in state kConnecting before it has its number. The reader cannot meet it half
  // filled, because findHandle runs under the dispatcher's mutex, which is still held.
  if (handle->setState(ZSocketHandleVirtual::kConnecting).failed()) {
    zLog(kTag, this, 3, "connect failed");
    return kZResultFail;
  }
  // Incremented before use: the first connect gets 1, and after 65535 the 16-bit counter wraps to
  // 0.
  const uint16_t number = ++m_counter;
  ZLockGuard handleGuard(handle->mutex());
  handle->setRemoteNumber(static_cast<uint16_t>(port));
  handle->setLocalNumber(number);
  handle->setConnectionHandle(number);
  handleGuard.unlock();
  zLog(kTag, this, 3, "bound handle %d", static_cast<int>(number));
  // The numbers are stored before the frame leaves, so even an immediate answer finds its handle.
  guard.unlock();
  // Low byte first, as handleConnectRequest reads it: port 8080 is 0x1F90 and travels as 0x90,
  // 0x1F.
  const uint8_t body[2] = {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)};
  ignoreResult(sendFrame(kZVirtualPacketConnect, number, body, sizeof(body)),
               "a frame that cannot be sent fails the carrier, reported on its read side");
  return kZResultSocketInProgress;
}

// Turns one queued request into a connected socket. It does not wait: a listener in another state
// or without a queued request gives kZResultFail. The request was put in the queue by
// handleConnectRequest on the reader thread, which left the answer to this method.
ZResult ZSocketDispatcherVirtual::accept(ZSocketHandleVirtual* listener,
                                         ZSmartPtr<ZSocketVirtual>& out) {
  out = nullptr;
  if (!listener) return kZResultFail;
  ZLockGuard guard(&m_mutex);
  ZLockGuard listenerGuard(listener->mutex());
  const bool listening = listener->state() == ZSocketHandleVirtual::kListening;
  const uint16_t localNumber = listener->localNumber();
  ZSocketHandleVirtual::PendingRequest request;
  const bool taken = listening && listener->takeRequest(request);
  listenerGuard.unlock();
  if (!taken) return kZResultFail;
  // Bytes 1 and 2 of the stored header hold the number the connecting side chose. It becomes the
  // connection handle here too, so frames in both directions carry the same number.
  const uint16_t requester = readLittleEndian16(request.header + 1);
  ZSmartPtr<ZSocketHandleVirtual> handle;
  ZSocketHandleVirtual::create(handle, localNumber);
  ZLockGuard handleGuard(handle->mutex());
  handle->setRemoteNumber(requester);
  handle->setConnectionHandle(requester);
  ignoreResult(handle->setState(ZSocketHandleVirtual::kConnected),
               "the state change itself cannot fail; only the wake-up of waiters can");
  handleGuard.unlock();
  // Entered in the table already connected and numbered. Data can follow as soon as the peer sees
  // the acceptance, and handleData looks for a connected handle.
  m_handles.push_back(handle);
  addSocket(out, handle);
  guard.unlock();
  // Sent before the socket is handed out, so that it precedes its data.
  ignoreResult(sendFrame(kZVirtualPacketConnectAccepted, requester, nullptr, 0),
               "a frame that cannot be sent fails the carrier, reported on its read side");
  return out ? kZResultOK : kZResultFail;
}

// A cancelled buffer is reported as kZResultEOF, the same answer sendData gives after a cancel.
ZResult ZSocketDispatcherVirtual::waitForFrameRoom(double seconds) {
  ZResult result = m_output->waitForSpace(kFrameRoom, seconds);
  if (result == kZResultCancelled) return kZResultEOF;
  return result;
}

// May take less than the given length; outSent tells how much, and the caller offers the rest
// again. On failure or lack of room outSent stays 0.
ZResult ZSocketDispatcherVirtual::sendData(ZSocketHandleVirtual* handle, const void* bytes,
                                           uint64_t length, uint64_t* outSent) {
  if (outSent) *outSent = 0;
  if (!handle || (length > 0 && !bytes)) return kZResultInvalidArguments;
  if (isCancelled()) return kZResultEOF;
  // State, error and number are read together under the handle's mutex, then the mutex is released
  // because sendFrame must be entered without it.
  ZLockGuard handleGuard(handle->mutex());
  const ZSocketHandleVirtual::State state = handle->state();
  const int32_t error = handle->error();
  const uint16_t connection = handle->connectionHandle();
  handleGuard.unlock();
  // Data for a connection the peer does not know would make it fail every
  // connection of the carrier.
  if (state == ZSocketHandleVirtual::kFailed) return ZResult(error);
  if (state == ZSocketHandleVirtual::kClosed) return kZResultEOF;
  if (state != ZSocketHandleVirtual::kConnected) return kZResultFail;
  // Checked after the state, so an empty send on a closed or failed socket still reports that, and
  // no frame without a body is sent.
  if (length == 0) return kZResultOK;

  ZResult result = m_output->waitForSpace(kFrameRoom, 0);
  if (result.failed()) return result == kZResultCancelled ? ZResult(kZResultEOF) : result;
  const uint64_t free = m_output->freeBytes();
  // Another sender may have used the room since the wait returned. The test also protects the
  // unsigned subtraction below: 60000 free bytes less 65541 would wrap to a huge count.
  if (free < kFrameRoom) return kZResultSocketInProgress;
  // kFrameRoom is 65542. With exactly that much free the frame carries 1 byte; with the whole
  // 131072 free it carries at most 65531, which fits the 16-bit length field. Header included,
  // such a frame leaves 65536 bytes of the buffer for others.
  const uint64_t count = std::min<uint64_t>(length, free - (kFrameRoom - 1));
  result = sendFrame(kZVirtualPacketData, connection, bytes, count);
  if (result.succeeded() && outSent) *outSent = count;
  return result;
}

// Idle, listening and failed handles merely leave the table. A connected one also sends a
// disconnect, while a connecting one sends nothing yet: the mark set below makes dispatch answer a
// late acceptance with the disconnect.
void ZSocketDispatcherVirtual::closeHandle(ZSocketHandleVirtual* handle) {
  if (!handle) return;
  ZLockGuard guard(&m_mutex);
  ZLockGuard handleGuard(handle->mutex());
  const ZSocketHandleVirtual::State state = handle->state();
  const uint16_t connection = handle->connectionHandle();
  const bool connected = state == ZSocketHandleVirtual::kConnected;
  if (connected || state == ZSocketHandleVirtual::kConnecting) {
    // The peer may have sent frames for the connection before it learns of
    // the close: they are dropped, not answered with an error.
    ignoreResult(handle->setState(ZSocketHandleVirtual::kClosed),
                 "the state change itself cannot fail; only the wake-up of waiters can");
    m_closedConnections.set(connection);
  }
  // Released before the removal, which may drop the last reference to the handle and with it this
  // mutex.
  handleGuard.unlock();
  removeHandle(handle);
  // Decided while the mutex still guards m_cancelled. After a cancel the buffer is cancelled as
  // well, so no frame is attempted.
  const bool disconnect = connected && !m_cancelled;
  guard.unlock();
  if (disconnect)
    ignoreResult(sendFrame(kZVirtualPacketDisconnect, connection, nullptr, 0),
                 "a frame that cannot be sent fails the carrier, reported on its read side");
}

// Type 3, handle 0x0102 and a length of 300 give the header bytes 3, 0x02, 0x01, 0x2C, 0x01. The
// length must not exceed 65535, since just its low 16 bits are written; sendData keeps to that and
// the other callers send 0 or 2 bytes.
ZResult ZSocketDispatcherVirtual::sendFrame(ZVirtualPacketType type, uint16_t handle,
                                            const void* body, uint64_t length) {
  const uint8_t header[kHeaderLength] = {
      type, static_cast<uint8_t>(handle & 0xFF), static_cast<uint8_t>(handle >> 8),
      static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  // Without this lock another thread's frame could land between header and body, and the peer
  // would take its header for body bytes.
  ZLockGuard guard(&m_frameMutex);
  ZResult result = m_output->write(header, sizeof(header));
  if (result.succeeded() && length > 0) result = m_output->write(body, length);
  return result;
}

// The error is stored before the input is cancelled, so the reader, once woken, finds the cause.
// Zero in m_carrierError means no error, which is why a code that is not a failure is replaced by
// kZResultFail.
void ZSocketDispatcherVirtual::bufferFailed(ZDestStreamingBuffer*, ZResult error) {
  // On the buffer's thread with its mutex held: the dispatcher's mutex is
  // not taken under it, so that the two never meet in an order; the reader
  // is woken and fails the sockets.
  m_carrierError = error.failed() ? int32_t(error) : int32_t(kZResultFail);
  ignoreResult(m_input->cancel(), "cancelling reports nothing the caller acts on");
}

bool ZSocketDispatcherVirtual::readerShouldStop() {
  ZLockGuard guard(&m_mutex);
  return m_cancelled || (m_thread && m_thread->isCancelled());
}

// Keeps its position across time-outs, since starting over would lose the frame boundary: if 2 of
// 5 header bytes came before a time-out, the next read asks for 3 more at offset 2.
ZResult ZSocketDispatcherVirtual::readCarrier(uint8_t* buffer, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    uint64_t count = 0;
    ZResult result = m_input->readFully(buffer + done, length - done, &count);
    // The count is capped at what was asked for, so done cannot pass length and length - done
    // cannot wrap. After a cancel the count is not used.
    if (result != kZResultCancelled) done += std::min(count, length - done);
    if (result.succeeded()) continue;
    // A time-out ends the read once a stop or a buffer error is pending; readerLoop then works out
    // which of them it was.
    if (result == kZResultTimeout && !readerShouldStop() && m_carrierError == 0) {
      zLog(kTag, this, 3, "input timeout");
      continue;
    }
    return result;
  }
  return kZResultOK;
}

void ZSocketDispatcherVirtual::readerLoop() {
  ZResult result = kZResultOK;
  for (;;) {
    // Returning without failAll is enough after cancel, which has failed the handles itself.
    if (readerShouldStop()) return;
    uint8_t header[kHeaderLength];
    result = readCarrier(header, sizeof(header));
    // Only the known types carry a body: what follows the header of any
    // other type is read as the next header, as the peer frames it.
    const bool known = header[0] <= kZVirtualPacketError;
    const uint16_t length = known ? readLittleEndian16(header + 3) : 0;
    if (result.succeeded() && length > 0) {
      // One body buffer serves all frames, so its bytes are valid until the next frame is read.
      // Whatever has to live longer needs its own storage.
      m_body->setLength(length);
      result = readCarrier(m_body->mutableBytes(), length);
    }
    // Looked at before the read's own result: bufferFailed wakes the reader by cancelling the
    // input, and that result would hide the real error.
    if (m_carrierError != 0) {
      result = ZResult(m_carrierError.load());
    } else if (readerShouldStop()) {
      return;
    }
    if (result.failed()) break;
    Answer answer;
    dispatch(header, m_body->bytes(), length, answer);
    // Written with the mutex released: a peer that takes nothing can make
    // the wait for room in the buffer as long as it likes, and then only
    // the reader waits.
    if (answer.due)
      ignoreResult(sendFrame(answer.type, answer.handle, nullptr, 0),
                   "a frame that cannot be sent fails the carrier, reported on its read side");
  }
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 2, "failing %d", static_cast<int>(result));
  // Under the same hold as failAll: a handle made or connected after it
  // would wait for an answer nobody reads.
  m_readerEnded = true;
  failAll(result);
  guard.unlock();
  zLog(kTag, this, 2, "thread terminated");
}

// Connect and data frames go to methods that do their own locking, because delivering data may
// wait for a long time. The short cases are handled here under one hold of the mutex, which also
// keeps the bare target pointer valid.
void ZSocketDispatcherVirtual::dispatch(const uint8_t header[kHeaderLength], const uint8_t* body,
                                        uint64_t length, Answer& answer) {
  const ZVirtualPacketType type = header[0];
  const uint16_t handle = readLittleEndian16(header + 1);
  if (type == kZVirtualPacketConnect) {
    handleConnectRequest(header, body, length, answer);
    return;
  }
  if (type == kZVirtualPacketData) {
    handleData(handle, body, length, answer);
    return;
  }
  ZLockGuard guard(&m_mutex);
  ZSocketHandleVirtual* target = nullptr;
  switch (type) {
    case kZVirtualPacketConnectAccepted:
      target = findHandle(ZSocketHandleVirtual::kConnecting, handle);
      if (target) {
        ignoreResult(target->setState(ZSocketHandleVirtual::kConnected),
                     "the state change itself cannot fail; only the wake-up of waiters can");
      } else if (m_closedConnections.test(handle)) {
        // Closed while the request was on its way: the peer's end is open
        // and must be told.
        zLog(kTag, this, 3, "accepted after close %d, disconnecting", static_cast<int>(handle));
        answer = {true, kZVirtualPacketDisconnect, handle};
      } else {
        // A number neither connecting nor closed here means the two ends disagree. An error frame
        // is drastic, as a peer running this code fails its whole table on it, so the mark of
        // closed connections is tested first.
        answer = {true, kZVirtualPacketError, handle};
      }
      return;
    case kZVirtualPacketConnectRejected:
      target = findHandle(ZSocketHandleVirtual::kConnecting, handle);
      if (target) {
        ignoreResult(
            target->setState(ZSocketHandleVirtual::kFailed, kZResultSocketConnectionRefused),
            "the state change itself cannot fail; only the wake-up of waiters can");
      } else if (m_closedConnections.test(handle)) {
        // No answer is needed: the peer refused, so it has no open end to be told about.
        zLog(kTag, this, 3, "rejected after close %d", static_cast<int>(handle));
      } else {
        zLog(kTag, this, 2, "error handleConnReject!!!");
        answer = {true, kZVirtualPacketError, handle};
      }
      return;
    case kZVirtualPacketDisconnect:
      target = findHandle(ZSocketHandleVirtual::kConnected, handle);
      if (target) {
        zLog(kTag, this, 3, "virtual socket client id %d disconnect", static_cast<int>(handle));
        ignoreResult(target->setState(ZSocketHandleVirtual::kClosed),
                     "the state change itself cannot fail; only the wake-up of waiters can");
        // The state is set first because removal may drop the last reference to target. A later
        // closeHandle finds kClosed and sends no disconnect back.
        removeHandle(target);
      } else {
        // Normal when both ends close at the same moment: each disconnect arrives after the handle
        // has left the table.
        zLog(kTag, this, 3, "ignored disconnect from %d", static_cast<int>(handle));
      }
      return;
    case kZVirtualPacketError:
      zLog(kTag, this, 1, "error message from the other side, failing");
      // Fails the handles present now, but the reader loop goes on and m_readerEnded stays false.
      failAll(kZResultFail);
      return;
    default:
      zLog(kTag, this, 2, "unknown packet type %d, ignoring", static_cast<int>(type));
      return;
  }
}

// The rejection is prepared first and withdrawn only when a listener has queued the request, so
// each other way out turns the peer down.
void ZSocketDispatcherVirtual::handleConnectRequest(const uint8_t header[kHeaderLength],
                                                    const uint8_t* body, uint64_t length,
                                                    Answer& answer) {
  const uint16_t requester = readLittleEndian16(header + 1);
  ZLockGuard guard(&m_mutex);
  // Only this request is turned away, here as for a full backlog: the
  // carrier's other connections go on.
  answer = {true, kZVirtualPacketConnectRejected, requester};
  if (length < 2) {
    zLog(kTag, this, 1, "connect request without a port");
    return;
  }
  const uint16_t port = readLittleEndian16(body);
  ZSmartPtr<ZData> request;
  // The request waits in a listener's queue beyond this frame, while the next frame overwrites the
  // reader's body buffer.
  ZData::dataWithBytes(request, body, length);
  bool listened = false;
  // The search goes on past a listener that refuses the request, as another handle may be
  // listening on the same number.
  for (const auto& handle : m_handles) {
    ZLockGuard handleGuard(handle->mutex());
    const bool listening =
        handle->state() == ZSocketHandleVirtual::kListening && handle->localNumber() == port;
    handleGuard.unlock();
    if (!listening) continue;
    listened = true;
    // The header is queued too, because accept takes the requester's number from it.
    if (handle->queueRequest(header, request)) {
      answer.due = false;
      return;
    }
  }
  if (listened)
    zLog(kTag, this, 2, "backlog full, conn reject %d", static_cast<int>(requester));
  else
    zLog(kTag, this, 3, "conn reject %d", static_cast<int>(requester));
}

void ZSocketDispatcherVirtual::handleData(uint16_t connection, const uint8_t* body,
                                          uint64_t length, Answer& answer) {
  ZLockGuard guard(&m_mutex);
  // Held by a smart pointer because the mutex is released before delivery, and closeHandle may
  // then take the handle out of the table.
  ZSmartPtr<ZSocketHandleVirtual> handle =
      findHandle(ZSocketHandleVirtual::kConnected, connection);
  if (!handle) {
    if (m_closedConnections.test(connection)) {
      zLog(kTag, this, 3, "data for closed %d, dropped", static_cast<int>(connection));
    } else {
      zLog(kTag, this, 2, "bad target, sending error");
      answer = {true, kZVirtualPacketError, connection};
    }
    return;
  }
  // The dispatcher's mutex is not needed to deliver, and other threads must
  // be able to use the dispatcher while the reader waits for the socket's
  // reader to make room.
  guard.unlock();
  ZLockGuard handleGuard(handle->mutex());
  uint64_t done = 0;
  for (;;) {
    // A socket closed, failed or cancelled meanwhile takes no more: the
    // rest is dropped and the other sockets go on.
    if (handle->isCancelled() || handle->state() != ZSocketHandleVirtual::kConnected) return;
    // The ring may take part of the bytes. Of 1000 bytes it might accept 600; after the wait the
    // remaining 400 are offered from offset 600.
    done += handle->deliver(body + done, length - done);
    if (done == length) return;
    // Waiting gives up the handle's mutex, so the socket's user can empty the ring. The time limit
    // brings the loop back to its state check after about a second even without a signal.
    ignoreResult(handle->spaceCondition()->wait(handle->mutex(), kSpaceWaitSeconds),
                 "the condition is checked again after waking");
  }
}

// The state is part of the key: a number in another state counts as not found. The result is a
// bare pointer, valid while the dispatcher's mutex is held unless the caller takes a reference, as
// handleData does.
ZSocketHandleVirtual* ZSocketDispatcherVirtual::findHandle(int32_t state,
                                                           uint16_t connectionHandle) {
  for (const auto& handle : m_handles) {
    ZLockGuard handleGuard(handle->mutex());
    if (handle->state() == state && handle->connectionHandle() == connectionHandle)
      return handle.get();
  }
  return nullptr;
}

// A handle that is not in the table is no error: after a peer's disconnect, closeHandle comes here
// for one already removed.
void ZSocketDispatcherVirtual::removeHandle(ZSocketHandleVirtual* handle) {
  auto it = std::find_if(m_handles.begin(), m_handles.end(),
                         [handle](const auto& entry) { return entry.get() == handle; });
  if (it != m_handles.end()) m_handles.erase(it);
}

// The handles stay in the table until they are closed, but findHandle no longer matches them as
// connecting or connected.
void ZSocketDispatcherVirtual::failAll(int32_t error) {
  for (const auto& handle : m_handles)
    ignoreResult(handle->setState(ZSocketHandleVirtual::kFailed, error),
                 "the state change itself cannot fail; only the wake-up of waiters can");
}
