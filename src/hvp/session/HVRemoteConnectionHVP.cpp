/*
 * Runs one HVP session from connecting to tear-down on a thread of its own. sessionMain connects,
 * says hello and then loops: nextStep picks between reading, waiting, handling a noted failure and
 * ending, and the handlers bound to the control and video clients do the work that arriving
 * messages cause. Handlers, the owner's calls and the loop meet in m_shared, guarded by the mutex
 * behind HVSessionGuard; long calls are made on copies taken under it. The start-up makes two
 * stops where the viewer has to call continueWithInit: before the video is requested and after the
 * first picture.
 */
#include "hvp/session/HVRemoteConnectionHVP.h"

#include <deque>
#include <functional>

#include "connection/HVRemoteConnector.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "hvp/core/HVPClientAsync.h"
#include "hvp/core/HVPResultCodes.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/video/HVPVideoClient.h"
#include "hvp/session/HVPSessionAuth.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "net/ZSocket.h"
#include "net/ZSocketFactory.h"
#include "net/ZSocketZUDP.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVPSettings.h"

Z_CLASS_NAME_DEF(HVRemoteConnectionHVP);

namespace {

const char kTag[] = "RemoteConnHVP";
const ZClassRegistration gRegistration(HVRemoteConnectionHVP::kClassName,
                                       HVRemoteConnection::kClassName,
                                       &HVRemoteConnectionHVP::createInstance, 1);

// The longest read step: cancel, pending work and the events of the
// channel clients' threads are looked at between.
constexpr double kReadStepSeconds = 0.1;
// Client kinds of the hello.
constexpr uint8_t kClientKindSession = 101;
constexpr uint8_t kClientKindFileTransfer = 102;

// Null and a string without text match nothing, so callers drop to their default: the middle
// quality level in startVideo, the Windows keymap in usesWindowsKeymap.
bool isText(const ZString* s, const char* text) {
  return s && s->UTF8String() && std::string(s->UTF8String()) == text;
}

}  // namespace

ZObject* HVRemoteConnectionHVP::createInstance() { return new HVRemoteConnectionHVP; }

HVRemoteConnectionHVP::HVRemoteConnectionHVP() {
  m_wake = new ZCondition;
  m_auth = std::make_unique<HVPSessionAuth>(static_cast<HVPSessionHost&>(*this));
}

HVRemoteConnectionHVP::~HVRemoteConnectionHVP() = default;

bool HVRemoteConnectionHVP::canHandleSettings(RFBServerSettings* settings) {
  return zCast<HVPSettings>(settings) != nullptr;
}

HVCommonCredential* HVRemoteConnectionHVP::sharedCredentialLocked() {
  return zCast<HVCommonCredential>(m_spareObject1.get());
}

void HVRemoteConnectionHVP::setPhase(HVPSessionPhase phase) {
  if (m_shared.phase == phase) return;
  zLog(kTag, this, 3, "state change %d -> %d", int(m_shared.phase), int(phase));
  m_shared.phase = phase;
}

HVPSessionPhase HVRemoteConnectionHVP::phase() {
  HVSessionGuard guard(m_events);
  return m_shared.phase;
}

void HVRemoteConnectionHVP::mainFramebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  HVSessionGuard guard(m_events);
  out = m_shared.framebuffer;
}

// ---- Life cycle ----

ZResult HVRemoteConnectionHVP::start() {
  // A connection is good for one run: started stays set after the session ends, so a second start
  // fails, and a cancelled one cannot be started at all.
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return kZResultCancelled;
  if (m_shared.started) return kZResultFail;
  // The session thread uses m_shared.settings without testing it, in connectSession, clientReady
  // and startVideo; this cast and the test after it guarantee that it is there.
  m_shared.settings = zCast<HVPSettings>(m_settings.get());
  if (!m_shared.settings) {
    zLog(kTag, this, 1, "start without HVP settings");
    return kZResultInvalidArguments;
  }
  m_shared.started = true;
  m_shared.options = m_options;
  m_observeMode = (m_options & kHVOptionObserveMode) != 0;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &HVRemoteConnectionHVP::sessionMain);
  // Registered: the running thread holds the connection.
  ZThread::threadWithSelector(m_connectionThread, body, "HVP", true);
  if (!m_connectionThread) return kZResultFail;
  zLog(kTag, this, 3, "thread %p created", static_cast<void*>(m_connectionThread.get()));
  // sessionMain takes the mutex first, so the thread is started after letting go of it; the local
  // reference keeps the thread object alive meanwhile.
  ZSmartPtr<ZThread> thread = m_connectionThread;
  guard.unlock();
  thread->start();
  return kZResultOK;
}

