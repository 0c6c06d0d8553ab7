#include "net/ZSocketDispatcherVirtual.h"

#include <algorithm>

#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZInputStream.h"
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

uint16_t readLittleEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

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
  pthread_mutex_init(&m_frameMutex, nullptr);
  ZMutableData::data(m_body);
  ZDestStreamingBuffer::create(m_output, output, kBufferCapacity);
  if (m_output)
    m_output->addErrorListener(newSelector(this, &ZSocketDispatcherVirtual::bufferFailed));
}

ZSocketDispatcherVirtual::~ZSocketDispatcherVirtual() {
  cancel();
  // The reader works on this object until it has ended.
  if (m_thread) m_thread->join();
  if (m_output) m_output->removeErrorListeners(this);
  zLog(kTag, this, 3, "dtor");
  m_handles.clear();
  m_thread = nullptr;
  m_output = nullptr;
  m_input = nullptr;
  pthread_mutex_destroy(&m_frameMutex);
  pthread_mutex_destroy(&m_mutex);
}

void ZSocketDispatcherVirtual::startReader() {
  lock();
  if (!m_thread && !m_cancelled) {
    ZSmartPtr<ZSelector> body;
    bindSelector(body, this, &ZSocketDispatcherVirtual::readerLoop);
    ZThread::threadWithSelector(m_thread, body, "ZSocketDispatcherVirtualReader", false);
    if (m_thread) {
      m_thread->setPriority(1);
      m_thread->start();
    }
  }
  unlock();
}

void ZSocketDispatcherVirtual::cancel() {
  lock();
  if (m_cancelled) {
    unlock();
    return;
  }
  m_cancelled = true;
  zLog(kTag, this, 3, "cancelling");
  ZSmartPtr<ZInputStream> input = m_input;
  ZSmartPtr<ZDestStreamingBuffer> output = m_output;
  ZSmartPtr<ZThread> thread = m_thread;
  failAll(kZResultCancelled);
  unlock();
  input->cancel();
  if (output) output->cancel();
  if (thread) thread->cancel();
}

bool ZSocketDispatcherVirtual::isCancelled() {
  lock();
  bool cancelled = m_cancelled;
  unlock();
  return cancelled;
}

void ZSocketDispatcherVirtual::newSocket(ZSmartPtr<ZSocketVirtual>& out) {
  newSocketWithNumber(out, 0);
}

void ZSocketDispatcherVirtual::newSocketWithNumber(ZSmartPtr<ZSocketVirtual>& out,
                                                   uint16_t number) {
  out = nullptr;
  lock();
  if (!m_cancelled) {
    ZSmartPtr<ZSocketHandleVirtual> handle;
    ZSocketHandleVirtual::create(handle, number);
    m_handles.push_back(handle);
    addSocket(out, handle);
  }
  unlock();
}

void ZSocketDispatcherVirtual::addSocket(ZSmartPtr<ZSocketVirtual>& out,
                                         ZSocketHandleVirtual* handle) {
  ZSocketVirtual::create(out, this, handle);
}

ZResult ZSocketDispatcherVirtual::bindHandle(ZSocketHandleVirtual* handle, int64_t port) {
  if (!handle || port < 0 || port > UINT16_MAX) return kZResultInvalidArguments;
  lock();
  for (const auto& other : m_handles) {
    if (other.get() == handle) continue;
    other->lock();
    bool taken = other->localNumber() == port;
    other->unlock();
    if (taken) {
      unlock();
      return kZResultSocketAddressInUse;
    }
  }
  handle->lock();
  handle->setLocalNumber(static_cast<uint16_t>(port));
  handle->setConnectionHandle(static_cast<uint16_t>(port));
  handle->unlock();
  zLog(kTag, this, 3, "bound handle %d", static_cast<int>(port));
  unlock();
  return kZResultOK;
}

