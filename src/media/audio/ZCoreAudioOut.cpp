/*
 * Moves PCM from a producer to a PulseAudio stream through a fixed set of buffers whose indices
 * travel between two queues. putSample copies bytes into the buffer at the front of m_free and
 * moves its index to m_busy; pumpLocked, run by putSample and by the server's write requests,
 * hands the bytes over and returns the index to m_free. Methods that touch the stream hold the
 * loop's lock from acquire to release, so each early return has to release it too. The type must
 * be set before the state, because a new type leaves the output stopped. A change of m_generation
 * tells a waiting producer to give up.
 */
#include "media/audio/ZCoreAudioOut.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBuffer.h"
#include "platform/coreaudio/ZPulseContext.h"

Z_CLASS_NAME_DEF(ZCoreAudioOut);

namespace {

constexpr const char* kTag = "ZCoreAudioOut";
// The server holds this many of our buffers' worth at most, so that nearly
// all of the queue stays here where the producer is paced by it.
constexpr int kServerBuffers = 10;
// A playing stream that takes nothing for this long is stuck.
constexpr double kStallSeconds = 5.0;

const ZClassRegistration kRegistration(ZCoreAudioOut::kClassName, ZAudioOut::kClassName,
                                       &ZCoreAudioOut::createInstance);

// Unsigned samples pass only at 8 bits and signed ones only at 16, 24 or 32, so signed 8-bit PCM
// is refused. The 24-bit format is packed into three bytes, which makes a stereo frame 6 bytes. On
// false the format is left untouched.
bool sampleFormatOf(const ZMediaType* type, pa_sample_format_t& format) {
  const int32_t bits = type->intAttribute(kZMediaTypeDepthBits);
  if (type->format() == kZMediaFormatUnsignedPCM) {
    if (bits != 8) return false;
    format = PA_SAMPLE_U8;
    return true;
  }
  switch (bits) {
    case 16:
      format = PA_SAMPLE_S16LE;
      return true;
    case 24:
      format = PA_SAMPLE_S24LE;
      return true;
    case 32:
      format = PA_SAMPLE_S32LE;
      return true;
    default:
      return false;
  }
}

void dropOperation(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

// Carries a reply from a callback on the loop's thread back to the method that asked. It lives on
// that method's stack, so it must outlast the request.
struct VolumeAnswer {
  ZPulseContext* pulse;
  pa_cvolume volume{};
  bool known = false;
  int success = 0;
};

}  // namespace

ZObject* ZCoreAudioOut::createInstance() { return new ZCoreAudioOut; }

ZCoreAudioOut::ZCoreAudioOut() = default;

ZCoreAudioOut::~ZCoreAudioOut() {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (pulse) {
    teardownLocked();
    pulse->release();
  } else if (m_stream) {
    // The loop's thread itself, or the server gone: the stream is only
    // unhooked so that no callback reaches this object again.
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
  }
  zLog(kTag, this, 4, "terminated");
}

int32_t ZCoreAudioOut::bufferBytesFor(int32_t bytesPerFrame, int32_t rate) {
  if (bytesPerFrame <= 0 || rate <= 0) return 0;
  const int64_t d = bytesPerFrame;
  // The fraction is cut off here and made good by the rounding below: 3-byte frames at 11025 Hz
  // give 661.5, so n is 661.
  const int64_t n = static_cast<int64_t>(static_cast<double>(d) * rate / 50.0);
  // Rounds n up to a multiple of d. With d = 3 and n = 661 the sum is 663, already a multiple;
  // with d = 4 and n = 3528 it is 3531, less a remainder of 3, so 3528 stays as it is.
  const int64_t whole = (d + n - 1) - ((d + n - 1) % d);
  // A size that does not fit 32 bits becomes 0, which setInputType treats as a refused type.
  return whole > INT32_MAX ? 0 : static_cast<int32_t>(whole);
}

ZResult ZCoreAudioOut::setDevice(ZAudioDevice* device) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  // Without a server no stream can exist yet either.
  const bool haveStream = m_stream != nullptr || m_inputType;
  if (haveStream) {
    if (pulse) pulse->release();
    zLog(kTag, this, 3, "you must set device just after constructor.");
    return kZResultFail;
  }
  m_device = device;
  if (pulse) pulse->release();
  return kZResultOK;
}