void HVRemoteConnectionHVP::cancel() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  zLog(kTag, this, 3, "cancel");
  // Set before anything is woken, so a thread that gets the mutex next sees it: nextStep tests it
  // first and the clients' handlers return on it.
  m_shared.cancelled = true;
  clearEventLists();
  // Events not delivered yet go with the lists; let go of without the lock.
  std::deque<std::function<void()>> dropped = m_events.drop();
  m_wake->broadcast();
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  ZSmartPtr<HVPTransportSrc> source = m_shared.source;
  ZSmartPtr<ZThread> thread = m_connectionThread;
  guard.unlock();
  // Outside the mutex: each may wake a thread that is about to take it.
  if (connector) connector->cancel();
  if (source) ignoreResult(source->cancel(), "cancelling reports nothing the caller acts on");
  if (thread) ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
}

bool HVRemoteConnectionHVP::isCancelled() {
  HVSessionGuard guard(m_events);
  return m_shared.cancelled;
}

void HVRemoteConnectionHVP::clearEventLists() {
  // cancel calls this with the mutex already held, so the guard has to allow a second lock by the
  // same thread.
  HVSessionGuard guard(m_events);
  m_authTypeRequestedList.removeAll();
  m_sessionSelectRequestedList.removeAll();
  HVRemoteConnection::clearEventLists();
}

// Meant for two moments. In kAuthenticated it takes the session from 7 to 8 and asks for the
// video; in kFirstPicture it goes from 9 to 12 and lets the picture run. In other phases the call
// does nothing.
void HVRemoteConnectionHVP::continueWithInit() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  ZSmartPtr<HVPTransportSrc> source = m_shared.source;
  if (m_shared.phase == HVPSessionPhase::kFirstPicture) {
    zLog(kTag, this, 3, "continueWithInit in validate");
    setPhase(HVPSessionPhase::kRunning);
    ZSmartPtr<HVPVideoClient> video = m_shared.video;
    guard.unlock();
    if (source) source->resume();
    if (video) video->resume();
    return;
  }
  if (m_shared.phase == HVPSessionPhase::kAuthenticated) {
    zLog(kTag, this, 3, "continueWithInit in waitauth");
    setPhase(HVPSessionPhase::kVideoRequested);
    guard.unlock();
    if (source) source->resume();
    guard.lock();
    startVideo(guard);
  }
}

void HVRemoteConnectionHVP::pause() {
  HVSessionGuard guard(m_events);
  zLog(kTag, this, 3, "pausing...");
  ZSmartPtr<HVPTransportSrc> source = m_shared.source;
  m_paused = true;
  guard.unlock();
  if (source) source->pause();
}

ZResult HVRemoteConnectionHVP::resume() {
  HVSessionGuard guard(m_events);
  zLog(kTag, this, 3, "resuming...");
  ZSmartPtr<HVPTransportSrc> source = m_shared.source;
  m_paused = false;
  m_lastActivityTime = int64_t(monotonicMicroseconds());
  guard.unlock();
  if (source) source->resume();
  return kZResultOK;
}

void HVRemoteConnectionHVP::settings(ZSmartPtr<RFBServerSettings>& out) {
  HVSessionGuard guard(m_events);
  out = nullptr;
  if (!m_settings) return;
  m_settings->copySettings(out);
}

// Only a stored "macosx" turns the Windows keymap off; an unknown or missing host system counts as
// Windows. clientReady writes the value once the agent has named its system.
bool HVRemoteConnectionHVP::usesWindowsKeymap() {
  HVSessionGuard guard(m_events);
  ZSmartPtr<ZString> hostOS;
  if (m_settings) m_settings->hostOS(hostOS);
  return !isText(hostOS, "macosx");
}

