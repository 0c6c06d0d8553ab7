/*
 * Runs a VNC session on its own thread: each attempt connects, sets the session up and then loops,
 * sending what waits, asking for updates and reading the server's messages. A failed attempt is
 * retried after a growing delay or ends the session with an event. Calls from other threads change
 * the shared state under the connection's mutex and wake the thread; the reader's reports come in
 * on the session thread and go out as posted events. The mutex is let go around network traffic
 * and renderer calls, so the state is tested for a cancel after it is taken again.
 */
#include "vnc/RFBConnection.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "connection/HVConnInfoGS.h"
#include "connection/HVRemoteConnector.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDestStreamingBuffer.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLTypes.h"
#include "net/ZSocket.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/HVCommonCredential.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/HVAppleDrag.h"
#include "vnc/RFBAppleDragTransfer.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBClipboardSync.h"
#include "vnc/RFBDecoderAppleCursor.h"
#include "vnc/RFBHandshake.h"
#include "vnc/RFBInputSender.h"
#include "vnc/RFBLiveSettings.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBConnection);
Z_CLASS_NAME_DEF(MHVRemoteConnectionRFB);

namespace {

const char kTag[] = "RFBConn";
constexpr size_t kStreamingBufferSize = 32 * 1024;
// Nothing in the code below refers to this object: constructing it during static initialisation is
// what registers the class with the factory.
const ZClassRegistration gRegistration(RFBConnection::kClassName, HVRemoteConnection::kClassName,
                                       &RFBConnection::createInstance, 1);

// An update request without an answer is given up after this long, so
// that a lost answer never stalls the picture.
constexpr double kUpdateRequestSeconds = 0.2;
// The running loop's longest wait for the server: the connection report's
// periodic turn needs no more often.
constexpr double kLongestLoopWait = 1.0;
// The loop's wait while it has to look at something nothing wakes it for.
constexpr double kLoopPollSeconds = 0.01;
// A wait for a time ends a little after it: the time is then past, and
// the loop does not come round once more just before it.
constexpr double kDeadlineMargin = 0.001;

// Taken from the monotonic clock, so a change of the system time moves no deadline.
// m_lastActivityTime is on the same clock but in microseconds, and has to be divided by 1e6 before
// the two are compared.
double nowSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

bool nonEmpty(const ZString* s) { return s && s->length() > 0; }

// The set first and shortest reconnect delay, 0 when none is set.
double setReconnectDelay() {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  if (!settings) return 0;
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, RFBConnection::kReconnectDelaySetting);
  const double seconds = settings->doubleForKey(key);
  // Written as a negation so that NaN counts as not set, along with zero and negative values;
  // seconds <= 0 would let NaN through to the clamp.
  if (!(seconds > 0)) return 0;
  // Any result other than 0 therefore lies between the two limits. prepareReconnect() depends on
  // that when it uses the value as the lower bound of its own clamp, which must not exceed the
  // upper one.
  return std::clamp(seconds, RFBConnection::kShortestSetReconnectDelay,
                    RFBConnection::kMaxReconnectDelay);
}

bool isCertificateFailure(ZResult code) {
  return code == kZResultSSLFailed || code == kZResultSSLUntrustedChain ||
         code == kZResultSSLCommonNameMismatch || code == kZResultSSLSelfSigned ||
         code == kZResultSSLAltNameMismatch;
}

}  // namespace

// Keeps the order and the duplicates of the input.
ZSmartPtr<ZMutableArray> rfbdetail::numberArray(const std::vector<int32_t>& values) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (int32_t value : values) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, value);
    list->addObject(number);
  }
  return list;
}

ZObject* RFBConnection::createInstance() { return new RFBConnection; }

void* RFBConnection::castTo(const char* name) const {
  return zCastWithInterfaces<RFBConnection, HVRemoteConnection, MHVRemoteConnectionRFB,
                             MHVAppleGestures, MHVAppleRFBFeatures, MHVClipboardOperations,
                             MRFBClientDelegate, MHVScreenLocking>(this, name);
}

RFBConnection::RFBConnection() {
  m_wake = new ZCondition;
  m_pause = new ZCondition;
  m_cursorDecoder = new RFBDecoderAppleCursor(kZBitmapFormatBGRA32);
  ZSmartPtr<ZBitmapGeneric> arrow;
  // Gives the session a cursor and a hot spot before the server has sent one.
  // rfbClientDidChangeCursor() falls back to the same predefined picture when the screen is shown
  // shrunk.
  m_cursorDecoder->predefinedCursor(0, arrow, m_cursorHotSpotX, m_cursorHotSpotY);
  m_cursorImage = arrow.get();
  // The parts are owned by the connection and reach back to it through its RFBSessionHost side.
  // They are made once and stay for its whole life, over reconnects too, so their per-session
  // state has to be cleared in resetSession().
  m_handshake = std::make_unique<RFBHandshake>(static_cast<RFBSessionHost&>(*this));
  m_dragTransfer = std::make_unique<RFBAppleDragTransfer>(static_cast<RFBSessionHost&>(*this));
  m_clipboardSync = std::make_unique<RFBClipboardSync>(static_cast<RFBSessionHost&>(*this));
  m_liveSettings = std::make_unique<RFBLiveSettings>(static_cast<RFBSessionHost&>(*this));
  m_inputSender = std::make_unique<RFBInputSender>(static_cast<RFBSessionHost&>(*this));
  // Without it the loop looks for handed work every 10 ms.
  if (ZResult made = m_loopWake.open(); made.failed())
    zLog(kTag, this, 1, "no wake-up for the session loop (%d)", static_cast<int>(made));
}

RFBConnection::~RFBConnection() {
  zLog(kTag, this, 3, "dtor.");
  // The running thread holds the connection, so this runs only when the session thread has ended
  // or was not started. After a finished session cancel() takes its short path, which still takes
  // the layer out of the renderer.
  cancel();
  resetSession();
  zLog(kTag, this, 3, "destroyed.");
}

// ---- Lock and events ----

// ---- The parts' side (RFBSessionHost) ----

bool RFBConnection::waitForWake(HVSessionGuard& guard, const std::function<bool()>& done) {
  // The question just posted goes out before the wait for its answer.
  guard.unlock();
  // done() is called with the mutex held and again after every wake, so it must not take long or
  // call out. A cancel broadcasts m_wake and ends the wait as well; the answer is then false even
  // when done() holds.
  guard.lock();
  while (!m_shared.isCancelled() && !done()) ignoreResult(m_wake->wait(&m_mutex, -1), "the condition is checked again after waking");
  return !m_shared.isCancelled();
}

// Waits for different conditions share m_wake, so all of them are woken and each tests its own
// again.
void RFBConnection::wakeWaits() { m_wake->broadcast(); }

HVCommonCredential* RFBConnection::sharedCredentialLocked() {
  // The pointer is borrowed, not retained: it is good only while the mutex is held and
  // m_spareObject1 stays as it is. An object of another class gives null.
  return zCast<HVCommonCredential>(m_spareObject1.get());
}

bool RFBConnection::exchangeCapsLockActive(bool active) {
  // Returns the state from before the call, which lets the caller tell a change from a repeat.
  return std::exchange(m_capsLockActive, active);
}

void RFBConnection::setPointerPositionLocked(int64_t x, int64_t y) {
  m_pointerX = x;
  m_pointerY = y;
}

// ---- State ----

bool RFBConnection::isCancelled() {
  // Takes the mutex for outside callers; code here that already holds a guard asks
  // m_shared.isCancelled() instead.
  HVSessionGuard guard(m_events);
  return m_shared.isCancelled();
}

RFBConnectionState RFBConnection::state() {
  HVSessionGuard guard(m_events);
  return m_shared.state;
}

bool RFBConnection::canHandleSettings(RFBServerSettings* settings) {
  return zCast<RFBSettings>(settings) != nullptr;
}

bool RFBConnection::usesWindowsKeymap() {
  HVSessionGuard guard(m_events);
  if (!m_settings) return true;
  ZSmartPtr<ZString> hostOS;
  m_settings->hostOS(hostOS);
  if (hvIsText(hostOS, "macosx")) return false;
  // m_shared.rfbSettings is set by start(). Before that only the host system's name above can turn
  // the Windows keymap off.
  return !(m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer());
}

bool RFBConnection::isAppleServer() {
  HVSessionGuard guard(m_events);
  // The record's own attachment: known before start() takes it.
  auto* record = zCast<RFBSettings>(m_settings.get());
  return record && record->isAppleServer();
}

void RFBConnection::clearEventLists() {
  // cancel() calls this while its own guard is held, so the mutex has to let one thread take it
  // twice. An event list added to the class needs its line here, or its listeners stay registered
  // after a cancel.
  HVSessionGuard guard(m_events);
  m_securityTypeRequestedList.removeAll();
  m_sessionSelectRequestedList.removeAll();
  m_sessionSelectFailedList.removeAll();
  m_certificateRequestedList.removeAll();
  m_sessionSelectConfirmPendingList.removeAll();
  m_dragReplyReceivedList.removeAll();
  m_localUserClosedList.removeAll();
  m_displaySleepList.removeAll();
  m_userInfoReceivedList.removeAll();
  m_dataRequestedList.removeAll();
  m_dataSentList.removeAll();
  m_promisesReceivedList.removeAll();
  m_dataReceivingList.removeAll();
  m_dataReceivedList.removeAll();
  m_lockStateChangedList.removeAll();
  HVRemoteConnection::clearEventLists();
}

