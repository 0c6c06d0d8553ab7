/*
 * Turns the bytes of a stream into control messages, channel data and events, driven by one thread
 * calling readNext(). Until m_frames is set, readControl() gathers one control message at a time
 * in m_control; afterwards readFrames() fills the frame buffer, parseFrames() cuts it into frames
 * and dispatchFrame() routes each, with channel 0 data going back through m_control and
 * parseControl(). A multichannel socket skips the frame buffer and feeds dispatchData() directly.
 * The helpers run with the mutex held and drop it around stream reads and callbacks, so m_state is
 * looked at again after each such gap. Recorded frames, of kind 128 and up, first pass pace(),
 * which holds them to the playback clock.
 */
#include "hvp/core/HVPTransportSrc.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZByteReader.h"
#include "foundation/ZCondition.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZMutex.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPRecording.h"
#include "hvp/core/HVPResultCodes.h"
#include "hvp/core/HVPTransportDest.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSocket.h"
#include "net/ZUDPInterfaces.h"

Z_CLASS_NAME_DEF(HVPTransportSrc);

namespace {

constexpr const char* kTag = "HVPTransportSrc";

double nowSeconds() { return double(monotonicMicroseconds()) / 1e6; }

// These two results mean no data for now, not a broken stream, so the readers turn them into
// success or another try.
bool isQuiet(ZResult result) {
  return result == kZResultSocketEmpty || result == kZResultTimeout;
}

// Bytes still missing before the control message at the front of the
// buffer is complete: 0 when it is. A failure for bytes that can never
// make a message.
ZResult missingControlBytes(const std::vector<uint8_t>& buffer, HVPFraming framing,
                            uint64_t* missing) {
  // Used to ask the stream for no more than the current message needs.
  HVPControlFraming::Parsed parsed;
  ZResult result = HVPControlFraming::parse(buffer.data(), buffer.size(), framing, &parsed);
  *missing = 0;
  if (result.succeeded()) return kZResultOK;
  if (result != kZResultInsufficientData) return result;
  const uint64_t have = buffer.size();
  uint64_t total = 0;
  if (framing == HVPFraming::kLegacy) {
    // The legacy head is 4 bytes, with the body length little-endian in bytes 2 and 3. With only
    // the head read and those bytes 0x10 and 0x01, total is 4 + 272 = 276 and 272 bytes are
    // missing.
    total = have < 4 ? 4 : 4 + (uint64_t(buffer[2]) | uint64_t(buffer[3]) << 8);
  } else {
    ZByteReader reader(buffer.data(), have);
    uint64_t length = 0;
    ZResult varint = reader.readVarSize(&length);
    // The length prefix itself is still incomplete, so one more byte is asked for: its size is not
    // known until its last byte is seen.
    if (varint == kZResultInsufficientData)
      total = have + 1;
    else if (varint.failed())
      return varint;
    else
      total = reader.position + length;
  }
  *missing = total > have ? total - have : 1;
  return kZResultOK;
}

// Reads a binary property list whose top is a dictionary; null otherwise.
void dictionaryFrom(ZSmartPtr<ZDictionary>& out, const uint8_t* bytes, uint64_t length) {
  out = nullptr;
  if (!length) return;
  ZSmartPtr<ZObject> top;
  ZPropertyList::readBinary(top, bytes, length);
  // Unreadable bytes and a top object of another type both leave out null, which callers must
  // expect.
  if (auto* dictionary = top ? zCast<ZDictionary>(top.get()) : nullptr) out = dictionary;
}

}  // namespace

void HVPTransportSrc::create(ZSmartPtr<HVPTransportSrc>& out, HVPTransportDest* dest,
                             ZMutex* mutex, ZCondition* condition) {
  out = new HVPTransportSrc(dest, mutex, condition);
}

// Mutex and condition fall back separately. A caller that passes its own mutex has to hand over
// one it does not hold while calling readNext().
HVPTransportSrc::HVPTransportSrc(HVPTransportDest* dest, ZMutex* mutex, ZCondition* condition)
    : m_dest(dest),
      m_mutex(mutex ? mutex : new ZMutex),
      m_condition(condition ? condition : new ZCondition) {}

HVPTransportSrc::~HVPTransportSrc() = default;

pthread_mutex_t* HVPTransportSrc::mutex() { return m_mutex->mutex(); }