void HVRemoteConnectionHVP::lastErrorDescription(ZSmartPtr<ZString>& out) {
  HVSessionGuard guard(m_events);
  out = m_shared.lastError;
}

bool HVRemoteConnectionHVP::isObserveOnly() {
  HVSessionGuard guard(m_events);
  // Two independent reasons: turning observe mode off with setObserveMode does not give control
  // back when the agent's capability list held a 0.
  return m_shared.serverCapabilityZero || m_observeMode;
}

bool HVRemoteConnectionHVP::isControlAllowed() { return !isObserveOnly(); }

ZResult HVRemoteConnectionHVP::applyLiveSettings(RFBServerSettings*) { return kZResultNotReady; }
ZResult HVRemoteConnectionHVP::sendKeyEvent(uint32_t, bool) { return kZResultNotReady; }
ZResult HVRemoteConnectionHVP::sendPointerEvent(uint32_t, int64_t, int64_t, bool) {
  return kZResultNotReady;
}
ZResult HVRemoteConnectionHVP::sendScroll(int64_t, int64_t, uint32_t, float, float) {
  return kZResultNotReady;
}
ZResult HVRemoteConnectionHVP::sendString(ZString*, ZString*, bool) { return kZResultNotReady; }
ZResult HVRemoteConnectionHVP::sendXKeysym(const HVKeyEvent&) { return kZResultNotReady; }

// ---- Answers of the controller ----

void HVRemoteConnectionHVP::sendAuthCredentials(int32_t type, ZString* user, ZString* password,
                                                bool store) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  ZSmartPtr<HVPClientAuthCredentials> credentials;
  m_auth->takeAnswer(type, user, password, store, credentials);
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (credentials && client) (void)client->setCredentials(credentials);
}

void HVRemoteConnectionHVP::setSelectedSession(ZString* sessionID) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  // Only a session the agent offered is passed on.
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "sessionID");
  ZSmartPtr<ZString> chosen;
  for (uint64_t i = 0; m_offeredSessions && i < m_offeredSessions->count() && !chosen; ++i) {
    ZSmartPtr<ZString> id;
    if (auto* session = zCast<ZDictionary>(m_offeredSessions->objectAtIndexUnretained(i)))
      session->stringForKey(id, key);
    // Compared with the list kept by sessionsOffered: a null or unlisted ID leaves chosen null and
    // nothing is sent. The loop stops at the first match.
    if (id && sessionID && id->isEqual(sessionID)) chosen = id;
  }
  if (!chosen) {
    zLog(kTag, this, 3, "no such session offered");
    return;
  }
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (client) (void)client->selectSession(chosen);
}

void HVRemoteConnectionHVP::setObserveMode(bool observe) {
  HVSessionGuard guard(m_events);
  // Kept even when there is no client yet; startChannelClients sends the value once the channels
  // start.
  m_observeMode = observe;
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (client) (void)client->setObserve(observe);
}

// ---- The control client's events (session thread) ----

void HVRemoteConnectionHVP::authTypesOffered(ZArray* types) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  ZSmartPtr<HVPClientAuthCredentials> credentials;
  m_auth->chooseAuthType(types, credentials);
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (credentials && client) (void)client->setCredentials(credentials);
}

void HVRemoteConnectionHVP::authRefused(int32_t code, ZString* text, ZArray*) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  m_auth->authFailed(code, text);
}

void HVRemoteConnectionHVP::sessionsOffered(ZArray* sessions) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  // Stored before the question is posted, since setSelectedSession checks the user's choice
  // against this list.
  m_offeredSessions = sessions;
  if (!m_auth->sessionsOffered(sessions)) return;
  ZSmartPtr<ZString> first;
  if (auto* session = zCast<ZDictionary>(sessions ? sessions->objectAtIndexUnretained(0) : nullptr)) {
    ZSmartPtr<ZString> key;
    ZString::stringWithUTF8String(key, "sessionID");
    session->stringForKey(first, key);
  }
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (client) (void)client->selectSession(first);
}

