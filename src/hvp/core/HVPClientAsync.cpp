/*
 * Drives the client's half of the control dialogue as a state machine: each incoming message is
 * decoded according to the current state, which usually sends the next request and moves the state
 * on. One recursive mutex guards the state and the observer lists. Steps that produce events run
 * under it and note them in an Outcome, and report() then tells the observers once the lock is
 * free. The order is setStreams(), sendClientHello(), setCredentials() once the types are offered,
 * and selectSession() if several sessions are listed. Failures go through fail(), which cancels
 * both streams before the error is delivered.
 */
#include "hvp/core/HVPClientAsync.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "foundation/services/ZDeviceInfo.h"
#include "hvp/core/HVPChannelCallbacks.h"
#include "hvp/core/HVPClientAuthDH2.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPResultCodes.h"
#include "hvp/core/HVPStreamEncryption.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZSocketZUDP.h"

Z_CLASS_NAME_DEF(HVPClientAuthCredentials);
Z_CLASS_NAME_DEF(HVPClientBase);
Z_CLASS_NAME_DEF(HVPClientAsync);
Z_CLASS_NAME_DEF(HVPClientAsyncImpl);

namespace {

constexpr const char* kTag = "HVPClient";

ZObject* createClient() { return new HVPClientAsyncImpl; }

// Runs during static initialisation, so the implementation is registered under the abstract
// class's name, the one create() looks up. Nothing reads the constant itself; only the side effect
// counts.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(HVPClientAsyncImpl::kClassName, HVPClientAsync::kClassName,
                                   &createClient, 1);
  return true;
}();

ZSmartPtr<ZString> text(const char* value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, value);
  return out;
}

// Null stays null, so a login can tell an absent user or password from an empty one.
ZSmartPtr<ZData> utf8(const ZString* string) {
  if (!string) return nullptr;
  const std::string bytes = string->stdString();
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
  return out;
}

}  // namespace

// The smart pointers hold non-const types, hence the casts; the accessors hand the objects out as
// const again.
HVPClientAuthCredentials::HVPClientAuthCredentials(uint8_t type, const ZString* user,
                                                   const ZString* password, const ZData* token)
    : m_type(type),
      m_user(const_cast<ZString*>(user)),
      m_password(const_cast<ZString*>(password)),
      m_token(const_cast<ZData*>(token)) {}

// Recursive, so a thread that already holds the lock can take it again when a call made under it
// leads back into the client.
HVPClientAsync::HVPClientAsync() { initRecursiveMutex(&m_mutex); }

HVPClientAsync::~HVPClientAsync() { pthread_mutex_destroy(&m_mutex); }

// Leaves out null when the registry yields no object or the object is not an HVPClientAsync, so
// callers must check it.
void HVPClientAsync::create(ZSmartPtr<HVPClientAsync>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  if (auto* client = object ? zCast<HVPClientAsync>(object.get()) : nullptr) out = client;
}

void HVPClientAsync::addTypesObserver(TypesObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_typesObservers.add(observer);
}
void HVPClientAsync::addAuthFailedObserver(AuthFailedObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_authFailedObservers.add(observer);
}
void HVPClientAsync::addSessionsObserver(SessionsObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_sessionsObservers.add(observer);
}
void HVPClientAsync::addRunningObserver(RunningObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_runningObservers.add(observer);
}
void HVPClientAsync::addErrorObserver(ErrorObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_errorObservers.add(observer);
}
// Takes the same lock under which deliver() checks each callback. A callback not yet checked is
// therefore skipped once this returns, but one already past its check may still be running on
// another thread.
void HVPClientAsync::removeObservers(const ZObject* target) {
  ZLockGuard guard(&m_mutex);
  m_typesObservers.removeFromSelectorList(target);
  m_authFailedObservers.removeFromSelectorList(target);
  m_sessionsObservers.removeFromSelectorList(target);
  m_runningObservers.removeFromSelectorList(target);
  m_errorObservers.removeFromSelectorList(target);
}