void RFBConnection::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  HVSessionGuard guard(m_events);
  // Empty until the first sessionSetup(). After that the same framebuffer serves every later
  // attempt, and the caller's reference keeps it alive beyond the lock.
  out = m_shared.framebuffer;
}

void RFBConnection::sessionThread(ZSmartPtr<ZThread>& out) {
  HVSessionGuard guard(m_events);
  out = m_connectionThread;
}

void RFBConnection::authenticationFailureText(ZSmartPtr<ZString>& out) {
  HVSessionGuard guard(m_events);
  out = m_shared.failureReason;
}

void RFBConnection::lastErrorDescription(ZSmartPtr<ZString>& out) { authenticationFailureText(out); }

bool RFBConnection::isObserveOnly() {
  HVSessionGuard guard(m_events);
  return m_shared.observeOnly;
}

bool RFBConnection::isControlRestricted() {
  HVSessionGuard guard(m_events);
  return !m_shared.mayControl;
}

bool RFBConnection::isControlAllowed() { return true; }

bool RFBConnection::usesAppleAuthentication() {
  HVSessionGuard guard(m_events);
  auto* record = zCast<RFBSettings>(m_settings.get());
  if (!record) return false;
  const int32_t type = record->securityType();
  return type == 30 || type == 32;
}

bool RFBConnection::hasActiveFileTransfer() {
  ZSmartPtr<RFBAppleFileTransferManager> transfers;
  {
    HVSessionGuard guard(m_events);
    // The reference taken here keeps the manager alive once the mutex is let go, should the
    // session be reset before it is asked below.
    m_dragTransfer->transfers(transfers);
  }
  // The manager takes its own lock: asked without ours.
  return transfers && transfers->sessionCount() > 0;
}

bool RFBConnection::usesKeyboardTypeANSI() {
  HVSessionGuard guard(m_events);
  if (!m_settings) return false;
  ZSmartPtr<ZString> type;
  m_settings->stringForKey(type, "vnc.keyboardType");
  return hvIsText(type, "vnc.keyboardTypeANSI");
}

// ---- Life cycle ----

ZResult RFBConnection::start() {
  HVSessionGuard guard(m_events);
  // An object is started once: nothing here sets m_started back, so a second call fails even when
  // the session has long ended.
  if (m_started) return kZResultFail;
  // A cancel that came first is final: a session started now would run
  // with nobody left to cancel it.
  if (m_shared.isCancelled()) return kZResultCancelled;
  // The loop and the reader's reports use this pointer without testing it, which is why a
  // connection without a VNC record is turned away here.
  m_shared.rfbSettings = zCast<RFBSettings>(m_settings.get());
  if (!m_shared.rfbSettings) {
    zLog(kTag, this, 1, "start without VNC settings");
    return kZResultInvalidArguments;
  }
  m_started = true;
  m_shared.state = RFBConnectionState::idle;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &RFBConnection::sessionThreadMain);
  // Registered: the running thread holds the connection.
  ZThread::threadWithSelector(m_connectionThread, body, "RFBConnection", true);
  if (!m_connectionThread) return kZResultFail;
  // A local reference, because the member may be read only under the mutex. The thread is started
  // with the mutex let go, since its first act is to take it.
  ZSmartPtr<ZThread> thread = m_connectionThread;
  guard.unlock();
  thread->start();
  return kZResultOK;
}

void RFBConnection::cancel() {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) {
    zLog(kTag, this, 3, "already cancelled");
    // A session that ended by a failure kept its layer in the renderer
    // (its last picture); the owner's cancel takes it back.
    ZSmartPtr<MHVPRenderer> renderer = m_layerHandedOver ? m_delegate : nullptr;
    ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
    // Cleared while the mutex is held, so that of two cancels arriving together only one removes
    // the layer.
    m_layerHandedOver = false;
    guard.unlock();
    if (renderer) renderer->removeLayer(layer);
    return;
  }
  zLog(kTag, this, 3, "cancelling...");
  // The lists are emptied before anything is stopped: failures that the cancel itself brings about
  // find no listener.
  clearEventLists();
  // Events not delivered yet go with the lists; dropped without the lock.
  std::deque<std::function<void()>> dropped = m_events.drop();
  // Set before the broadcasts, in the same hold of the mutex: a woken thread tests the state and
  // would go back to waiting if it still saw the old one.
  m_shared.state = RFBConnectionState::cancelling;
  m_wake->broadcast();
  m_pause->broadcast();
  wakeLoop();
  // References taken under the mutex, because the session thread may be in resetSession() at the
  // same moment, moving these members out while they are cancelled below.
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  ZSmartPtr<ZThread> thread = m_connectionThread;
  ZSmartPtr<ZInputStream> input = m_shared.input;
  ZSmartPtr<ZOutputStream> output = m_shared.rawOutput;
  ZSmartPtr<ZDestStreamingBuffer> buffer = m_shared.streamingBuffer;
  ZSmartPtr<RFBClient> client = m_shared.client;
  ZSmartPtr<MHVPRenderer> renderer = m_layerHandedOver ? m_delegate : nullptr;
  ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
  ZSmartPtr<RFBAppleFileTransferManager> transfers;
  m_dragTransfer->transfers(transfers);
  m_layerHandedOver = false;
  guard.unlock();
  // Outside the mutex: each may wake a thread that is about to take it.
  if (connector) connector->cancel();
  if (thread) ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (client) ignoreResult(client->cancel(), "cancelling reports nothing the caller acts on");
  if (buffer) ignoreResult(buffer->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  if (transfers) transfers->cancelAll();
  if (renderer) renderer->removeLayer(layer);
  zLog(kTag, this, 3, "cancelled");
}

// Answers are counted, not flagged, because two questions can be open. sessionSetup() asks first
// and does not wait (asked 1); the first picture asks again (asked 2) and waits until the answers
// reach 2. With a single flag the late answer to the first question would pass for the second.
void RFBConnection::continueWithInit() {
  HVSessionGuard guard(m_events);
  // An answer nothing asked for (another protocol's step) counts for
  // nothing.
  if (m_continueAnswers < m_continueAsked) ++m_continueAnswers;
  m_wake->broadcast();
}

void RFBConnection::pause() {
  HVSessionGuard guard(m_events);
  // Only a running session can be paused. The request is noted here and carried out by the session
  // thread in pausedTurn(); the wake cuts short its wait for the server, which can last a second.
  if (m_shared.state != RFBConnectionState::running) return;
  m_shared.state = RFBConnectionState::pausing;
  m_paused = true;
  wakeLoop();
}

ZResult RFBConnection::resume() {
  HVSessionGuard guard(m_events);
  zLog(kTag, this, 3, "RESUMING");
  m_paused = false;
  // The idle limit counts from now; otherwise the time spent paused would count as idle, and the
  // next pass could end the session for it.
  m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
  // The loop has not finished going into the pause, so putting the state back is enough.
  // pausedTurn() looks at the state again before it writes paused, and so does not undo this.
  if (m_shared.state == RFBConnectionState::pausing) {
    m_shared.state = RFBConnectionState::running;
    return kZResultOK;
  }
  if (m_shared.state == RFBConnectionState::paused) {
    // Changes on the server's screen were not read during the pause, so the whole picture is asked
    // for again.
    m_shared.fullUpdateNeeded = true;
    // Nothing was read while paused: answers owed in the old pixel format
    // may wait unread, so a settings wait starts its clocks again.
    m_liveSettings->restartDrainClocks();
    m_shared.state = RFBConnectionState::running;
    m_pause->broadcast();
    return kZResultOK;
  }
  return kZResultFail;
}

void RFBConnection::fireFinished(ZResult code) {
  // Only posts the event: the caller holds the mutex, and listeners run after it is let go.
  zLog(kTag, this, 2, "connection finished: %s (%d)", resultCodeText(code), static_cast<int>(code));
  m_events.post(errorList(), this, static_cast<int>(code));
}