void HVRemoteConnectionHVP::clientReady() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || !m_shared.client) return;
  m_lastActivityTime = int64_t(monotonicMicroseconds());
  setPhase(HVPSessionPhase::kChannelsStarting);
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  ZSmartPtr<ZString> system;
  client->serverSystemName(system);
  // The agent's "macOS" is stored as "macosx", the word usesWindowsKeymap looks for. Other system
  // names leave the stored value as it was.
  if (isText(system, "macOS") || isText(system, "windows")) {
    ZSmartPtr<ZString> hostOS;
    ZString::stringWithUTF8String(hostOS, isText(system, "macOS") ? "macosx" : "windows");
    m_shared.settings->setHostOS(hostOS);
  }
  // Cleared first so that the flag reflects this list alone; a list such as 3, 0, 5 sets it.
  m_shared.serverCapabilityZero = false;
  for (int64_t capability : client->serverCapabilities())
    if (capability == 0) m_shared.serverCapabilityZero = true;
  client->sessionToken(m_shared.sessionToken);
  // The source and dest are taken over from the client, and startChannelClients reads them from
  // m_shared, so these calls have to come before it.
  client->transportSource(m_shared.source);
  client->transportDest(m_shared.dest);
  startChannelClients(guard);
}

// ---- Channels and the first picture ----

void HVRemoteConnectionHVP::startChannelClients(HVSessionGuard& guard) {
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  ZSmartPtr<HVPTransportSrc> source = m_shared.source;
  ZSmartPtr<HVPTransportDest> dest = m_shared.dest;
  const bool observe = m_observeMode;
  ZSmartPtr<HVPVideoClient> video(new HVPVideoClient(false));
  using Self = HVRemoteConnectionHVP;
  video->displayInfoList().add(newSelector(this, &Self::videoDisplayInfo));
  video->formatChangeList().add(newSelector(this, &Self::videoFormatChanged));
  video->streamStartedList().add(newSelector(this, &Self::videoStreamStarted));
  video->serverStartVideoList().add(newSelector(this, &Self::videoServerStartVideo));
  video->cursorImageList().add(newSelector(this, &Self::videoCursorImage));
  video->cursorLocationList().add(newSelector(this, &Self::videoCursorMoved));
  video->failureList().add(newSelector(this, &Self::videoFailed));
  // Set before start, because each video handler ignores a client that is not m_shared.video. Were
  // it set afterwards, a display record arriving at once would be dropped and checkChannelsReady
  // would not get its condition.
  m_shared.video = video;
  guard.unlock();
  (void)client->setRecording(false);
  (void)client->setObserve(observe);
  zLog(kTag, this, 3, "Starting video");
  const ZResult started = video->start(source, dest);
  guard.lock();
  if (started.failed()) setPendingError(int32_t(started));
}

void HVRemoteConnectionHVP::checkChannelsReady(HVSessionGuard& guard) {
  // Both are needed: the control client has to be ready and a display record accepted. The phase
  // test also keeps the step from being taken twice, since the phase moves on at once.
  if (m_shared.phase != HVPSessionPhase::kChannelsStarting || !m_shared.displayInfoReceived)
    return;
  setPhase(HVPSessionPhase::kChannelsReady);
  preAuthNotify(guard);
}

// The first time, the session stops at kAuthenticated with the source paused until
// continueWithInit. Once preAuthNotified is set, the wait is skipped and the video is requested
// straight away. The mutex is held on entry and on return, but not in between.
void HVRemoteConnectionHVP::preAuthNotify(HVSessionGuard& guard) {
  zLog(kTag, this, 3, "preAuthNotify");
  if (!m_shared.preAuthNotified) {
    m_shared.preAuthNotified = true;
    setPhase(HVPSessionPhase::kAuthenticated);
    ZSmartPtr<HVPTransportSrc> source = m_shared.source;
    m_events.post(authenticationList(), this, 0);
    guard.unlock();
    // Nothing more is read until the viewer is there.
    if (source) source->pause();
    guard.lock();
    return;
  }
  setPhase(HVPSessionPhase::kVideoRequested);
  startVideo(guard);
}

