// The session recording file: a 15-byte version text, then one record per
// channel message, channel opening and closing, reconnection and the end,
// each a transport frame of kind 128-132 stamped with the recording clock
// (microseconds since the first record), and last a trailer: varint 2, a
// binary property list whose top is a dictionary ("duration" in
// milliseconds and what the session adds), and the 32-bit little-endian
// count of those bytes. Playback reads the version and trailer here and
// feeds the records to the ordinary transport source.
//
// The clock can be frozen while a session reconnects so the wait does not
// appear in the file. Logs under the tag "HVPRecording".
//
// Threading: any thread. One mutex serialises whole records, so records
// never interleave and their stamps never decrease; the stream is written
// under it (a recording is a local file). Holds its stream until finish().
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "hvp/core/HVPControlFraming.h"

class ZDictionary;
class ZInputStream;
class ZOutputStream;
class ZString;

enum HVPRecordKind : uint8_t {
  kHVPRecordChannelData = 128,
  kHVPRecordChannelOpen = 129,
  kHVPRecordChannelClose = 130,
  kHVPRecordReconnect = 131,
  kHVPRecordEnd = 132,
};

class HVPRecording : public ZObject {
  Z_DECLARE_CLASS(HVPRecording, ZObject)

 public:
  // A trailer is a small dictionary; a larger count is a damaged file.
  static constexpr uint64_t kMaxTrailer = 1 << 20;
  static constexpr uint64_t kMaxRecordPayload = 16 << 20;

  static void create(ZSmartPtr<HVPRecording>& out, ZOutputStream* stream);
  ~HVPRecording() override;

  // The version text, once per recording; later calls write nothing.
  ZResult writeHeader(int32_t major, int32_t minor, int32_t patch);
  // One record in one write: the stream's result; kZResultCancelled after
  // finish(), kZResultOverflow for a payload over kMaxRecordPayload.
  ZResult writeRecord(uint8_t kind, int64_t channel, const void* payload, uint64_t length);
  // A channel message in its channel framing (varint length, message).
  ZResult writeChannelData(int64_t channel, const void* message, uint64_t length);
  ZResult writeChannelOpen(int64_t channel, const ZString* name);
  ZResult writeChannelClose(int64_t channel);
  ZResult writeReconnectMarker();

  // Freezes the clock (unless frozen); resume continues from the frozen value.
  void pauseClock();
  void resumeClock();
  // The recording clock in microseconds.
  uint64_t clock();

  // The end record and the trailer ("duration" plus extra's entries), a
  // flush when the stream offers one, and the stream dropped.
  ZResult finish(const ZDictionary* extra);

  // Playback: reads the version text at the stream's position, then the
  // trailer from the end of the (seekable) stream, and leaves the stream
  // just after the version text. kZResultFail for a trailer count the file
  // cannot hold ("bad header") or a top object that is no dictionary,
  // -10127 for a trailer that does not start with varint 2, the stream's or
  // the hello's failure otherwise.
  static ZResult readPlaybackInfo(ZInputStream* stream, HVPVersion* version,
                                  ZSmartPtr<ZDictionary>& info);

 private:
  explicit HVPRecording(ZOutputStream* stream);
  uint64_t clockLocked();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZOutputStream> m_stream;
  bool m_headerWritten = false;
  uint64_t m_lastStamp = 0;
  bool m_clockStarted = false;
  uint64_t m_base = 0;
  uint64_t m_start = 0;
  bool m_paused = false;
  uint64_t m_pausedValue = 0;
};
