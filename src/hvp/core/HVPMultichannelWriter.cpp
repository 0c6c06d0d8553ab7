/*
 * Drains bytes queued per channel through one thread into a single output stream. Callers append
 * to a destination's ring buffers, or to the writer's store of ready-made frames, and then call
 * wake(); threadBody() sends the ready-made frames and then works through the destinations until
 * nothing is left. The sending helpers run on that thread with the writer's mutex held, and
 * writeUnlocked() gives it up around each write, so a cancellation, a new destination or new bytes
 * can appear between two frames.
 */
#include "hvp/core/HVPMultichannelWriter.h"

#include <algorithm>

#include "foundation/ZByteReader.h"
#include "foundation/ZCondition.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZThread.h"
#include "foundation/ZWriteByteBuffer.h"

Z_CLASS_NAME_DEF(HVPMultichannelDest);
Z_CLASS_NAME_DEF(HVPMultichannelWriter);

namespace {

constexpr const char* kTag = "HVPMultichnlWrt";

// The length of the whole frame at the start of bytes, or 0 when the bytes
// do not hold one.
uint64_t frameLength(const uint8_t* bytes, uint64_t length) {
  // A frame is a kind byte, a varint, a second varint for kinds from 128 up, and a size followed
  // by that many bytes. The bytes 2, 0, 24 announce 12 payload bytes, so with all of them present
  // the result is 3 + 12 = 15.
  ZByteReader reader(bytes, length);
  if (reader.remaining() < 1) return 0;
  const uint8_t kind = bytes[reader.position++];
  uint64_t skip = 0;
  if (reader.readVarInt(nullptr).failed()) return 0;
  if (kind >= 128 && reader.readVarInt(nullptr).failed()) return 0;
  if (reader.readVarSize(&skip).failed() || reader.remaining() < skip) return 0;
  return reader.position + skip;
}

}  // namespace

HVPMultichannelDest::HVPMultichannelDest(uint64_t channel, HVPMultichannelWriter* writer)
    : m_channel(channel),
      m_writer(writer),
      m_data(kInitialCapacity),
      m_taken(new ZCondition) {
  initRecursiveMutex(&m_mutex);
}

HVPMultichannelDest::~HVPMultichannelDest() { pthread_mutex_destroy(&m_mutex); }

ZResult HVPMultichannelDest::write(const void* bytes, uint64_t length) {
  // Declared outside the locked block so that wake(), which takes the writer's mutex, runs after
  // this one is free; the writer locks in the opposite order when it calls take(). The copy also
  // keeps the writer alive if detach() clears m_writer meanwhile.
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    if (m_closed) return kZResultCancelled;
    if (length) m_data.write(bytes, length);
    m_lastWrite = monotonicMicroseconds();
    writer = m_writer;
  }
  if (writer) writer->wake();
  return kZResultOK;
}

ZResult HVPMultichannelDest::writeParts(const void* first, uint64_t firstLength,
                                        const void* second, uint64_t secondLength) {
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    if (m_closed) return kZResultCancelled;
    if (firstLength) m_data.write(first, firstLength);
    if (secondLength) m_data.write(second, secondLength);
    m_lastWrite = monotonicMicroseconds();
    writer = m_writer;
  }
  if (writer) writer->wake();
  return kZResultOK;
}

ZResult HVPMultichannelDest::writePreRaw(const void* bytes, uint64_t length) {
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    if (m_closed) return kZResultCancelled;
    if (length) m_preRaw.write(bytes, length);
    m_lastWrite = monotonicMicroseconds();
    writer = m_writer;
  }
  if (writer) writer->wake();
  return kZResultOK;
}

ZResult HVPMultichannelDest::cancel() {
  detach();
  return ZOutputStream::cancel();
}

void HVPMultichannelDest::detach() {
  // Takes over the reference so that it is dropped after the mutex is released. If it was the last
  // one, the writer's destructor runs, and that detaches its destinations, this one included.
  ZSmartPtr<HVPMultichannelWriter> writer;
  {
    ZLockGuard guard(&m_mutex);
    m_closed = true;
    writer = m_writer;
    m_writer = nullptr;
    m_taken->broadcast();
  }
}

uint64_t HVPMultichannelDest::bufferedBytes() {
  ZLockGuard guard(&m_mutex);
  return m_data.usedBytes() + m_preRaw.usedBytes();
}