void HVRemoteConnectionHVP::startVideo(HVSessionGuard& guard) {
  // The arguments are copied first because the mutex is let go for the request. The phase has to
  // be kVideoRequested already, or a picture arriving meanwhile would not be recognised as the
  // first.
  ZSmartPtr<HVPVideoClient> video = m_shared.video;
  ZSmartPtr<RFBFramebuffer> framebuffer = m_shared.framebuffer;
  ZSmartPtr<MHVPRenderer> renderer = m_delegate;
  const int32_t displayId = m_shared.displayId;
  const ZIntRect physical = m_shared.physicalRect;
  const ZIntRect logical = m_shared.logicalRect;
  ZSmartPtr<ZString> quality;
  m_shared.settings->stringForKey(quality, "hvp.qualityLevel");
  const uint32_t level = isText(quality, "hvp.qualityLevel.smooth")  ? 0
                         : isText(quality, "hvp.qualityLevel.sharp") ? 2
                                                                     : 1;
  guard.unlock();
  if (video)
    (void)video->startVideo(framebuffer, displayId, 0, physical.size, logical, level, renderer);
  guard.lock();
  // The phase is tested again because the mutex was free: videoStreamStarted may have moved it to
  // kFirstPicture and posted the event itself. Clearing pictureWaiting keeps an early picture from
  // being reported twice.
  if (m_shared.pictureWaiting && m_shared.phase == HVPSessionPhase::kVideoRequested) {
    m_shared.pictureWaiting = false;
    setPhase(HVPSessionPhase::kFirstPicture);
    m_events.post(framebufferValidatedList(), this);
  }
}

// The first accepted record completes the start-up through checkChannelsReady; later ones resize
// the running display. The comparison with m_shared.video drops records from a client that
// stopClient has already taken away.
void HVRemoteConnectionHVP::videoDisplayInfo(HVPVideoClient* client,
                                             HVPVideoMessageDisplayInfo* info) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get() || !info) return;
  zLog(kTag, this, 3, "display info %dx%d", int(info->physicalRect.size.width),
       int(info->physicalRect.size.height));
  m_shared.displayId = int32_t(info->mainDisplayId);
  m_shared.physicalRect = info->physicalRect;
  m_shared.logicalRect = info->logicalRect;
  if (!m_shared.framebuffer) {
    m_shared.framebuffer = new RFBFramebuffer(0);
    m_shared.framebuffer->setInternalFormat(int32_t(m_internalPixelFormat));
  }
  const ZResult sized =
      m_shared.framebuffer->setPhysicalSize(uint64_t(info->physicalRect.size.width),
                                            uint64_t(info->physicalRect.size.height));
  // Returning before displayInfoReceived is set means that a size the framebuffer refuses does not
  // move the start-up on; the next record still counts as the first.
  if (sized.failed()) {
    zLog(kTag, this, 2, "display size refused: %d", int(sized));
    return;
  }
  const bool first = !m_shared.displayInfoReceived;
  m_shared.displayInfoReceived = true;
  // Posted ahead of the login event that checkChannelsReady may add, so the new desktop size comes
  // before it in the queue.
  m_events.post(desktopResizedList(), this, info->logicalRect.size.width,
                info->logicalRect.size.height);
  // kDisplayChanged (11) lies below kRunning (12), so the second test passes for kRunning alone.
  // In 8 and 9 the phase is left, because videoStreamStarted and continueWithInit still look for
  // those values.
  if (first) checkChannelsReady(guard);
  else if (m_shared.phase >= HVPSessionPhase::kRunning) setPhase(HVPSessionPhase::kDisplayChanged);
  ZSmartPtr<HVPVideoClient> video = m_shared.video;
  ZSmartPtr<RFBFramebuffer> framebuffer = m_shared.framebuffer;
  ZSmartPtr<MHVPRenderer> renderer = m_delegate;
  const ZIntSize logical = info->logicalRect.size;
  guard.unlock();
  // The renderer is told without the mutex: the main thread holds the
  // scene's locks while it asks the session about its state.
  if (renderer) {
    const HVDesktopRect visible = renderer->visibleRect();
    // Position is not compared: a view already of the right size keeps its place, while any other
    // is reset to the top-left corner of the full desktop.
    if (visible.width != logical.width || visible.height != logical.height)
      renderer->setVisibleRect(HVDesktopRect{0, 0, logical.width, logical.height});
  }
  (void)video->setTargets(framebuffer, renderer);
}