// The list does not depend on the device, and setInputType does not check against it: a 24-bit
// type, for instance, is accepted though it is not listed here.
void ZCoreAudioOut::inputTypes(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZMutableArray> types;
  ZMutableArray::create(types);
  for (int32_t rate : {22050, 32000, 44100, 48000}) {
    for (int32_t channels : {1, 2}) {
      ZSmartPtr<ZMediaType> type;
      ZMediaType::createPCM(type, channels, rate, 16);
      types->addObject(type);
    }
  }
  out = types.get();
}

// A stream that failed after connecting stays in m_stream until the next teardown, so a non-null
// pointer alone does not mean that it can be written to.
bool ZCoreAudioOut::streamUsable() const {
  return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

// Returns the output to its stopped state with no stream and no buffers, but leaves m_inputType
// and m_device to the caller. The generation changes before the final signal, so a producer that
// wakes sees the change and leaves without touching the cleared buffers.
void ZCoreAudioOut::teardownLocked() {
  m_state = kStopped;
  m_running = false;
  m_drained = true;
  ++m_generation;
  if (m_stream) {
    // The callbacks go first, since disconnecting changes the stream's state and would otherwise
    // call back into this object in the middle of the teardown.
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
  }
  m_buffers.clear();
  m_free.clear();
  m_busy.clear();
  // m_pulse is null until a type has been set once, as when an unused output is destroyed.
  if (m_pulse) m_pulse->signal();
}

ZResult ZCoreAudioOut::setInputType(ZMediaType* type) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  if (type && m_inputType && m_inputType->isEqual(type) && m_stream) {
    pulse->release();
    return kZResultOK;
  }
  teardownLocked();
  // Stays null until the new stream is complete. The waits below let the lock go, and a putSample
  // or setVolume that gets in meanwhile is refused because there is no type yet.
  m_inputType = nullptr;
  m_pulse = pulse;

  pa_sample_spec spec{};
  const bool pcm = type && type->majorType() == kZMediaMajorTypeAudio &&
                   (type->format() == kZMediaFormatPCM ||
                    type->format() == kZMediaFormatUnsignedPCM) &&
                   type->hasAttribute(kZMediaTypeChannels) &&
                   type->hasAttribute(kZMediaTypeSampleRate) &&
                   type->hasAttribute(kZMediaTypeDepthBits) && sampleFormatOf(type, spec.format);
  if (pcm) {
    spec.rate = static_cast<uint32_t>(std::max(0, type->intAttribute(kZMediaTypeSampleRate)));
    // The clamp comes before the narrowing to 8 bits: 258 channels would wrap to a valid 2, but
    // are held at one above the library's maximum, which the validity check rejects. Negative
    // counts become 0 and fail there as well.
    spec.channels = static_cast<uint8_t>(
        std::clamp(type->intAttribute(kZMediaTypeChannels), 0, static_cast<int32_t>(PA_CHANNELS_MAX) + 1));
  }
  const bool valid = pcm && pa_sample_spec_valid(&spec);
  const int32_t bytesPerFrame = valid ? static_cast<int32_t>(pa_frame_size(&spec)) : 0;
  const int32_t bufferBytes = valid ? bufferBytesFor(bytesPerFrame, static_cast<int32_t>(spec.rate)) : 0;
  if (bufferBytes <= 0) {
    pulse->release();
    return kZResultFail;
  }

  m_stream = pa_stream_new(pulse->context(), "Playback", &spec, nullptr);
  if (!m_stream) {
    pulse->release();
    return kZResultFail;
  }
  pa_stream_set_state_callback(m_stream, onStreamState, this);
  pa_stream_set_write_callback(m_stream, onWriteRequest, this);
  pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
  pa_buffer_attr attributes;
  attributes.maxlength = static_cast<uint32_t>(-1);
  // For 16-bit stereo at 44100 Hz a buffer is 3528 bytes, so the server aims to hold 35280 bytes,
  // or 200 ms, and asks for more in steps of at least 20 ms.
  attributes.tlength = static_cast<uint32_t>(bufferBytes) * kServerBuffers;
  // A stream that ran dry starts again with the next frame that arrives,
  // so no short tail is held back waiting for more.
  attributes.prebuf = static_cast<uint32_t>(bytesPerFrame);
  attributes.minreq = static_cast<uint32_t>(bufferBytes);
  attributes.fragsize = static_cast<uint32_t>(-1);
  // The stream starts corked, so nothing sounds until setState or startIfNeededLocked uncorks it.
  // The two timing flags let bufferedDuration ask for a latency between the server's reports.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
      PA_STREAM_ADJUST_LATENCY);
  ZSmartPtr<ZString> uid;
  // The name points into uid, which therefore has to live until the connect call and the error log
  // are done. Without a device the name is null and the server picks its default sink.
  if (m_device) m_device->uid(uid);
  const char* deviceName = uid ? uid->UTF8String() : nullptr;
  bool ready = pa_stream_connect_playback(m_stream, deviceName, &attributes, flags, nullptr,
                                          nullptr) == 0;
  // onStreamState signals on each change of state, and the condition is then tested again. It also
  // ends on a failed or terminated stream, so the state is read once more to tell success from
  // refusal.
  ready = ready && pulse->waitFor([this] {
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && pa_stream_get_state(m_stream) == PA_STREAM_READY;
  if (!ready) {
    // Read before the teardown, whose own calls on the stream could replace the error.
    const int error = pa_context_errno(pulse->context());
    if (deviceName)
      zLog(kTag, this, 3, "setting deviceUID property failed: %d.", error);
    else
      zLog(kTag, this, 3, "the sound server refused the stream: %s", pa_strerror(error));
    teardownLocked();
    pulse->release();
    return kZResultFail;
  }
  // Latency answers need one timing report from the server.
  pulse->wait(pa_stream_update_timing_info(m_stream, nullptr, nullptr));

  m_bytesPerFrame = bytesPerFrame;
  m_rate = static_cast<int32_t>(spec.rate);
  m_buffers.assign(kBufferCount, Buffer{});
  for (int i = 0; i < kBufferCount; ++i) {
    // Each buffer gets its full size once, and from here on only indices move. At any time an
    // index is in either m_free or m_busy.
    m_buffers[static_cast<size_t>(i)].bytes.resize(static_cast<size_t>(bufferBytes));
    m_free.push_back(i);
  }
  // Set last, as this is what opens the output to putSample, the volume methods and
  // bufferedDuration.
  m_inputType = type;
  pulse->release();
  return kZResultOK;
}

// Hands queued bytes to the server, oldest first, until the queue is empty or the server has no
// room for another frame. A buffer may go in parts: with 3000 bytes writable, a buffer of 3528
// sends 3000, keeps sent at 3000 and stays at the front with 528 left.
void ZCoreAudioOut::pumpLocked() {
  if (!streamUsable()) return;
  size_t writable = pa_stream_writable_size(m_stream);
  if (writable == static_cast<size_t>(-1)) return;
  const size_t frame = static_cast<size_t>(m_bytesPerFrame);
  bool returned = false;
  while (!m_busy.empty()) {
    Buffer& buffer = m_buffers[static_cast<size_t>(m_busy.front())];
    size_t count = std::min(writable, buffer.fill - buffer.sent);
    // Queued buffers hold whole frames and are sent in whole frames, so a count of 0 means that
    // less than one frame is writable. The next write request carries on from there.
    count -= count % frame;
    if (count == 0) break;
    // With no free callback given, the library copies the bytes during the call, so the buffer can
    // be refilled as soon as this returns.
    if (pa_stream_write(m_stream, buffer.bytes.data() + buffer.sent, count, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0) {
      zLog(kTag, this, 3, "writing to the stream failed: %s",
           pa_strerror(pa_context_errno(m_pulse->context())));
      break;
    }
    buffer.sent += count;
    writable -= count;
    m_drained = false;
    if (buffer.sent == buffer.fill) {
      buffer.fill = buffer.sent = 0;
      // Returned at the back, because the front of m_free may hold the start of a frame that the
      // next sample has to complete.
      m_free.push_back(m_busy.front());
      m_busy.pop_front();
      returned = true;
    }
  }
  // Wakes a producer that waits in putSample for a free buffer.
  if (returned) m_pulse->signal();
}

// Needs a stream, and does not wait for the server's answer: the request runs on after its handle
// is dropped.
void ZCoreAudioOut::corkLocked(bool cork) {
  dropOperation(pa_stream_cork(m_stream, cork ? 1 : 0, nullptr, nullptr));
}

// Completes a play request that found nothing queued: setState leaves the stream corked then, and
// putSample calls this after its first pump, so the server already has sound when it starts.
void ZCoreAudioOut::startIfNeededLocked() {
  if (m_running || m_state != kPlaying || !streamUsable()) return;
  corkLocked(false);
  m_running = true;
}

// Leaves out a partial frame at the front of m_free, since that buffer is not queued yet.
size_t ZCoreAudioOut::queuedBytesLocked() const {
  size_t bytes = 0;
  for (int index : m_busy) {
    const Buffer& buffer = m_buffers[static_cast<size_t>(index)];
    bytes += buffer.fill - buffer.sent;
  }
  return bytes;
}

void ZCoreAudioOut::dropQueuedLocked() {
  for (int index : m_busy) m_free.push_back(index);
  m_busy.clear();
  // Clears the free buffers too, so that a partial frame left from before the stop is not joined
  // to the first bytes of the next sample.
  for (Buffer& buffer : m_buffers) buffer.fill = buffer.sent = 0;
}

ZResult ZCoreAudioOut::putSample(ZMediaSample* sample) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  if (!m_inputType || !m_stream) {
    pulse->release();
    return kZResultFail;
  }
  ZMediaSampleBuffer* bytes = sample ? sample->buffer() : nullptr;
  // A null or empty sample skips the loop and counts as success, provided there is a type and a
  // stream.
  size_t remaining = bytes ? static_cast<size_t>(bytes->length()) : 0;
  const uint8_t* source = bytes ? bytes->bytes() : nullptr;
  // Remembered so that a stop or pause followed at once by play is still noticed: m_state would
  // read kPlaying again by the time the producer wakes, but the generation differs.
  const uint64_t generation = m_generation;
  ZResult result = kZResultOK;
  while (remaining > 0 && source) {
    if (!streamUsable()) {
      result = kZResultFail;
      break;
    }
    if (!m_free.empty()) {
      Buffer& buffer = m_buffers[static_cast<size_t>(m_free.front())];
      // With 3528-byte buffers and 4-byte frames, samples of 1001 bytes fill the front buffer to
      // 1001, 2002 and 3003, none of them whole frames. The fourth adds 525, which completes and
      // queues it, and its other 476 bytes go into the next buffer. A full buffer is always whole
      // frames, so the front cannot get stuck full.
      const size_t count = std::min(remaining, buffer.bytes.size() - buffer.fill);
      memcpy(buffer.bytes.data() + buffer.fill, source, count);
      buffer.fill += count;
      source += count;
      remaining -= count;
      // A buffer goes out as soon as it holds whole frames; one that ends
      // inside a frame waits for the rest of it.
      if (buffer.fill % static_cast<size_t>(m_bytesPerFrame) == 0) {
        // A short sample of whole frames takes up a buffer of its own, so the queue's limit is
        // counted in buffers and many tiny samples reach it with little sound.
        m_busy.push_back(m_free.front());
        m_free.pop_front();
      }
      pumpLocked();
      startIfNeededLocked();
      continue;
    }
    // Nothing drains the queue unless playing: waiting would never end.
    if (m_state != kPlaying) {
      result = kZResultCancelled;
      break;
    }
    const bool woken = pulse->waitFor(
        [&] {
          return !m_free.empty() || m_generation != generation || m_state != kPlaying ||
                 !streamUsable();
        },
        kStallSeconds);
    // Tested before the timeout, so a stop that comes as the time runs out is reported as
    // cancelled. A stream that broke during the wait passes both tests and fails at the top of the
    // loop.
    if (m_generation != generation || m_state != kPlaying) {
      result = kZResultCancelled;
      break;
    }
    if (!woken) {
      zLog(kTag, this, 3, "the sound server took nothing for %.0f s", kStallSeconds);
      result = kZResultTimeout;
      break;
    }
  }
  pulse->release();
  return result;
}

double ZCoreAudioOut::bufferedDuration() {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return 0.0;
  // A fresh report: between reports the library only extrapolates. The
  // wait lets the lock go, so the queue is read after it.
  if (m_inputType && streamUsable())
    pulse->wait(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
  double seconds = 0.0;
  const pa_timing_info* timing = streamUsable() ? pa_stream_get_timing_info(m_stream) : nullptr;
  // Once the server has run dry and nothing is queued the answer is 0, whatever latency the
  // library would still work out.
  if (m_inputType && timing && !(m_drained && m_busy.empty())) {
    // Sound here and sound at the server are added. With 52920 bytes of 16-bit stereo put at 44100
    // Hz while corked, and 35280 of them taken by the server, that is 0.1 s here plus 0.2 s there.
    seconds = static_cast<double>(queuedBytesLocked()) /
              (static_cast<double>(m_rate) * m_bytesPerFrame);
    pa_usec_t latency = 0;
    int negative = 0;
    if (m_running) {
      if (pa_stream_get_latency(m_stream, &latency, &negative) == 0 && !negative)
        seconds += static_cast<double>(latency) / PA_USEC_PER_SEC;
    } else if (timing->write_index > timing->read_index) {
      // Corked: what the server holds, without the sink's latency, since
      // the sink has been given none of it.
      const auto held = static_cast<uint64_t>(timing->write_index - timing->read_index);
      seconds += static_cast<double>(pa_bytes_to_usec(held, pa_stream_get_sample_spec(m_stream))) /
                 PA_USEC_PER_SEC;
    }
  }
  pulse->release();
  return seconds;
}

int32_t ZCoreAudioOut::state() {
  ZPulseContext* pulse = ZPulseContext::acquire();
  const int32_t state = m_state;
  if (pulse) pulse->release();
  return state;
}

// Without a server or a usable stream the state is only recorded, and the next new type resets it
// to stopped.
ZResult ZCoreAudioOut::setState(int32_t state) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) {
    m_state = state;
    return kZResultOK;
  }
  const int32_t previous = m_state;
  // Set before any wait below, so a producer that gets the lock during the flush already finds the
  // output not playing.
  m_state = state;
  if (m_stream && streamUsable()) {
    switch (state) {
      case kPaused:
        zLog(kTag, this, 4, "pause");
        corkLocked(true);
        m_running = false;
        // Makes a producer blocked in putSample give up once the signal at the end wakes it. Play
        // leaves the generation alone, so it does not disturb a waiting producer.
        ++m_generation;
        break;
      case kPlaying:
        zLog(kTag, this, 4, "play");
        // Sound queued here or held at the server by the pause plays on;
        // with nothing queued the next sample starts the stream.
        if (!m_busy.empty() || previous == kPaused) {
          // After a pause the remaining sound may all be at the server with m_busy empty, which is
          // why the previous state counts as well as the queue.
          corkLocked(false);
          m_running = true;
        }
        break;
      case kStopped:
        zLog(kTag, this, 4, "stop");
        corkLocked(true);
        // The flush discards what the server holds and the next call what is queued here. Our
        // queue is cleared after the wait, so anything put while the lock was free goes too.
        pulse->wait(pa_stream_flush(m_stream, nullptr, nullptr));
        dropQueuedLocked();
        m_drained = true;
        m_running = false;
        ++m_generation;
        break;
      default:
        break;
    }
  }
  pulse->signal();
  pulse->release();
  return kZResultOK;
}