// Works on a snapshot of the list, so observers may add or remove entries, or call the client,
// while a delivery is going on. The lock is held only around the list operations, never during
// invoke().
template <class... Args>
void HVPClientAsync::deliver(ZSelectorList<Args...>& list, Args... args) {
  std::vector<typename ZSelectorList<Args...>::Callback*> callbacks;
  {
    ZLockGuard guard(&m_mutex);
    list.beginDelivery(callbacks);
  }
  for (auto* callback : callbacks) {
    bool call = false;
    {
      ZLockGuard guard(&m_mutex);
      // Checked afresh for each callback, because an earlier one may have removed this observer or
      // have closed or cancelled the client.
      call = list.isListed(callback) && !isSilenced();
    }
    if (call) callback->invoke(args...);
    // Runs for every collected callback, invoked or skipped, to pair with beginDelivery().
    callback->releaseTarget();
  }
  ZLockGuard guard(&m_mutex);
  list.endDelivery();
}

// The events one step produced, reported once the lock is released.
struct HVPClientAsyncImpl::Outcome {
  ZSmartPtr<ZArray> types;
  bool authFailed = false;
  int32_t authCode = 0;
  ZSmartPtr<ZString> authText;
  ZSmartPtr<ZArray> sessions;
  bool running = false;
  bool error = false;
  int32_t errorCode = 0;
  ZSmartPtr<ZString> errorText;
  // Holds a reference to the channel's handler, so it stays alive between the release of the lock
  // and the call in report().
  ZSmartPtr<ZObject> confirmTarget;
  int64_t confirmChannel = 0;
  int64_t confirmResult = 0;
};

HVPClientAsyncImpl::HVPClientAsyncImpl() = default;

// After close() the cancel here changes nothing, since cancelLocked() returns early. The source
// can have other owners and outlive the client, so its selector on handleMessage() has to be taken
// off.
HVPClientAsyncImpl::~HVPClientAsyncImpl() {
  zLog(kTag, this, 3, "~HVPClientAsyncImpl %p", static_cast<void*>(this));
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
  if (m_source) m_source->removeObservers(this);
}

void HVPClientAsyncImpl::setStreams(ZInputStream* input, ZOutputStream* output,
                                    ZObject* hyperConnection, const ZData* preSharedKey) {
  ZLockGuard guard(&m_mutex);
  m_input = input;
  m_output = output;
  m_hyper = hyperConnection;
  // A null key leaves an earlier one in place. Once m_key is set, handleAuthResult() no longer
  // takes the key from the login.
  if (preSharedKey) m_key = const_cast<ZData*>(preSharedKey);
}

// The caller must hold the mutex. Only the first call cancels the streams. After close() it does
// nothing, so the close message can still leave and isCancelled() stays false.
void HVPClientAsyncImpl::cancelLocked() {
  if (m_cancelled || m_closing) return;
  m_cancelled = true;
  zLog(kTag, this, 3, "cancelInternal");
  if (m_input) ignoreResult(m_input->cancel(), "cancelling reports nothing the caller acts on");
  if (m_output) ignoreResult(m_output->cancel(), "cancelling reports nothing the caller acts on");
}

ZResult HVPClientAsyncImpl::cancel() {
  ZLockGuard guard(&m_mutex);
  cancelLocked();
  return kZResultOK;
}

// A failure cancels the client before its own error is reported; any
// other cancel, and the close, silence every observer.
bool HVPClientAsyncImpl::isSilenced() {
  // During fail() both m_cancelled and m_reportingFailure are true, which gives false, and the
  // error gets through. When report() clears m_reportingFailure the result turns true, and later
  // events are dropped.
  return m_closing || (m_cancelled && !m_reportingFailure);
}

void HVPClientAsyncImpl::hyperConnection(ZSmartPtr<ZObject>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_hyper;
}

bool HVPClientAsyncImpl::isCancelled() {
  ZLockGuard guard(&m_mutex);
  return m_cancelled;
}

// Null until sendClientHello() has stored the source; the same holds for transportDest().
void HVPClientAsyncImpl::transportSource(ZSmartPtr<HVPTransportSrc>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_source;
}

void HVPClientAsyncImpl::transportDest(ZSmartPtr<HVPTransportDest>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_dest;
}

HVPVersion HVPClientAsyncImpl::serverVersion() {
  ZLockGuard guard(&m_mutex);
  return m_version;
}

// The list is read when sendClientInfo() builds its message, so a change after that point no
// longer reaches the agent.
void HVPClientAsyncImpl::setCapabilities(const std::vector<int64_t>& capabilities) {
  ZLockGuard guard(&m_mutex);
  m_capabilities = capabilities;
}