// Takes the streams and the client out of the shared state under the mutex, then cancels them
// without it. It runs between attempts, at the end of the thread and from the destructor; a
// repeated call finds nothing left to cancel. The framebuffer and the layer are left alone, so the
// last picture stays up during a reconnect.
void RFBConnection::resetSession() {
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  ZSmartPtr<ZDestStreamingBuffer> buffer;
  ZSmartPtr<RFBClient> client;
  ZSmartPtr<RFBAppleFileTransferManager> transfers;
  {
    HVSessionGuard guard(m_events);
    m_clipboardSync->resetClipboardState();
    m_dragTransfer->transfers(transfers, true);
    // A cancel has to survive the reset: if idle were written over it, the thread would go on to
    // another attempt that nobody is left to stop.
    if (m_shared.state != RFBConnectionState::cancelling &&
        m_shared.state != RFBConnectionState::cancelled)
      m_shared.state = RFBConnectionState::idle;
    m_firstUpdateDone = false;
    m_shared.updateOutstanding = false;
    m_shared.fullUpdateNeeded = false;
    m_shared.autoUpdateOn = false;
    m_shared.scaleChangePending = false;
    m_socket = nullptr;
    m_shared.lastUpdateRequest = 0;
    m_liveSettings->resetForNewSession();
    m_shared.requestsOwed = 0;
    m_inputSender->resetForNewSession();
    // Moved out, not copied, so that no other thread can pick up a stream that is about to be
    // cancelled. The client is only held by the local until the method ends, by which time its
    // streams are cancelled.
    input = std::move(m_shared.input);
    output = std::move(m_shared.rawOutput);
    buffer = std::move(m_shared.streamingBuffer);
    client = std::move(m_shared.client);
    // It came from the client moved out just above and must not be used after it.
    m_shared.dest = nullptr;
  }
  if (transfers) transfers->cancelAll();
  // Cancelling the buffer ends its writer thread before it returns.
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (buffer) {
    // Removed first, so that an error caused by the cancel on the next line does not reach
    // streamingFailed().
    buffer->removeErrorListeners(this);
    ignoreResult(buffer->cancel(), "cancelling reports nothing the caller acts on");
  }
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
}

void RFBConnection::streamingFailed(ZDestStreamingBuffer*, ZResult) {
  // Only logged. The attempt ends through the results the session thread gets from its own calls,
  // not from here.
  zLog(kTag, this, 1, "dest streaming fail");
}

void RFBConnection::sessionThreadMain() {
  {
    HVSessionGuard guard(m_events);
    m_events.enterSessionThread();
  }
  for (;;) {
    // One attempt covers connecting, set-up and the whole running session, so it can return after
    // seconds or after hours.
    ZResult result = connectionAttempt();
    HVSessionGuard guard(m_events);
    // A cancel is tested beside the result, because cancelling the streams makes the attempt fail
    // with some other code, and that must not be retried or reported.
    if (result.succeeded() || result == kZResultCancelled || m_shared.isCancelled()) break;
    if (prepareReconnect(guard, result)) {
      // resetSession() takes the mutex itself and waits for the buffer's writer thread. A cancel
      // can come in during that time, hence the new test after it.
      guard.unlock();
      resetSession();
      guard.lock();
      if (m_shared.isCancelled()) break;
      m_clipboardSync->keepLockForReconnect();
      ZSmartPtr<HVRemoteConnector> connector;
      HVRemoteConnector::create(connector, m_settings, m_sshTunnelSettings, m_hostAliases,
                                m_options);
      // The cancel test above and this line share one hold of the mutex. A cancel therefore comes
      // either before the test, which ends the loop, or after this line, where it finds the new
      // connector and cancels it.
      m_connector = connector;
      continue;
    }
    if (m_shared.isCancelled()) break;
    // The code had to stay distinct up to here so that prepareReconnect() refused another attempt;
    // listeners are given the ordinary connection error instead.
    if (result == kZResultRFBQuestionInReconnect) result = kZResultRFBConnectionError;
    // A failure ends in the same state as a cancel but leaves the layer in the renderer. That is
    // the case the first branch of cancel() deals with.
    m_shared.state = RFBConnectionState::cancelled;
    fireFinished(result);
    break;
  }
  resetSession();
  HVSessionGuard guard(m_events);
  m_shared.state = RFBConnectionState::cancelled;
  guard.unlock();
  // The last events go out while this still counts as the session thread; it gives up that role
  // only afterwards.
  m_events.deliver();
  guard.lock();
  m_events.leaveSessionThread();
  // Whatever came in after the last delivery has nobody to run it.
  std::deque<std::function<void()>> dropped = m_events.drop();
  // Let go by hand: dropped is declared after the guard and would be destroyed before it, so the
  // callbacks in it would be freed with the mutex held.
  guard.unlock();
}

bool RFBConnection::endsWithoutReconnect(ZResult result) {
  // With one of these results the session ends at once, even if reconnecting is switched on and
  // attempts are left.
  return result == kZResultDisconnectedForInactivity || result == kZResultGSTargetOffline ||
         result == kZResultConsoleBrokenConnection || result == kZResultRFBQuestionInReconnect ||
         isCertificateFailure(result);
}

// Decides whether to try again and, if so, also sits out the delay; true means connect now. The
// mutex is held on entry and on return but let go in between, so whatever the caller read before
// has to be read again.
bool RFBConnection::prepareReconnect(HVSessionGuard& guard, ZResult result) {
  if (endsWithoutReconnect(result)) return false;
  // m_connectedOnce is set by the first complete picture. A session that fails before showing one
  // reports its failure straight away.
  if (!(m_options & kHVOptionAutoReconnect) || !m_connectedOnce ||
      m_attempt >= kMaxReconnectAttempts)
    return false;
  zLog(kTag, this, 3, "************** RECONNECTING %d **********", static_cast<int>(m_attempt));
  // The first retry after a break is not counted, so a run of failures
  // is retried once more than the limit.
  const bool firstRetry = !m_shared.reconnecting;
  if (firstRetry) {
    m_shared.reconnecting = true;
    m_events.post(reconnectingList(), this, nullptr);
  } else {
    ++m_attempt;
  }
  if (m_shared.framebuffer) {
    // The old picture stays but no longer counts as current. The scale goes back to 1.0 until
    // applyDisplayConfiguration() works it out from the sizes the server reports.
    m_shared.framebuffer->setValidated(false);
    m_shared.framebuffer->setScale(1.0);
  }
  guard.unlock();
  // The settings store takes its own lock.
  const double setDelay = setReconnectDelay();
  guard.lock();
  // The set delay replaces the stored one only at the first retry after a break; later it acts as
  // the lower bound. Set to 5 seconds, the waits are 5, then 10, and so on up to the cap.
  if (firstRetry && setDelay > 0) m_reconnectDelay = setDelay;
  // Never less than a second (or the set delay) between attempts, never
  // more than the cap.
  const double delay =
      std::clamp(m_reconnectDelay, setDelay > 0 ? setDelay : 1.0, kMaxReconnectDelay);
  zLog(kTag, this, 3, "*** WAITING %2.2f SEC BEFORE RECONNECT ***", delay);
  const double deadline = nowSeconds() + delay;
  // m_wake is also signalled for other reasons, so the time left is worked out again from the
  // fixed deadline after each wake. A cancel ends the loop at once.
  while (!m_shared.isCancelled()) {
    const double left = deadline - nowSeconds();
    if (left <= 0) break;
    ignoreResult(m_wake->wait(&m_mutex, left), "the condition is checked again after waking");
  }
  // Doubles the delay just used: starting from 1.0 with nothing set, the waits are 1, 2, 4 seconds
  // and so on up to kMaxReconnectDelay. rfbClientDidUpdateFramebuffer() puts it back to 1.0 when a
  // picture has arrived.
  m_reconnectDelay = std::min(delay * 2, kMaxReconnectDelay);
  return !m_shared.isCancelled();
}

ZResult RFBConnection::connectionAttempt() {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return kZResultCancelled;
  // Copied now because connecting can take long and runs without the mutex, while cancel() must be
  // able to take it.
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  ZSmartPtr<HVConnInfoGS> report = m_connectionReport;
  ZSmartPtr<ZString> agentKind;
  m_settings->useAgentKind(agentKind);
  const bool cloud = hvIsText(agentKind, "agent.useCloud");
  const bool reconnecting = m_shared.reconnecting;
  guard.unlock();
  // Wrapped in a lambda so that each of its many returns still passes the report's closing call
  // below.
  auto attempt = [&]() -> ZResult {
    if (!connector) return kZResultFail;
    // The cloud connector and its relay client are not built; the connector
    // says so with its own code.
    ZResult result =
        cloud ? connector->connectThroughCloud() : connector->connectWithTunnel(reconnecting);
    HVSessionGuard again(m_events);
    // Tested before the result: a cancel makes the connector fail, and that failure must not be
    // taken for a broken connection.
    if (m_shared.isCancelled()) return kZResultCancelled;
    if (result.failed()) {
      zLog(kTag, this, 2, "connect failed: %s (%d)", resultCodeText(result),
           static_cast<int>(result));
      return result;
    }
    connector->inputStream(m_shared.input);
    connector->outputStream(m_shared.rawOutput);
    if (!m_shared.input || !m_shared.rawOutput) return kZResultRFBConnectionError;
    // The socket is needed only for the no-delay option and the byte counts. Both places test it,
    // so a stream that yields none does not stop the session.
    streamSocket(m_shared.input.get(), m_socket);
    // The client's messages are small and each waits for an answer: Nagle
    // would hold the set-up's later messages and a key's release until the
    // server's delayed acknowledgement.
    if (m_socket && m_socket->setNoDelay(true).failed())
      zLog(kTag, this, 2, "TCP_NODELAY could not be set on the session's socket");
    again.unlock();
    // Called without the mutex, which it takes for itself and lets go of while it waits for the
    // server's answers.
    result = sessionSetup();
    again.lock();
    if (m_shared.isCancelled()) return kZResultCancelled;
    if (result.failed()) return result;
    // Idle time counts from here, so a slow connect or login is not held against the limit.
    m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
    m_inputSender->releaseButtonsAfterBreak(again);
    again.unlock();
    return runLoop();
  };
  const ZResult result = attempt();
  // The report closes every attempt, whatever its outcome.
  if (report) report->reportFinish(HVConnInfoFinish{});
  // The cloud relay's failure reaches the user as the screen-sharing
  // service's own failure.
  constexpr int32_t kRelayFailed = -10100, kVncRelayFailed = -10147;
  if (result == kRelayFailed) return ZResult(kVncRelayFailed);
  return result;
}