ZResult HVPMultichannelDest::waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) {
  ZLockGuard guard(&m_mutex);
  if (m_closed) return kZResultCancelled;
  if (m_data.usedBytes() + m_preRaw.usedBytes() > limit) {
    ++m_waiters;
    // Waiters share one wake level, the highest of their limits. With limits 100 and 1000, a take
    // that leaves 900 wakes both, and the one that asked for 100 returns kZResultSocketInProgress
    // if the level is still above its limit.
    m_wakeAt = std::max(m_wakeAt, limit);
    ignoreResult(m_taken->wait(&m_mutex, double(std::max<int64_t>(timeoutMicroseconds, 0)) / 1e6),
                 "the condition is checked again after waking");
    if (--m_waiters == 0) m_wakeAt = 0;
  }
  if (m_closed) return kZResultCancelled;
  return m_data.usedBytes() + m_preRaw.usedBytes() > limit ? kZResultSocketInProgress
                                                          : kZResultOK;
}

void HVPMultichannelDest::setPriority(int32_t priority) {
  ZLockGuard guard(&m_mutex);
  m_priority = priority;
}

int32_t HVPMultichannelDest::priority() {
  ZLockGuard guard(&m_mutex);
  return m_priority;
}

uint64_t HVPMultichannelDest::take(bool preRaw, uint64_t limit, uint8_t* out) {
  ZLockGuard guard(&m_mutex);
  ZRingBuffer& queue = preRaw ? m_preRaw : m_data;
  const uint64_t n = std::min(limit, queue.usedBytes());
  if (n) queue.read(out, n);
  if (n && m_waiters > 0 && m_data.usedBytes() + m_preRaw.usedBytes() <= m_wakeAt)
    m_taken->broadcast();
  return n;
}

bool HVPMultichannelDest::hasQueued() {
  ZLockGuard guard(&m_mutex);
  return m_data.usedBytes() || m_preRaw.usedBytes();
}

void HVPMultichannelWriter::create(ZSmartPtr<HVPMultichannelWriter>& out, ZOutputStream* output) {
  out = new HVPMultichannelWriter(output);
}

HVPMultichannelWriter::HVPMultichannelWriter(ZOutputStream* output)
    : m_condition(new ZCondition), m_output(output), m_frame(kHeadRoom + kMaxFramePayload) {
  initRecursiveMutex(&m_mutex);
}

HVPMultichannelWriter::~HVPMultichannelWriter() {
  cancel();
  pthread_mutex_destroy(&m_mutex);
}

void HVPMultichannelWriter::start() {
  ZLockGuard guard(&m_mutex);
  if (m_thread || m_cancelled) return;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &HVPMultichannelWriter::threadBody);
  ZThread::threadWithSelector(m_thread, body, "HVPMultichannelWriter", false);
  if (m_thread) m_thread->start();
}

void HVPMultichannelWriter::outputStreamForChannel(ZSmartPtr<HVPMultichannelDest>& out,
                                                   uint64_t channel) {
  ZLockGuard guard(&m_mutex);
  out = nullptr;
  for (const auto& dest : m_dests)
    if (dest->channel() == channel) {
      out = dest;
      return;
    }
  // Tested after the search: once cancelled, a known channel still yields its closed destination,
  // while a new one yields null, since cancel() has already copied the list it closes.
  if (m_cancelled) return;
  ZSmartPtr<HVPMultichannelDest> dest(new HVPMultichannelDest(channel, this));
  m_dests.push_back(dest);
  out = dest;
}

void HVPMultichannelWriter::destStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) {
  ZSmartPtr<HVPMultichannelDest> dest;
  outputStreamForChannel(dest, channel);
  out = dest.get();
}

ZResult HVPMultichannelWriter::sendMessage(uint32_t, const void*, uint64_t, double) {
  return kZResultFail;
}

ZResult HVPMultichannelWriter::queueRawFrame(const void* bytes, uint64_t length) {
  const auto* frames = static_cast<const uint8_t*>(bytes);
  // The whole input is checked before anything is queued, so a refused call leaves m_raw as it
  // was. The limit is per frame; several frames may exceed it together, because sendRaw() cuts
  // between frames.
  for (uint64_t at = 0; at < length;) {
    const uint64_t n = frameLength(frames + at, length - at);
    if (n == 0) return kZResultFail;
    if (n > kMaxRawRun) return kZResultOverflow;
    at += n;
  }
  {
    ZLockGuard guard(&m_mutex);
    if (m_cancelled) return kZResultCancelled;
    m_raw.insert(m_raw.end(), frames, frames + length);
  }
  wake();
  return kZResultOK;
}