// Callers hold the mutex. Once sendClientHello() has set m_dest, everything goes through it;
// without it the message is framed straight onto m_output, and with neither the result is
// kZResultNotReady.
ZResult HVPClientAsyncImpl::send(uint32_t type, const void* body, uint64_t length) {
  if (m_dest) return m_dest->sendControl(type, body, length);
  if (!m_output) return kZResultNotReady;
  const HVPFraming framing =
      m_version.usesFraming13() ? HVPFraming::kFraming13 : HVPFraming::kLegacy;
  return HVPControlFraming::write(m_output, framing, type, body, length);
}

// Encodes into memory first, so a message that fails to encode puts nothing on the stream.
template <class Message>
ZResult HVPClientAsyncImpl::send(uint32_t type, const Message& message) {
  ZWriteByteBuffer body;
  ZResult result = message.encode(body);
  if (result.failed()) return result;
  return send(type, body.bytes(), body.length());
}

ZResult HVPClientAsyncImpl::sendClientHello(uint8_t role, const ZString* configuration,
                                            HVPTransportSrc* source, HVPTransportDest* dest) {
  if (!source || !dest) return kZResultInvalidArguments;
  zLog(kTag, this, 3, "sending client hello async");
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  {
    ZLockGuard guard(&m_mutex);
    // The hello goes out once per client. m_helloSent stays set even if the send below fails, so a
    // second attempt also gets kZResultCancelled.
    if (m_cancelled || m_helloSent) return kZResultCancelled;
    m_helloSent = true;
    m_source = source;
    m_dest = dest;
    m_role = role;
    m_configuration = const_cast<ZString*>(configuration);
    // Local references keep the streams alive and let the calls on source and dest below run
    // without the lock.
    input = m_input;
    output = m_output;
  }
  dest->setOutputStream(output, false);
  // The observer is added before the source gets its stream, so the agent's first reply already
  // finds a listener.
  source->addControlObserver(newSelector(this, &HVPClientAsyncImpl::handleMessage));
  source->setStream(input);
  ZWriteByteBuffer hello;
  ignoreResult(HVPControlFraming::encodeHello(hello, HVPControlFraming::kClientVersion), "a buffer in memory takes every write");
  ZLockGuard guard(&m_mutex);
  ZResult result = send(HVPC_ClientHello, hello.bytes(), hello.length());
  // handleLocked() accepts the agent's hello only in kHelloSent; in kFailed it ignores what
  // arrives, apart from keep-alives and server errors.
  m_state = result.succeeded() ? kHelloSent : kFailed;
  return result;
}

// A second call returns OK without sending the message or scheduling the release again.
ZResult HVPClientAsyncImpl::close(int32_t reason) {
  {
    ZLockGuard guard(&m_mutex);
    if (m_closing) return kZResultOK;
    HVPCValue close;
    close.value = reason;
    ignoreResult(send(HVPC_Close, close), "a broken stream fails the next read, which ends the dialogue");
    // Set after the send. From here on isSilenced() holds and cancelLocked() has no effect, so a
    // cancel during the delay does not cut the streams under the outgoing message.
    m_closing = true;
  }
  // Lives on a while so the message can leave before the object goes.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->releaseLater(this, kCloseDelay);
  return kZResultOK;
}

void HVPClientAsyncImpl::sessionToken(ZSmartPtr<ZData>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_token;
}
void HVPClientAsyncImpl::inputStream(ZSmartPtr<ZInputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_input;
}
void HVPClientAsyncImpl::outputStream(ZSmartPtr<ZOutputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_output;
}
void HVPClientAsyncImpl::serverSystemName(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_serverName;
}
void HVPClientAsyncImpl::serverText(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_serverText;
}
std::vector<int64_t> HVPClientAsyncImpl::serverCapabilities() {
  ZLockGuard guard(&m_mutex);
  return m_serverCapabilities;
}
// Empty until the server information arrives, so setObserve() answers kZResultNotSupported before
// then.
std::vector<int64_t> HVPClientAsyncImpl::serverAcceptedTypes() {
  ZLockGuard guard(&m_mutex);
  return m_serverAccepted;
}
// Zero before the first report, and zero again after a report that could not be decoded.
int64_t HVPClientAsyncImpl::roundTripTime() {
  ZLockGuard guard(&m_mutex);
  return m_roundTrip;
}
void HVPClientAsyncImpl::lastErrorText(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_errorText ? m_errorText : text("N/A");
}
HVPClientAsync::State HVPClientAsyncImpl::state() {
  ZLockGuard guard(&m_mutex);
  return m_state;
}

