/*
 * Runs the client end of a video channel: it parses incoming messages on the reading thread,
 * queues them, and works through them in order on a thread of its own. That client thread starts
 * with the first usable DisplayInfo, and messages queued earlier wait for it. It holds m_mutex
 * except while it waits, decodes, calls listeners or deals with the renderer. After display
 * information, a start confirmation, a format change or the first frame of a stream it pauses
 * until startVideo, setTargets or resume raises m_resumes. stop() ends both kinds of waiting and
 * joins the thread.
 */
#include "hvp/channels/video/HVPVideoClient.h"

#include <pthread.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/HVPDecoder.h"
#include "hvp/core/HVPTransportSrc.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVPVideoClient);

namespace {

const char kTag[] = "HVPVideoClient";
// Returned by chooseDecoder when no decoder takes the stream. It travels up to threadMain, which
// reports it to the failure list and ends the client thread.
constexpr ZResult kNoDecoder{-10120};
constexpr int32_t kChannelClosed = -103;
// The output side's priority of video data (input goes first).
constexpr int32_t kVideoPriority = 5;

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

// Width and height must be 1 to max and each origin coordinate -max to max, so displays left of or
// above the origin pass. Origin and size are checked separately, so a right or bottom edge may lie
// as far out as twice max.
bool isUsableRect(const ZIntRect& rect) {
  const int64_t max = HVPVideoClient::kMaxDisplayDimension;
  return rect.size.width >= 1 && rect.size.height >= 1 && rect.size.width <= max &&
         rect.size.height <= max && rect.origin.x >= -max && rect.origin.x <= max &&
         rect.origin.y >= -max && rect.origin.y <= max;
}

}  // namespace

HVPVideoClient::HVPVideoClient(bool additionalDisplay) : m_additionalDisplay(additionalDisplay) {
  pthread_cond_init(&m_queueCondition, nullptr);
  pthread_cond_init(&m_resumeCondition, nullptr);
  // Values for cache slots that no image has filled yet: a UseCachedCursor message for such a slot
  // reports the hot spot (-1, -1) and the scale 1.0.
  m_hotSpots.fill(ZIntPoint{-1, -1});
  m_cursorScales.fill(1.0);
}

HVPVideoClient::~HVPVideoClient() {
  // Must come before the conditions are destroyed, since the client thread may be waiting on one
  // of them until stop() has woken and joined it.
  ignoreResult(stop(), "stopping reports nothing the caller acts on");
  pthread_cond_destroy(&m_queueCondition);
  pthread_cond_destroy(&m_resumeCondition);
}

std::vector<int64_t> HVPVideoClient::codecList() {
  // Platform video decoders come with the media work; until one is
  // registered only the tile codec is offered.
  return {kHVPVideoCodecZVS};
}

// Only asks for the channel. The outcome arrives in channelOpenResult, which is given the channel
// number again, so the local one is dropped.
ZResult HVPVideoClient::start(HVPTransportSrc* source, HVPTransportDest* dest) {
  int64_t channel = -1;
  return openChannel(source, dest, text("VIDEO"), &channel);
}

// A negative result is an error code and goes to the failure list unchanged. Otherwise the stream
// has to be attached before the hello, the first message this client sends, can go out.
void HVPVideoClient::channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) {
  if (result < 0) {
    zLog(kTag, this, 3, "video open failed");
    m_failureList.invoke(this, int32_t(result), nullptr);
    return;
  }
  zLog(kTag, this, 3, "video opened");
  if (attachChannelStream(dest, channel, kVideoPriority).failed()) return;
  ZSmartPtr<HVPVideoMessageClientHello> hello(new HVPVideoMessageClientHello);
  hello->version = kClientVersion;
  // Taken for send(), which writes into the shared m_sendBuffer.
  ZLockGuard guard(&m_mutex);
  (void)send(hello);
}

