// Captures PCM from a record stream of the sound server (ZPulseContext);
// the registry's "ZAudioIn". 32 buffers of 20 ms are held here: the stream's
// sound fills the oldest enqueued one, a full buffer becomes one sample for
// the sample handlers and goes back to the queue once they return. Sound
// that finds no enqueued buffer is dropped (logged once per start).
//
// Threading: the owner's thread calls the operations (not the sound
// server's: there they fail). Sample handlers run on this object's own
// delivery thread ("ZCoreAudioIn") without any lock held, one sample at a
// time; add them before setState(kRunning) and do not change them while
// capture runs. The stream's callbacks take this object's lock only
// briefly, after the server loop's lock (the one order everywhere).
#pragma once

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media/core/ZAudioIn.h"
#include "media/core/ZMediaType.h"

class ZPulseContext;

class ZCoreAudioIn : public ZAudioIn {
  Z_DECLARE_CLASS(ZCoreAudioIn, ZAudioIn)

 public:
  static constexpr int kBufferCount = 32;

  static ZObject* createInstance();
  ZCoreAudioIn();
  ~ZCoreAudioIn() override;

  // 0 and kept while no stream exists; -1 (logged) after it.
  ZResult setDevice(ZAudioDevice* device) override;
  // The chosen device's formats; without one six 16-bit types: mono and
  // stereo at 44100, 48000 and 22050 Hz.
  void inputTypes(ZSmartPtr<ZArray>& out) override;
  // 0 for the applied type (capture goes on) or a new stream with 32
  // buffers; -1 for a type that is not signed PCM of 16, 24 or 32 bits or
  // when the server refuses (the object is then left without a stream).
  ZResult setInputType(ZMediaType* type) override;
  // 0, or -1 without a stream. Running again puts every buffer that came
  // back meanwhile into the queue.
  ZResult setState(int32_t state) override;

  // Buffers in the queue (the one being filled among them) and buffers
  // filled and not yet back from the handlers.
  void bufferCounts(int& enqueued, int& outstanding);

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    size_t fill = 0;
    uint64_t startFrame = 0;
  };

  void teardown();
  // With m_lock held.
  void consumeLocked(const uint8_t* bytes, size_t length);
  void deliveryLoop();
  static void onReadable(pa_stream* stream, size_t bytes, void* self);
  static void onStreamState(pa_stream* stream, void* self);

  ZPulseContext* m_pulse = nullptr;
  // Guarded by the server loop's lock.
  pa_stream* m_stream = nullptr;
  ZSmartPtr<ZAudioDevice> m_device;

  std::mutex m_lock;  // the fields below
  std::condition_variable m_filledOrQuit;
  ZSmartPtr<ZMediaType> m_inputType;
  int32_t m_state = kStopped;
  int32_t m_bytesPerFrame = 0;
  int32_t m_rate = 0;
  std::vector<Buffer> m_buffers;
  std::deque<int> m_enqueued;  // the front is being filled
  std::deque<int> m_filled;    // waiting for the delivery thread
  std::vector<int> m_idle;     // came back while not running
  int m_delivering = -1;
  // Changes with every new stream: a buffer index from before is void.
  uint64_t m_generation = 0;
  uint64_t m_frames = 0;  // captured since the stream began, dropped ones too
  bool m_droppedLogged = false;
  bool m_quit = false;
  std::thread m_delivery;
};