// ---- Session set-up ----

ZResult RFBConnection::sessionSetup() {
  HVSessionGuard guard(m_events);
  // Outgoing messages pass through this buffer, which has a writer thread of its own; incoming
  // data is read straight from the input stream. A new one is made for each attempt.
  ZDestStreamingBuffer::create(m_shared.streamingBuffer, m_shared.rawOutput, kStreamingBufferSize);
  if (!m_shared.streamingBuffer) return kZResultFail;
  m_shared.streamingBuffer->addErrorListener(newSelector(this, &RFBConnection::streamingFailed));
  // Made at the first attempt only. A reconnect keeps the framebuffer and the layer, so the
  // renderer goes on showing the same objects.
  if (!m_shared.framebuffer) {
    m_shared.framebuffer = new RFBFramebuffer(0);
    m_shared.framebuffer->setInternalFormat(m_internalPixelFormat);
    HVGLFrameBufferLayer::create(m_layer, m_shared.framebuffer);
  }
  if (!m_layer) return kZResultFail;
  m_shared.client = new RFBClient(m_secondaryPixelFormat, m_internalPixelFormat, m_layer.get(),
                                  m_delegate.get(), m_shared.rfbSettings.get());
  m_shared.client->attachStreams(m_shared.input, m_shared.streamingBuffer);
  m_shared.client->source()->setTimeout(m_shared.readTimeout);
  m_shared.client->setDelegate(this);
  // The handshake writes into the record that other threads read.
  m_shared.client->setSettingsMutex(&m_mutex);
  m_shared.dest = m_shared.client->dest();
  guard.unlock();
  // The five steps follow the order of the protocol, and each relies on what the one before it has
  // settled with the server. The first failure ends the set-up, and its code decides in
  // prepareReconnect() whether to try again.
  ZResult result = m_handshake->handshake();
  if (result.failed()) return result;
  result = m_handshake->serverInit();
  if (result.failed()) return result;
  result = m_handshake->applePostInit();
  if (result.failed()) return result;
  result = m_clipboardSync->clipboardSetup();
  if (result.failed()) return result;
  result = m_liveSettings->sendEncodingsAndFormat();
  if (result.failed()) return result;

  guard.lock();
  // Must come before the state is written: running would otherwise replace a cancel that arrived
  // during the steps above.
  if (m_shared.isCancelled()) return kZResultCancelled;
  m_shared.state = RFBConnectionState::running;
  if (!reportStatus(guard, nullptr)) return kZResultCancelled;
  // Not repeated on a reconnect. Without a listener nobody would answer, so no question is counted
  // as asked.
  if (!m_shared.reconnecting && authenticationList().count() > 0) {
    // The controller opens the session's windows on this news; the first
    // picture is fetched meanwhile rather than after them.
    ++m_continueAsked;
    m_events.post(authenticationList(), this, kZResultOK);
  }
  if (!m_layerHandedOver && m_delegate) {
    ZSmartPtr<MHVPRenderer> renderer = m_delegate;
    ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
    // Set before the mutex is let go, so that a cancel during addLayer() knows there is a layer to
    // remove. It stays set over reconnects, and the layer is then not added again.
    m_layerHandedOver = true;
    // Into the scene without the mutex (see applyDisplayConfiguration).
    guard.unlock();
    renderer->addLayer(layer);
    guard.lock();
    if (m_shared.isCancelled()) {
      // A cancel meanwhile took the layer back, perhaps before it came.
      guard.unlock();
      // cancel() may have removed the layer as well, so removeLayer() has to put up with one that
      // is already gone.
      renderer->removeLayer(layer);
      return kZResultCancelled;
    }
  }
  zLog(kTag, this, 3, "\n******** initialization done. ********\n");
  return kZResultOK;
}

void RFBConnection::setSecurityType(int32_t type, ZString* user, ZString* password, bool save) {
  m_handshake->setSecurityType(type, user, password, save);
}

void RFBConnection::selectSession(int32_t index) { m_handshake->selectSession(index); }

bool RFBConnection::reportStatus(HVSessionGuard& guard, const char* error) {
  // The result says whether the session still goes on, not whether the report was made. Callers
  // have to heed it, since the mutex is let go during the report and a cancel may have come.
  if (!m_connectionReport) return !m_shared.isCancelled();
  ZSmartPtr<HVConnInfoGS> report = m_connectionReport;
  ZSmartPtr<ZDictionary> hyperResult;
  if (m_connector) m_connector->hyperResult(hyperResult);
  ZSmartPtr<RFBServerSettings> record = m_settings;
  guard.unlock();
  report->reportConnect(record, 0, hyperResult, error, nullptr);
  guard.lock();
  return !m_shared.isCancelled();
}

// ---- Settings, encodings and display ----

void RFBConnection::encodingList(RFBSettings* settings, bool clipboardAllowed,
                                 std::vector<int32_t>& out) {
  // The order of the list matters: RFB reads it as the client's order of preference. The encodings
  // for the picture therefore come before the additions for cursor and clipboard.
  out.clear();
  if (!settings) return;
  if (settings->isAppleServer()) {
    // An Apple server gets a fixed list for its quality level, not the encodings chosen by the
    // user. High quality with a cursor bitmap, no cursor position and the clipboard allowed gives
    // 1011, 1002, 6, 16, 1104, -239 and the clipboard's number.
    ZSmartPtr<ZString> quality;
    settings->appleQualityLevel(quality);
    if (hvIsText(quality, "apple.qualityLevelBlackAndWhite"))
      out = {1000, 6};
    else if (hvIsText(quality, "apple.qualityLevelGrayscale"))
      out = {1001, 6};
    else if (hvIsText(quality, "apple.qualityLevelMedium"))
      out = {6, 16};
    else if (hvIsText(quality, "apple.qualityLevelHigh"))
      out = {1011, 1002, 6, 16};
    else if (hvIsText(quality, "apple.qualityLevelHighest"))
      out = {6, 16, 1011};
    if (settings->wantsCursorBitmap()) out.push_back(1104);
    if (settings->wantsCursorPosition()) out.push_back(1100);
  } else {
    ZSmartPtr<ZArray> preferred;
    settings->preferredEncodings(preferred);
    for (uint64_t i = 0; preferred && i < preferred->count(); ++i) {
      auto* pair = zCast<ZArray>(preferred->objectAtIndexUnretained(i));
      // Each entry is a pair of a name and an on/off value. A malformed pair, one that is off or a
      // name without a number is skipped, and the rest of the list still counts.
      if (!pair || pair->count() < 2) continue;
      auto* name = zCast<ZString>(pair->objectAtIndexUnretained(0));
      auto* enabled = zCast<ZNumber>(pair->objectAtIndexUnretained(1));
      if (!name || !enabled || !enabled->boolValue()) continue;
      const int32_t number = RFBSettings::encodingNumber(name);
      if (number >= 0) out.push_back(number);
    }
    if (settings->wantsCursorPosition()) out.push_back(-232);
    // These two go to every server that is not an Apple one, whatever the settings say.
    out.push_back(-224);
    out.push_back(-223);
  }
  if (settings->wantsCursorBitmap()) out.push_back(-239);
  // The value is above the signed range, and the cast keeps its 32 bits: it becomes -1063131698
  // here but is the same four bytes on the wire. A server that knows it answers with its clipboard
  // capabilities.
  if (clipboardAllowed) out.push_back(static_cast<int32_t>(0xC0A1E5CE));
}

int32_t RFBConnection::serverDepth(RFBSettings* settings) {
  if (!settings) return 16;
  if (settings->isAppleServer()) {
    ZSmartPtr<ZString> quality;
    settings->appleQualityLevel(quality);
    if (hvIsText(quality, "apple.qualityLevelHigh") ||
        hvIsText(quality, "apple.qualityLevelHighest"))
      return 32;
    if (hvIsText(quality, "apple.qualityLevelGrayscale") ||
        hvIsText(quality, "apple.qualityLevelBlackAndWhite") ||
        hvIsText(quality, "apple.qualityLevelMedium"))
      return 16;
  }
  // Reached for servers that are not Apple's, and for an Apple server whose quality level is none
  // of those named above.
  return settings->preferredBppValue();
}

