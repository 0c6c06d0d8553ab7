// The reading side of an HVP connection, and of a recording being played
// back. Before the switch to transport frames it reads control messages
// (legacy or 1.3 framing) and hands each to the control observers; after
// it, it reads transport frames: data of channel 0 carries control
// messages, data of other channels goes to the handler registered for the
// channel, and the other kinds carry acknowledgements, rate reports,
// events and recording markers. In playback the records' time stamps are
// paced by a playback clock (rate numerator / denominator).
//
// Input is hostile: a frame's payload is capped (kMaxFramePayload) and a
// control message by the control framing's cap, both failing with
// kZResultOverflow; bytes are buffered as they arrive, never reserved by
// an announced length. Control messages are read exactly, never past their
// end, so a stream can be swapped (encryption) between two messages. A
// complete event frame that does not decode is logged and skipped once.
// Logs under the tag "HVPTransportSrc".
//
// Threading: one thread calls readNext() (the session's). Every other
// operation may come from any thread. The mutex (the session's when it
// passes one, else the source's own) guards the state; readNext() must be
// called without it held, and releases it while it waits for data and
// while it calls observers and channel handlers, so others may pause,
// resume, cancel or register meanwhile. cancel() broadcasts the condition.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZSelector.h"
#include "hvp/core/HVPChannelCallbacks.h"
#include "hvp/core/HVPControlFraming.h"

class HVPTransportDest;
class MMultichannelSource;
class ZCondition;
class ZDictionary;
class ZInputStream;
class ZMutex;
class ZString;

// One event frame, decoded. Which fields are set depends on the kind:
// 3, 6 value; 5 value and dictionary; 7 value and flag; 8, 11, 131, 132
// nothing; 9 flag and text; 10 flag, second flag and value; 12 dictionary;
// 13 value and second; 129 value (channel) and text (name); 130 value.
struct HVPTransportEvent {
  uint8_t kind = 0;
  int64_t value = 0;
  int64_t second = 0;
  uint8_t flag = 0;
  uint8_t secondFlag = 0;
  ZSmartPtr<ZString> text;
  ZSmartPtr<ZDictionary> dictionary;
};

