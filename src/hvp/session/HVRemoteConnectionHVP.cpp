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
#include "hvp/session/HVPSessionAuth.h"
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

// The longest read step: cancel and pending work are looked at between.
constexpr double kReadStepSeconds = 1.0;
// Client kinds of the hello.
constexpr uint8_t kClientKindSession = 101;
constexpr uint8_t kClientKindFileTransfer = 102;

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

// ---- Life cycle ----

ZResult HVRemoteConnectionHVP::start() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return kZResultCancelled;
  if (m_shared.started) return kZResultFail;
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
  ZSmartPtr<ZThread> thread = m_connectionThread;
  guard.unlock();
  thread->start();
  return kZResultOK;
}

void HVRemoteConnectionHVP::cancel() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled) return;
  zLog(kTag, this, 3, "cancel");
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
  if (source) source->cancel();
  if (thread) thread->cancel();
}

bool HVRemoteConnectionHVP::isCancelled() {
  HVSessionGuard guard(m_events);
  return m_shared.cancelled;
}

void HVRemoteConnectionHVP::clearEventLists() {
  HVSessionGuard guard(m_events);
  m_authTypeRequestedList.removeAll();
  m_sessionSelectRequestedList.removeAll();
  HVRemoteConnection::clearEventLists();
}

void HVRemoteConnectionHVP::continueWithInit() {}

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

void HVRemoteConnectionHVP::setSelectedSession(int32_t index) {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || !m_offeredSessions || index < 0 ||
      uint64_t(index) >= m_offeredSessions->count()) {
    zLog(kTag, this, 3, "no session %d to select", int(index));
    return;
  }
  ZSmartPtr<ZString> id;
  if (auto* session = zCast<ZDictionary>(m_offeredSessions->objectAtIndexUnretained(index))) {
    ZSmartPtr<ZString> key;
    ZString::stringWithUTF8String(key, "sessionID");
    session->stringForKey(id, key);
  }
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  guard.unlock();
  if (client) (void)client->selectSession(id);
}

void HVRemoteConnectionHVP::setObserveMode(bool observe) {
  HVSessionGuard guard(m_events);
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
  m_offeredSessions = sessions;
  if (!m_auth->sessionsOffered(sessions)) return;
  guard.unlock();
  setSelectedSession(0);
}

void HVRemoteConnectionHVP::clientReady() {
  HVSessionGuard guard(m_events);
  if (m_shared.cancelled || !m_shared.client) return;
  m_lastActivityTime = int64_t(monotonicMicroseconds());
  setPhase(HVPSessionPhase::kChannelsStarting);
  ZSmartPtr<HVPClientAsync> client = m_shared.client;
  ZSmartPtr<ZString> system;
  client->serverSystemName(system);
  if (isText(system, "macOS") || isText(system, "windows")) {
    ZSmartPtr<ZString> hostOS;
    ZString::stringWithUTF8String(hostOS, isText(system, "macOS") ? "macosx" : "windows");
    m_shared.settings->setHostOS(hostOS);
  }
  m_shared.serverCapabilityZero = false;
  for (int64_t capability : client->serverCapabilities())
    if (capability == 0) m_shared.serverCapabilityZero = true;
  client->sessionToken(m_shared.sessionToken);
  client->transportSource(m_shared.source);
  client->transportDest(m_shared.dest);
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
  m_shared.pendingError = true;
  m_shared.pendingErrorCode = code;
  m_wake->broadcast();
}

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
  if (m_shared.source) m_shared.source->cancel();
}

// ---- The session thread ----

HVRemoteConnectionHVP::LoopStep HVRemoteConnectionHVP::nextStep(int32_t result, bool cancelled,
                                                               bool pendingError, bool ending) {
  if (cancelled || ending) return LoopStep::kEnd;
  if (pendingError) return LoopStep::kHandlePending;
  if (result >= 0) return LoopStep::kRead;
  // A read cut short with nothing to say why: wait until something does,
  // never spin and never take it for a failure of the link.
  if (result == int32_t(kZResultCancelled)) return LoopStep::kWait;
  return LoopStep::kFail;
}

ZResult HVRemoteConnectionHVP::connectSession(HVSessionGuard& guard) {
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  if (!connector) return kZResultNotReady;
  ZSmartPtr<ZString> protocol;
  m_shared.settings->stringForKey(protocol, "hvp.protocol");
  ZSmartPtr<ZUDPSocketFactory> udp;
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
  ZSmartPtr<HVPClientAsync> client = std::move(m_shared.client);
  ZSmartPtr<HVPTransportSrc> source = std::move(m_shared.source);
  ZSmartPtr<HVPTransportDest> dest = std::move(m_shared.dest);
  ZSmartPtr<HVRemoteConnector> connector = m_connector;
  guard.unlock();
  if (client) {
    zLog(kTag, this, 3, "gracefully stopping HVP client");
    (void)client->close(graceful ? 0 : kHVPResultForcedReconnect);
    client->removeObservers(this);
  }
  if (source) source->cancel();
  if (dest) dest->cancel();
  if (connector) connector->cancel();
  guard.lock();
}

void HVRemoteConnectionHVP::sessionMain() {
  HVSessionGuard guard(m_events);
  m_events.enterSessionThread();
  ZResult connected = m_shared.cancelled ? ZResult(kZResultCancelled) : connectSession(guard);
  int32_t result = int32_t(connected);
  if (result < 0 && result != int32_t(kZResultCancelled)) failCompletely(result);
  for (;;) {
    switch (nextStep(result, m_shared.cancelled, m_shared.pendingError, m_shared.ending)) {
      case LoopStep::kEnd:
        break;
      case LoopStep::kRead: {
        ZSmartPtr<HVPTransportSrc> source = m_shared.source;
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
        m_wake->wait(&m_mutex, -1);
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
  m_events.deliver();
  guard.lock();
  m_events.leaveSessionThread();
  // Whatever came in after the last delivery has nobody to run it.
  std::deque<std::function<void()>> dropped = m_events.drop();
  guard.unlock();
}