int32_t RFBConnection::localDepth(RFBSettings* settings) {
  if (settings && settings->isAppleServer()) return serverDepth(settings);
  // The local picture has only two depths. With a preferred depth of 8 the server is asked for 8
  // while the local side uses 16; only 32 stays 32.
  return settings && settings->preferredBppValue() == 32 ? 32 : 16;
}

// ---- Live settings (RFBLiveSettings) ----

ZResult RFBConnection::applyLiveSettings(RFBServerSettings* settings) {
  return m_liveSettings->applyLiveSettings(settings);
}

void RFBConnection::settings(ZSmartPtr<RFBServerSettings>& out) { m_liveSettings->settings(out); }

ZResult RFBConnection::setServerScale(int32_t display, double scale) {
  return m_liveSettings->setServerScale(display, scale);
}

// ---- Input (RFBInputSender) ----

ZResult RFBConnection::sendKeyEvent(uint32_t keysym, bool down) {
  // This and the calls down to sendGestureEnd() only pass on. They need no lock to read
  // m_inputSender, which is set in the constructor and not replaced. The plain key event is the
  // typed one with keyboard type and key code 0.
  return m_inputSender->sendKeyEventWithType(keysym, down, 0, 0);
}

ZResult RFBConnection::sendKeyEventWithType(uint32_t keysym, bool down, uint16_t keyboardType,
                                            uint16_t keyCode) {
  return m_inputSender->sendKeyEventWithType(keysym, down, keyboardType, keyCode);
}

ZResult RFBConnection::sendXKeysym(const HVKeyEvent& key) {
  return m_inputSender->sendXKeysym(key);
}

ZResult RFBConnection::changeCapsLockState(bool down, bool active, bool willSendUp) {
  return m_inputSender->changeCapsLockState(down, active, willSendUp);
}

ZResult RFBConnection::sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool pointer) {
  return m_inputSender->sendPointerEvent(buttons, x, y, pointer);
}

ZResult RFBConnection::sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) {
  return m_inputSender->sendScroll(x, y, flags, dx, dy);
}

ZResult RFBConnection::sendString(ZString* text, ZString* layout, bool flag) {
  return m_inputSender->sendString(text, layout, flag);
}

bool RFBConnection::supportsGestures() { return m_inputSender->supportsGestures(); }

ZResult RFBConnection::sendGestureStart(int32_t subtype, uint16_t x, uint16_t y) {
  return m_inputSender->sendGestureStart(subtype, x, y);
}

ZResult RFBConnection::sendGestureLookup(uint16_t x, uint16_t y) {
  return m_inputSender->sendGestureLookup(x, y);
}

ZResult RFBConnection::sendGestureMagnify(uint16_t x, uint16_t y, double zoom) {
  return m_inputSender->sendGestureMagnify(x, y, zoom);
}

ZResult RFBConnection::sendGesturePageSwipe(const int32_t values[4], uint16_t x,
                                            const float floats[6], int32_t y) {
  return m_inputSender->sendGesturePageSwipe(values, x, floats, y);
}

ZResult RFBConnection::sendGestureRotation(uint16_t x, uint16_t y, double rotation) {
  return m_inputSender->sendGestureRotation(x, y, rotation);
}

ZResult RFBConnection::sendGestureKind8(const float floats[4], const int32_t values[2],
                                        uint16_t x, uint16_t y) {
  return m_inputSender->sendGestureKind8(floats, values, x, y);
}

ZResult RFBConnection::sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                                         const int32_t values[12]) {
  return m_inputSender->sendGestureKind11(first, second, third, values);
}

ZResult RFBConnection::sendGestureSmartMagnify(uint16_t x, uint16_t y) {
  return m_inputSender->sendGestureSmartMagnify(x, y);
}

ZResult RFBConnection::sendGestureEnd(int32_t subtype, uint16_t x, uint16_t y) {
  return m_inputSender->sendGestureEnd(subtype, x, y);
}

// ---- Encodings, pixel format and the run loop ----

void RFBSessionState::wholeFramebuffer(uint16_t& w, uint16_t& h) const {
  // An update request carries 16-bit sizes, so larger ones are held at 65535; a plain cast would
  // turn a width of 70000 into 4464. Without a framebuffer both come out as 0.
  const ZIntSize size = framebuffer ? framebuffer->size() : ZIntSize{};
  w = static_cast<uint16_t>(std::clamp<int64_t>(size.width, 0, UINT16_MAX));
  h = static_cast<uint16_t>(std::clamp<int64_t>(size.height, 0, UINT16_MAX));
}

ZResult RFBConnection::runLoop() {
  ZResult result = kZResultOK;
  HVSessionGuard guard(m_events);
  // Held for the whole loop, because the turns use the client while the mutex is let go.
  ZSmartPtr<RFBClient> client = m_shared.client;
  // Each pass does one turn for the state it finds. The turns are entered and left with the mutex
  // held but let go of it inside, so the state is looked at afresh every time. Only a failed
  // result leaves the loop, and a cancel counts as one.
  for (;;) {
    if (m_shared.state == RFBConnectionState::running) {
      result = runningTurn(guard, client);
    } else if (m_shared.state == RFBConnectionState::pausing ||
               m_shared.state == RFBConnectionState::paused) {
      result = pausedTurn(guard, client);
    } else if (m_shared.isCancelled()) {
      if (m_shared.state == RFBConnectionState::cancelling) {
        zLog(kTag, this, 3, "cancelling->cancelled");
        m_shared.state = RFBConnectionState::cancelled;
      }
      result = kZResultCancelled;
    } else {
      result = kZResultFail;
    }
    if (result.failed()) break;
  }
  if (result != kZResultCancelled)
    zLog(kTag, this, 3, "exception in processServerMessage (%d).", static_cast<int>(result));
  return result;
}

void RFBConnection::wakeLoop() {
  // May be called with the mutex held, as cancel() and pause() do.
  ignoreResult(m_loopWake.wake(),
               "a wake that cannot be signalled leaves the loop to its next time-out");
}

ZResult RFBConnection::runningTurn(HVSessionGuard& guard, RFBClient* client) {
  // Before anything handed over is looked at: a wake from now on ends
  // this pass's wait.
  m_loopWake.drain();
  // The two settings turns come before the update turn because they can hold back update requests:
  // updateTurn() looks at scaleChangePending and isDraining() before it asks for anything.
  if (ZResult result = m_liveSettings->scaleTurn(guard); result.failed()) return result;
  if (ZResult result = m_liveSettings->settingsTurn(guard, client); result.failed()) return result;
  // A copy made before the session was up waits for the first
  // picture: a server tells of its extended clipboard in answer to the
  // encodings, so before any update; sent earlier as plain cut text,
  // text beyond ISO 8859-1 would arrive garbled.
  ZSmartPtr<RFBClipboard> clipboard;
  if (m_firstUpdateDone) m_clipboardSync->takePendingClipboard(clipboard);
  if (clipboard) {
    // A clipboard sent counts as activity for the idle limit.
    m_lastActivityTime = static_cast<int64_t>(monotonicMicroseconds());
    guard.unlock();
    // A clipboard the server refuses does not end the session.
    if (m_clipboardSync->sendClipboard(clipboard).failed()) zLog(kTag, this, 3, "clipboard sending failed");
    guard.lock();
  }
  // This is where a pass spends its time: with a request outstanding it waits for the server's
  // data, for a wake or for the time-out.
  if (ZResult result = updateTurn(guard, client); result.failed()) return result;
  if (ZSmartPtr<HVConnInfoGS> report = m_connectionReport) {
    guard.unlock();
    report->reportUpdate();
    guard.lock();
  }
  // The limit is in microseconds, like the activity time, and 0 switches it off: 60,000,000 ends a
  // session after a minute without activity. m_paused is tested because pause() may have been
  // called earlier in this same pass.
  if (!m_paused && m_idleLimit > 0 &&
      static_cast<int64_t>(monotonicMicroseconds()) - m_lastActivityTime > m_idleLimit) {
    zLog(kTag, this, 3, "idle time limit reached");
    return kZResultDisconnectedForInactivity;
  }
  // Remembered for the next wait: while transfers are busy loopWaitSeconds() returns after about
  // 10 ms, so they get their turn even when the server is silent.
  m_transfersBusy = m_dragTransfer->fileTransferTurn(guard);
  return kZResultOK;
}