void HVRemoteConnectionHVP::videoFormatChanged(HVPVideoClient* client, ZMediaType* type) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  const int64_t width = type ? type->int64Attribute(kZMediaTypeWidth) : 0;
  const int64_t height = type ? type->int64Attribute(kZMediaTypeHeight) : 0;
  RFBFramebuffer* framebuffer = m_shared.framebuffer;
  // Without a framebuffer the size is 0x0 and without a type the width is 0, so both cases end in
  // the refusal. For a 1280x720 display, a 1920x1080 stream is refused and a 640x360 one accepted.
  const ZIntSize size = framebuffer ? framebuffer->physicalSize() : ZIntSize{};
  if (width < 1 || height < 1 || width > size.width || height > size.height) {
    // The stream stays stopped until the agent sends one that fits.
    zLog(kTag, this, 2, "media type %dx%d does not fit the display, refused", int(width),
         int(height));
    return;
  }
  ZSmartPtr<HVPVideoClient> video = m_shared.video;
  guard.unlock();
  video->resume();
}

void HVRemoteConnectionHVP::videoStreamStarted(HVPVideoClient* client) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  m_shared.hadFrame = true;
  ZSmartPtr<HVPVideoClient> video = m_shared.video;
  // Goes by the phase number: at 8 the picture is announced and held for continueWithInit, below 8
  // it is remembered for startVideo, above 8 the video client goes on at once.
  if (m_shared.phase == HVPSessionPhase::kVideoRequested) {
    setPhase(HVPSessionPhase::kFirstPicture);
    m_events.post(framebufferValidatedList(), this);
    // The viewer's continueWithInit lets the picture go on.
    return;
  }
  if (m_shared.phase < HVPSessionPhase::kVideoRequested) {
    // Before the viewer asked: reported when the video is asked for (that
    // request lets the video client go on).
    m_shared.pictureWaiting = true;
    return;
  }
  guard.unlock();
  video->resume();
}

void HVRemoteConnectionHVP::videoServerStartVideo(HVPVideoClient* client, int32_t) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  // In a live session the agent's StartVideo only confirms the request:
  // nothing is reconfigured and nothing waits for it.
  zLog(kTag, this, 3, "agent confirmed start video");
  ZSmartPtr<HVPVideoClient> video = m_shared.video;
  guard.unlock();
  video->resume();
}

void HVRemoteConnectionHVP::videoCursorImage(HVPVideoClient* client, ZBitmap* image, int64_t x,
                                             int64_t y, double scale) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  m_cursorImage = image;
  m_cursorHotSpotX = x;
  m_cursorHotSpotY = y;
  // A scale of 0, below 0 or not a number becomes 1.0, and the corrected value is what is both
  // kept and posted.
  m_cursorScale = scale > 0 ? scale : 1.0;
  m_events.post(cursorChangedList(), this, static_cast<ZObject*>(image), x, y, m_cursorScale);
}

void HVRemoteConnectionHVP::videoCursorMoved(HVPVideoClient* client, double x, double y) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  // The cast cuts towards zero: 12.5 becomes 12 and -0.5 becomes 0.
  m_pointerX = int64_t(x);
  m_pointerY = int64_t(y);
  m_events.post(pointerMovedList(), this, m_pointerX, m_pointerY);
}

void HVRemoteConnectionHVP::videoFailed(HVPVideoClient* client, int32_t code, ZString* text) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || client != m_shared.video.get()) return;
  zLog(kTag, this, 3, "video failed %d", int(code));
  if (text) m_shared.lastError = text;
  // Codes of 0 and above count as success in the loop's numbers, so a failure carrying one is
  // replaced by kZResultFail.
  setPendingError(code < 0 ? code : int32_t(kZResultFail));
}

void HVRemoteConnectionHVP::clientError(int32_t code, ZString*) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  if (!m_shared.client) {
    zLog(kTag, this, 3, "hvpClientError without hvpClient");
    return;
  }
  zLog(kTag, this, 3, "hvpclient err %d", int(code));
  m_shared.client->lastErrorText(m_shared.lastError);
  setPendingError(code);
}

// ---- Failures ----