ZResult ZSocketDispatcherVirtual::connectHandle(ZSocketHandleVirtual* handle, int64_t port) {
  if (!handle || port < 0 || port > UINT16_MAX) return kZResultInvalidArguments;
  lock();
  if (m_cancelled) {
    unlock();
    return kZResultEOF;
  }
  if (handle->setState(ZSocketHandleVirtual::kConnecting).failed()) {
    zLog(kTag, this, 3, "connect failed");
    unlock();
    return kZResultFail;
  }
  const uint16_t number = ++m_counter;
  handle->lock();
  handle->setRemoteNumber(static_cast<uint16_t>(port));
  handle->setLocalNumber(number);
  handle->setConnectionHandle(number);
  handle->unlock();
  zLog(kTag, this, 3, "bound handle %d", static_cast<int>(number));
  const uint8_t body[2] = {static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)};
  sendFrame(kZVirtualPacketConnect, number, body, sizeof(body));
  unlock();
  return kZResultSocketInProgress;
}

ZResult ZSocketDispatcherVirtual::accept(ZSocketHandleVirtual* listener,
                                         ZSmartPtr<ZSocketVirtual>& out) {
  out = nullptr;
  if (!listener) return kZResultFail;
  lock();
  listener->lock();
  const bool listening = listener->state() == ZSocketHandleVirtual::kListening;
  const uint16_t localNumber = listener->localNumber();
  ZSocketHandleVirtual::PendingRequest request;
  const bool taken = listening && listener->takeRequest(request);
  listener->unlock();
  if (!taken) {
    unlock();
    return kZResultFail;
  }
  const uint16_t requester = readLittleEndian16(request.header + 1);
  ZSmartPtr<ZSocketHandleVirtual> handle;
  ZSocketHandleVirtual::create(handle, localNumber);
  handle->lock();
  handle->setRemoteNumber(requester);
  handle->setConnectionHandle(requester);
  handle->setState(ZSocketHandleVirtual::kConnected);
  handle->unlock();
  m_handles.push_back(handle);
  addSocket(out, handle);
  sendFrame(kZVirtualPacketConnectAccepted, requester, nullptr, 0);
  unlock();
  return out ? kZResultOK : kZResultFail;
}

ZResult ZSocketDispatcherVirtual::waitForFrameRoom(double seconds) {
  ZResult result = m_output->waitForSpace(kFrameRoom, seconds);
  if (result == kZResultCancelled) return kZResultEOF;
  return result;
}

ZResult ZSocketDispatcherVirtual::sendData(ZSocketHandleVirtual* handle, const void* bytes,
                                           uint64_t length, uint64_t* outSent) {
  if (outSent) *outSent = 0;
  if (!handle || (length > 0 && !bytes)) return kZResultInvalidArguments;
  if (isCancelled()) return kZResultEOF;
  handle->lock();
  const ZSocketHandleVirtual::State state = handle->state();
  const int32_t error = handle->error();
  const uint16_t connection = handle->connectionHandle();
  handle->unlock();
  // Data for a connection the peer does not know would make it fail every
  // connection of the carrier.
  if (state == ZSocketHandleVirtual::kFailed) return error;
  if (state == ZSocketHandleVirtual::kClosed) return kZResultEOF;
  if (state != ZSocketHandleVirtual::kConnected) return kZResultFail;
  if (length == 0) return kZResultOK;

  ZResult result = m_output->waitForSpace(kFrameRoom, 0);
  if (result.failed()) return result == kZResultCancelled ? ZResult(kZResultEOF) : result;
  const uint64_t free = m_output->freeBytes();
  if (free < kFrameRoom) return kZResultSocketInProgress;
  const uint64_t count = std::min<uint64_t>(length, free - (kFrameRoom - 1));
  result = sendFrame(kZVirtualPacketData, connection, bytes, count);
  if (result.succeeded() && outSent) *outSent = count;
  return result;
}

void ZSocketDispatcherVirtual::closeHandle(ZSocketHandleVirtual* handle) {
  if (!handle) return;
  lock();
  handle->lock();
  const bool connected = handle->state() == ZSocketHandleVirtual::kConnected;
  const uint16_t connection = handle->connectionHandle();
  if (connected) handle->setState(ZSocketHandleVirtual::kClosed);
  handle->unlock();
  if (connected && !m_cancelled) sendFrame(kZVirtualPacketDisconnect, connection, nullptr, 0);
  removeHandle(handle);
  unlock();
}