void HVPMultichannelWriter::handleAck(const HVPAck& ack) {
  ZLockGuard guard(&m_mutex);
  // A count lower than the last one is taken as a wrap. After 0xFFFFFF00 a count of 0x100 makes
  // total 0x100000100, 0x200 more than previous; over 1000 microseconds that is 512000 bytes per
  // second.
  const uint64_t base = ack.received < m_ackCount ? m_ackBase + (uint64_t(1) << 32) : m_ackBase;
  const uint64_t previous = m_ackBase + m_ackCount;
  const uint64_t total = base + ack.received;
  // The peer's clock; a wrap of its 32 bits is taken modulo 2^32.
  const uint32_t elapsed = ack.lastReceipt - m_ackReceipt;
  // The first ack only sets the starting point; a non-zero m_ackSent marks that there was one. A
  // zero interval would divide by zero.
  if (m_ackSent != 0 && total != previous && elapsed != 0) {
    double rate = double(total - previous) / (double(elapsed) / 1e6);
    if (m_rate > 0) rate = (rate + 9 * m_rate) / 10;
    m_rate = rate;
  }
  m_ackBase = base;
  m_ackCount = ack.received;
  m_ackReceipt = ack.lastReceipt;
  m_ackSent = ack.sent;
  m_ackTime = monotonicMicroseconds();
}

ZResult HVPMultichannelWriter::rateInfo(ZNetworkRateInfo* out) {
  if (!out) return kZResultInvalidArguments;
  std::vector<ZSmartPtr<HVPMultichannelDest>> dests;
  double rate = 0;
  {
    ZLockGuard guard(&m_mutex);
    dests = m_dests;
    rate = m_rate;
  }
  uint64_t buffered = 0;
  for (const auto& dest : dests) buffered += dest->bufferedBytes();
  *out = {0, int64_t(rate), int64_t(buffered), int64_t(monotonicMicroseconds())};
  return kZResultOK;
}

uint64_t HVPMultichannelWriter::totalSent() {
  ZLockGuard guard(&m_mutex);
  return m_totalSent;
}

void HVPMultichannelWriter::wake() {
  // The flag is set before the mutex is taken. threadBody() tests it under that mutex just before
  // waiting, so either it sees the flag and skips the wait, or the broadcast comes once the wait
  // has released the mutex.
  if (m_wake.exchange(true)) return;
  ZLockGuard guard(&m_mutex);
  m_condition->broadcast();
}

void HVPMultichannelWriter::cancel() {
  ZSmartPtr<ZThread> thread;
  std::vector<ZSmartPtr<HVPMultichannelDest>> dests;
  {
    ZLockGuard guard(&m_mutex);
    if (!m_cancelled) zLog(kTag, this, 3, "cancelling");
    m_cancelled = true;
    dests = m_dests;
    thread = m_thread;
    m_condition->broadcast();
  }
  // From here on the mutex is free: the thread needs it to come back from writeUnlocked(), so
  // joining while holding it would never end.
  for (const auto& dest : dests) dest->detach();
  if (m_output) ignoreResult(m_output->cancel(), "cancelling reports nothing the caller acts on");
  if (!thread) return;
  ZSmartPtr<ZThread> current;
  ZThread::currentThread(current);
  ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
  if (current != thread) thread->join();
}

// Call with the mutex held exactly once: it is recursive, and a second hold would keep it locked
// during the write. Afterwards m_cancelled, m_raw and m_dests have to be read afresh.
ZResult HVPMultichannelWriter::writeUnlocked(const uint8_t* bytes, uint64_t length) {
  ZSmartPtr<ZOutputStream> output = m_output;
  pthread_mutex_unlock(&m_mutex);
  ZResult result = output->write(bytes, length);
  pthread_mutex_lock(&m_mutex);
  return result;
}

ZResult HVPMultichannelWriter::sendRaw() {
  while (!m_cancelled) {
    uint64_t run = 0;
    for (;;) {
      const uint64_t n = frameLength(m_raw.data() + run, m_raw.size() - run);
      if (n == 0 || run + n > kMaxRawRun) break;
      run += n;
    }
    if (run == 0) return kZResultOK;
    // Copied out and erased before the write, as queueRawFrame() may append to m_raw and move its
    // storage while the mutex is released.
    std::vector<uint8_t> frames(m_raw.begin(), m_raw.begin() + long(run));
    m_raw.erase(m_raw.begin(), m_raw.begin() + long(run));
    ZResult result = writeUnlocked(frames.data(), frames.size());
    if (result.failed()) {
      zLog(kTag, this, 3, "write fail %d", int(result));
      return result;
    }
  }
  return kZResultOK;
}

