/*
 * Writes a session as a stream of stamped records and reads the version and trailer back for
 * playback. The channel and reconnect writers build a payload and hand it to writeRecord, which
 * stamps it and passes it to the stream in one write. Stamps come from a clock that pauseClock and
 * resumeClock shift so that frozen time is not counted, and finish takes the duration from the
 * same clock. The file layout needs writeHeader first, then records, then finish, which drops the
 * stream and so ends all writing. readPlaybackInfo is static and uses none of this state.
 */
#include "hvp/core/HVPRecording.h"

#include "foundation/MOutputStreamFlush.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "hvp/core/HVPResultCodes.h"

Z_CLASS_NAME_DEF(HVPRecording);

namespace {

constexpr const char* kTag = "HVPRecording";
// First value of the trailer, written by finish and required by readPlaybackInfo. As a varint it
// is the single byte 0x04.
constexpr int64_t kTrailerMark = 2;

// Leaves the stream just past the bytes read, so the caller must seek before reading elsewhere. A
// read that succeeds with fewer than length bytes becomes kZResultInsufficientData, so kZResultOK
// means out is completely filled.
ZResult readAt(ZInputStream* stream, MStreamSeeking* seeking, int64_t offset, void* out,
               uint64_t length) {
  ZResult result = seeking->seek(offset);
  if (result.failed()) return result;
  uint64_t got = 0;
  result = stream->readFully(out, length, &got);
  if (result.failed()) return result;
  return got == length ? kZResultOK : kZResultInsufficientData;
}

}  // namespace

void HVPRecording::create(ZSmartPtr<HVPRecording>& out, ZOutputStream* stream) {
  out = new HVPRecording(stream);
}

HVPRecording::HVPRecording(ZOutputStream* stream) : m_stream(stream) {
  // Recursive because finish holds the mutex while it calls writeRecord, which locks it again; a
  // plain mutex would deadlock there.
  initRecursiveMutex(&m_mutex);
}

HVPRecording::~HVPRecording() { pthread_mutex_destroy(&m_mutex); }

ZResult HVPRecording::writeHeader(int32_t major, int32_t minor, int32_t patch) {
  ZLockGuard guard(&m_mutex);
  if (m_headerWritten || !m_stream) return kZResultOK;
  ZWriteByteBuffer text;
  ZResult result = HVPControlFraming::encodeHello(text, HVPVersion{major, minor, patch});
  if (result.failed()) return result;
  // Set after encoding but before the write: a failed encoding can be tried again, a failed write
  // cannot.
  m_headerWritten = true;
  return m_stream->write(text.bytes(), text.length());
}

// The caller must hold m_mutex. A running clock is m_base plus the time since m_start: paused at
// 1000000 and resumed, it reads 1000000 + 500000 = 1500000 half a second later. Before the first
// record it reads 0.
uint64_t HVPRecording::clockLocked() {
  if (m_paused) return m_pausedValue;
  if (!m_clockStarted) return 0;
  return m_base + (monotonicMicroseconds() - m_start);
}

uint64_t HVPRecording::clock() {
  ZLockGuard guard(&m_mutex);
  return clockLocked();
}

ZResult HVPRecording::writeRecord(uint8_t kind, int64_t channel, const void* payload,
                                  uint64_t length) {
  if (length > kMaxRecordPayload) return kZResultOverflow;
  ZWriteByteBuffer record;
  ignoreResult(record.writeBytes(&kind, 1), "a buffer in memory takes every write");
  ignoreResult(record.writeVarInt(channel), "a buffer in memory takes every write");
  // Stamping and writing share one hold of the lock. If it were released in between, another
  // thread could put a later stamp into the stream first.
  ZLockGuard guard(&m_mutex);
  if (!m_stream) return kZResultCancelled;
  // The first record carries stamp 0, however long after creation it comes.
  if (!m_clockStarted && !m_paused) {
    m_clockStarted = true;
    m_base = 0;
    m_start = monotonicMicroseconds();
  }
  const uint64_t stamp = clockLocked();
  // Raises the stamp to the previous one if the clock ever reads lower, which keeps the order of
  // stamps independent of the clock.
  m_lastStamp = stamp > m_lastStamp ? stamp : m_lastStamp;
  ignoreResult(record.writeVarInt(int64_t(m_lastStamp)), "a buffer in memory takes every write");
  ignoreResult(record.writeVarInt(int64_t(length)), "a buffer in memory takes every write");
  if (length) ignoreResult(record.writeBytes(payload, length), "a buffer in memory takes every write");
  return m_stream->write(record.bytes(), record.length());
}

