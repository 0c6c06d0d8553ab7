// Plays PCM through a playback stream of the sound server (ZPulseContext);
// the registry's "ZAudioOut". The producer's sound is copied into 25 buffers
// of 20 ms each held here; the stream's write requests drain them into the
// server, and a producer that finds all of them queued waits until one is
// drained, so playback paces it. bufferedDuration is what these buffers
// hold plus the stream's latency at the server.
//
// Threading: any thread but the sound server's (there every operation fails
// or answers its neutral value). All state is guarded by the sound server
// loop's lock; the stream's callbacks run on its thread with that lock held
// and call nothing outside this object. A producer blocked in putSample
// waits with the lock released; stop, pause, a new type and destruction
// wake it with -3.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "media/core/ZAudioOut.h"
#include "media/core/ZMediaType.h"

class ZPulseContext;

class ZCoreAudioOut : public ZAudioOut {
  Z_DECLARE_CLASS(ZCoreAudioOut, ZAudioOut)

 public:
  static constexpr int kBufferCount = 25;

  static ZObject* createInstance();
  ZCoreAudioOut();
  ~ZCoreAudioOut() override;

  // 0 and kept while no stream exists; -1 (logged) after the first type.
  ZResult setDevice(ZAudioDevice* device) override;
  void device(ZSmartPtr<ZAudioDevice>& out) override { out = nullptr; }
  // 16-bit mono and stereo at 22050, 32000, 44100 and 48000 Hz.
  void inputTypes(ZSmartPtr<ZArray>& out) override;
  // 0 for the type already applied (nothing changes) or a new stream; -1
  // for a type that is not whole-byte integer PCM or when the server
  // refuses the stream (the output is then left without a type).
  ZResult setInputType(ZMediaType* type) override;
  // 0 once every byte is queued; -1 without a type or a working stream; -3
  // when the queue is full while not playing, or stop, pause or a new type
  // ended the wait (the rest of the sample is not played); -2 when a
  // playing stream took nothing for seconds.
  ZResult putSample(ZMediaSample* sample) override;
  double bufferedDuration() override;
  int32_t state() override;
  // Always 0. Stop drops every queued sound; pause keeps it.
  ZResult setState(int32_t state) override;
  // The stream's volume, 0.0 to 1.0 linear; -1.0 without a stream.
  float volume() override;
  // -1 without a stream or when the server refuses; values are clamped to
  // 0.0 to 1.0.
  ZResult setVolume(float volume) override;

  // The bytes of 20 ms of the type, rounded up to whole frames; 0 when the
  // type has no whole byte per frame.
  static int32_t bufferBytesFor(int32_t bytesPerFrame, int32_t rate);

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    size_t fill = 0;  // whole frames once queued
    size_t sent = 0;  // of fill, handed to the server
  };

  // With the loop's lock held.
  bool streamUsable() const;
  void teardownLocked();
  void pumpLocked();
  void startIfNeededLocked();
  void dropQueuedLocked();
  void corkLocked(bool cork);
  size_t queuedBytesLocked() const;

  static void onWriteRequest(pa_stream* stream, size_t bytes, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onUnderflow(pa_stream* stream, void* self);

  ZPulseContext* m_pulse = nullptr;
  pa_stream* m_stream = nullptr;
  ZSmartPtr<ZAudioDevice> m_device;
  ZSmartPtr<ZMediaType> m_inputType;
  int32_t m_state = kStopped;
  bool m_running = false;
  // The server ran out of sound and nothing came since: nothing is queued.
  bool m_drained = true;
  int32_t m_bytesPerFrame = 0;
  int32_t m_rate = 0;
  std::vector<Buffer> m_buffers;
  std::deque<int> m_free;  // oldest first; the front may hold part of a frame
  std::deque<int> m_busy;  // queued, not yet all handed to the server
  // Changes on stop, pause, a new type and teardown: a waiting producer
  // that sees it change gives up.
  uint64_t m_generation = 0;
};
