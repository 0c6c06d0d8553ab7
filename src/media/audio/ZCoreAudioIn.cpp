/*
 * Records from the sound server and hands the sound on as timed samples of equal size.
 * setInputType() opens a corked stream and sets up a fixed set of buffers, and setState() lets the
 * stream run or holds it. onReadable() then copies sound into the front buffer of m_enqueued on
 * the server's thread, a full buffer moves to m_filled, and deliveryLoop() calls the handlers on
 * its own thread and returns the buffer to m_enqueued, or to m_idle when not running. A device has
 * to be chosen before setInputType(), and a type applied before setState(). Where both locks are
 * needed, the server loop's is taken first and m_lock second.
 */
#include "media/audio/ZCoreAudioIn.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "media/audio/ZCoreAudioOut.h"
#include "media/core/ZMediaSample.h"
#include "platform/coreaudio/ZPulseContext.h"

Z_CLASS_NAME_DEF(ZCoreAudioIn);

namespace {

constexpr const char* kTag = "ZCoreAudioIn";

const ZClassRegistration kRegistration(ZCoreAudioIn::kClassName, ZAudioIn::kClassName,
                                       &ZCoreAudioIn::createInstance);

}  // namespace

ZObject* ZCoreAudioIn::createInstance() { return new ZCoreAudioIn; }

ZCoreAudioIn::ZCoreAudioIn() {
  // Started in the constructor's body, when the mutex, the condition and the queues it uses are
  // already built. It sleeps until a buffer is full or the object ends.
  m_delivery = std::thread([this] {
    pthread_setname_np(pthread_self(), "ZCoreAudioIn");
    deliveryLoop();
  });
}

ZCoreAudioIn::~ZCoreAudioIn() {
  // The stream goes first, so that no callback can fill buffers or signal the thread while the
  // object is being taken apart.
  teardown();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock: otherwise the thread could test its condition, miss the change and sleep
    // through the notification, and join() would never return.
    m_quit = true;
  }
  m_filledOrQuit.notify_all();
  if (m_delivery.joinable()) m_delivery.join();
}

ZResult ZCoreAudioIn::setDevice(ZAudioDevice* device) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  // The device name is only read when the stream is connected, so a later change would have no
  // effect and is refused.
  if (m_stream) {
    if (pulse) pulse->release();
    zLog(kTag, this, 3, "you must set device just after constructor.");
    return kZResultFail;
  }
  m_device = device;
  if (pulse) pulse->release();
  return kZResultOK;
}

void ZCoreAudioIn::inputTypes(ZSmartPtr<ZArray>& out) {
  if (m_device) {
    m_device->formats(out);
    return;
  }
  ZSmartPtr<ZMutableArray> types;
  ZMutableArray::create(types);
  // The rate is the outer loop, so the order is mono then stereo for one rate before the next rate
  // begins, with 44100 Hz mono first.
  for (int32_t rate : {44100, 48000, 22050}) {
    for (int32_t channels : {1, 2}) {
      ZSmartPtr<ZMediaType> type;
      ZMediaType::createPCM(type, channels, rate, 16);
      types->addObject(type);
    }
  }
  out = types.get();
}

void ZCoreAudioIn::teardown() {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (m_stream) {
    // Unhooked before the disconnect, which itself changes the stream's state and would otherwise
    // call back into this object.
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    // Only the loop's own thread may be here without its lock, and then
    // the stream is unhooked above and left to the server.
    if (pulse) pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
  }
  if (pulse) pulse->release();
  std::lock_guard<std::mutex> guard(m_lock);
  // Tells a delivery in progress that its buffer index is void: deliveryLoop() compares the number
  // when the handlers return and then leaves the new buffers alone.
  ++m_generation;
  m_state = kStopped;
  m_buffers.clear();
  m_enqueued.clear();
  m_filled.clear();
  m_idle.clear();
}