ZResult HVPRecording::writeChannelData(int64_t channel, const void* message, uint64_t length) {
  // Refuses an oversized message before copying it. writeRecord checks again with the length
  // prefix included, so a message within a few bytes of the limit is still refused there.
  if (length > kMaxRecordPayload) return kZResultOverflow;
  ZWriteByteBuffer framed;
  ignoreResult(framed.writeVarInt(int64_t(length)), "a buffer in memory takes every write");
  ignoreResult(framed.writeBytes(message, length), "a buffer in memory takes every write");
  return writeRecord(kHVPRecordChannelData, channel, framed.bytes(), framed.length());
}

ZResult HVPRecording::writeChannelOpen(int64_t channel, const ZString* name) {
  ZWriteByteBuffer payload;
  ignoreResult(payload.writeVarInt(channel), "a buffer in memory takes every write");
  ignoreResult(payload.writeString(name), "a buffer in memory takes every write");
  // The record itself goes out on channel 0 and the opened channel's number travels in the
  // payload. Channel 3 named "video" gives 06, 0A, then the five letters; writeChannelClose
  // follows the same scheme.
  return writeRecord(kHVPRecordChannelOpen, 0, payload.bytes(), payload.length());
}

ZResult HVPRecording::writeChannelClose(int64_t channel) {
  ZWriteByteBuffer payload;
  ignoreResult(payload.writeVarInt(channel), "a buffer in memory takes every write");
  return writeRecord(kHVPRecordChannelClose, 0, payload.bytes(), payload.length());
}

ZResult HVPRecording::writeReconnectMarker() {
  return writeRecord(kHVPRecordReconnect, 0, nullptr, 0);
}

void HVPRecording::pauseClock() {
  ZLockGuard guard(&m_mutex);
  const uint64_t value = clockLocked();
  zLog(kTag, this, 3, "pausing clock at %f", double(value) / 1e6);
  if (m_paused) return;
  m_pausedValue = value;
  m_paused = true;
}

void HVPRecording::resumeClock() {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "resuming clock");
  if (!m_paused) return;
  m_paused = false;
  // A clock paused before the first record was never started, and writeRecord does not start it
  // while frozen. Setting the flag makes it run from the frozen 0 at once instead of from the next
  // record.
  m_clockStarted = true;
  m_base = m_pausedValue;
  m_start = monotonicMicroseconds();
}