void HVPTransportSrc::setStream(ZInputStream* stream) {
  zLog(kTag, this, 3, "replacing transport streams");
  ZSmartPtr<ZSocket> socket;
  // A stream that does not name a socket, or whose socket has no multichannel interface, leaves
  // source null, and readFrames() then uses the frame buffer. The lookup is done before the lock
  // is taken.
  if (auto* info = stream ? zCast<MStreamSocketInfo>(static_cast<ZObject*>(stream)) : nullptr)
    info->socket(socket);
  auto* source =
      socket ? zCast<MMultichannelSource>(static_cast<ZObject*>(socket.get())) : nullptr;
  ZLockGuard guard(mutex());
  m_stream = stream;
  // m_multichannel is a plain pointer into the socket; this reference keeps it valid, so the two
  // are set together under the lock.
  m_multichannelOwner = source ? static_cast<ZObject*>(socket.get()) : nullptr;
  m_multichannel = source;
}

void HVPTransportSrc::setFraming13() {
  ZLockGuard guard(mutex());
  m_framing = HVPFraming::kFraming13;
}

void HVPTransportSrc::startFrames() {
  ZLockGuard guard(mutex());
  m_frames = true;
}

ZResult HVPTransportSrc::startPlayback(ZInputStream* stream, HVPVersion* version,
                                       ZSmartPtr<ZDictionary>& info) {
  // The info is read before setStream(), so a recording that fails here leaves the current stream
  // and mode as they were. Whatever the cause, the caller sees one result code.
  ZResult result = HVPRecording::readPlaybackInfo(stream, version, info);
  if (result.failed()) {
    zLog(kTag, this, 3, "bad playback info");
    return kHVPResultBadPlaybackInfo;
  }
  setStream(stream);
  ZLockGuard guard(mutex());
  m_frames = true;
  return kZResultOK;
}

ZResult HVPTransportSrc::readNext(double seconds) {
  ZLockGuard guard(mutex());
  if (m_state == kCancelled) return kZResultCancelled;
  // The seconds become one absolute deadline, shared by all waits further down, so several short
  // waits cannot add up to more than was asked. Negative seconds count as 0.
  const double deadline = nowSeconds() + std::max(0.0, seconds);
  ZResult result = m_frames ? readFrames(deadline) : readControl(deadline);
  if (m_state == kCancelled) return kZResultCancelled;
  // A message or frame that is only partly there is no failure: its bytes stay buffered for the
  // next call.
  if (result == kZResultInsufficientData || result == kZResultIncomplete) return kZResultOK;
  return result;
}

ZResult HVPTransportSrc::readControl(double deadline) {
  for (;;) {
    if (m_state == kCancelled) return kZResultCancelled;
    if (m_state == kPaused && !waitWhilePaused(deadline)) return kZResultOK;
    // Checked on every round, because startFrames() may have been called while the lock was
    // released for a pause or a read.
    if (m_frames) return readFrames(deadline);
    uint64_t missing = 0;
    ZResult result = missingControlBytes(m_control, m_framing, &missing);
    if (result.failed()) {
      zLog(kTag, this, 3, "bad control message %d", int(result));
      return result;
    }
    if (missing == 0) {
      HVPControlFraming::Parsed parsed;
      ignoreResult(HVPControlFraming::parse(m_control.data(), m_control.size(), m_framing, &parsed),
                   "missingControlBytes has checked that the frame is whole");
      // The body is copied out because the erase below shifts the buffer, and the message is
      // removed before delivery so that it is not delivered again. One message ends the call,
      // which gives an observer's change of stream, framing or mode effect before the next byte is
      // read.
      const std::vector<uint8_t> body(m_control.begin() + long(parsed.bodyOffset),
                                      m_control.begin() + long(parsed.bodyOffset + parsed.bodyLength));
      m_control.erase(m_control.begin(), m_control.begin() + long(parsed.consumed));
      return deliverControl(parsed.type, body.data(), body.size());
    }
    // A local reference keeps the stream alive while the lock is released, since setStream() may
    // replace m_stream meanwhile.
    ZSmartPtr<ZInputStream> stream = m_stream;
    if (!stream) return kZResultNotReady;
    // Never past the message: the stream may be swapped after it.
    uint8_t buffer[kReadSize];
    const uint64_t want = std::min<uint64_t>(missing, sizeof buffer);
    uint64_t got = 0;
    pthread_mutex_unlock(mutex());
    ZResult waited = stream->waitForDataWithTimeout(std::max(0.0, deadline - nowSeconds()));
    ZResult read = waited.succeeded() ? stream->read(buffer, want, &got) : waited;
    pthread_mutex_lock(mutex());
    if (m_state == kCancelled) return kZResultCancelled;
    if (isQuiet(waited)) return kZResultOK;
    // The wait reported data but the read found none, so it tries again until the deadline has
    // passed.
    if (isQuiet(read)) {
      if (nowSeconds() >= deadline) return kZResultOK;
      continue;
    }
    if (read.failed()) return read;
    m_control.insert(m_control.end(), buffer, buffer + got);
  }
}