ZResult HVPMultichannelWriter::sendFrame(HVPMultichannelDest* dest, bool* sent) {
  *sent = false;
  // Only the writer thread uses the frame.
  uint8_t* payload = m_frame.data() + kHeadRoom;
  const uint64_t n = dest->take(false, kMaxFramePayload, payload);
  if (n == 0) return kZResultOK;
  // The head is built apart, then placed to end where the payload begins. Channel 1 with 3392
  // bytes gives 00 02 80 35, four bytes, so the write starts at offset 17 of m_frame. The longest
  // head is one byte and two ten-byte varints.
  uint8_t head[kHeadRoom];
  size_t headLength = 1;
  head[0] = 0;
  headLength += ZWriteByteBuffer::encodeVarInt(int64_t(dest->channel()), head + headLength);
  headLength += ZWriteByteBuffer::encodeVarInt(int64_t(n), head + headLength);
  std::copy(head, head + headLength, payload - headLength);
  ZResult result = writeUnlocked(payload - headLength, headLength + n);
  if (m_cancelled) return kZResultCancelled;
  m_totalSent += n;
  *sent = true;
  if (result.failed()) return result;
  return sendRaw();
}

ZResult HVPMultichannelWriter::sendPreRaw(const std::vector<ZSmartPtr<HVPMultichannelDest>>& dests) {
  for (const auto& dest : dests) {
    for (;;) {
      const uint64_t n = dest->take(true, kMaxFramePayload, m_frame.data());
      if (n == 0) break;
      zLog(kTag, this, 3, "writing pre raw");
      ZResult result = writeUnlocked(m_frame.data(), n);
      if (result.failed()) return result;
      if (m_cancelled) return kZResultCancelled;
    }
  }
  return kZResultOK;
}

ZResult HVPMultichannelWriter::sendChannels() {
  for (;;) {
    // A copy, because outputStreamForChannel() may add to m_dests while a write has the mutex
    // released; a destination added meanwhile is picked up on the next round.
    std::vector<ZSmartPtr<HVPMultichannelDest>> dests = m_dests;
    // Pre-raw bytes go before any further frame, also those written while
    // earlier frames were on their way.
    ZResult result = sendPreRaw(dests);
    if (result.failed()) return result;
    bool sentAny = false;
    for (const auto& dest : dests) {
      if (dest->priority() <= kPriorityFirst) continue;
      bool sent = false;
      result = sendFrame(dest, &sent);
      if (result.failed()) return result;
      sentAny = sentAny || sent;
    }
    if (sentAny) continue;
    // At most one ordinary frame goes out before the loop starts over, so pre-raw bytes and urgent
    // channels get their turn again. Priorities of 8 and less are not compared; list order
    // decides.
    for (const auto& dest : dests) {
      result = sendFrame(dest, &sentAny);
      if (result.failed()) return result;
      if (sentAny) break;
    }
    if (!sentAny) return kZResultOK;
  }
}

bool HVPMultichannelWriter::anyQueued() {
  for (const auto& dest : m_dests)
    if (dest->hasQueued()) return true;
  return false;
}

void HVPMultichannelWriter::threadBody() {
  // An observer may drop the last other reference to the writer while the
  // list delivers.
  ZSmartPtr<HVPMultichannelWriter> self(this);
  ZResult failure = kZResultOK;
  {
    ZLockGuard guard(&m_mutex);
    while (!m_cancelled && failure.succeeded()) {
      // Cleared before the queues are read: a wake() from here on sets it again and the wait below
      // is skipped. Clearing it afterwards could erase the wake for bytes this pass missed.
      m_wake = false;
      do {
        ZResult result = sendRaw();
        if (result.failed()) {
          zLog(kTag, this, 3, "fail write1 %d", int(result));
          failure = result;
          break;
        }
        result = sendChannels();
        if (result.failed()) {
          zLog(kTag, this, 3, "fail write2 %d", int(result));
          failure = result;
          break;
        }
      } while (!m_cancelled && anyQueued());
      // anyQueued() covers the destinations only; a ready-made frame queued during the last write
      // shows up through m_wake.
      if (failure.succeeded() && !m_wake && !m_cancelled)
        ignoreResult(m_condition->wait(&m_mutex, -1),
                     "the condition is checked again after waking");
    }
    // Cancellation wins over a failure, so a write that breaks because of cancel() is not
    // reported.
    if (m_cancelled) return;
  }
  m_failureObservers.invoke(int32_t(failure));
}