void HVRemoteConnectionHVP::setPendingError(int32_t code) {
  // One code is kept: a second failure before the loop has looked replaces the first. The
  // broadcast wakes a loop in kWait; a loop that is reading notices after its step of 0.1 seconds
  // at the longest.
  m_shared.pendingError = true;
  m_shared.pendingErrorCode = code;
  m_wake->broadcast();
}

// Posts to errorList at most once per session but sets ending each time. Cancelling the source
// cuts a read short; the loop does not take that for a new failure, because nextStep tests ending
// before the read result.
void HVRemoteConnectionHVP::failCompletely(int32_t code) {
  if (m_shared.errorReported) {
    zLog(kTag, this, 3, "error was already reported %d", int(code));
  } else {
    zLog(kTag, this, 3, "completely failing with error %d", int(code));
    m_shared.errorReported = true;
    m_events.post(errorList(), this, code);
  }
  // The loop ends and closes the session; the owner's cancel() follows.
  m_shared.ending = true;
  m_wake->broadcast();
  if (m_shared.source)
    ignoreResult(m_shared.source->cancel(), "cancelling reports nothing the caller acts on");
}

// ---- The session thread ----

HVRemoteConnectionHVP::LoopStep HVRemoteConnectionHVP::nextStep(int32_t result, bool cancelled,
                                                               bool pendingError, bool ending) {
  // The order matters. The end goes before all else, and a pending error goes before the read
  // result, so that the noted cause is reported and not the failure it brought about in the
  // reading.
  if (cancelled || ending) return LoopStep::kEnd;
  if (pendingError) return LoopStep::kHandlePending;
  if (result >= 0) return LoopStep::kRead;
  // A read cut short with nothing to say why: wait until something does,
  // never spin and never take it for a failure of the link.
  if (result == int32_t(kZResultCancelled)) return LoopStep::kWait;
  return LoopStep::kFail;
}

// The mutex is let go twice, for the connect and for the hello, and cancelled is tested after
// each, because cancel may have run meanwhile. It is held on entry and on return.
ZResult HVRemoteConnectionHVP::connectSession(HVSessionGuard& guard) {
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  if (!connector) return kZResultNotReady;
  ZSmartPtr<ZString> protocol;
  m_shared.settings->stringForKey(protocol, "hvp.protocol");
  ZSmartPtr<ZUDPSocketFactory> udp;
  // A missing setting and the TCP value both leave the factory null; any other value asks the
  // connector for UDP.
  if (protocol && !isText(protocol, "hvp.protocol.tcp")) ZUDPSocketFactory::create(udp);
  guard.unlock();
  ZResult result = connector->connect(udp ? zCast<ZSocketFactory>(udp.get()) : nullptr);
  guard.lock();
  if (m_shared.cancelled) return kZResultCancelled;
  if (result.failed()) {
    zLog(kTag, this, 3, "connector failed to connect with %d result", int(result));
    return result;
  }
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  connector->inputStream(input);
  connector->outputStream(output);
  HVRemoteConnection::streamSocket(input.get(), m_shared.socket);
  ZSmartPtr<HVPClientAsync> client;
  HVPClientAsync::create(client);
  if (!client) return kZResultNotFound;
  client->setStreams(input, output, nullptr, nullptr);
  client->addTypesObserver(newSelector(this, &HVRemoteConnectionHVP::authTypesOffered));
  client->addAuthFailedObserver(newSelector(this, &HVRemoteConnectionHVP::authRefused));
  client->addSessionsObserver(newSelector(this, &HVRemoteConnectionHVP::sessionsOffered));
  client->addRunningObserver(newSelector(this, &HVRemoteConnectionHVP::clientReady));
  client->addErrorObserver(newSelector(this, &HVRemoteConnectionHVP::clientError));
  ZSmartPtr<HVPTransportDest> dest;
  HVPTransportDest::create(dest);
  ZSmartPtr<HVPTransportSrc> source;
  HVPTransportSrc::create(source, dest, nullptr, nullptr);
  // These have to be in m_shared before the hello goes out: the handlers bound above use
  // m_shared.client, and takeAnswer and clientError give up without it.
  m_shared.client = client;
  m_shared.source = source;
  m_shared.dest = dest;
  const uint8_t kind = (m_shared.options & kHVOptionFileTransferOnly) ? kClientKindFileTransfer
                                                                      : kClientKindSession;
  ZSmartPtr<ZString> configuration;
  m_shared.settings->stringForKey(configuration, "hvp.configURL");
  guard.unlock();
  result = client->sendClientHello(kind, configuration, source, dest);
  guard.lock();
  if (m_shared.cancelled) return kZResultCancelled;
  if (result.failed()) zLog(kTag, this, 3, "hvpclient connect fail %d", int(result));
  return result;
}