ZResult HVPTransportSrc::readFrames(double deadline) {
  // What an earlier call left while paused goes first.
  ZResult result = parseControl(deadline);
  if (result.succeeded()) result = parseFrames(deadline);
  // Handlers and observers run during the parsing above and may have paused or cancelled, in which
  // case no new bytes are read.
  if (result.failed() || m_state != kRunning) return result;
  ZSmartPtr<ZInputStream> stream = m_stream;
  if (!stream) return kZResultNotReady;
  double seconds = std::max(0.0, deadline - nowSeconds());
  if (m_multichannel) return readMultichannel(seconds);
  if (m_acking && m_ackInterval > 0) {
    // The wait is cut short so that an acknowledgement falls due on time even when no data comes.
    // With an interval of 500000 microseconds and the last one sent 200000 ago, it waits at most
    // 0.3 seconds.
    const int64_t since = int64_t(monotonicMicroseconds() - m_lastAck);
    seconds = std::min(seconds, double(std::max<int64_t>(0, m_ackInterval - since)) / 1e6);
  }
  makeRoomForRead();
  uint8_t* into = m_frameBuffer.get() + m_frameEnd;
  const uint64_t room = m_frameCapacity - m_frameEnd;
  uint64_t got = 0;
  // Only this thread touches the frame buffer. While data streams in, a
  // read finds it waiting; the wait is for when none does.
  pthread_mutex_unlock(mutex());
  ZResult read = stream->read(into, room, &got);
  if (isQuiet(read)) {
    ZResult waited = stream->waitForDataWithTimeout(seconds);
    read = waited.succeeded() ? stream->read(into, room, &got) : waited;
  }
  pthread_mutex_lock(mutex());
  if (m_state == kCancelled) return kZResultCancelled;
  // Comes before the quiet check, so a read that timed out still sends a due acknowledgement.
  maybeSendAck();
  if (isQuiet(read)) return kZResultOK;
  if (read.failed()) return read;
  // The count is limited to the room offered, so m_frameEnd cannot pass m_frameCapacity whatever
  // the stream reports.
  m_frameEnd += std::min(got, room);
  return parseFrames(deadline);
}

void HVPTransportSrc::makeRoomForRead() {
  // With nothing unparsed, both offsets go back to 0 and the whole buffer is free again without
  // moving a byte.
  if (m_frameStart == m_frameEnd) {
    m_frameStart = m_frameEnd = 0;
    // A frame far over the usual size is not kept room for.
    if (m_frameCapacity > kFrameBufferSize) {
      m_frameBuffer.reset();
      m_frameCapacity = 0;
    }
  }
  if (m_frameCapacity - m_frameEnd >= kFrameReadSize) return;
  if (m_frameStart > 0) {
    std::memmove(m_frameBuffer.get(), m_frameBuffer.get() + m_frameStart,
                 m_frameEnd - m_frameStart);
    m_frameEnd -= m_frameStart;
    m_frameStart = 0;
  }
  if (m_frameCapacity - m_frameEnd >= kFrameReadSize) return;
  // What is left is one incomplete frame, whose payload parseFrames() has
  // checked against the cap: the growth stays within twice the cap. Bytes
  // are read into the room, so it is not cleared first.
  const uint64_t capacity =
      std::max<uint64_t>({kFrameBufferSize, 2 * m_frameCapacity, m_frameEnd + kFrameReadSize});
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (m_frameEnd) std::memcpy(grown.get(), m_frameBuffer.get(), m_frameEnd);
  m_frameBuffer = std::move(grown);
  m_frameCapacity = capacity;
}