void HVPVideoClient::channelClosed(int64_t) { m_failureList.invoke(this, kChannelClosed, nullptr); }

// The one buffer is reused for each message, so two sends must not overlap. send() takes no lock
// itself and leaves that to its callers.
ZResult HVPVideoClient::send(HVPChannelMessage* message) {
  ZResult result = m_sendBuffer.encode(message);
  if (result.failed()) return result;
  return sendMessage(m_sendBuffer.bytes(), m_sendBuffer.length());
}

void HVPVideoClient::sendClientInfo() {
  ZSmartPtr<HVPVideoMessageClientInfo> info(new HVPVideoMessageClientInfo);
  info->codecs = codecList();
  if (m_additionalDisplay) info->encoderHints.push_back(4);
  // Tells the server how many cursor images can be cached. handleCursorImage and
  // handleCachedCursor apply the same limit to the indexes that come back.
  info->clientValue = kCursorCacheSize;
  (void)send(info);
}

// ---- Reading thread ----

ZResult HVPVideoClient::handleMessage(const uint8_t* bytes, uint64_t length, uint64_t) {
  // Parses the message, answers ServerInfo at once and queues what the client thread has to
  // handle. No listener is called from here, so a slow one does not hold up the parsing.
  ZSmartPtr<HVPChannelMessage> message;
  uint8_t type = 0;
  ZResult result = HVPChannelMessage::read(HVPChannelKind::kVideo, bytes, length, message, &type);
  if (result.failed()) {
    // The content of a frame marker is not used, so one that cannot be parsed does no more harm
    // than a good one, which is dropped below.
    if (type == HVPVideoMessageFrameMarker::kType) return kZResultOK;
    // A type this channel does not define is passed over.
    ZSmartPtr<HVPChannelMessage> known;
    // Asks whether the type itself is known. A known type that failed to parse is a real error and
    // is returned, and so is the failure of an empty message, which has no type to look up.
    createVideoMessage(type, known);
    if (!known && result == kZResultFail && length > 0) {
      zLog(kTag, this, 3, "unknown message %d, ignoring", int(type));
      return kZResultOK;
    }
    return result;
  }
  // After stop() nothing may be queued and no thread started: stop() has already taken m_thread,
  // so a later one would not be joined by it.
  if (m_stopped) return kZResultOK;
  switch (type) {
    case HVPVideoMessageServerInfo::kType:
      zLog(kTag, this, 3, "HVPVideo_ServerInfo");
      sendClientInfo();
      return kZResultOK;
    case HVPVideoMessageFrameMarker::kType:
    case HVPVideoMessageWindowList::kType:
      return kZResultOK;
    case HVPVideoMessageDisplayInfo::kType:
      // Checked before queuing, so refused display information reaches no listener and does not
      // start the client thread. The channel stays open.
      if (!isUsableDisplayInfo(static_cast<HVPVideoMessageDisplayInfo*>(message.get()))) {
        zLog(kTag, this, 2, "display information out of range, refused");
        return kZResultOK;
      }
      break;
    default:
      break;
  }
  // The time is stamped on arrival, so the delay reported in a frame's acknowledgement includes
  // its wait in the queue.
  m_queue.push_back({message, type, monotonicMicroseconds()});
  pthread_cond_broadcast(&m_queueCondition);
  if (type == HVPVideoMessageDisplayInfo::kType && !m_threadStarted) {
    // Set once and not cleared in this code, so later display information is only queued for the
    // thread that already exists.
    m_threadStarted = true;
    m_thread = std::thread([this] { threadMain(); });
  }
  return kZResultOK;
}

bool HVPVideoClient::isUsableDisplayInfo(const HVPVideoMessageDisplayInfo* info) {
  return info && isUsableRect(info->physicalRect) && isUsableRect(info->logicalRect);
}

// ---- The session's operations ----