class HVPTransportSrc : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPTransportSrc, ZObject, MCancellable)

 public:
  // A read from a multiplexing socket (ZUDP) takes at most this much.
  static constexpr uint64_t kReadSize = 8192;
  // Frames are read into a buffer of this size at first, in reads of at
  // least kFrameReadSize: one read then carries several maximum frames.
  static constexpr uint64_t kFrameBufferSize = 256 << 10;
  static constexpr uint64_t kFrameReadSize = 64 << 10;
  static constexpr uint64_t kMaxFramePayload = 16 << 20;
  // Late playback frames restart the clock past this lead (microseconds).
  static constexpr uint64_t kPlaybackSlack = 100000;
  enum State : int32_t { kPaused = 0, kRunning = 1, kCancelled = 3 };

  using ControlObserver = ZSelectorBase<uint32_t, const uint8_t*, uint64_t>;
  using EventObserver = ZSelectorBase<const HVPTransportEvent*>;

  // mutex and condition may be null: the source then has its own.
  static void create(ZSmartPtr<HVPTransportSrc>& out, HVPTransportDest* dest, ZMutex* mutex,
                     ZCondition* condition);
  ~HVPTransportSrc() override;

  // The stream to read from (again with the decrypting one).
  void setStream(ZInputStream* stream);
  // Control messages use the 1.3 framing from now on.
  void setFraming13();
  // Transport frames from now on.
  void startFrames();
  // Reads a recording's version and trailer and plays its records:
  // kHVPResultBadPlaybackInfo when they cannot be read.
  ZResult startPlayback(ZInputStream* stream, HVPVersion* version, ZSmartPtr<ZDictionary>& info);

  // Reads and dispatches what arrives within the seconds: 0 (also when
  // nothing came or the source stayed paused), kZResultCancelled once
  // cancelled, the stream's failure, kZResultOverflow or kZResultFail for
  // a frame or control message that cannot be read.
  ZResult readNext(double seconds);

  void pause();
  // Refused after the end of a recording.
  void resume();
  bool isPaused();
  bool isEnded();
  void setPlaybackRate(int64_t numerator, int64_t denominator);
  // The playback clock in microseconds.
  uint64_t playbackPosition();

  // Handlers of channel data; the source holds the handler's object until
  // it is removed.
  void addChannelHandler(int64_t channel, MHVPTransportCallback* handler, const ZString* name);
  void removeChannelHandler(int64_t channel);
  // The handler's object for a channel, null when none.
  void channelHandler(ZSmartPtr<ZObject>& out, int64_t channel);
  // The next channel number: 1, 2, 3 ...
  int64_t allocateChannel();

  // Payload bytes of data frames received so far.
  uint64_t receivedBytes();

  // Observers take over the callback; removeObservers() drops those of a
  // target. Called without the lock, on the reading thread.
  void addControlObserver(ControlObserver* observer);
  void addEventObserver(EventObserver* observer);
  void removeObservers(const ZObject* target);

  ZResult cancel() override;

 private:
  struct Handler {
    int64_t channel;
    ZSmartPtr<ZObject> object;
    MHVPTransportCallback* callback;
    ZSmartPtr<ZString> name;
  };

  HVPTransportSrc(HVPTransportDest* dest, ZMutex* mutex, ZCondition* condition);

  pthread_mutex_t* mutex();
  ZResult readControl(double deadline);
  ZResult readFrames(double deadline);
  ZResult readMultichannel(double seconds);
  // Room for a read at the end of the frame buffer: the unparsed bytes
  // move to the front only when the tail is short, and the buffer grows
  // only while one incomplete frame fills it.
  void makeRoomForRead();
  ZResult parseFrames(double deadline);
  ZResult dispatchFrame(uint8_t kind, int64_t channel, const uint8_t* payload, uint64_t length);
  ZResult dispatchData(int64_t channel, const uint8_t* payload, uint64_t length);
  // Complete control messages at the front of the control buffer.
  ZResult parseControl(double deadline);
  ZResult deliverControl(uint32_t type, const uint8_t* body, uint64_t length);
  void deliverEvent(const HVPTransportEvent& event);
  void maybeSendAck();
  // Waits while paused, up to the deadline: false when still paused or cancelled.
  bool waitWhilePaused(double deadline);
  // Waits until the playback clock reaches the stamp: kZResultSocketEmpty
  // when paused or when the deadline comes first.
  ZResult pace(uint64_t stamp, double deadline);
  uint64_t clockLocked();

  ZSmartPtr<HVPTransportDest> m_dest;
  ZSmartPtr<ZMutex> m_mutex;
  ZSmartPtr<ZCondition> m_condition;
  ZSmartPtr<ZInputStream> m_stream;
  ZSmartPtr<ZObject> m_multichannelOwner;  // the socket answering MMultichannelSource
  MMultichannelSource* m_multichannel = nullptr;
  State m_state = kRunning;
  bool m_frames = false;
  HVPFraming m_framing = HVPFraming::kLegacy;
  bool m_ended = false;
  std::vector<uint8_t> m_control;
  // Frame bytes read and not yet parsed lie in [m_frameStart, m_frameEnd).
  std::unique_ptr<uint8_t[]> m_frameBuffer;
  uint64_t m_frameCapacity = 0;
  uint64_t m_frameStart = 0;
  uint64_t m_frameEnd = 0;
  std::vector<Handler> m_handlers;
  int64_t m_nextChannel = 1;
  uint64_t m_received = 0;
  uint64_t m_lastReceipt = 0;
  bool m_acking = false;
  int64_t m_ackInterval = 0;
  uint64_t m_lastAck = 0;
  // Playback clock.
  bool m_clockStarted = false;
  uint64_t m_base = 0;
  int64_t m_rateNumerator = 1;
  int64_t m_rateDenominator = 1;
  uint64_t m_start = 0;
  bool m_clockPaused = false;
  uint64_t m_pausedValue = 0;
  uint64_t m_lastStamp = 0;
  ZSelectorList<uint32_t, const uint8_t*, uint64_t> m_controlObservers;
  ZSelectorList<const HVPTransportEvent*> m_eventObservers;
};