// The socket names the channel of each read itself, so there is no frame head to parse and the
// bytes go straight to dispatchData(). Stream, owner and source are taken together under the lock,
// so they match even if setStream() runs during the read.
ZResult HVPTransportSrc::readMultichannel(double seconds) {
  ZSmartPtr<ZInputStream> stream = m_stream;
  ZSmartPtr<ZObject> owner = m_multichannelOwner;
  MMultichannelSource* source = m_multichannel;
  pthread_mutex_unlock(mutex());
  ZResult waited = stream->waitForDataWithTimeout(seconds);
  uint8_t buffer[kReadSize];
  uint32_t channel = 0;
  uint64_t got = 0;
  ZResult read = waited.succeeded() ? source->readStream(&channel, buffer, sizeof buffer, &got)
                                    : waited;
  pthread_mutex_lock(mutex());
  if (m_state == kCancelled) return kZResultCancelled;
  if (isQuiet(read)) return kZResultOK;
  if (read.failed()) return read;
  return dispatchData(channel, buffer, std::min<uint64_t>(got, sizeof buffer));
}

ZResult HVPTransportSrc::parseFrames(double deadline) {
  // The local position moves past a frame only once that frame is consumed. On the breaks for
  // missing bytes it still points at the frame's first byte, and the head is parsed again when
  // more has arrived.
  uint64_t at = m_frameStart;
  ZResult result = kZResultOK;
  while (m_state != kCancelled) {
    if (m_state == kPaused && !waitWhilePaused(deadline)) break;
    const uint64_t available = m_frameEnd - at;
    if (available == 0) break;
    const uint8_t* bytes = m_frameBuffer.get() + at;
    ZByteReader reader(bytes, available);
    const uint8_t kind = bytes[reader.position++];
    int64_t channel = 0, stamp = 0;
    uint64_t length = 0;
    ZResult header = reader.readVarInt(&channel);
    // A frame is a kind byte, a varint channel, a varint time stamp for kinds from 128 only, the
    // payload length and then the payload.
    if (header.succeeded() && kind >= 128) header = reader.readVarInt(&stamp);
    if (header.succeeded()) header = reader.readVarSize(&length);
    if (header == kZResultInsufficientData) break;
    // The length is checked before the payload is waited for; otherwise an announced size could
    // make the frame buffer grow without bound. The ranges also make the later casts of channel
    // and stamp keep their values.
    if (header.failed() || channel < 0 || channel > INT32_MAX || stamp < 0 ||
        length > kMaxFramePayload) {
      zLog(kTag, this, 3, "bad frame header kind %d length %llu", int(kind),
           static_cast<unsigned long long>(length));
      result = kZResultOverflow;
      break;
    }
    if (reader.remaining() < length) break;
    if (kind >= 128) {
      ZResult paced = pace(uint64_t(stamp), deadline);
      // The frame is not consumed here, so it stays at the front and is paced again by a later
      // call.
      if (paced == kZResultSocketEmpty) break;  // paused, or not due by the deadline
      if (paced.failed()) {
        result = paced;
        break;
      }
    }
    // Consumed before it is dispatched, so a failing frame is never seen twice.
    const uint64_t payload = at + reader.position;
    at = payload + length;
    result = dispatchFrame(kind, channel, m_frameBuffer.get() + payload, length);
    if (result.failed()) break;
  }
  // Stored on every way out, so frames already dispatched are gone even when a later one fails.
  m_frameStart = at;
  return result;
}