ZResult HVPClientAsyncImpl::setCredentials(HVPClientAuthCredentials* credentials) {
  Outcome outcome;
  {
    ZLockGuard guard(&m_mutex);
    // Only an answer to the offered types; after a refusal nothing more goes out.
    if (m_state != kAuthTypesRequested || isSilenced()) return kZResultNotReady;
    m_credentials = credentials;
    requestAuth(outcome);
  }
  report(outcome);
  // requestAuth() returns nothing and marks a failure only in the state, so the result is read
  // from there.
  return state() == kFailed ? kZResultFail : kZResultOK;
}

// The caller holds the mutex. A failure here sets kFailed without noting an event, so the caller
// learns of it from the result of setCredentials() and not from an observer.
void HVPClientAsyncImpl::requestAuth(Outcome&) {
  // Missing credentials become -1, which no case matches, so they end in kFailed like an unknown
  // type. Type 9 sends the byte 9 and moves to kAuthRequested; type 4 sends nothing.
  const int type = m_credentials ? m_credentials->type() : -1;
  switch (type) {
    case 0: case 2: case 3: case 5: case 6: case 8: case 9: {
      HVPCByte request;
      request.value = uint8_t(type);
      if (send(HVPC_AuthRequest, request).failed()) {
        zLog(kTag, this, 3, "failed to write req auth message");
        m_state = kFailed;
        return;
      }
      m_state = kAuthRequested;
      return;
    }
    default:
      zLog(kTag, this, 3, "Unknown auth type %d, moving to error state", type);
      m_state = kFailed;
  }
}

// OK means that the choice was taken up. If starting the transport then fails, the error observers
// hear of it instead.
ZResult HVPClientAsyncImpl::selectSession(const ZString* sessionId) {
  Outcome outcome;
  ZSmartPtr<HVPTransportSrc> source;
  {
    ZLockGuard guard(&m_mutex);
    if (isSilenced()) return kZResultCancelled;
    if (m_state != kSessionListRequested) return kZResultNotReady;
    selectLocked(sessionId, outcome);
    source = m_source;
  }
  report(outcome);
  // Undoes the pause from handleSessionList(), after the choice has been sent and the lock
  // released, so the agent's reply can be read.
  if (source) source->resume();
  return kZResultOK;
}

// Without an id the session starts at once. With one, the start waits in kSessionSelected until
// the agent confirms the selection.
void HVPClientAsyncImpl::selectLocked(const ZString* sessionId, Outcome& outcome) {
  if (!sessionId) return startSession(outcome);
  HVPCSessionSelect select;
  select.sessionId = const_cast<ZString*>(sessionId);
  ignoreResult(send(HVPC_SessionSelect, select), "a broken stream fails the next read, which ends the dialogue");
  m_state = kSessionSelected;
}

ZResult HVPClientAsyncImpl::setRecording(bool recording) {
  ZLockGuard guard(&m_mutex);
  HVPCValue notice;
  notice.value = recording ? 1 : 0;
  return send(HVPC_RecordingNotice, notice);
}

ZResult HVPClientAsyncImpl::setObserve(bool observe) {
  ZLockGuard guard(&m_mutex);
  // Sent only if the agent listed this message type among those it accepts.
  if (std::find(m_serverAccepted.begin(), m_serverAccepted.end(), int64_t(HVPC_Observe)) ==
      m_serverAccepted.end()) {
    zLog(kTag, this, 3, "ignoring notify observe %d since server does not support it",
         int(observe));
    return kZResultNotSupported;
  }
  HVPCValue flag;
  flag.value = observe ? 1 : 0;
  return send(HVPC_Observe, flag);
}

// The caller holds the mutex and must pass the outcome on to report(), which also clears
// m_reportingFailure. After an earlier cancel() or close() the outcome stays untouched, so no
// error is delivered.
void HVPClientAsyncImpl::fail(int32_t code, const char* why, Outcome& outcome) {
  if (isSilenced()) return;
  cancelLocked();
  // Set only after cancelLocked(), and needed because the cancel alone would make isSilenced()
  // suppress this very error.
  m_reportingFailure = true;
  m_errorText = text(why);
  outcome.error = true;
  outcome.errorCode = code;
  outcome.errorText = m_errorText;
}