ZResult HVPVideoClient::stop() {
  // The members are taken into locals under the mutex and used after it is released. The client
  // thread needs the mutex to wake and see m_stopped, so joining with it held would deadlock.
  std::thread thread;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZSmartPtr<MHVPRenderer> renderer;
  int64_t channel = -1;
  {
    ZLockGuard guard(&m_mutex);
    // Makes a second call harmless, the destructor's included. It returns at once and does not
    // wait for a first call still in progress.
    if (m_stopped) return kZResultOK;
    zLog(kTag, this, 3, "stop");
    m_stopped = true;
    // The client thread may be waiting for a message or for a resume, so both conditions are
    // signalled, after the flag they test is set.
    pthread_cond_broadcast(&m_queueCondition);
    pthread_cond_broadcast(&m_resumeCondition);
    thread = std::move(m_thread);
    layer = std::move(m_layer);
    renderer = m_renderer;
    channel = this->channel();
    m_queue.clear();
  }
  // Joined before the layer is removed, because the thread may still be inside
  // useFramebufferLayer, adding that layer to the renderer.
  if (thread.joinable()) thread.join();
  if (renderer && layer) renderer->removeLayer(layer);
  if (channel >= 0) (void)closeChannel(channel);
  zLog(kTag, this, 3, "stopped");
  return kZResultOK;
}

ZResult HVPVideoClient::startVideo(RFBFramebuffer* framebuffer, int32_t displayId,
                                   int64_t displayIndex, const ZIntSize& physical,
                                   const ZIntRect& logical, uint32_t quality,
                                   MHVPRenderer* renderer) {
  // Filled under the mutex but handed to the renderer only after the unlock below, so that no
  // renderer call is made with the mutex held.
  ZSmartPtr<HVGLFrameBufferLayer> handOver;
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending startvideo lgl %d:%d phys %d:%d display %x",
       int(logical.size.width), int(logical.size.height), int(physical.width),
       int(physical.height), unsigned(displayId));
  takeRenderer(renderer, handOver);
  m_framebuffer = framebuffer;
  m_displayId = displayId;
  m_displayIndex = displayIndex;
  // Kept as a member because useFramebufferLayer later takes the layer's logical size from it.
  m_startVideo = new HVPVideoMessageStartVideo;
  m_startVideo->displayId = uint32_t(displayId);
  m_startVideo->logicalRect = logical;
  m_startVideo->physicalSize = physical;
  m_startVideo->qualityLevel = quality;
  m_startVideo->codecs = codecList();
  const ZResult result = send(m_startVideo);
  // Raised after the framebuffer and display are stored, so the client thread finds them when it
  // goes on. It is raised even if sending failed, or that thread would stay waiting.
  ++m_resumes;
  pthread_cond_broadcast(&m_resumeCondition);
  guard.unlock();
  if (handOver) renderer->addLayer(handOver);
  return result;
}

void HVPVideoClient::takeRenderer(MHVPRenderer* renderer,
                                  ZSmartPtr<HVGLFrameBufferLayer>& handOver) {
  // The first renderer given is kept and later ones are ignored. handOver is then left empty, so
  // the callers add a layer only when a non-null renderer has just been taken.
  if (m_renderer || !renderer) return;
  m_renderer = renderer;
  // A layer made before there was a renderer goes to it now.
  handOver = m_layer;
}

// Does what startVideo does for the framebuffer, the renderer and the waiting thread, but sends no
// message.
ZResult HVPVideoClient::setTargets(RFBFramebuffer* framebuffer, MHVPRenderer* renderer) {
  ZSmartPtr<HVGLFrameBufferLayer> handOver;
  ZLockGuard guard(&m_mutex);
  takeRenderer(renderer, handOver);
  m_framebuffer = framebuffer;
  ++m_resumes;
  pthread_cond_broadcast(&m_resumeCondition);
  guard.unlock();
  if (handOver) renderer->addLayer(handOver);
  return kZResultOK;
}