void HVRemoteConnectionHVP::stopClient(HVSessionGuard& guard, bool graceful) {
  // Moved out of m_shared while the mutex is held, so that a video handler running during the
  // stops finds no client to match and returns. The video client is stopped first, as it was
  // started on the source and dest that are cancelled further down.
  ZSmartPtr<HVPClientAsync> client = std::move(m_shared.client);
  ZSmartPtr<HVPTransportSrc> source = std::move(m_shared.source);
  ZSmartPtr<HVPTransportDest> dest = std::move(m_shared.dest);
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  ZSmartPtr<HVPVideoClient> video = std::move(m_shared.video);
  guard.unlock();
  if (video) {
    zLog(kTag, this, 3, "stopping main display client %p", static_cast<void*>(video.get()));
    (void)video->stop();
  }
  if (client) {
    zLog(kTag, this, 3, "gracefully stopping HVP client");
    (void)client->close(graceful ? 0 : kHVPResultForcedReconnect);
    client->removeObservers(this);
  }
  if (source) ignoreResult(source->cancel(), "cancelling reports nothing the caller acts on");
  if (dest) ignoreResult(dest->cancel(), "cancelling reports nothing the caller acts on");
  if (connector) connector->cancel();
  guard.lock();
}

void HVRemoteConnectionHVP::sessionMain() {
  HVSessionGuard guard(m_events);
  m_events.enterSessionThread();
  ZResult connected = m_shared.cancelled ? ZResult(kZResultCancelled) : connectSession(guard);
  int32_t result = int32_t(connected);
  // A cancelled connect is not an error to report. Other failures set ending, so the loop below
  // goes straight to kEnd.
  if (result < 0 && result != int32_t(kZResultCancelled)) failCompletely(result);
  for (;;) {
    switch (nextStep(result, m_shared.cancelled, m_shared.pendingError, m_shared.ending)) {
      case LoopStep::kEnd:
        break;
      case LoopStep::kRead: {
        ZSmartPtr<HVPTransportSrc> source = m_shared.source;
        // The mutex is free during the read, so handlers and the owner's calls can take it; the
        // local reference keeps the source valid.
        guard.unlock();
        result = source ? int32_t(source->readNext(kReadStepSeconds)) : int32_t(kZResultFail);
        guard.lock();
        continue;
      }
      case LoopStep::kHandlePending:
        zLog(kTag, this, 3, "has pending error %d, handling", int(m_shared.pendingErrorCode));
        result = m_shared.pendingErrorCode;
        m_shared.pendingError = false;
        failCompletely(result);
        continue;
      case LoopStep::kWait:
        // Waits without a time limit. cancel, setPendingError and failCompletely broadcast after
        // changing a flag; any other wake-up finds result still kZResultCancelled and waits again.
        ignoreResult(m_wake->wait(&m_mutex, -1), "the condition is checked again after waking");
        continue;
      case LoopStep::kFail:
        failCompletely(result);
        continue;
    }
    break;
  }
  stopClient(guard, true);
  zLog(kTag, this, 3, "thread %p finished", static_cast<void*>(m_connectionThread.get()));
  guard.unlock();
  // The last events, a final error among them, are delivered after the stops and before the thread
  // leaves; the mutex is free so that listeners can call back into the connection.
  m_events.deliver();
  guard.lock();
  m_events.leaveSessionThread();
  // Whatever came in after the last delivery has nobody to run it.
  std::deque<std::function<void()>> dropped = m_events.drop();
  // Let go before dropped is destroyed, so the discarded closures die without the mutex held.
  guard.unlock();
}
