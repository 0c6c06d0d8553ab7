/*
 * Carries control messages and channel data to a connection and exchanges what lies beneath the
 * control stream as the connection moves on. setOutputStream puts a write-behind buffer or stream
 * 0 of the socket there; startFrames flushes and removes that buffer and puts channel 0 of a new
 * writer in its place. Failures of the buffer, the writer or a control write meet in fail(), which
 * cancels first and then tells the observers. Flushes, writes and cancellations use pointers
 * copied under the mutex and run after it is released.
 */
#include "hvp/core/HVPTransportDest.h"

#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(HVPProxyRateInfo);
Z_CLASS_NAME_DEF(HVPTransportDest);

namespace {

constexpr const char* kTag = "HVPTransportDest";

// Writes the low 32 bits, least significant byte first, and drops the rest: 0x100000007 becomes 7,
// 0, 0, 0.
void put32(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

}  // namespace

HVPProxyRateInfo::HVPProxyRateInfo() { initRecursiveMutex(&m_mutex); }

HVPProxyRateInfo::~HVPProxyRateInfo() { pthread_mutex_destroy(&m_mutex); }

void HVPProxyRateInfo::set(int64_t roundTrip, int64_t rate, int64_t buffered) {
  ZLockGuard guard(&m_mutex);
  // The last figure is the local monotonic time at which the report was stored, not a value from
  // the agent.
  m_info = {roundTrip, rate, buffered, int64_t(monotonicMicroseconds())};
}

ZResult HVPProxyRateInfo::rateInfo(ZNetworkRateInfo* out) {
  if (!out) return kZResultInvalidArguments;
  ZLockGuard guard(&m_mutex);
  *out = m_info;
  return kZResultOK;
}

void HVPTransportDest::create(ZSmartPtr<HVPTransportDest>& out) { out = new HVPTransportDest; }

HVPTransportDest::HVPTransportDest() { initRecursiveMutex(&m_mutex); }

HVPTransportDest::~HVPTransportDest() {
  // Has to come before the mutex is destroyed, since cancel() locks it.
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  pthread_mutex_destroy(&m_mutex);
}

// Takes the buffer out of use but leaves the stream beneath it open, because that stream goes on
// under the writer or is replaced by the caller. Unwritten bytes are not flushed here; both
// callers do that first.
void HVPTransportDest::dropBuffer() {
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  {
    ZLockGuard guard(&m_mutex);
    buffer = m_buffer;
    m_buffer = nullptr;
    // Only a control stream that is the buffer itself is cleared; one that came from a socket or a
    // writer stays.
    if (m_control.get() == static_cast<ZOutputStream*>(buffer.get())) m_control = nullptr;
  }
  if (!buffer) return;
  // Not under the lock: a listener call in progress takes it.
  buffer->removeErrorListeners(this);
  buffer->setDestination(nullptr);
}

void HVPTransportDest::setOutputStream(ZOutputStream* stream, bool proxy) {
  zLog(kTag, this, 3, "replacing output stream");
  ZSmartPtr<ZDestStreamingBuffer> old;
  {
    ZLockGuard guard(&m_mutex);
    old = m_buffer;
  }
  // What went into the old buffer reaches the old stream first.
  if (old)
    ignoreResult(old->flush(), "the old destination is being replaced; its failure has no reader");
  dropBuffer();

  ZSmartPtr<ZSocket> socket;
  // The stream need not belong to a socket. Without MStreamSocketInfo the socket stays null and
  // the stream is treated as a plain one that needs the buffer.
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(stream))) info->socket(socket);
  auto* multiplexer = socket ? zCast<MMultichannelDest>(static_cast<ZObject*>(socket.get())) : nullptr;
  // Input goes ahead of bulk data in the writer; a long queue of unsent
  // bytes in the socket would put it back behind them.
  if (socket && !multiplexer)
    ignoreResult(socket->setUnsentLowWater(kUnsentLowWater),
                 "a socket that keeps its own mark only lets input wait longer");
  ZSmartPtr<ZOutputStream> control;
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  if (multiplexer) {
    // A multiplexing socket gives control messages its stream 0 directly, so there is no buffer to
    // flush at the switch.
    multiplexer->destStream(control, 0);
  } else if (stream) {
    ZDestStreamingBuffer::create(buffer, stream, kControlBufferSize);
    buffer->addErrorListener(newSelector(this, &HVPTransportDest::bufferFailed));
    control = buffer.get();
  }
  // The fields change under one lock, so that no other thread finds the new stream together with
  // the old control stream.
  ZLockGuard guard(&m_mutex);
  m_output = stream;
  m_socket = multiplexer ? socket : nullptr;
  m_buffer = buffer;
  m_control = control;
  m_proxyRate = proxy ? ZSmartPtr<HVPProxyRateInfo>(new HVPProxyRateInfo) : nullptr;
}