// For a listener that has nothing to change: it only lets the waiting client thread go on.
void HVPVideoClient::resume() {
  ZLockGuard guard(&m_mutex);
  ++m_resumes;
  pthread_cond_broadcast(&m_resumeCondition);
}

ZResult HVPVideoClient::setScreenSize(int64_t width, int64_t height) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<HVPVideoSetScreenSize> message(new HVPVideoSetScreenSize);
  message->width = width;
  message->height = height;
  return send(message);
}

// The parameter `text` hides the file's helper function of that name inside this method.
ZResult HVPVideoClient::lockScreen(bool lock, ZString* text) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "Sending lock %d screen message", int(lock));
  ZSmartPtr<HVPVideoLockScreen> message(new HVPVideoLockScreen);
  message->lock = lock ? 1 : 0;
  message->text = text;
  return send(message);
}

ZResult HVPVideoClient::setDisplayMode(uint32_t displayId, uint32_t mode) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "setDisplayMode %x", unsigned(mode));
  ZSmartPtr<HVPVideoMessageSetDisplayMode> message(new HVPVideoMessageSetDisplayMode);
  message->displayId = displayId;
  message->modeId = mode;
  return send(message);
}

double HVPVideoClient::frameRate() {
  ZLockGuard guard(&m_mutex);
  // Updated only while frames are handled, so when they stop arriving the last measured rate
  // stays.
  return m_fps;
}

int64_t HVPVideoClient::framesDrawn() {
  ZLockGuard guard(&m_mutex);
  return m_framesDrawn;
}

void HVPVideoClient::framebufferLayer(ZSmartPtr<HVGLFrameBufferLayer>& out) {
  ZLockGuard guard(&m_mutex);
  // Empty until a decoder has been chosen with a framebuffer set, and again after stop().
  out = m_layer;
}

// ---- The client thread ----

template <class... A, class... V>
void HVPVideoClient::raise(ZSelectorList<A...>& list, V... values) {
  // Called with m_mutex held. It is released for the listeners so that they can call startVideo,
  // setTargets or resume, which lock it. State may have changed on return, and pointers passed in
  // must be kept alive by the caller.
  pthread_mutex_unlock(&m_mutex);
  list.invoke(values...);
  pthread_mutex_lock(&m_mutex);
}

// `seen` must be read before the listeners are called. If it was 4 and a listener calls
// startVideo, m_resumes is 5 and this returns without waiting; read afterwards, that resume would
// be missed. False means stopped.
bool HVPVideoClient::waitForResume(uint64_t seen) {
  while (!m_stopped && m_resumes == seen) pthread_cond_wait(&m_resumeCondition, &m_mutex);
  return !m_stopped;
}

void HVPVideoClient::threadMain() {
  // Linux allows 15 characters in a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "HVPVideoClient");
  ZLockGuard guard(&m_mutex);
  for (;;) {
    while (!m_stopped && m_queue.empty()) pthread_cond_wait(&m_queueCondition, &m_mutex);
    if (m_stopped) return;
    // A copy, because it keeps the message alive while handle() releases the mutex and stop() may
    // clear the queue. The entry itself stays at the front until it has been handled.
    const Queued entry = m_queue.front();
    const ZResult result = handle(entry);
    if (m_stopped) return;
    // Of the handlers only handleMediaType can return a failure. It ends the thread, so messages
    // after it are still queued but no longer handled.
    if (result.failed()) {
      raise(m_failureList, this, int32_t(result), static_cast<ZString*>(nullptr));
      return;
    }
    if (!m_queue.empty()) m_queue.pop_front();
  }
}