// Must be called without the lock, since observers run from here and may call back into the
// client.
void HVPClientAsyncImpl::report(Outcome& outcome) {
  if (outcome.types) deliver(m_typesObservers, outcome.types.get());
  if (outcome.authFailed)
    deliver(m_authFailedObservers, outcome.authCode, outcome.authText.get(), m_offered.get());
  if (outcome.sessions) deliver(m_sessionsObservers, outcome.sessions.get());
  if (outcome.running) deliver(m_runningObservers);
  if (outcome.error) deliver(m_errorObservers, outcome.errorCode, outcome.errorText.get());
  {
    ZLockGuard guard(&m_mutex);
    // Cleared only after the error observers have run; clearing it earlier would silence the
    // failure being reported.
    m_reportingFailure = false;
  }
  // The channel's handler is called directly and not through a selector list, so it needs its own
  // check for cancellation.
  if (outcome.confirmTarget) {
    auto* callback = zCast<MHVPChannelCallback>(outcome.confirmTarget.get());
    ZSmartPtr<HVPTransportDest> dest;
    transportDest(dest);
    if (callback && !isCancelled())
      callback->channelOpenResult(dest, outcome.confirmChannel, outcome.confirmResult);
  }
}

// The whole step runs under one lock, so a message cannot interleave with setCredentials() or
// selectSession() changing the same state.
void HVPClientAsyncImpl::handleMessage(uint32_t type, const uint8_t* body, uint64_t length) {
  Outcome outcome;
  {
    ZLockGuard guard(&m_mutex);
    handleLocked(type, body, length, outcome);
  }
  report(outcome);
}