void HVPTransportDest::setFraming13() {
  ZLockGuard guard(&m_mutex);
  m_framing = HVPFraming::kFraming13;
}

ZResult HVPTransportDest::sendControl(uint32_t type, const void* body, uint64_t length) {
  ZSmartPtr<ZWriteByteBuffer> frame(new ZWriteByteBuffer);
  ZSmartPtr<ZOutputStream> control;
  {
    ZLockGuard guard(&m_mutex);
    if (m_cancelled) return kZResultCancelled;
    // Encoding happens under the lock because setFraming13() may change the framing from another
    // thread. The write below uses a copied pointer, which keeps the stream alive even if cancel()
    // clears the field meanwhile.
    ZResult result = HVPControlFraming::encode(*frame, m_framing, type, body, length);
    if (result.failed()) return result;
    control = m_control;
  }
  if (!control) return kZResultNotReady;
  ZResult result = control->write(frame->bytes(), frame->length());
  if (result.failed()) fail(result);
  return result;
}

// Can be called again: once there is a writer, or when the socket multiplexes, it returns
// kZResultOK without building anything.
ZResult HVPTransportDest::startFrames() {
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  {
    ZLockGuard guard(&m_mutex);
    if (m_cancelled) return kZResultCancelled;
    m_framesStarted = true;
    if (m_socket || m_writer) return kZResultOK;
    buffer = m_buffer;
  }
  zLog(kTag, this, 3, "socket does not support direct multichannel, let's create ours");
  // StartTransport, written last, must reach the connection before the
  // first frame.
  if (buffer) {
    ZResult result = buffer->flush();
    if (result.failed()) {
      fail(result);
      return result;
    }
  }
  dropBuffer();
  ZLockGuard guard(&m_mutex);
  // The lock was free during the flush, so cancel() may have run by now. Without this second check
  // a writer would be started that no later cancel() stops, as that returns early.
  if (m_cancelled) return kZResultCancelled;
  if (!m_output) return kZResultNotReady;
  HVPMultichannelWriter::create(m_writer, m_output);
  // Added before start(), so that a failure of the very first write already finds its observer.
  m_writer->failureObservers().add(newSelector(this, &HVPTransportDest::writerFailed));
  ZSmartPtr<HVPMultichannelDest> channel0;
  m_writer->outputStreamForChannel(channel0, 0);
  m_control = channel0.get();
  m_writer->start();
  return kZResultOK;
}

ZResult HVPTransportDest::sendAck(uint64_t now, uint64_t received, uint64_t lastReceipt) {
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    writer = m_writer;
  }
  if (!writer) return kZResultNotReady;
  // Kind 2, channel 0, a 12-byte payload (the length 12 zig-zagged is 24).
  uint8_t frame[3 + kAckPayload] = {2, 0, uint8_t(kAckPayload * 2)};
  // The order on the wire differs from that of the parameters: received, last receipt, now.
  // sendAck(1, 2, 3) thus writes 2, 3, 1 after the three header bytes, 15 bytes in all.
  put32(frame + 3, received);
  put32(frame + 7, lastReceipt);
  put32(frame + 11, now);
  return writer->queueRawFrame(frame, sizeof frame);
}