ZResult HVPTransportSrc::dispatchFrame(uint8_t kind, int64_t channel, const uint8_t* payload,
                                       uint64_t length) {
  ZByteReader reader(payload, length);
  HVPTransportEvent event;
  event.kind = kind;
  // Reports success on purpose: the frame's bytes are already consumed, so the next frame is still
  // found and one malformed event does not end the connection.
  auto skip = [&](const char* what) {
    zLog(kTag, this, 3, "%s", what);
    return kZResultOK;
  };
  switch (kind) {
    case 0:
    case kHVPRecordChannelData:
      return dispatchData(channel, payload, length);
    case 1: {
      int64_t interval = 0;
      if (reader.readVarInt(&interval).failed()) return skip("bad ack request");
      // The interval is in microseconds, so 250000 is logged as 250 ms. -1 turns acknowledgements
      // off; 0 or another negative value sets m_acking, but maybeSendAck() then sends nothing.
      if (interval == -1) {
        zLog(kTag, this, 3, "ack request - no acking");
        m_acking = false;
      } else {
        zLog(kTag, this, 3, "ack request - every %d ms", int(interval / 1000));
        m_acking = true;
        m_ackInterval = interval;
      }
      return kZResultOK;
    }
    case 2: {
      if (length < HVPTransportDest::kAckPayload) return kZResultOK;
      // Reads the little-endian 32-bit word number i: bytes 0x10 0x27 0x00 0x00 give 10000. The
      // length check above covers the words read.
      auto get32 = [&](int i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(payload[4 * i + b]) << (8 * b);
        return v;
      };
      const HVPAck ack{get32(0), get32(1), get32(2)};
      // The reference is taken under the lock and the call made without it, as with observers, so
      // the destination does not run inside this object's lock.
      ZSmartPtr<HVPTransportDest> dest = m_dest;
      if (!dest) return kZResultOK;
      pthread_mutex_unlock(mutex());
      dest->handleAck(ack);
      pthread_mutex_lock(mutex());
      return kZResultOK;
    }
    case 4: {
      int64_t roundTrip = 0, rate = 0, buffered = 0;
      if (reader.readVarInt(&roundTrip).failed() || reader.readVarInt(&rate).failed() ||
          reader.readVarInt(&buffered).failed())
        return skip("bad proxy rate report");
      ZSmartPtr<HVPTransportDest> dest = m_dest;
      if (!dest) return kZResultOK;
      pthread_mutex_unlock(mutex());
      dest->setProxyRate(roundTrip, rate, buffered);
      pthread_mutex_lock(mutex());
      return kZResultOK;
    }
    case 3:
    case 6:
      if (reader.readVarInt(&event.value).failed()) return skip("bad event");
      break;
    case 5: {
      uint64_t count = 0;
      if (reader.readVarInt(&event.value).failed() || reader.readVarSize(&count).failed() ||
          reader.remaining() < count)
        return skip("bad event");
      // The count was checked against what remains before the raw pointer is passed on. A
      // dictionary that does not decode leaves the field null and the event still goes out, unlike
      // kind 12, which is dropped.
      dictionaryFrom(event.dictionary, payload + reader.position, count);
      break;
    }
    case 7:
      if (reader.readVarInt(&event.value).failed() || reader.remaining() < 1)
        return skip("bad event");
      event.flag = payload[reader.position];
      break;
    case 8:
      break;
    case 9:
      if (length < 1) return skip("bad event");
      event.flag = payload[reader.position++];
      // The text is optional: a frame with only the flag is delivered with a null text.
      if (reader.remaining() && reader.readString(event.text).failed()) return skip("bad event");
      break;
    case 10:
      if (length < 2) return skip("bad event");
      event.flag = payload[0];
      event.secondFlag = payload[1];
      reader.position = 2;
      // The value is optional after the two flags and stays 0 when absent.
      if (reader.remaining() && reader.readVarInt(&event.value).failed())
        return skip("bad event");
      break;
    case 11:
      zLog(kTag, this, 3, "query curtain mode status");
      break;
    case 12:
      dictionaryFrom(event.dictionary, payload, length);
      if (!event.dictionary) return skip("Bad peer info");
      zLog(kTag, this, 3, "Got peer info");
      break;
    case 13: {
      uint64_t first = 0, second = 0;
      if (reader.readVarSize(&first).failed() || reader.readVarSize(&second).failed())
        return skip("bad event");
      event.value = int64_t(first);
      event.second = int64_t(second);
      break;
    }
    case kHVPRecordChannelOpen:
      if (reader.readVarInt(&event.value).failed() || reader.readString(event.text).failed())
        return skip("failed to parse HVPC_RecordedChannelOpen");
      break;
    case kHVPRecordChannelClose:
      if (reader.readVarInt(&event.value).failed())
        return skip("failed to parse HVPC_RecordedChannelClose");
      break;
    case kHVPRecordReconnect:
      break;
    case kHVPRecordEnd:
      // Makes resume() refuse from now on, so the pause that follows is final. The end event is
      // still delivered, since only cancelling stops delivery.
      m_ended = true;
      pause();
      break;
    default:
      zLog(kTag, this, 3, "unknown hvpc packet type %d, ignoring", int(kind));
      return kZResultOK;
  }
  deliverEvent(event);
  return kZResultOK;
}