float ZCoreAudioOut::volume() {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return -1.0f;
  float result = -1.0f;
  if (m_inputType && streamUsable()) {
    VolumeAnswer answer{pulse};
    const bool done = pulse->wait(pa_context_get_sink_input_info(
        pulse->context(), pa_stream_get_index(m_stream),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* answer = static_cast<VolumeAnswer*>(userdata);
          // The reply also brings a closing call without an info, which must not overwrite the
          // volume already stored.
          if (info && !eol && info->has_volume) {
            answer->volume = info->volume;
            answer->known = true;
          }
        },
        &answer));
    // Channels set to different levels outside this class are averaged into one value.
    if (done && answer.known)
      result = static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&answer.volume)));
  }
  pulse->release();
  return result;
}

ZResult ZCoreAudioOut::setVolume(float volume) {
  ZPulseContext* pulse = ZPulseContext::acquire();
  if (!pulse) return kZResultFail;
  if (!m_inputType || !streamUsable()) {
    pulse->release();
    return kZResultFail;
  }
  const double linear = std::clamp(static_cast<double>(volume), 0.0, 1.0);
  pa_cvolume levels;
  // The library's volume scale is cubic, so the linear value has to be converted: 0.5 becomes
  // about 79 percent of the normal level, and volume converts it back. The channel count must
  // match the stream's.
  pa_cvolume_set(&levels, pa_stream_get_sample_spec(m_stream)->channels,
                 pa_sw_volume_from_linear(linear));
  VolumeAnswer answer{pulse};
  const bool done = pulse->wait(pa_context_set_sink_input_volume(
      pulse->context(), pa_stream_get_index(m_stream), &levels,
      [](pa_context*, int success, void* userdata) {
        static_cast<VolumeAnswer*>(userdata)->success = success;
      },
      &answer));
  pulse->release();
  if (done && answer.success) return kZResultOK;
  zLog(kTag, this, 3, "the sound server refused the volume");
  return kZResultFail;
}

// The requested byte count is ignored because pumpLocked asks for the writable size itself. A
// request that finds nothing queued is not lost, since the next putSample pumps on its own.
void ZCoreAudioOut::onWriteRequest(pa_stream*, size_t, void* self) {
  static_cast<ZCoreAudioOut*>(self)->pumpLocked();
}

// Lets the waits in setInputType and putSample test the stream's state again, so a stream that
// fails ends them early.
void ZCoreAudioOut::onStreamState(pa_stream*, void* self) {
  auto* out = static_cast<ZCoreAudioOut*>(self);
  if (out->m_pulse) out->m_pulse->signal();
}

// The flag holds until pumpLocked next writes to the server. Sound still queued here keeps
// counting in bufferedDuration.
void ZCoreAudioOut::onUnderflow(pa_stream*, void* self) {
  auto* out = static_cast<ZCoreAudioOut*>(self);
  if (!out->m_busy.empty()) zLog(kTag, out, 4, "the server ran dry with sound still queued here");
  out->m_drained = true;
}