void HVPTransportDest::handleAck(const HVPAck& ack) {
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    writer = m_writer;
  }
  if (writer) writer->handleAck(ack);
}

void HVPTransportDest::setProxyRate(int64_t roundTrip, int64_t rate, int64_t buffered) {
  ZLockGuard guard(&m_mutex);
  // The rate object has a mutex of its own because rateInfo() reads it after releasing this one.
  if (m_proxyRate) m_proxyRate->set(roundTrip, rate, buffered);
}

void HVPTransportDest::channelStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) {
  // Cleared first, so that a caller passing in a used pointer does not keep the old stream when
  // there is none to give.
  out = nullptr;
  ZLockGuard guard(&m_mutex);
  if (m_cancelled) return;
  if (m_writer) {
    m_writer->destStream(out, channel);
  } else if (m_socket) {
    if (auto* multiplexer = zCast<MMultichannelDest>(static_cast<ZObject*>(m_socket.get())))
      multiplexer->destStream(out, channel);
  }
}

bool HVPTransportDest::socketMultiplexes() {
  ZLockGuard guard(&m_mutex);
  return m_socket != nullptr;
}

bool HVPTransportDest::framesStarted() {
  ZLockGuard guard(&m_mutex);
  return m_framesStarted;
}

ZResult HVPTransportDest::rateInfo(ZNetworkRateInfo* out) {
  ZSmartPtr<ZObject> provider;
  {
    ZLockGuard guard(&m_mutex);
    // The agent's reports come first: once the proxy option is set, neither the socket nor the
    // writer is asked. The chosen object is held by a reference, so it can be queried without the
    // lock and outlives a cancel() on another thread.
    if (m_proxyRate)
      provider = m_proxyRate.get();
    else if (m_socket && zCast<MNetworkRateInfo>(static_cast<ZObject*>(m_socket.get())))
      provider = m_socket.get();
    else if (m_writer)
      provider = m_writer.get();
  }
  auto* info = provider ? zCast<MNetworkRateInfo>(provider.get()) : nullptr;
  if (!info) return kZResultNotReady;
  return info->rateInfo(out);
}

ZResult HVPTransportDest::cancel() {
  ZSmartPtr<ZOutputStream> output, control;
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    if (m_cancelled) return kZResultOK;
    // Set before anything is closed. Errors that the closing itself causes then stop in fail(),
    // and a second cancel() returns at once.
    m_cancelled = true;
    output = m_output;
    control = m_control;
    writer = m_writer;
    m_writer = nullptr;
    m_control = nullptr;
  }
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  {
    ZLockGuard guard(&m_mutex);
    buffer = m_buffer;
    m_buffer = nullptr;
  }
  if (buffer) {
    // The listener goes first, so that cancelling the buffer does not come back as a failure.
    buffer->removeErrorListeners(this);
    ignoreResult(buffer->cancel(), "cancelling reports nothing the caller acts on");
  }
  if (control) ignoreResult(control->cancel(), "cancelling reports nothing the caller acts on");
  // Cancelled ahead of the writer, whose cancel() waits for its thread: a write still blocked on
  // this stream could hold up that wait.
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  // The writer reports nothing once cancelled, and its thread has ended
  // when cancel() returns.
  if (writer) writer->cancel();
  return kZResultOK;
}

void HVPTransportDest::fail(ZResult result) {
  {
    ZLockGuard guard(&m_mutex);
    if (m_cancelled) return;
  }
  zLog(kTag, this, 3, "transport write fail %d", int(result));
  // Cancelling comes before the observers are called, so an observer that tries to send gets
  // kZResultCancelled instead of writing to the failed stream.
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  m_failureObservers.invoke(int32_t(result));
}

void HVPTransportDest::writerFailed(int32_t result) {
  zLog(kTag, this, 3, "mcwriter fail %d", int(result));
  fail(ZResult(result));
}

void HVPTransportDest::bufferFailed(ZDestStreamingBuffer*, ZResult result) { fail(result); }