ZResult HVPTransportSrc::dispatchData(int64_t channel, const uint8_t* payload, uint64_t length) {
  // Counts payloads of control data and of unknown channels too, as acknowledgements report what
  // arrived and not what was handled.
  m_received += length;
  m_lastReceipt = monotonicMicroseconds();
  if (channel == 0) {
    m_control.insert(m_control.end(), payload, payload + length);
    // The deadline is already reached, so a paused source does not wait here: the messages stay in
    // m_control and the next readFrames() starts with them.
    return parseControl(nowSeconds());
  }
  auto handler = std::find_if(m_handlers.begin(), m_handlers.end(),
                              [&](const Handler& h) { return h.channel == channel; });
  if (handler == m_handlers.end()) {
    zLog(kTag, this, 3, "ignoring channel data on unknown channel %d", int(channel));
    return kZResultOK;
  }
  // Once the lock is released, another thread may remove the handler and shift the vector. The
  // object is therefore held and the callback copied, and the iterator is not used again.
  ZSmartPtr<ZObject> hold = handler->object;
  MHVPTransportCallback* callback = handler->callback;
  pthread_mutex_unlock(mutex());
  callback->transportData(channel, payload, length);
  pthread_mutex_lock(mutex());
  return kZResultOK;
}

ZResult HVPTransportSrc::parseControl(double deadline) {
  while (!m_control.empty() && m_state != kCancelled) {
    if (m_state == kPaused && !waitWhilePaused(deadline)) return kZResultOK;
    HVPControlFraming::Parsed parsed;
    ZResult result =
        HVPControlFraming::parse(m_control.data(), m_control.size(), m_framing, &parsed);
    if (result == kZResultInsufficientData) return kZResultOK;
    if (result.failed()) {
      zLog(kTag, this, 3, "bad control message %d", int(result));
      return result;
    }
    const std::vector<uint8_t> body(m_control.begin() + long(parsed.bodyOffset),
                                    m_control.begin() + long(parsed.bodyOffset + parsed.bodyLength));
    m_control.erase(m_control.begin(), m_control.begin() + long(parsed.consumed));
    // The observer may swap the framing or pause, so the loop looks at both afresh for each
    // message.
    result = deliverControl(parsed.type, body.data(), body.size());
    if (result.failed()) return result;
  }
  return m_state == kCancelled ? kZResultCancelled : kZResultOK;
}

ZResult HVPTransportSrc::deliverControl(uint32_t type, const uint8_t* body, uint64_t length) {
  std::vector<ControlObserver*> callbacks;
  m_controlObservers.beginDelivery(callbacks);
  for (ControlObserver* callback : callbacks) {
    // The loop walks a snapshot, so an observer removed by an earlier one, or by another thread,
    // is caught here and not invoked. releaseTarget() still runs for it, outside the lock.
    const bool listed = m_controlObservers.isListed(callback) && m_state != kCancelled;
    pthread_mutex_unlock(mutex());
    if (listed) callback->invoke(type, body, length);
    callback->releaseTarget();
    pthread_mutex_lock(mutex());
  }
  m_controlObservers.endDelivery();
  // Tells the parsing loops to stop when an observer, or another thread, cancelled during the
  // delivery.
  return m_state == kCancelled ? kZResultCancelled : kZResultOK;
}

void HVPTransportSrc::deliverEvent(const HVPTransportEvent& event) {
  std::vector<EventObserver*> callbacks;
  m_eventObservers.beginDelivery(callbacks);
  for (EventObserver* callback : callbacks) {
    const bool listed = m_eventObservers.isListed(callback) && m_state != kCancelled;
    pthread_mutex_unlock(mutex());
    if (listed) callback->invoke(&event);
    callback->releaseTarget();
    pthread_mutex_lock(mutex());
  }
  m_eventObservers.endDelivery();
}