ZResult HVPVideoClient::handle(const Queued& entry) {
  HVPChannelMessage* message = entry.message;
  switch (entry.type) {
    case HVPVideoMessageFrameData::kType:
      return handleFrame(entry);
    case HVPVideoMessageMediaType::kType:
      return handleMediaType(static_cast<HVPVideoMessageMediaType*>(message));
    case HVPVideoMessageDisplayInfo::kType: {
      zLog(kTag, this, 3, "di message");
      // Read while the mutex is still held, before raise() releases it. The result of the wait is
      // not needed, as threadMain checks m_stopped itself.
      const uint64_t seen = m_resumes;
      raise(m_displayInfoList, this, static_cast<HVPVideoMessageDisplayInfo*>(message));
      waitForResume(seen);
      return kZResultOK;
    }
    case HVPVideoMessageStartVideo::kType: {
      // The agent's confirmation of a request; nothing is reconfigured here.
      const uint64_t seen = m_resumes;
      raise(m_startVideoList, this,
            int32_t(static_cast<HVPVideoMessageStartVideo*>(message)->displayId));
      waitForResume(seen);
      return kZResultOK;
    }
    case HVPVideoMessageError::kType: {
      auto* error = static_cast<HVPVideoMessageError*>(message);
      zLog(kTag, this, 3, "error from server %d", int(int32_t(error->code)));
      // An error sent by the server is reported but, unlike a failed handler, leaves the thread
      // running.
      raise(m_failureList, this, int32_t(error->code), error->message.get());
      return kZResultOK;
    }
    case HVPVideoMessageCursorLocation::kType: {
      auto* location = static_cast<HVPVideoMessageCursorLocation*>(message);
      raise(m_cursorLocationList, this, location->x, location->y);
      return kZResultOK;
    }
    case HVPVideoMessageNewCursorImage::kType:
      handleCursorImage(static_cast<HVPVideoMessageNewCursorImage*>(message));
      return kZResultOK;
    case HVPVideoMessageUseCachedCursor::kType:
      handleCachedCursor(static_cast<HVPVideoMessageUseCachedCursor*>(message));
      return kZResultOK;
    case HVPVideoMessageCursorVisibility::kType: {
      const bool visible = static_cast<HVPVideoMessageCursorVisibility*>(message)->visible;
      zLog(kTag, this, 3, "didUpdateCursorVisibility %d", int(visible));
      raise(m_cursorVisibilityList, this, visible);
      return kZResultOK;
    }
    case HVPVideoMessageBeep::kType:
      raise(m_beepList, this);
      return kZResultOK;
    case HVPVideoLockScreenStatus::kType: {
      auto* status = static_cast<HVPVideoLockScreenStatus*>(message);
      zLog(kTag, this, 3, "got lock screen status: locked %d avail %d", int(status->locked()),
           int(status->available));
      raise(m_lockList, this, status->locked(), status->available);
      return kZResultOK;
    }
    case HVPVideoStateChange::kType:
      raise(m_stateChangeList, this, static_cast<HVPVideoStateChange*>(message)->flag);
      return kZResultOK;
    default:
      zLog(kTag, this, 3, "Unknown message");
      return kZResultOK;
  }
}

void HVPVideoClient::handleCursorImage(HVPVideoMessageNewCursorImage* message) {
  const int32_t index = message->cacheIndex;
  // An index too large is logged and a negative one passes without a word. Neither is cached, but
  // the image is still reported to the listeners below.
  if (index >= kCursorCacheSize) {
    zLog(kTag, this, 2, "cursor cache index %d out of range, not cached", int(index));
  } else if (index >= 0) {
    m_cursors[size_t(index)] = message->image;
    m_hotSpots[size_t(index)] = ZIntPoint{message->hotSpotX, message->hotSpotY};
    m_cursorScales[size_t(index)] = message->scale;
  }
  raise(m_cursorImageList, this, message->image.get(), int64_t(message->hotSpotX),
        int64_t(message->hotSpotY), message->scale);
}