ZResult RFBConnection::updateTurn(HVSessionGuard& guard, RFBClient* client) {
  uint16_t w = 0, h = 0;
  m_shared.wholeFramebuffer(w, h);
  // While a scale change or a settings wait is under way the request is held back. The flag stays
  // set, so a later pass sends it.
  if (m_shared.fullUpdateNeeded && !m_shared.scaleChangePending && !m_liveSettings->isDraining()) {
    guard.unlock();
    client->setFramebufferComplete(false);
    zLog(kTag, this, 3, "full update requested on %d:%d %d:%d", 0, 0, w, h);
    // The first argument asks for a full, not an incremental, update: the server sends the whole
    // area even if it thinks nothing has changed.
    ZResult result = client->sendFramebufferUpdateRequest(false, 0, 0, w, h);
    guard.lock();
    if (result.failed()) return result;
    // Counts requests the server has yet to answer, and is raised only once the request has been
    // written. readTurn() takes one off for each update that answers one.
    ++m_shared.requestsOwed;
    m_shared.fullUpdateNeeded = false;
    m_shared.updateOutstanding = true;
    m_shared.lastUpdateRequest = nowSeconds();
  }
  // Automatic updates are switched on only after the first picture, which is fetched with an
  // ordinary request. From then on updateOutstanding stays set and each pass goes on to read.
  // applyDisplayConfiguration() clears autoUpdateOn, so the message is sent again with the new
  // size.
  if (m_shared.rfbSettings->isAppleServer() &&
      m_shared.rfbSettings->isAppleAutoUpdateFramebuffer() && !m_shared.scaleChangePending &&
      !m_shared.autoUpdateOn && m_firstUpdateDone) {
    guard.unlock();
    ZResult result = client->dest()->sendAppleAutoFramebufferUpdateMessage(1, 0, 0, w, h);
    guard.lock();
    if (result.failed()) return result;
    m_shared.autoUpdateOn = true;
    m_shared.updateOutstanding = true;
  }
  if (m_shared.updateOutstanding) return readTurn(guard, client);
  // While a scale change waits for its display information the
  // server's size is unknown: ask for nothing, but keep polling.
  if (!m_shared.autoUpdateOn && !m_shared.scaleChangePending) {
    // Before the first complete picture the whole screen is asked for, afterwards only what has
    // changed.
    const bool incremental = m_firstUpdateDone;
    guard.unlock();
    ZResult result = client->sendFramebufferUpdateRequest(incremental, 0, 0, w, h);
    guard.lock();
    if (result.failed()) return result;
    ++m_shared.requestsOwed;
    m_shared.lastUpdateRequest = nowSeconds();
  }
  // Set even when nothing was asked because of a scale change: the next pass then waits in
  // readTurn() instead of running round without a pause.
  m_shared.updateOutstanding = true;
  return kZResultOK;
}

ZResult RFBConnection::readTurn(HVSessionGuard& guard, RFBClient* client) {
  const ZIntSize sizeBefore = m_shared.framebufferSize;
  // Worked out before the mutex is let go, since it reads state that other threads change.
  const double wait = loopWaitSeconds();
  guard.unlock();
  ZResult result = client->waitForServerData(wait, m_loopWake);
  // A message read that timed out stopped inside the message: the
  // stream is out of step, so only the wait's time-out means "no
  // answer yet".
  bool inMessage = false;
  bool update = false;
  if (result.succeeded()) {
    bool displayInfo = false;
    result = client->processServerMessage(update, displayInfo);
    inMessage = true;
  }
  guard.lock();
  if (m_shared.isCancelled()) return kZResultCancelled;
  if (inMessage && result.succeeded()) {
    // Any message counts here, not only updates.
    m_shared.lastServerData = nowSeconds();
    if (update) {
      // A new size may come in an update of its own that answers no
      // request (QEMU sends one when the guest changes mode, then the
      // update owed in the old format): it settles nothing owed, and
      // starts no quiet while after which a settings wait ends.
      const bool resized = m_shared.framebufferSize.width != sizeBefore.width ||
                           m_shared.framebufferSize.height != sizeBefore.height;
      if (!resized) {
        // Stops at 0, because an update can come without a request, as the automatic ones do. With
        // two requests owed, one update leaves one.
        if (m_shared.requestsOwed > 0) --m_shared.requestsOwed;
        m_liveSettings->noteUpdate();
      }
    }
  }
  // A wait that ran out is an ordinary pass and returns success. If the last request is more than
  // 0.2 seconds old, clearing the flag makes the next updateTurn() send another; the old one stays
  // counted in requestsOwed, as its answer may still come.
  if (!inMessage && (result == kZResultTimeout || result == kZResultSocketEmpty)) {
    // A lost answer never stalls the picture; while settings wait,
    // no new request goes out.
    if (!(m_shared.autoUpdateOn && m_firstUpdateDone) && !m_liveSettings->isDraining() &&
        nowSeconds() - m_shared.lastUpdateRequest > kUpdateRequestSeconds)
      m_shared.updateOutstanding = false;
    return kZResultOK;
  }
  if (result.failed()) return result;
  // Any message that was read ends the wait, even a bell: the next pass sends a new request
  // without knowing whether the last one was answered.
  if (!m_shared.autoUpdateOn && !m_liveSettings->isDraining()) m_shared.updateOutstanding = false;
  return kZResultOK;
}

double RFBConnection::loopWaitSeconds() {
  const double now = nowSeconds();
  double until = now + (m_transfersBusy || m_loopWake.descriptor() < 0 ? kLoopPollSeconds
                                                                        : kLongestLoopWait);
  // The next update request, where giving up the one outstanding leads to
  // one; or the end of a settings wait.
  if (m_liveSettings->isDraining())
    until = std::min(until, m_liveSettings->drainDeadline());
  else if (!m_shared.autoUpdateOn && !m_shared.scaleChangePending)
    until = std::min(until, m_shared.lastUpdateRequest + kUpdateRequestSeconds);
  // Without this a quiet session would notice the idle limit only at the end of a longer wait. The
  // sum is in microseconds and is turned into seconds to match the other times.
  if (!m_paused && m_idleLimit > 0)
    until = std::min(until, static_cast<double>(m_lastActivityTime + m_idleLimit) / 1e6);
  // A time already past counts as 0, so the wait is then just the margin and not a negative
  // number.
  return monotonicPollSeconds(std::max(until - now, 0.0) + kDeadlineMargin);
}

ZResult RFBConnection::pausedTurn(HVSessionGuard& guard, RFBClient* client) {
  ZResult result = kZResultOK;
  // The messages are sent once, on the way into the pause; later passes in the paused state go
  // straight to the wait below.
  if (m_shared.state == RFBConnectionState::pausing) {
    zLog(kTag, this, 3, "PAUSING");
    // No picture is read while paused: the server stops sending it.
    if (m_shared.autoUpdateOn) {
      m_shared.autoUpdateOn = false;
      guard.unlock();
      result = client->dest()->sendAppleAutoFramebufferUpdateMessage(0, 0, 0, 0, 0);
      guard.lock();
    }
    if (m_settings->isClipboardAutoSyncEnabled()) ignoreResult(m_clipboardSync->sendApplePromises(guard), "a send that fails closes the session, reported on the read side");
    // The sends above let go of the mutex. If resume() or cancel() came meanwhile the state is no
    // longer pausing and must be left as it is.
    if (m_shared.state == RFBConnectionState::pausing) m_shared.state = RFBConnectionState::paused;
  }
  // What the last pass posted is delivered before the pause.
  guard.unlock();
  guard.lock();
  // Left through the broadcast of resume() or cancel(); the one-second limit only brings another
  // look at the state. If stopping the automatic updates failed, the wait is skipped and the
  // failure goes to the loop.
  while (m_shared.state == RFBConnectionState::paused && result.succeeded()) {
    zLog(kTag, this, 3, "Pause ping");
    ignoreResult(m_pause->wait(&m_mutex, 1.0), "the condition is checked again after waking");
  }
  return result;
}

// ---- Server scale and displays ----

// ---- Statistics ----

const char* RFBConnection::encryptionText(RFBSettings* settings, bool cloud, bool tls,
                                          bool appleInput, bool appleAll) {
  // What is in force: the encryption mode asked for may not have been
  // granted, and a VNC-password login has no key to encrypt input with.
  if (appleAll) return "AES128, full";
  if (cloud) return "AES256, full";
  // The first match wins when several hold: a TLS session that also encrypts Apple input is shown
  // as "AES128, mouse & keypresses".
  if (appleInput) return "AES128, mouse & keypresses";
  if (tls) return "TLS";
  if (!settings) return "None";
  ZSmartPtr<ZString> tunnel;
  settings->sshTunnelUID(tunnel);
  // The tunnel is known only from the settings, so it is named last, when nothing found in the
  // session itself applies.
  if (nonEmpty(tunnel)) return "SSH";
  return "None";
}