ZResult ZSocketDispatcherVirtual::sendFrame(ZVirtualPacketType type, uint16_t handle,
                                            const void* body, uint64_t length) {
  const uint8_t header[kHeaderLength] = {
      type, static_cast<uint8_t>(handle & 0xFF), static_cast<uint8_t>(handle >> 8),
      static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
  pthread_mutex_lock(&m_frameMutex);
  ZResult result = m_output->write(header, sizeof(header));
  if (result.succeeded() && length > 0) result = m_output->write(body, length);
  pthread_mutex_unlock(&m_frameMutex);
  return result;
}

void ZSocketDispatcherVirtual::bufferFailed(ZDestStreamingBuffer*, ZResult error) {
  // On the buffer's thread with its mutex held: the dispatcher's mutex
  // cannot be taken here (a frame writer holds it while it waits for the
  // buffer), so the reader is woken and fails the sockets.
  m_carrierError = error.failed() ? int32_t(error) : int32_t(kZResultFail);
  m_input->cancel();
}

bool ZSocketDispatcherVirtual::readerShouldStop() {
  lock();
  bool stop = m_cancelled || (m_thread && m_thread->isCancelled());
  unlock();
  return stop;
}

ZResult ZSocketDispatcherVirtual::readCarrier(uint8_t* buffer, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    uint64_t count = 0;
    ZResult result = m_input->readFully(buffer + done, length - done, &count);
    if (result != kZResultCancelled) done += std::min(count, length - done);
    if (result.succeeded()) continue;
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
    if (readerShouldStop()) return;
    uint8_t header[kHeaderLength];
    result = readCarrier(header, sizeof(header));
    const ZVirtualPacketType type = header[0];
    const uint16_t handle = readLittleEndian16(header + 1);
    const uint16_t length = readLittleEndian16(header + 3);
    // Every body is read, of unknown types too, so that the next header is
    // found where it is.
    if (result.succeeded() && length > 0) {
      m_body->setLength(length);
      result = readCarrier(m_body->mutableBytes(), length);
    }
    if (m_carrierError != 0) {
      result = m_carrierError.load();
    } else if (readerShouldStop()) {
      return;
    }
    if (result.succeeded()) {
      lock();
      if (type == kZVirtualPacketConnect)
        result = handleConnectRequest(header, m_body->bytes(), length);
      else
        result = dispatch(type, handle, m_body->bytes(), length);
      unlock();
    }
    if (result.failed()) break;
  }
  lock();
  zLog(kTag, this, 2, "failing %d", static_cast<int>(result));
  failAll(result);
  unlock();
  zLog(kTag, this, 2, "thread terminated");
}

ZResult ZSocketDispatcherVirtual::dispatch(ZVirtualPacketType type, uint16_t handle,
                                           const uint8_t* body, uint64_t length) {
  ZSocketHandleVirtual* target = nullptr;
  switch (type) {
    case kZVirtualPacketConnectAccepted:
      target = findHandle(ZSocketHandleVirtual::kConnecting, handle);
      if (target)
        target->setState(ZSocketHandleVirtual::kConnected);
      else
        sendFrame(kZVirtualPacketError, handle, nullptr, 0);
      return kZResultOK;
    case kZVirtualPacketConnectRejected:
      target = findHandle(ZSocketHandleVirtual::kConnecting, handle);
      if (target) {
        target->setState(ZSocketHandleVirtual::kFailed, kZResultSocketConnectionRefused);
      } else {
        zLog(kTag, this, 2, "error handleConnReject!!!");
        sendFrame(kZVirtualPacketError, handle, nullptr, 0);
      }
      return kZResultOK;
    case kZVirtualPacketData:
      return handleData(handle, body, length);
    case kZVirtualPacketDisconnect:
      target = findHandle(ZSocketHandleVirtual::kConnected, handle);
      if (target) {
        zLog(kTag, this, 3, "virtual socket client id %d disconnect", static_cast<int>(handle));
        target->setState(ZSocketHandleVirtual::kClosed);
        removeHandle(target);
      } else {
        zLog(kTag, this, 3, "ignored disconnect from %d", static_cast<int>(handle));
      }
      return kZResultOK;
    case kZVirtualPacketError:
      zLog(kTag, this, 1, "error message from the other side, failing");
      failAll(kZResultFail);
      return kZResultOK;
    default:
      zLog(kTag, this, 2, "unknown packet type %d, ignoring", static_cast<int>(type));
      return kZResultOK;
  }
}