ZResult ZCoreAudioIn::setInputType(ZMediaType* type) {
  // A sample handler runs on the delivery thread and may not change the type; the call fails
  // before anything is torn down.
  if (std::this_thread::get_id() == m_delivery.get_id()) return kZResultFail;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Equality is by content, so another object describing the same format also keeps the stream
    // running. m_stream is part of the test because a type without a stream has to be built anew.
    if (type && m_inputType && m_inputType->isEqual(type) && m_stream) return kZResultOK;
  }
  teardown();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Stays null until the new stream is ready, so that after a failure the same type is tried
    // again and not taken as applied.
    m_inputType = nullptr;
  }
  pa_sample_spec spec{};
  const int32_t bits = type ? type->intAttribute(kZMediaTypeDepthBits) : 0;
  const bool pcm = type && type->majorType() == kZMediaMajorTypeAudio &&
                   type->format() == kZMediaFormatPCM && type->hasAttribute(kZMediaTypeChannels) &&
                   type->hasAttribute(kZMediaTypeSampleRate) && (bits == 16 || bits == 24 || bits == 32);
  if (!pcm) return kZResultFail;
  spec.format = bits == 16 ? PA_SAMPLE_S16LE : bits == 24 ? PA_SAMPLE_S24LE : PA_SAMPLE_S32LE;
  spec.rate = static_cast<uint32_t>(std::max(0, type->intAttribute(kZMediaTypeSampleRate)));
  // Limited before the cast to eight bits, where 258 channels would wrap to a valid 2. Here 258
  // becomes PA_CHANNELS_MAX + 1 and -1 becomes 0, and pa_sample_spec_valid() refuses both.
  spec.channels = static_cast<uint8_t>(std::clamp(type->intAttribute(kZMediaTypeChannels), 0,
                                                  static_cast<int32_t>(PA_CHANNELS_MAX) + 1));
  if (!pa_sample_spec_valid(&spec)) return kZResultFail;
  // Bytes of one sample across the channels: 16-bit stereo gives 4, 24-bit stereo gives 6 since
  // S24LE is packed.
  const auto bytesPerFrame = static_cast<int32_t>(pa_frame_size(&spec));
  const int32_t bufferBytes =
      ZCoreAudioOut::bufferBytesFor(bytesPerFrame, static_cast<int32_t>(spec.rate));
  if (bufferBytes <= 0) return kZResultFail;

  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  // Set before the callbacks are hooked up, since onStreamState() signals through it.
  m_pulse = pulse;
  m_stream = pa_stream_new(pulse->context(), "Capture", &spec, nullptr);
  if (!m_stream) {
    pulse->release();
    return kZResultFail;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bytesPerFrame = bytesPerFrame;
    m_rate = static_cast<int32_t>(spec.rate);
    m_frames = 0;
    m_buffers.assign(kBufferCount, Buffer{});
    for (int i = 0; i < kBufferCount; ++i) {
      m_buffers[static_cast<size_t>(i)].bytes.resize(static_cast<size_t>(bufferBytes));
      // Every buffer starts out in the queue, and from then on an index is in one place at a time:
      // m_enqueued, m_filled, m_delivering or m_idle.
      m_enqueued.push_back(i);
    }
  }
  pa_stream_set_state_callback(m_stream, onStreamState, this);
  pa_stream_set_read_callback(m_stream, onReadable, this);
  pa_buffer_attr attributes;
  // The value -1 leaves a size to the server. Only fragsize matters for recording: it asks for
  // pieces of one buffer's size, so that sound arrives at about the pace at which buffers fill.
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(bufferBytes);
  ZSmartPtr<ZString> uid;
  if (m_device) m_device->uid(uid);
  const char* deviceName = uid ? uid->UTF8String() : nullptr;
  // Corked at the start, so no sound is captured until setState(kRunning), which leaves time to
  // add handlers.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  bool ready = pa_stream_connect_record(m_stream, deviceName, &attributes, flags) == 0;
  // Sleeps until onStreamState() signals. The condition also ends on a failed or terminated
  // stream, so a refusal does not wait forever; the state is then read once more to tell the two
  // outcomes apart.
  ready = ready && pulse->waitFor([this] {
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && pa_stream_get_state(m_stream) == PA_STREAM_READY;
  // Read while the loop's lock is still held, before other work on the shared connection can
  // replace the error.
  const int error = pa_context_errno(pulse->context());
  pulse->release();
  if (!ready) {
    if (deviceName)
      zLog(kTag, this, 3, "setting deviceUID property failed: %d.", error);
    else
      zLog(kTag, this, 3, "the sound server refused the stream: %s", pa_strerror(error));
    teardown();
    return kZResultFail;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_inputType = type;
  return kZResultOK;
}

ZResult ZCoreAudioIn::setState(int32_t state) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  if (!m_stream) {
    pulse->release();
    return kZResultFail;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set before the server is asked, so that a buffer coming back during the request already goes
    // to the right place: to the queue when running, else to m_idle.
    m_state = state;
    if (state == kRunning) {
      // Buffers the handlers gave back while capture was paused or stopped
      // go into the queue again; else capture would starve.
      for (int index : m_idle) m_enqueued.push_back(index);
      m_idle.clear();
      m_droppedLogged = false;
    }
  }
  bool done = true;
  switch (state) {
    case kRunning:
      done = pulse->wait(pa_stream_cork(m_stream, 0, nullptr, nullptr));
      break;
    case kPaused:
      done = pulse->wait(pa_stream_cork(m_stream, 1, nullptr, nullptr));
      break;
    case kStopped: {
      zLog(kTag, this, 4, "stopping audioin queue");
      done = pulse->wait(pa_stream_cork(m_stream, 1, nullptr, nullptr)) &&
             pulse->wait(pa_stream_flush(m_stream, nullptr, nullptr));
      std::lock_guard<std::mutex> guard(m_lock);
      // Throws away the half-filled front buffer, which would otherwise join sound from before the
      // stop to sound from after the next start. A pause keeps it. m_frames is not reset, so times
      // go on rising on the same stream.
      if (!m_enqueued.empty()) m_buffers[static_cast<size_t>(m_enqueued.front())].fill = 0;
      break;
    }
    default:
      break;
  }
  pulse->release();
  if (done) return kZResultOK;
  zLog(kTag, this, 3, "the sound server did not take state %d", state);
  return kZResultFail;
}

// Buffers in m_idle are in neither number, so the sum may be below kBufferCount while paused or
// stopped and is whole again after setState(kRunning).
void ZCoreAudioIn::bufferCounts(int& enqueued, int& outstanding) {
  std::lock_guard<std::mutex> guard(m_lock);
  enqueued = static_cast<int>(m_enqueued.size());
  outstanding = static_cast<int>(m_filled.size()) + (m_delivering >= 0 ? 1 : 0);
}

void ZCoreAudioIn::consumeLocked(const uint8_t* bytes, size_t length) {
  const auto frame = static_cast<size_t>(m_bytesPerFrame);
  while (length > 0) {
    if (m_enqueued.empty()) {
      if (!m_droppedLogged) zLog(kTag, this, 3, "no free buffer: captured sound dropped");
      m_droppedLogged = true;
      // Dropped frames still count, so the next sample's time shows the gap: losing 882 frames at
      // 44100 Hz moves it by 0.02 s.
      m_frames += length / frame;
      return;
    }
    Buffer& buffer = m_buffers[static_cast<size_t>(m_enqueued.front())];
    if (buffer.fill == 0) buffer.startFrame = m_frames;
    // A piece may span buffers. With 3528-byte buffers of 4-byte frames and 3000 bytes filled, a
    // piece of 1000 puts 528 here and completes the buffer; the next round puts 472 into the next
    // one, whose startFrame is 132 frames further on.
    const size_t count = std::min(length, buffer.bytes.size() - buffer.fill);
    // A hole in the stream (no bytes) is silence.
    if (bytes)
      memcpy(buffer.bytes.data() + buffer.fill, bytes, count);
    else
      memset(buffer.bytes.data() + buffer.fill, 0, count);
    buffer.fill += count;
    m_frames += count / frame;
    length -= count;
    if (bytes) bytes += count;
    if (buffer.fill == buffer.bytes.size()) {
      m_filled.push_back(m_enqueued.front());
      m_enqueued.pop_front();
      m_filledOrQuit.notify_all();
    }
  }
}

void ZCoreAudioIn::deliveryLoop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_filledOrQuit.wait(lock, [this] { return m_quit || !m_filled.empty(); });
    if (m_quit) return;
    const int index = m_filled.front();
    m_filled.pop_front();
    m_delivering = index;
    // Remembered before the lock is released, since teardown() may replace the buffers while the
    // handlers run.
    const uint64_t generation = m_generation;
    ZSmartPtr<ZMediaSample> sample;
    // Without handlers no sample is made, but the buffer still goes back below, so capture does
    // not run dry.
    if (!sampleHandlers().empty()) {
      const Buffer& buffer = m_buffers[static_cast<size_t>(index)];
      ZMediaSample::createWithBytes(sample, m_inputType, buffer.bytes.data(), buffer.fill,
                                    kZMediaSampleHasTime, nullptr,
                                    static_cast<double>(buffer.startFrame) / m_rate);
    }
    if (sample) {
      // Released during the handlers, so that onReadable() can go on filling other buffers and the
      // owner can change the state meanwhile.
      lock.unlock();
      sampleHandlers().invoke(this, sample);
      lock.lock();
    }
    m_delivering = -1;
    // In a new stream the same index is already in the queue; adding it again would let one buffer
    // be filled and delivered at once.
    if (generation != m_generation) continue;
    m_buffers[static_cast<size_t>(index)].fill = 0;
    if (m_state == kRunning)
      m_enqueued.push_back(index);
    else
      m_idle.push_back(index);
  }
}

void ZCoreAudioIn::onReadable(pa_stream* stream, size_t, void* self) {
  auto* in = static_cast<ZCoreAudioIn*>(self);
  // One callback may stand for several pieces, so it reads until nothing is left.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t length = 0;
    // A length of 0 means that there is nothing to read, and then nothing may be dropped. Null
    // data with a length is a hole, which is passed on as silence and must be dropped like any
    // other piece.
    if (pa_stream_peek(stream, &data, &length) < 0 || length == 0) break;
    {
      std::lock_guard<std::mutex> guard(in->m_lock);
      if (in->m_bytesPerFrame > 0) in->consumeLocked(static_cast<const uint8_t*>(data), length);
    }
    pa_stream_drop(stream);
  }
}

void ZCoreAudioIn::onStreamState(pa_stream*, void* self) {
  auto* in = static_cast<ZCoreAudioIn*>(self);
  // Wakes the wait in setInputType(), which looks at the stream's state itself.
  if (in->m_pulse) in->m_pulse->signal();
}