void HVPClientAsyncImpl::handleLocked(uint32_t type, const uint8_t* body, uint64_t length,
                                      Outcome& outcome) {
  ZByteReader reader(body, length);
  // Keep-alives and server errors are handled before the state is looked at, because they can
  // arrive at any point and do not move the dialogue on.
  if (type == HVPC_KeepAlive) {
    ignoreResult(send(HVPC_KeepAliveReply, nullptr, 0), "a broken stream fails the next read, which ends the dialogue");
    return;
  }
  if (type == HVPC_ServerError) {
    HVPCServerError error;
    ZResult result = error.decode(reader);
    if (result.failed()) return fail(int32_t(result), "broken message", outcome);
    zLog(kTag, this, 3, "got server error msg: %d [%s].", int(error.code),
         error.text ? error.text->UTF8String() : "");
    // Unlike fail(), an error sent by the agent neither cancels the streams nor changes the state;
    // it is only stored and passed to the observers.
    if (isSilenced()) return;
    m_errorText = error.text;
    outcome.error = true;
    outcome.errorCode = int32_t(error.code);
    outcome.errorText = error.text;
    return;
  }
  const auto unexpected = [&] {
    zLog(kTag, this, 3, "unexpected message %d", int(type));
    fail(kHVPResultUnexpectedMessage, "unexpected message", outcome);
  };
  switch (m_state) {
    case kHelloSent: {
      if (type != HVPC_ServerHello) {
        m_state = kFailed;
        return unexpected();
      }
      HVPVersion version;
      ZResult result = HVPControlFraming::decodeHello(reader, &version);
      if (result.failed()) return fail(int32_t(result), "broken message", outcome);
      m_version = version;
      zLog(kTag, this, 3, "Got server hello %d.%d.%d", int(version.major), int(version.minor),
           int(version.patch));
      if (version.usesFraming13()) {
        zLog(kTag, this, 3, "Switching to HVP1.3 mode");
        // Both directions change framing before the next send, so the request below is the first
        // message under the new framing.
        m_source->setFraming13();
        m_dest->setFraming13();
      }
      HVPCAuthTypes role;
      // The request reuses the types message to carry a single byte, the role given to
      // sendClientHello().
      role.types = {m_role};
      if (send(HVPC_AuthTypesRequest, role).failed()) {
        zLog(kTag, this, 3, "failed to write auth types message");
        m_state = kFailed;
        return;
      }
      m_state = kAuthTypesRequested;
      return;
    }
    case kAuthTypesRequested: {
      if (type != HVPC_AuthTypes) {
        m_state = kFailed;
        return unexpected();
      }
      HVPCAuthTypes offered;
      ZResult result = offered.decode(reader);
      if (result.failed()) return fail(int32_t(result), "broken message", outcome);
      ZSmartPtr<ZMutableArray> types;
      ZMutableArray::create(types);
      for (uint8_t t : offered.types) {
        ZSmartPtr<ZNumber> number;
        ZNumber::numberWithInt(number, t);
        types->addObject(number);
      }
      // Kept beyond this event because a refused login reports the offered types again.
      m_offered = types.get();
      outcome.types = types.get();
      // The state stays kAuthTypesRequested, the only one in which setCredentials() accepts an
      // answer.
      return;
    }
    case kAuthRequested:
      // A challenge leaves the state unchanged, so the login result that follows is accepted here
      // too.
      if (type == HVPC_AuthChallenge) return handleChallenge(body, length, outcome);
      if (type == HVPC_AuthResult) return handleAuthResult(body, length, outcome);
      m_state = kFailed;
      return unexpected();
    case kEncryptionRequested:
      if (type == HVPC_EncryptionReply) return handleEncryptionReply(body, length, outcome);
      // Other messages are dropped here without failing the dialogue, unlike in the neighbouring
      // states.
      return;
    case kClientInfoSent:
      if (type == HVPC_ServerInfo) return handleServerInfo(body, length, outcome);
      return unexpected();
    case kSessionListRequested:
      if (type == HVPC_SessionList) return handleSessionList(body, length, outcome);
      return unexpected();
    case kSessionSelected: {
      if (type != HVPC_SessionSelectResult) return unexpected();
      HVPCValue selected;
      if (selected.decode(reader).failed())
        return fail(kHVPResultBrokenMessage, "broken message", outcome);
      zLog(kTag, this, 3, "got session select result %d", int(selected.value));
      // Only a selection the agent accepted starts the session.
      if (selected.value != 0)
        return fail(int32_t(selected.value), "session select failed", outcome);
      return startSession(outcome);
    }
    case kRunning: {
      if (type == HVPC_RoundTrip) {
        HVPCRoundTrip roundTrip;
        if (roundTrip.decode(reader).failed()) {
          m_roundTrip = 0;
          return fail(kHVPResultBrokenMessage, "broken message", outcome);
        }
        m_roundTrip = roundTrip.roundTrip;
        return;
      }
      if (type == HVPC_OpenConfirm) {
        HVPCOpenConfirm confirm;
        if (confirm.decode(reader).failed())
          return fail(kHVPResultBrokenMessage, "broken message", outcome);
        ZSmartPtr<ZObject> handler;
        m_source->channelHandler(handler, confirm.channel);
        // A confirmation for a channel without a suitable handler is logged and skipped; the
        // session goes on.
        if (!handler || !zCast<MHVPChannelCallback>(handler.get())) {
          zLog(kTag, this, 3, "ignoring OpenConfirm on unknown channel %d", int(confirm.channel));
          return;
        }
        outcome.confirmTarget = handler;
        outcome.confirmChannel = confirm.channel;
        outcome.confirmResult = confirm.result;
        return;
      }
      zLog(kTag, this, 3, "unknown message %d, failing", int(type));
      return fail(kZResultFail, "unknown message", outcome);
    }
    case kFailed:
      return;
    // Reached in kNew, when a message arrives before the hello was sent.
    default:
      zLog(kTag, this, 3, "unknown state %d, failing", int(m_state));
      return fail(kZResultFail, "unknown state", outcome);
  }
}

void HVPClientAsyncImpl::handleChallenge(const uint8_t* body, uint64_t length, Outcome& outcome) {
  ZByteReader reader(body, length);
  HVPCAuthChallenge challenge;
  ZResult result = challenge.decode(reader);
  if (result.failed()) return fail(int32_t(result), "broken message", outcome);
  // A challenge the login refuses (weak or malformed group) gets no answer.
  if (HVPClientAuthDH2::checkChallenge(challenge).failed())
    return fail(kHVPResultBrokenMessage, "broken challenge", outcome);
  // Stored in a member because handleAuthResult() later takes the encryption key from this same
  // login object.
  HVPClientAuthDH2::create(m_login);
  ZSmartPtr<ZData> user, password;
  if (m_credentials) {
    // A token login has no user: the token takes the place of the password and user stays null.
    if (m_credentials->type() == HVPClientAuthCredentials::kTokenLogin) {
      password = const_cast<ZData*>(m_credentials->token());
    } else {
      user = utf8(m_credentials->user());
      password = utf8(m_credentials->password());
    }
  }
  ZSmartPtr<ZMutableData> answer;
  result = m_login->respond(challenge, user, password, answer);
  if (result.failed()) return fail(kHVPResultBrokenMessage, "broken challenge", outcome);
  HVPCAuthResponse response;
  response.answer.assign(answer->bytes(), answer->bytes() + answer->length());
  ignoreResult(send(HVPC_AuthResponse, response), "a broken stream fails the next read, which ends the dialogue");
}