void RFBConnection::connectionStatistics(ZSmartPtr<ZDictionary>& out, double) {
  // The caller gets null unless the session is running; the finished dictionary is handed over on
  // the last line.
  out = nullptr;
  HVSessionGuard guard(m_events);
  if (m_shared.state != RFBConnectionState::running || !m_shared.rfbSettings) return;
  ZSmartPtr<ZMutableDictionary> stats;
  ZMutableDictionary::dictionary(stats);
  auto put = [&](const char* key, ZObject* value) { stats->setObjectForKey(value, hvKey(key)); };
  auto putNumber = [&](const char* key, int64_t value) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithLongLong(number, value);
    put(key, number);
  };
  // The totals belong to the socket of the present attempt, so they start again after a reconnect.
  if (m_socket) {
    putNumber("kRemoteConnectionTotalBytesIn", static_cast<int64_t>(m_socket->totalBytesRead()));
    putNumber("kRemoteConnectionTotalBytesOut",
              static_cast<int64_t>(m_socket->totalBytesWritten()));
  }
  ZSmartPtr<ZString> agentKind;
  m_settings->useAgentKind(agentKind);
  const bool cloud = hvIsText(agentKind, "agent.useCloud");
  // Judged by the class of the stream in use, so it tells what the connection really runs on, not
  // what the settings ask for.
  const bool tls = m_shared.input && m_shared.input->castTo(ZSSLInputStream::kClassName) != nullptr;
  const bool appleAll =
      m_shared.client && m_shared.client->source() && m_shared.client->source()->isEncrypted();
  ZSmartPtr<ZString> encryption;
  ZString::stringWithUTF8String(encryption,
                                encryptionText(m_shared.rfbSettings, cloud, tls,
                                               m_inputSender->appleEncryptedInput(), appleAll));
  put("kRemoteConnectionEncryption", encryption);
  // Only a cloud session names its transport (from the connector's Hyper
  // connection, when it has one).
  if (cloud) {
    ZSmartPtr<ZString> transport;
    transportName(transport);
    if (transport) put("kRemoteConnectionTransport", transport);
  }
  if (m_layer) {
    const ZIntRect rect = m_layer->physicalRect();
    putNumber("kRemoteConnectionPhysWidth", rect.size.width);
    putNumber("kRemoteConnectionPhysHeight", rect.size.height);
  }
  out = stats.get();
}

// ---- Display configuration ----

ZResult RFBConnection::applyDisplayConfiguration(HVSessionGuard& guard, int64_t logicalWidth,
                                                 int64_t logicalHeight, int64_t physicalWidth,
                                                 int64_t physicalHeight) {
  // No list is passed, which counts as a change if an earlier report left one: the stored list is
  // then dropped and the display id becomes -1.
  return applyDisplayConfiguration(guard, logicalWidth, logicalHeight, physicalWidth,
                                   physicalHeight, nullptr, -1);
}

ZResult RFBConnection::applyDisplayConfiguration(HVSessionGuard& guard, int64_t logicalWidth,
                                                 int64_t logicalHeight, int64_t physicalWidth,
                                                 int64_t physicalHeight, const ZArray* displays,
                                                 int64_t displayId) {
  if (!m_shared.framebuffer || !m_layer) return kZResultFail;
  // updateTurn() switches automatic updates on again, now for the area that is in force after this
  // call.
  m_shared.autoUpdateOn = false;
  bool changed = false;
  const ZIntSize size = m_shared.framebuffer->size();
  if (size.width != physicalWidth || size.height != physicalHeight) {
    zLog(kTag, this, 3, "physical changed %d:%d (was %d:%d)", static_cast<int>(physicalWidth),
         static_cast<int>(physicalHeight), static_cast<int>(size.width),
         static_cast<int>(size.height));
    // Only this thread resizes: the framebuffer and the layer stay.
    ZSmartPtr<RFBFramebuffer> framebuffer = m_shared.framebuffer;
    ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
    guard.unlock();
    ZResult result = kZResultOK;
    const ZIntRect rect{{0, 0}, {physicalWidth, physicalHeight}};
    {
      // The layer's own mutex is taken with the connection's let go. The size and both rectangles
      // change in one hold of it, so whoever draws under that mutex does not meet new pixels with
      // old rectangles.
      ZLockGuard layerGuard(layer->mutex());
      result = framebuffer->setPhysicalSize(static_cast<uint64_t>(physicalWidth),
                                            static_cast<uint64_t>(physicalHeight));
      if (result.succeeded()) {
        framebuffer->setValidated(false);
        layer->setPhysicalRect(rect);
        layer->setFrameRect(rect);
      }
    }
    // The new pixels come cleared, which shows black in every format, and
    // nothing shows them before the update that validates the picture.
    guard.lock();
    if (result.failed()) {
      zLog(kTag, this, 3, "failed to set physical size");
      return result;
    }
    if (m_shared.isCancelled()) return kZResultCancelled;
    // Resizing cleared the pixels, so the whole picture has to be fetched again.
    m_shared.fullUpdateNeeded = true;
    changed = true;
  }
  // Also when the framebuffer came with this size already.
  m_shared.framebufferSize = ZIntSize{physicalWidth, physicalHeight};
  // The renderer is asked and told without the mutex: the main thread
  // holds the scene's locks while it asks the session about its state.
  // Only this thread sets the renderer's rectangle.
  ZSmartPtr<MHVPRenderer> renderer = m_delegate;
  ZSmartPtr<HVGLFrameBufferLayer> layer = m_layer;
  guard.unlock();
  HVDesktopRect visible{0, 0, 0, 0};
  if (renderer) visible = renderer->visibleRect();
  // Without a renderer the visible rectangle stays 0 by 0. A real logical size then counts as
  // changed, and the layer still gets its rectangle.
  const bool logicalChanged = visible.width != logicalWidth || visible.height != logicalHeight;
  if (logicalChanged) {
    zLog(kTag, this, 3, "logical changed %d:%d", static_cast<int>(logicalWidth),
         static_cast<int>(logicalHeight));
    if (renderer) renderer->setVisibleRect(HVDesktopRect{0, 0, logicalWidth, logicalHeight});
    layer->setLogicalRect(ZIntRect{{0, 0}, {logicalWidth, logicalHeight}});
  }
  guard.lock();
  if (m_shared.isCancelled()) return kZResultCancelled;
  changed = changed || logicalChanged;
  if (changed && logicalWidth > 0) {
    // Physical pixels for each logical unit: 2880 over 1440 gives 2.0, and a cursor reported at
    // 1000 is then stored at 500. The test above keeps a logical width of 0 out of the division.
    const double scale = static_cast<double>(physicalWidth) / static_cast<double>(logicalWidth);
    m_shared.framebuffer->setScale(scale);
    zLog(kTag, this, 3, "Applying scale %f", scale);
  }
  // Going from no list to a list, or back, is a change as well; the contents are compared only
  // when both are there.
  if ((displays && !m_displayList) || (!displays && m_displayList) ||
      (displays && !ZObject::equalObjects(displays, m_displayList))) {
    logMessage(kTag, this, 3, "display list changed %N -> %N", m_displayList.get(), displays);
    m_displayList = nullptr;
    if (displays) {
      // A copy of our own, so that a later change to the reader's list still shows up as a
      // difference from this one.
      ZSmartPtr<ZObject> copy;
      displays->copy(copy);
      m_displayList = copy.cast<ZArray>();
    }
    m_displayId = displayId;
    changed = true;
  }
  // No event before the first picture: the sizes learned during the set-up are not a resize to the
  // listeners.
  if (changed && m_shared.state != RFBConnectionState::idle && m_firstUpdateDone &&
      desktopResizedList().count() > 0)
    m_events.post(desktopResizedList(), this, logicalWidth, logicalHeight);
  return kZResultOK;
}

// ---- Reports of the reader (MRFBClientDelegate) ----

void RFBConnection::rfbClientDidUpdateFramebuffer(RFBClient*, bool complete, int64_t x, int64_t y,
                                                  int64_t width, int64_t height) {
  HVSessionGuard guard(m_events);
  // Matters only until the first complete picture of each attempt; resetSession() clears the flag,
  // so a reconnect comes through here again.
  if (m_shared.isCancelled() || m_firstUpdateDone) return;
  (void)x;
  (void)y;
  if (complete) {
    m_firstUpdateDone = true;
    m_connectedOnce = true;
    if (!m_shared.reconnecting) {
      // Asked before posting. With no listener nobody would call continueWithInit(), and the wait
      // below would last until a cancel.
      const bool listened = framebufferValidatedList().count() > 0;
      m_events.post(framebufferValidatedList(), this);
      if (listened) {
        const uint64_t asked = ++m_continueAsked;
        // Holds up the session thread, and with it all reading, until the listener has answered.
        // After a cancel it returns too, and the loop then finds the changed state.
        waitForWake(guard, [&] { return m_continueAnswers >= asked; });
      }
    } else {
      zLog(kTag, this, 3, "finished reconnect");
      // A picture is the proof that the reconnect worked, so the next break starts again with a
      // full set of attempts and the short delay.
      m_attempt = 0;
      m_reconnectDelay = 1.0;
      m_shared.reconnecting = false;
      // Makes rfbClientDidMoveCursor() ignore a position of 0:0, so that a reconnect does not
      // throw the pointer into the corner.
      m_shared.positionReset = true;
      m_events.post(reconnectFinishedList(), this);
    }
    return;
  }
  if (m_shared.reconnecting || !m_shared.framebuffer) return;
  const ZIntSize size = m_shared.framebuffer->size();
  const int64_t area = size.width * size.height;
  // The share of the screen in percent: 640 by 480 on a screen of 1280 by 960 gives 25. A
  // framebuffer without a size would divide by zero and reports nothing.
  if (area > 0)
    m_events.post(framebufferProgressList(), this,
                  static_cast<int32_t>(100 * (width * height) / area));
}

ZResult RFBConnection::rfbClientDidResizeDesktop(RFBClient*, int64_t logicalWidth,
                                                 int64_t logicalHeight, int64_t physicalWidth,
                                                 int64_t physicalHeight) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return kZResultCancelled;
  // A size the framebuffer refused leaves it at the old one while the
  // server draws at the new: the session cannot go on.
  return applyDisplayConfiguration(guard, logicalWidth, logicalHeight, physicalWidth,
                                   physicalHeight);
}