void HVPVideoClient::handleCachedCursor(HVPVideoMessageUseCachedCursor* message) {
  const int32_t index = message->cacheIndex;
  if (index < 0 || index >= kCursorCacheSize) {
    zLog(kTag, this, 2, "cached cursor %d out of range, ignored", int(index));
    return;
  }
  // The local pointer keeps the bitmap referenced while the listeners run without the mutex. It is
  // null if the slot was never filled.
  ZSmartPtr<ZBitmap> bitmap = m_cursors[size_t(index)];
  const ZIntPoint hotSpot = m_hotSpots[size_t(index)];
  raise(m_cursorImageList, this, bitmap.get(), hotSpot.x, hotSpot.y,
        m_cursorScales[size_t(index)]);
}

ZResult HVPVideoClient::handleMediaType(HVPVideoMessageMediaType* message) {
  zLog(kTag, this, 3, "handling format change");
  const uint64_t seen = m_resumes;
  raise(m_formatList, this, message->mediaType.get());
  // The decoder is chosen only after the listeners have answered, because the layer made for it
  // uses the framebuffer that startVideo or setTargets may just have set. A stop during the wait
  // is no failure.
  if (!waitForResume(seen)) return kZResultOK;
  const ZResult result = chooseDecoder(message->mediaType);
  if (result.failed()) {
    zLog(kTag, this, 3, "reinit pipe failed");
    return result;
  }
  zLog(kTag, this, 3, "pipe was reinitialized");
  return kZResultOK;
}

ZResult HVPVideoClient::chooseDecoder(ZMediaType* type) {
  zLog(kTag, this, 3, "new stream");
  // A reusable decoder is held here while m_decoder is cleared, and comes back only if it accepts
  // the new type. If nothing is found, m_decoder stays empty.
  ZSmartPtr<HVPDecoder> kept = m_decoder && m_decoder->isReusable() ? m_decoder : nullptr;
  m_streamType = type;
  m_decoder = nullptr;
  if (!type) return kNoDecoder;
  if (kept && kept->acceptsType(type).succeeded()) {
    m_decoder = kept;
  } else {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    const uint64_t count =
        registry ? registry->implementationCount(ZClassFactory::kCompareAddress,
                                                 HVPDecoder::kClassName)
                 : 0;
    // The loop does not stop at the first match, so when several implementations accept the type,
    // the last one registered is used.
    for (uint64_t i = 0; i < count; ++i) {
      ZSmartPtr<ZObject> object;
      registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                     HVPDecoder::kClassName, i);
      auto* decoder = zCast<HVPDecoder>(object.get());
      if (decoder && decoder->acceptsType(type).succeeded()) m_decoder = decoder;
    }
  }
  if (!m_decoder) {
    zLog(kTag, this, 3, "cannot find video decoder for format %d", int(type->format()));
    return kNoDecoder;
  }
  // The layer is made first, so that the decoder is given the new one and not the one being
  // replaced.
  useFramebufferLayer();
  m_decoder->setLayer(m_layer);
  // Makes handleFrame announce the stream with the next frame.
  m_newStream = true;
  return kZResultOK;
}

void HVPVideoClient::useFramebufferLayer() {
  // Without a framebuffer the present layer, if there is one, stays in use.
  if (!m_framebuffer) return;
  ZSmartPtr<HVGLFrameBufferLayer> old = std::move(m_layer);
  // The framebuffer holds no picture of the new stream yet; handleFrame sets this back to true
  // after the first frame that decodes.
  m_framebuffer->setValidated(false);
  HVGLFrameBufferLayer::create(m_layer, m_framebuffer);
  m_layer->setDisplayId(m_displayId);
  m_layer->setDisplayIndex(int32_t(m_displayIndex));
  const ZIntRect content{{0, 0}, m_framebuffer->physicalSize()};
  m_layer->setPhysicalRect(content);
  m_layer->setFrameRect(m_layerFrame.size.width > 0 ? m_layerFrame : content);
  // Only the size of the requested logical rectangle is used, placed at the origin. Without a
  // request, or with a width of 0, the framebuffer's physical size stands in.
  m_layer->setLogicalRect(m_startVideo && m_startVideo->logicalRect.size.width > 0
                              ? ZIntRect{{0, 0}, m_startVideo->logicalRect.size}
                              : content);
  // Local references, because stop() may take m_layer while the mutex is released for the renderer
  // calls. The old layer is removed before the new one is added.
  ZSmartPtr<MHVPRenderer> renderer = m_renderer;
  ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
  pthread_mutex_unlock(&m_mutex);
  if (renderer && old) renderer->removeLayer(old);
  if (renderer) renderer->addLayer(layer);
  pthread_mutex_lock(&m_mutex);
}