void HVPClientAsyncImpl::handleAuthResult(const uint8_t* body, uint64_t length, Outcome& outcome) {
  ZByteReader reader(body, length);
  HVPCAuthResult result;
  if (result.decode(reader).failed())
    return fail(kHVPResultBrokenMessage, "broken message", outcome);
  if (result.result != 0) {
    zLog(kTag, this, 3, "auth error %d", int(result.result));
    m_state = kFailed;
    if (isSilenced()) return;
    m_errorText = result.text;
    // Observers of refused logins get the agent's own code and the offered types. Only when there
    // are none does the refusal go to the error observers, under the fixed code
    // kHVPResultLoginRefused.
    if (!m_authFailedObservers.empty()) {
      outcome.authFailed = true;
      outcome.authCode = result.result;
      outcome.authText = result.text;
    } else {
      outcome.error = true;
      outcome.errorCode = kHVPResultLoginRefused;
      outcome.errorText = result.text;
    }
    return;
  }
  zLog(kTag, this, 3, "we've authenticated");
  if (result.hasToken) ZData::dataWithBytes(m_token, result.token, sizeof result.token);
  // A pre-shared key from setStreams() takes precedence; the login's key is fetched only when
  // there is none.
  if (!m_key) {
    if (m_login) {
      zLog(kTag, this, 3, "reusing DH encryption key");
      m_login->key(m_key);
    }
    // Switching without a key would send everything in the clear.
    if (!m_key) {
      zLog(kTag, this, 3, "no key in non-auth2");
      return fail(kZResultNotReady, "no encryption key", outcome);
    }
  }
  if (!m_helloSent) return sendClientInfo(outcome);
  zLog(kTag, this, 3, "requesting encryption");
  HVPCByte request;
  request.value = 1;
  if (send(HVPC_EncryptionRequest, request).failed()) {
    m_state = kFailed;
    return;
  }
  m_state = kEncryptionRequested;
}

void HVPClientAsyncImpl::handleEncryptionReply(const uint8_t* body, uint64_t length,
                                               Outcome& outcome) {
  zLog(kTag, this, 3, "server replied on encryption, starting");
  ZByteReader reader(body, length);
  HVPCResultReply reply;
  if (length < 5 || reply.decode(reader).failed()) {
    zLog(kTag, this, 3, "broken message");
    return fail(kHVPResultBrokenMessage, "broken message", outcome);
  }
  if (reply.result != 0) {
    zLog(kTag, this, 3, "encryption refused %d", int(reply.result));
    return fail(reply.result, "encryption refused", outcome);
  }
  // The switch comes before sendClientInfo(), so the client's details are the first message sent
  // encrypted.
  ZResult result = switchToEncryption();
  if (result.failed()) return fail(int32_t(result), "encryption failed", outcome);
  sendClientInfo(outcome);
}

// Encryption is applied in one of two places: on the socket itself when it multiplexes, leaving
// the streams as they are, or by wrapping both streams.
ZResult HVPClientAsyncImpl::switchToEncryption() {
  ZSmartPtr<ZData> key;
  ZResult result = HVPStreamEncryption::chooseKey(m_key, nullptr, key);
  if (result.failed()) return result;
  if (m_dest->socketMultiplexes()) {
    ZSmartPtr<ZSocket> socket;
    if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_input.get())))
      info->socket(socket);
    auto* zudp = socket ? zCast<ZSocketZUDP>(static_cast<ZObject*>(socket.get())) : nullptr;
    // A multiplexing connection whose socket is not ZUDP cannot be encrypted this way, and the
    // caller turns this result into a failure of the dialogue.
    if (!zudp) return kZResultNotSupported;
    return HVPStreamEncryption::enableOnSocket(key, zudp);
  }
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  // The wrapped streams go into locals first, so a failure leaves m_input and m_output as they
  // were.
  result = HVPStreamEncryption::wrapStreams(key, m_input, m_output, input, output);
  if (result.failed()) return result;
  m_input = input;
  m_output = output;
  // Both transport sides must be given the wrapped streams, or one direction would go on using the
  // unencrypted one.
  m_dest->setOutputStream(output, false);
  m_source->setStream(input);
  return kZResultOK;
}