void HVPTransportSrc::maybeSendAck() {
  if (!m_acking || m_ackInterval <= 0 || !m_dest) return;
  const uint64_t now = monotonicMicroseconds();
  if (now - m_lastAck <= uint64_t(m_ackInterval)) return;
  // Set before the send, so a failed acknowledgement also waits a full interval. The counters are
  // copied under the lock to give one consistent pair.
  m_lastAck = now;
  const uint64_t received = m_received, receipt = m_lastReceipt;
  ZSmartPtr<HVPTransportDest> dest = m_dest;
  pthread_mutex_unlock(mutex());
  ignoreResult(dest->sendAck(now, received, receipt),
               "an acknowledgement that cannot be sent is replaced by the next one");
  pthread_mutex_lock(mutex());
}

bool HVPTransportSrc::waitWhilePaused(double deadline) {
  while (m_state == kPaused) {
    const double remaining = deadline - nowSeconds();
    if (remaining <= 0) return false;
    ignoreResult(m_condition->wait(mutex(), std::min(remaining, 0.1)),
                 "the condition is checked again after waking");
  }
  // The loop also ends on cancel, which gives false, so callers that get false have to check
  // m_state to tell the two apart.
  return m_state == kRunning;
}

uint64_t HVPTransportSrc::clockLocked() {
  if (m_clockPaused) return m_pausedValue;
  if (!m_clockStarted) return 0;
  const uint64_t elapsed = monotonicMicroseconds() - m_start;
  // Only the time since m_start is scaled. With a base of 5000000, 1000000 microseconds gone by
  // and a rate of 3/2, the clock reads 6500000.
  return m_base + uint64_t(double(elapsed) * double(m_rateNumerator) / double(m_rateDenominator));
}

ZResult HVPTransportSrc::pace(uint64_t stamp, double deadline) {
  m_lastStamp = stamp;
  // The first stamp sets the clock, so a recording whose stamps start far from 0 plays at once.
  if (!m_clockStarted) {
    m_clockStarted = true;
    m_base = stamp;
    m_start = monotonicMicroseconds();
    if (m_clockPaused) m_pausedValue = stamp;
    zLog(kTag, this, 3, "play reset ts %f clock %f", double(stamp) / 1e6,
         double(clockLocked()) / 1e6);
  }
  for (;;) {
    if (m_state == kCancelled) return kZResultCancelled;
    if (m_state == kPaused) return kZResultSocketEmpty;
    const uint64_t clock = clockLocked();
    if (clock >= stamp) break;
    // A stamp far ahead (a damaged file, a hostile peer) holds the frame,
    // not the caller: the frame waits at the front for a later read.
    const double left = deadline - nowSeconds();
    if (left <= 0) return kZResultSocketEmpty;
    const double rate = double(m_rateNumerator) / double(m_rateDenominator);
    // The gap is divided by the rate to get real time: 1 second of recording at rate 2/1 is due in
    // 0.5 seconds. Waits are cut to 0.1 seconds, so a pause, which does not signal the condition,
    // is noticed soon.
    ignoreResult(
        m_condition->wait(mutex(), std::min({0.1, left, double(stamp - clock) / 1e6 / rate})),
        "the condition is checked again after waking");
  }
  // A late frame restarts the clock, so those after it do not rush.
  if (clockLocked() > stamp + kPlaybackSlack) {
    m_base = stamp;
    m_start = monotonicMicroseconds();
  }
  return kZResultOK;
}

void HVPTransportSrc::pause() {
  ZLockGuard guard(mutex());
  if (m_state != kRunning) {
    zLog(kTag, this, 3, "transport in %d state, not pausing", int(m_state));
    return;
  }
  zLog(kTag, this, 3, "pausing");
  m_state = kPaused;
  if (!m_clockPaused) {
    // Read before the flag is set, because clockLocked() returns m_pausedValue itself once
    // m_clockPaused is true.
    m_pausedValue = clockLocked();
    m_clockPaused = true;
  }
}

void HVPTransportSrc::resume() {
  ZLockGuard guard(mutex());
  if (m_state != kPaused || m_ended) {
    zLog(kTag, this, 3, "transport in %d state, not resuming", int(m_state));
    return;
  }
  zLog(kTag, this, 3, "resuming");
  m_state = kRunning;
  if (m_clockPaused) {
    m_clockPaused = false;
    // The clock goes on from the frozen value with a new start, so the time spent paused is not
    // played back as a jump.
    m_base = m_pausedValue;
    m_start = monotonicMicroseconds();
  }
  m_condition->broadcast();
}

bool HVPTransportSrc::isPaused() {
  ZLockGuard guard(mutex());
  return m_state == kPaused;
}