ZResult HVPVideoClient::handleFrame(const Queued& entry) {
  auto* frame = static_cast<HVPVideoMessageFrameData*>(entry.message.get());
  ZSmartPtr<ZMediaSample> sample = frame->sample;
  // These references, and the framebuffer's below, hold while decoding runs without the mutex,
  // when setTargets may put another framebuffer in place.
  ZSmartPtr<HVPDecoder> decoder = m_decoder;
  const uint64_t started = monotonicMicroseconds();
  if (!decoder || !sample) {
    zLog(kTag, this, 3, "skipping old frame, waiting for new media type");
  } else {
    // The stream's type, not the sample's own, says what the bytes are.
    ZSmartPtr<ZMediaSample> typed;
    ZMediaSample::create(typed, m_streamType, sample->buffer(), sample->flags(), nullptr,
                         sample->time());
    sample = typed;
    ZSmartPtr<RFBFramebuffer> framebuffer = m_framebuffer;
    pthread_mutex_unlock(&m_mutex);
    const ZResult decoded = decoder->decode(sample);
    pthread_mutex_lock(&m_mutex);
    // A stop during decoding ends the work here: the frame is neither counted nor acknowledged.
    if (m_stopped) return kZResultOK;
    if (decoded.failed()) {
      // A frame the decoder refuses is the agent's fault; the stream goes on.
      zLog(kTag, this, 2, "hvp dec fail %d, frame dropped", int(decoded));
    } else {
      if (framebuffer) framebuffer->setValidated(true);
      ++m_framesDrawn;
    }
  }
  // Sent for skipped and refused frames too, if they ask for it. Times go out in seconds, so a
  // delay of 2,500 microseconds becomes 0.0025, and the delay covers both the queue and the
  // decoding.
  if (frame->ackRequested) {
    ZSmartPtr<HVPVideoMessageFrameAck> ack(new HVPVideoMessageFrameAck);
    ack->sampleTime = sample ? sample->time() : 0;
    ack->receivedTime = double(entry.receivedAt) / 1e6;
    ack->clientDelay = double(monotonicMicroseconds() - entry.receivedAt) / 1e6;
    (void)send(ack);
  }
  // Raised once for each chosen decoder, after its first frame, even if that frame was refused.
  // The client thread then waits for a resume before it takes the next message.
  if (decoder && m_newStream) {
    m_newStream = false;
    const uint64_t seen = m_resumes;
    raise(m_streamStartedList, this);
    if (!waitForResume(seen)) return kZResultOK;
  }
  // Counts skipped and refused frames as well, unlike m_framesDrawn.
  ++m_fpsFrames;
  const uint64_t now = monotonicMicroseconds();
  if (m_fpsWindowStart == 0) m_fpsWindowStart = started;
  // The rate is renewed once more than a second has passed, and divided by the real length of the
  // window: 33 frames in 1,100,000 microseconds give 33 / 1.1 = 30. The first window starts before
  // its first frame is decoded.
  if (now - m_fpsWindowStart > 1000000) {
    m_fps = double(m_fpsFrames) / (double(now - m_fpsWindowStart) / 1e6);
    m_fpsFrames = 0;
    m_fpsWindowStart = now;
  }
  return kZResultOK;
}