ZResult ZSocketDispatcherVirtual::handleConnectRequest(const uint8_t header[5],
                                                       const uint8_t* body, uint64_t length) {
  if (length < 2) {
    zLog(kTag, this, 1, "connect request without a port");
    return kZResultFail;
  }
  const uint16_t requester = readLittleEndian16(header + 1);
  const uint16_t port = readLittleEndian16(body);
  ZSmartPtr<ZData> request;
  ZData::dataWithBytes(request, body, length);
  bool listened = false;
  for (const auto& handle : m_handles) {
    handle->lock();
    const bool listening =
        handle->state() == ZSocketHandleVirtual::kListening && handle->localNumber() == port;
    handle->unlock();
    if (!listening) continue;
    listened = true;
    if (handle->queueRequest(header, request)) return kZResultOK;
  }
  // A full backlog turns this one request away; the carrier's other
  // connections go on.
  if (listened)
    zLog(kTag, this, 2, "backlog full, conn reject %d", static_cast<int>(requester));
  else
    zLog(kTag, this, 3, "conn reject %d", static_cast<int>(requester));
  sendFrame(kZVirtualPacketConnectRejected, requester, nullptr, 0);
  return kZResultOK;
}

ZResult ZSocketDispatcherVirtual::handleData(uint16_t connection, const uint8_t* body,
                                             uint64_t length) {
  ZSmartPtr<ZSocketHandleVirtual> handle =
      findHandle(ZSocketHandleVirtual::kConnected, connection);
  if (!handle) {
    zLog(kTag, this, 2, "bad target, sending error");
    sendFrame(kZVirtualPacketError, connection, nullptr, 0);
    return kZResultOK;
  }
  uint64_t done = handle->deliver(body, length);
  while (done < length) {
    // Wait for the socket's reader with the dispatcher's mutex released (the
    // reader holds it once), so that other threads can use the dispatcher.
    unlock();
    handle->lock();
    while (!handle->isCancelled() && handle->state() == ZSocketHandleVirtual::kConnected &&
           handle->receiveBuffer().freeBytes() == 0)
      handle->spaceCondition()->wait(handle->mutex(), kSpaceWaitSeconds);
    const bool cancelled = handle->isCancelled();
    const bool connected = handle->state() == ZSocketHandleVirtual::kConnected;
    handle->unlock();
    lock();
    if (cancelled) return kZResultCancelled;
    // A socket closed or failed meanwhile takes no more.
    if (!connected) return kZResultOK;
    done += handle->deliver(body + done, length - done);
  }
  return kZResultOK;
}

ZSocketHandleVirtual* ZSocketDispatcherVirtual::findHandle(int32_t state,
                                                           uint16_t connectionHandle) {
  for (const auto& handle : m_handles) {
    handle->lock();
    const bool match = handle->state() == state && handle->connectionHandle() == connectionHandle;
    handle->unlock();
    if (match) return handle.get();
  }
  return nullptr;
}

void ZSocketDispatcherVirtual::removeHandle(ZSocketHandleVirtual* handle) {
  auto it = std::find_if(m_handles.begin(), m_handles.end(),
                         [handle](const auto& entry) { return entry.get() == handle; });
  if (it != m_handles.end()) m_handles.erase(it);
}

void ZSocketDispatcherVirtual::failAll(int32_t error) {
  for (const auto& handle : m_handles) handle->setState(ZSocketHandleVirtual::kFailed, error);
}