bool HVPTransportSrc::isEnded() {
  ZLockGuard guard(mutex());
  return m_ended;
}

void HVPTransportSrc::setPlaybackRate(int64_t numerator, int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return;
  ZLockGuard guard(mutex());
  if (m_clockStarted && !m_clockPaused) {
    const uint64_t now = monotonicMicroseconds();
    // What has passed is added at the old rate before the rate changes. After 4 seconds at 1/1 a
    // switch to 2/1 gives a base of 4000000 and 6000000 a second later; without this step the
    // clock would jump.
    m_base += uint64_t(double(now - m_start) * double(m_rateNumerator) /
                       double(m_rateDenominator));
    m_start = now;
  }
  m_rateNumerator = numerator;
  m_rateDenominator = denominator;
  // Wakes pace(), whose current wait was worked out with the old rate.
  m_condition->broadcast();
}

uint64_t HVPTransportSrc::playbackPosition() {
  ZLockGuard guard(mutex());
  return clockLocked();
}

void HVPTransportSrc::addChannelHandler(int64_t channel, MHVPTransportCallback* handler,
                                        const ZString* name) {
  if (!handler) return;
  zLog(kTag, this, 3, "add handler for channel %d", int(channel));
  ZLockGuard guard(mutex());
  // cancel() has already emptied the list, so a handler added later would stay held for no use.
  if (m_state == kCancelled) return;
  // A second handler for the same channel is accepted, but lookups take the earliest.
  // removeChannelHandler() drops only that one, after which the next gets the data.
  m_handlers.push_back(
      {channel, handler->object(), handler, ZSmartPtr<ZString>(const_cast<ZString*>(name))});
}

void HVPTransportSrc::removeChannelHandler(int64_t channel) {
  ZSmartPtr<ZObject> dropped;  // released after the lock
  // Locals are destroyed in reverse order, so the guard unlocks before dropped lets go of the
  // object, whose destructor may then use this source.
  ZLockGuard guard(mutex());
  auto handler = std::find_if(m_handlers.begin(), m_handlers.end(),
                              [&](const Handler& h) { return h.channel == channel; });
  if (handler == m_handlers.end()) return;
  dropped = handler->object;
  m_handlers.erase(handler);
}

void HVPTransportSrc::channelHandler(ZSmartPtr<ZObject>& out, int64_t channel) {
  out = nullptr;
  ZLockGuard guard(mutex());
  for (const Handler& h : m_handlers)
    if (h.channel == channel) {
      out = h.object;
      return;
    }
}

int64_t HVPTransportSrc::allocateChannel() {
  ZLockGuard guard(mutex());
  // Starts at 1 because dispatchData() keeps channel 0 for control messages. Taking a number
  // registers nothing.
  return m_nextChannel++;
}

uint64_t HVPTransportSrc::receivedBytes() {
  ZLockGuard guard(mutex());
  return m_received;
}

void HVPTransportSrc::addControlObserver(ControlObserver* observer) {
  ZLockGuard guard(mutex());
  m_controlObservers.add(observer);
}

void HVPTransportSrc::addEventObserver(EventObserver* observer) {
  ZLockGuard guard(mutex());
  m_eventObservers.add(observer);
}

void HVPTransportSrc::removeObservers(const ZObject* target) {
  // Removal stops later deliveries and those still to come in a running one. A callback already
  // invoked on the reading thread may still be running when this returns.
  ZLockGuard guard(mutex());
  m_controlObservers.removeFromSelectorList(target);
  m_eventObservers.removeFromSelectorList(target);
}

ZResult HVPTransportSrc::cancel() {
  ZSmartPtr<ZInputStream> stream;
  std::vector<Handler> handlers;
  {
    ZLockGuard guard(mutex());
    if (m_state == kCancelled) return kZResultOK;
    zLog(kTag, this, 3, "cancelling");
    m_state = kCancelled;
    stream = m_stream;
    // Moved to a local outside the locked block, so the handlers' objects are released after the
    // unlock.
    handlers.swap(m_handlers);
    m_condition->broadcast();
  }
  // Called without the lock, because the reading thread may be inside this stream and needs the
  // lock to return. The state is already kCancelled, so that thread gives up as soon as it has it.
  if (stream) ignoreResult(stream->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}