void HVPClientAsyncImpl::sendClientInfo(Outcome&) {
  zLog(kTag, this, 3, "writing client info");
  HVPCClientInfo info;
  ZSmartPtr<ZDeviceInfo> device;
  ZDeviceInfo::shared(device);
  // Without device information the version goes out as "0.0.0".
  int32_t major = 0, minor = 0, patch = 0;
  if (device) {
    device->osFamilyName(info.systemName);
    device->osVersion(&major, &minor, &patch);
  }
  // Three ints take at most 11 characters each, so with two dots and the terminator 36 bytes are
  // enough and 48 cannot truncate.
  char version[48];
  snprintf(version, sizeof version, "%d.%d.%d", int(major), int(minor), int(patch));
  info.systemVersion = text(version);
  info.capabilities = m_capabilities;
  info.configuration = m_configuration ? m_configuration : text("");
  // Announces the keep-alive, which handleLocked() answers in every state.
  info.acceptedTypes = {HVPC_KeepAlive};
  m_state = send(HVPC_ClientInfo, info).succeeded() ? kClientInfoSent : kFailed;
}

void HVPClientAsyncImpl::handleServerInfo(const uint8_t* body, uint64_t length, Outcome& outcome) {
  ZByteReader reader(body, length);
  HVPCServerInfo info;
  if (info.decode(reader).failed()) {
    zLog(kTag, this, 3, "broken message");
    return fail(kHVPResultBrokenMessage, "broken message", outcome);
  }
  m_serverName = info.systemName;
  m_serverText = info.text;
  m_serverCapabilities = info.capabilities;
  m_serverAccepted = info.acceptedTypes;
  // Both messages are needed, one to fetch the list and one to choose from it. If the agent
  // accepts only one of them, the session starts without a selection.
  if (info.accepts(HVPC_SessionListRequest) && info.accepts(HVPC_SessionSelect)) {
    zLog(kTag, this, 3, "performing session select");
    ignoreResult(send(HVPC_SessionListRequest, nullptr, 0), "a broken stream fails the next read, which ends the dialogue");
    m_state = kSessionListRequested;
    return;
  }
  zLog(kTag, this, 3, "server does not support session select");
  startSession(outcome);
}

void HVPClientAsyncImpl::handleSessionList(const uint8_t* body, uint64_t length,
                                           Outcome& outcome) {
  ZByteReader reader(body, length);
  HVPCSessionList list;
  if (list.decode(reader).failed()) {
    zLog(kTag, this, 3, "broken message");
    return fail(kHVPResultBrokenMessage, "broken message", outcome);
  }
  list.sessions(m_sessions);
  const uint64_t count = m_sessions ? m_sessions->count() : 0;
  // Zero sessions start the transport directly, one is selected automatically, and two or more
  // wait for selectSession().
  if (count == 0) {
    zLog(kTag, this, 3, "no sessions, doing auto select");
    return startSession(outcome);
  }
  if (count == 1) {
    zLog(kTag, this, 3, "single session, doing auto select");
    // Stays null if the entry is not a dictionary or has no "sessionID"; selectLocked() then
    // starts the session without choosing.
    ZSmartPtr<ZString> id;
    if (auto* session = zCast<ZDictionary>(m_sessions->objectAtIndexUnretained(0)))
      session->stringForKey(id, text("sessionID"));
    return selectLocked(id, outcome);
  }
  zLog(kTag, this, 3, "%d sessions to choose from", int(count));
  // Stops the source while the choice is open; selectSession() resumes it.
  m_source->pause();
  outcome.sessions = m_sessions;
}

// The start message is sent before either side changes to transport frames, so it still travels as
// a control message. kRunning is reached only if the send and the output side's switch both
// succeed.
void HVPClientAsyncImpl::startSession(Outcome& outcome) {
  ZResult result = send(HVPC_StartTransport, nullptr, 0);
  m_source->startFrames();
  if (result.succeeded()) result = m_dest->startFrames();
  if (result.failed()) return fail(int32_t(result), "transport failed", outcome);
  m_state = kRunning;
  outcome.running = true;
}