void RFBConnection::rfbClientDidMoveCursor(RFBClient*, int64_t x, int64_t y) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  ZSmartPtr<ZString> serverType;
  m_shared.rfbSettings->serverType(serverType);
  if (hvIsText(serverType, "ultra")) {
    zLog(kTag, this, 3, "Ignoring ultra cursor update %d:%d", static_cast<int>(x),
         static_cast<int>(y));
    return;
  }
  if (x == 0 && y == 0 && m_shared.positionReset) {
    zLog(kTag, this, 3, "ignoring first update");
    return;
  }
  // A missing framebuffer or a scale of 0 counts as 1.0, which keeps the divisions below defined.
  const double scale = m_shared.framebuffer && m_shared.framebuffer->scale() > 0
                           ? m_shared.framebuffer->scale()
                           : 1.0;
  // The server reports physical pixels, while the pointer is kept in logical units with the
  // fraction cut off: at scale 2.0 an x of 301 becomes 150.
  m_pointerX = static_cast<int64_t>(static_cast<double>(x) / scale);
  m_pointerY = static_cast<int64_t>(static_cast<double>(y) / scale);
  m_events.post(pointerMovedList(), this, m_pointerX, m_pointerY);
}

void RFBConnection::rfbClientDidChangeCursor(RFBClient*, ZBitmap* cursor, int64_t hotX,
                                             int64_t hotY, bool scaled) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled() || !cursor) return;
  // Always a bitmap of our own: the reader draws its next cursor into the
  // one it passed.
  ZSmartPtr<ZBitmapGeneric> image;
  const ZIntSize size = cursor->size();
  const double scale = m_shared.framebuffer && m_shared.framebuffer->scale() > 0
                           ? m_shared.framebuffer->scale()
                           : 1.0;
  if (scaled && scale < 1.0) {
    // A picture the server shrinks would get an unreadable cursor.
    m_cursorDecoder->predefinedCursor(0, image, hotX, hotY);
  } else if (scaled) {
    // The cursor comes at the physical resolution, the pointer moves in
    // logical units.
    const int64_t w = std::max<int64_t>(1, static_cast<int64_t>(size.width / scale));
    // At least one pixel each way: at scale 2.0 a cursor 32 high becomes 16, but one that is 1
    // high would come to 0 and leave nothing to draw into.
    const int64_t h = std::max<int64_t>(1, static_cast<int64_t>(size.height / scale));
    ZBitmapGeneric::create(image, cursor->format());
    if (image && image->setSize(w, h).succeeded()) {
      // Cleared first, so that whatever the drawing leaves uncovered is blank and not leftover
      // memory.
      std::fill_n(image->pixels(), static_cast<size_t>(image->byteSize()), uint8_t{0});
      ZSmartPtr<ZBitmapCanvas> canvas;
      ZBitmapCanvas::create(canvas, image);
      canvas->drawBitmapInRect(cursor, ZIntRect{{0, 0}, size}, ZIntRect{{0, 0}, {w, h}});
    } else {
      // A bitmap that could not be sized is given up here, and the common check below logs it.
      image = nullptr;
    }
    // The hot spot shrinks with the picture, or clicks would seem to land beside the tip of the
    // arrow.
    hotX = static_cast<int64_t>(static_cast<double>(hotX) / scale);
    hotY = static_cast<int64_t>(static_cast<double>(hotY) / scale);
  } else {
    ZBitmapGeneric::createWithPixels(image, cursor->format(), size.width, size.height,
                                     cursor->rowBytes(), false, cursor->pixels(), true);
  }
  if (!image) {
    zLog(kTag, this, 2, "cursor %lldx%lld dropped: no memory",
         static_cast<long long>(size.width), static_cast<long long>(size.height));
    // The previous cursor and its hot spot stay in use, and no event is posted.
    return;
  }
  m_cursorImage = image.get();
  m_cursorHotSpotX = hotX;
  m_cursorHotSpotY = hotY;
  m_events.post(cursorChangedList(), this, image.get(), hotX, hotY, 1.0);
}

void RFBConnection::rfbClientDidReceiveDisplayInfo(RFBClient*, int64_t width, int64_t height,
                                                   const ZArray* displays, bool,
                                                   int64_t physicalWidth, int64_t physicalHeight,
                                                   int64_t displayId) {
  HVSessionGuard guard(m_events);
  if (m_shared.isCancelled()) return;
  zLog(kTag, this, 3, "received display info.");
  ZSmartPtr<ZArray> stored;
  m_shared.rfbSettings->displayList(stored);
  // Compared before the new list is stored below; afterwards it would be compared with itself.
  const bool listChanged = !stored || !ZObject::equalObjects(stored, displays);
  if (displays) {
    ZSmartPtr<ZObject> copy;
    displays->copy(copy);
    m_shared.rfbSettings->setDisplayList(copy.cast<ZArray>());
  }
  bool idChanged = false;
  const int64_t storedId = m_shared.rfbSettings->activeDisplayID();
  if (displayId != storedId) {
    // A stored id of 0xFFFFFFFF counts as known without being looked up. Otherwise the list
    // decides: with 5 stored and the server on 1, a list of 1 and 5 makes us ask the server for 5,
    // while a list of 1 and 2 makes the setting follow the server to 1.
    bool known = storedId == 0xFFFFFFFF;
    for (uint64_t i = 0; !known && displays && i < displays->count(); ++i) {
      auto* entry = zCast<ZDictionary>(displays->objectAtIndexUnretained(i));
      ZSmartPtr<ZNumber> id;
      if (entry) entry->numberForKey(id, hvKey("displayId"));
      known = id && static_cast<int64_t>(id->unsignedIntValue()) == storedId;
    }
    if (known) {
      zLog(kTag, this, 3,
           "apple tells us display id %x, but we have stored another display id %x, setting "
           "on remote side",
           static_cast<unsigned>(displayId), static_cast<unsigned>(storedId));
      // Selecting a display writes to the server, so the mutex is let go, and a cancel has to be
      // looked for afterwards.
      guard.unlock();
      const ZResult sent = m_liveSettings->selectDisplay(storedId);
      guard.lock();
      if (m_shared.isCancelled()) return;
      // A failed write breaks the stream; the next read reports it.
      if (sent.failed()) zLog(kTag, this, 2, "SetDisplay failed (%d)", static_cast<int>(sent));
    } else {
      zLog(kTag, this, 3, "we don't have current stored display id, overriding in settings");
      m_shared.rfbSettings->setActiveDisplayID(displayId);
      idChanged = true;
    }
  }
  if (m_shared.state != RFBConnectionState::idle && (listChanged || idChanged))
    m_events.post(settingsChangedList(), this);
  // Also needed for a placeholder size, which skips applyDisplayConfiguration() and the same step
  // in it. updateTurn() then switches automatic updates on again.
  m_shared.autoUpdateOn = false;
  // A logical width of 5001 or more with a height of width + 4 is a
  // server's placeholder, not a screen.
  if (!(width >= 5001 && height == width + 4))
    ignoreResult(applyDisplayConfiguration(guard, width, height, physicalWidth, physicalHeight, displays,
                              displayId), "a layout that cannot be applied keeps the previous one, logged there");
  // Cleared last, once the new size is in place: updateTurn() may ask again from now on and should
  // do so with that size.
  m_shared.scaleChangePending = false;
}

void RFBConnection::rfbClientDidReceiveUserInfo(RFBClient*, const ZString* userName,
                                                ZBitmap* picture) {
  // Like the short reports below, it drops the news after a cancel and otherwise only posts it, so
  // that listeners run without the mutex.
  HVSessionGuard guard(m_events);
  if (!m_shared.isCancelled())
    m_events.post(m_userInfoReceivedList, this, const_cast<ZString*>(userName), picture);
}
void RFBConnection::rfbClientDidRingBell(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (!m_shared.isCancelled()) m_events.post(bellList(), this);
}
void RFBConnection::rfbClientDidCloseByLocalUser(RFBClient*) {
  HVSessionGuard guard(m_events);
  if (!m_shared.isCancelled()) m_events.post(m_localUserClosedList, this);
}
void RFBConnection::rfbClientDidReceiveTickle(RFBClient*) { zLog(kTag, this, 3, "tickle."); }
void RFBConnection::rfbClientDidChangeDisplaySleep(RFBClient*, bool asleep) {
  HVSessionGuard guard(m_events);
  if (!m_shared.isCancelled() && !(m_options & kHVOptionNoSleepNotification))
    m_events.post(m_displaySleepList, this, asleep);
}
void RFBConnection::rfbClientDidChangeCursorVisibility(RFBClient*, bool visible) {
  HVSessionGuard guard(m_events);
  // The event carries a number, not a flag: 1 for a visible cursor and 0 for a hidden one.
  if (!m_shared.isCancelled()) m_events.post(cursorStateList(), this, visible ? 1 : 0);
}