ZResult HVPRecording::finish(const ZDictionary* extra) {
  ZLockGuard guard(&m_mutex);
  if (!m_stream) return kZResultOK;
  // A failed end record is logged and remembered, but the trailer is still attempted.
  ZResult result = writeRecord(kHVPRecordEnd, 0, nullptr, 0);
  if (result.failed()) zLog(kTag, this, 3, "Failed to write end record %d", int(result));

  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  if (extra) info->addEntriesFromDictionary(extra);
  ZSmartPtr<ZNumber> duration;
  ZNumber::numberWithDouble(duration, double(clockLocked()) / 1000.0);
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "duration");
  // Set after extra's entries are merged, so a "duration" in extra is replaced by the measured
  // one. The clock's 1500000 microseconds become 1500.0.
  info->setObjectForKey(duration, key);
  ZSmartPtr<ZMutableData> plist;
  ZPropertyList::binaryData(plist, info);
  ZWriteByteBuffer trailer;
  ignoreResult(trailer.writeVarInt(kTrailerMark), "a buffer in memory takes every write");
  if (plist) ignoreResult(trailer.writeBytes(plist->bytes(), plist->length()), "a buffer in memory takes every write");
  // Taken before the count itself is appended, so it covers only the mark and the property list. A
  // count of 300 (0x12C) is stored as 2C 01 00 00.
  const uint64_t count = trailer.length();
  const uint8_t countBytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                                 uint8_t(count >> 24)};
  ignoreResult(trailer.writeBytes(countBytes, 4), "a buffer in memory takes every write");
  ZResult written = plist ? m_stream->write(trailer.bytes(), trailer.length()) : kZResultFail;
  if (written.failed()) {
    zLog(kTag, this, 3, "Failed to write final header");
    result = written;
  }
  if (auto* flusher = zCast<MOutputStreamFlush>(static_cast<ZObject*>(m_stream.get()))) {
    ZResult flushed = flusher->flush();
    if (flushed.failed()) {
      zLog(kTag, this, 3, "Failed to flush");
      // A flush failure is reported only when nothing failed earlier; a failed trailer write, by
      // contrast, replaces the end record's result.
      if (result.succeeded()) result = flushed;
    }
  }
  // From here on writeRecord returns kZResultCancelled, and another finish returns kZResultOK
  // without writing.
  m_stream = nullptr;
  return result;
}

ZResult HVPRecording::readPlaybackInfo(ZInputStream* stream, HVPVersion* version,
                                       ZSmartPtr<ZDictionary>& info) {
  // Cleared first so that no failure path leaves the caller with an old dictionary.
  info = nullptr;
  if (!stream) return kZResultInvalidArguments;
  uint8_t text[HVPControlFraming::kHelloLength];
  uint64_t got = 0;
  ZResult result = stream->readFully(text, sizeof text, &got);
  if (result.failed()) return result;
  ZByteReader helloReader(text, sizeof text);
  result = HVPControlFraming::decodeHello(helloReader, version);
  if (result.failed()) return result;

  auto* seeking = zCast<MStreamSeeking>(static_cast<ZObject*>(stream));
  if (!seeking) return kZResultNotSupported;
  // Position just after the version text. It bounds how far back the trailer may reach and is
  // where the stream is left on success.
  const int64_t records = seeking->position();
  const int64_t size = seeking->seekToEnd();
  // Room for the four count bytes is needed here, and it also keeps size - 4 - records from going
  // negative in the check below.
  if (records < 0 || size < records + 4) return kZResultInsufficientData;
  uint8_t countBytes[4];
  result = readAt(stream, seeking, size - 4, countBytes, 4);
  if (result.failed()) return result;
  const uint64_t count = uint64_t(countBytes[0]) | uint64_t(countBytes[1]) << 8 |
                         uint64_t(countBytes[2]) << 16 | uint64_t(countBytes[3]) << 24;
  // The trailer must fit between the version text and its count.
  if (count == 0 || count > kMaxTrailer || count > uint64_t(size - 4 - records)) {
    zLog(kTag, nullptr, 3, "bad header");
    return kZResultFail;
  }
  ZSmartPtr<ZMutableData> trailer;
  // Allocated only after the count has passed its limits, so a damaged count cannot ask for a huge
  // buffer.
  ZMutableData::dataWithLength(trailer, count);
  result = readAt(stream, seeking, size - 4 - int64_t(count), trailer->mutableBytes(), count);
  if (result.failed()) return result;
  ZByteReader reader(trailer->bytes(), count);
  int64_t mark = 0;
  if (reader.readVarInt(&mark).failed() || mark != kTrailerMark) return kHVPResultBadTrailer;
  ZSmartPtr<ZObject> top;
  // The property list starts where the mark's varint ended, so the reader's position serves as its
  // offset.
  ZPropertyList::readBinary(top, trailer->bytes() + reader.position, reader.remaining());
  auto* dictionary = top ? zCast<ZDictionary>(top.get()) : nullptr;
  if (!dictionary) return kZResultFail;
  info = dictionary;
  return seeking->seek(records);
}
