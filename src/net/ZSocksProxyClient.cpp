/*
 * Performs the client's side of a SOCKS 4 or 5 handshake on streams that are already connected,
 * once blocking and once driven by run loop callbacks. Both forms share the message builders
 * below. The blocking form runs straight through send() and receive(), letting go of the mutex
 * around each transfer. The asynchronous form alternates writeAsync() and readAsync(), with
 * m_state telling each callback which answer is due. There, complete() parks the result under the
 * mutex and callFinished() delivers it after unlocking. Both forms read exactly the answer's
 * bytes, because whatever follows belongs to the tunnel.
 */
#include "net/ZSocksProxyClient.h"

#include <cstring>
#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolverPosix.h"

Z_CLASS_NAME_DEF(ZSocksProxyClient);

// Constructed during static initialisation, so the factory is given the class name, the interface
// name and createInstance() without any call from elsewhere.
static const ZClassRegistration gRegistration(ZSocksProxyClient::kClassName,
                                              ZProxyClient::kClassName,
                                              &ZSocksProxyClient::createInstance, 1);

namespace {

const char kTag[] = "ZSocksProxy";

constexpr uint8_t kVersion5 = 5;
constexpr uint8_t kVersion4 = 4;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kMethodNoneAcceptable = 0xFF;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomain = 3;
constexpr uint8_t kAddressIPv6 = 4;
constexpr uint8_t kV4Granted = 90;
constexpr size_t kMaxField = 255;

enum class Version { kNone, kFour, kFive };

// "socks" is an alias for version 5. A null type and any unlisted one, such as "http", give kNone,
// which makes acceptsProxy() answer false and both connect forms fail before they touch a stream.
Version versionOf(const ZString* type) {
  if (!type) return Version::kNone;
  if (type->compareCString("socks", kZStringEncodingUTF8) == 0 ||
      type->compareCString("socks5", kZStringEncodingUTF8) == 0)
    return Version::kFive;
  if (type->compareCString("socks4", kZStringEncodingUTF8) == 0) return Version::kFour;
  return Version::kNone;
}

std::string utf8(const ZString* text) { return text ? text->stdString() : std::string(); }

bool nonEmpty(const ZString* text) { return text && text->length() > 0; }

// Appends a length byte and the text; -1 with the log line when it does
// not fit.
ZResult appendField(std::vector<uint8_t>& out, const std::string& text, const char* tooLong) {
  // The length travels in a single byte, so 255 is the largest that fits; 256 would be cast to 0
  // and the proxy would take the text for the next field. Nothing is appended on failure.
  if (text.size() > kMaxField) {
    zLog(kTag, nullptr, 3, "%s", tooLong);
    return kZResultFail;
  }
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return kZResultOK;
}

// The second byte counts the methods that follow: {5, 1, 0} without credentials, {5, 2, 0, 2} with
// them. The count and the conditional push_back must stay in step, or the proxy waits for a byte
// that never comes or misreads the next message.
void buildGreeting(std::vector<uint8_t>& out, bool offerPassword) {
  out = {kVersion5, static_cast<uint8_t>(offerPassword ? 2 : 1), kMethodNone};
  if (offerPassword) out.push_back(kMethodUserPassword);
}

// The leading 1 is the version of the password exchange, not of SOCKS. User "bob" with password
// "pw" gives 1, 3, b, o, b, 2, p, w: eight bytes. After a failure the buffer holds a partial
// message that must not be sent.
ZResult buildAuth(std::vector<uint8_t>& out, const ZString* user, const ZString* password) {
  out = {1};
  ZResult result = appendField(out, utf8(user), "username too long");
  if (result.succeeded()) result = appendField(out, utf8(password), "password too long");
  return result;
}

// High byte first, as both protocol versions expect: 8080 is 0x1F90 and goes out as 0x1F, 0x90.
// Bits above the low sixteen are dropped without an error.
void appendPort(std::vector<uint8_t>& out, int64_t port) {
  out.push_back(static_cast<uint8_t>((port >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(port & 0xFF));
}

// Sends the name unresolved, so the look-up is left to the proxy. "example.org" with port 443
// gives 5, 1, 0, 3, 11, the eleven name bytes, then 1, 187: eighteen bytes in all.
ZResult buildRequest(std::vector<uint8_t>& out, const ZHostEndpoint* target) {
  out = {kVersion5, kCommandConnect, 0, kAddressDomain};
  ZResult result = appendField(out, utf8(target->host()), "address too long");
  if (result.succeeded()) appendPort(out, target->port());
  return result;
}

// The bytes of the bound address that follow the answer's head; 0 for an
// unknown type.
uint64_t boundAddressLength(uint8_t type) {
  switch (type) {
    case kAddressIPv4:
      return 4;
    case kAddressIPv6:
      return 16;
    default:
      return 0;
  }
}

void appendIPv4(std::vector<uint8_t>& out, const ZSocketAddress* address) {
  const uint32_t networkOrder = address->ipv4Address();
  uint8_t bytes[4];
  std::memcpy(bytes, &networkOrder, sizeof bytes);
  out.insert(out.end(), bytes, bytes + 4);
}

// Null both for a missing stream and for one without the asynchronous interface, so callers can
// test the result alone.
MOutputStreamAsyncWrite* asyncWriter(ZOutputStream* output) {
  return output ? zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output)) : nullptr;
}

}  // namespace

ZObject* ZSocksProxyClient::createInstance() { return new ZSocksProxyClient; }

void ZSocksProxyClient::create(ZSmartPtr<ZSocksProxyClient>& out) {
  out = new ZSocksProxyClient;
}

ZSocksProxyClient::ZSocksProxyClient() { initRecursiveMutex(&m_mutex); }

void ZSocksProxyClient::createResolver(ZSmartPtr<ZSocketAddressResolver>& out) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  out = resolver.get();
}

// Takes no lock: the loop's callbacks hold a reference through self, so none of them is under way
// by now. The cancelling calls need m_output and m_runLoop, so they come before the fields are
// cleared.
ZSocksProxyClient::~ZSocksProxyClient() {
  // Pending reads and writes name this object as their completion's target.
  if (m_reader) m_reader->stop();
  // Once the handshake has ended the streams are the tunnel user's, who
  // may already be writing: only a write of this client's own is cancelled.
  if (m_runLoop && (!m_ended || m_writePending))
    if (auto* writer = asyncWriter(m_output)) writer->cancelAsyncWrite();
  if (m_resolver)
    ignoreResult(m_resolver->cancel(), "cancelling reports nothing the caller acts on");
  // An id of 0 or more means the loop still has a look-up whose selector points at this object.
  if (m_resolveId >= 0 && m_runLoop) m_runLoop->cancelResolve(m_resolveId);
  m_timeoutTimer.cancel();
  m_finished = nullptr;
  m_candidates = nullptr;
  m_resolver = nullptr;
  m_runLoop = nullptr;
  m_completion = nullptr;
  m_output = nullptr;
  m_reader = nullptr;
  m_input = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

bool ZSocksProxyClient::acceptsProxy(const ZProxyInfo* proxy) {
  return proxy && versionOf(proxy->type()) != Version::kNone;
}

void ZSocksProxyClient::inputStream(ZSmartPtr<ZInputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_input;
}

void ZSocksProxyClient::outputStream(ZSmartPtr<ZOutputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_output;
}

// The flag is set before the waits are ended, so a blocked send() or receive() finds it when it
// locks again. The local references keep the objects alive once the mutex is released, which has
// to happen because the woken thread needs it.
ZResult ZSocksProxyClient::cancel() {
  ZLockGuard guard(&m_mutex);
  m_cancelled = true;
  ZSmartPtr<ZInputStream> input = m_input;
  ZSmartPtr<ZOutputStream> output = m_output;
  ZSmartPtr<ZSocketAddressResolver> resolver = m_resolver;
  guard.unlock();
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  if (resolver) ignoreResult(resolver->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

// Blocking form.

ZResult ZSocksProxyClient::send(ZLockGuard& guard, const std::vector<uint8_t>& message) {
  // Checked again after the write, because cancel() can run while the guard is open. Cancellation
  // then wins over whatever the stream answered, even a success.
  if (m_cancelled) return kZResultCancelled;
  ZSmartPtr<ZOutputStream> output = m_output;
  guard.unlock();
  ZResult result = output->write(message.data(), message.size());
  guard.lock();
  return m_cancelled ? ZResult(kZResultCancelled) : result;
}

// Like send(), expects the guard locked and returns with it locked. A stream that ends early may
// still report success with a smaller count; that becomes kZResultEOF, so callers never parse a
// partly filled buffer.
ZResult ZSocksProxyClient::receive(ZLockGuard& guard, uint8_t* buffer, uint64_t length) {
  if (m_cancelled) return kZResultCancelled;
  ZSmartPtr<ZInputStream> input = m_input;
  guard.unlock();
  uint64_t count = 0;
  ZResult result = input->readFully(buffer, length, &count);
  guard.lock();
  if (m_cancelled) return kZResultCancelled;
  if (result.succeeded() && count != length) return kZResultEOF;
  return result;
}

ZResult ZSocksProxyClient::connect(const ZString* type, ZInputStream* input,
                                   ZOutputStream* output, const ZHostEndpoint* target,
                                   const ZString* user, const ZString* password) {
  const Version version = versionOf(type);
  if (version == Version::kNone || !input || !output || !target) return kZResultFail;
  // The guard is handed down so that send() and receive() can open it during their waits. Nothing
  // resets m_cancelled, so a client cancelled beforehand sends nothing and answers
  // kZResultCancelled from its first step.
  ZLockGuard guard(&m_mutex);
  m_input = input;
  m_output = output;
  return version == Version::kFive ? connect5(guard, target, user, password)
                                   : connect4(guard, target);
}

ZResult ZSocksProxyClient::connect5(ZLockGuard& guard, const ZHostEndpoint* target,
                                    const ZString* user, const ZString* password) {
  // Both must be non-empty; a user name without a password is treated as no credentials at all.
  const bool offerPassword = nonEmpty(user) && nonEmpty(password);
  std::vector<uint8_t> message;
  buildGreeting(message, offerPassword);
  ZResult result = send(guard, message);
  if (result.failed()) return result;
  uint8_t answer[2];
  result = receive(guard, answer, sizeof answer);
  if (result.failed()) return result;
  if (answer[0] != kVersion5) {
    zLog(kTag, this, 3, "wrong socks version reply");
    return kZResultProxyInvalidResponse;
  }
  if (answer[1] == kMethodNoneAcceptable) {
    zLog(kTag, this, 3, "no valid auth");
    return kZResultProxyAuthTypeInvalid;
  }
  if (answer[1] == kMethodUserPassword) {
    // Credentials go only to a proxy that was offered them.
    if (!offerPassword) {
      zLog(kTag, this, 3, "proxy chose an authentication method that was not offered");
      return kZResultProxyAuthFailed;
    }
    // Here the lengths are checked only when the proxy asks for the password, after the greeting
    // has gone out. connectAsync() builds the same message ahead of its first write.
    result = buildAuth(message, user, password);
    if (result.failed()) return result;
    result = send(guard, message);
    if (result.failed()) return result;
    result = receive(guard, answer, sizeof answer);
    if (result.failed()) return result;
    if (answer[1] != 0) return kZResultProxyAuthFailed;
  } else if (answer[1] != kMethodNone) {
    return kZResultProxyAuthFailed;
  }

  result = buildRequest(message, target);
  if (result.failed()) return result;
  result = send(guard, message);
  if (result.failed()) return result;
  // Sized for the longest answer: 4 head bytes, 1 length byte, 255 name bytes and 2 port bytes,
  // 262 together. A one-byte name length therefore cannot overrun it.
  uint8_t reply[4 + 1 + kMaxField + 2];
  result = receive(guard, reply, 4);
  if (result.failed()) return result;
  if (reply[0] != kVersion5 || reply[1] != 0) return kZResultProxyInvalidResponse;
  uint64_t addressLength = boundAddressLength(reply[3]);
  // For a name the length byte is read by itself first, because the total is unknown until then. A
  // nine-byte name is read as 4, 1 and then 9 + 2 bytes; an IPv4 address as 4 and then 4 + 2.
  if (reply[3] == kAddressDomain) {
    result = receive(guard, reply + 4, 1);
    if (result.failed()) return result;
    addressLength = reply[4];
  } else if (addressLength == 0) {
    return kZResultProxyInvalidResponse;
  }
  // The bound address and port are consumed and dropped.
  return receive(guard, reply + 5, addressLength + 2);
}

ZResult ZSocksProxyClient::connect4(ZLockGuard& guard, const ZHostEndpoint* target) {
  ZSmartPtr<ZSocketAddressResolver> resolver;
  createResolver(resolver);
  if (!resolver) return kZResultFail;
  // Published while the mutex is still held, so a cancel() that arrives during the look-up below
  // finds the resolver and can end the wait.
  m_resolver = resolver;
  if (m_cancelled) return kZResultCancelled;
  ZSmartPtr<ZString> host = target->host();
  guard.unlock();
  ZSmartPtr<ZArray> addresses;
  resolver->resolveAndWait(addresses, host);
  guard.lock();
  m_resolver = nullptr;
  if (m_cancelled) return kZResultCancelled;
  if (!addresses) return kZResultFail;

  // Stays the answer when the list is empty or has no IPv4 address. A stream error ends the loop
  // at once, whereas a refusal moves on to the next address over the same streams.
  ZResult result = kZResultFail;
  for (uint64_t i = 0; i < addresses->count(); ++i) {
    auto* address = zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
    if (!address || address->kind() != kZSocketFamilyIPv4) continue;
    std::vector<uint8_t> request = {kVersion4, kCommandConnect};
    appendPort(request, target->port());
    appendIPv4(request, address);
    result = send(guard, request);
    if (result.failed()) return result;
    // The empty user id: the configured user name is never sent.
    result = send(guard, {0});
    if (result.failed()) return result;
    uint8_t reply[8];
    result = receive(guard, reply, sizeof reply);
    if (result.failed()) return result;
    // A version 4 answer begins with 0, not with 4. The six bytes after the result code are read
    // only to clear them from the stream.
    if (reply[0] != 0) return kZResultProxyInvalidResponse;
    if (reply[1] == kV4Granted) return result;
    zLog(kTag, this, 3, "socks4 answer %d", reply[1]);
    result = kZResultFail;
  }
  return result;
}

// Asynchronous form.

ZResult ZSocksProxyClient::connectAsync(ZRunLoop* runLoop, const ZString* type,
                                        ZInputStream* input, ZOutputStream* output,
                                        const ZHostEndpoint* target, const ZString* user,
                                        const ZString* password, Completion* completion) {
  ZSmartPtr<Completion> heldCompletion(completion);
  const Version version = versionOf(type);
  if (version == Version::kNone || !runLoop || !input || !output || !target) return kZResultFail;
  // Tested before any field is set, so a refusal leaves the client's state as it was.
  if (!asyncWriter(output)) {
    zLog(kTag, this, 3, "output stream cannot write asynchronously");
    return kZResultFail;
  }
  ZLockGuard guard(&m_mutex);
  m_runLoop = runLoop;
  m_completion = heldCompletion;
  m_input = input;
  m_output = output;
  m_state = kStateGreetingSent;

  ZResult result = kZResultOK;
  if (version == Version::kFive) {
    const bool offerPassword = nonEmpty(user) && nonEmpty(password);
    std::vector<uint8_t> greeting;
    buildGreeting(greeting, offerPassword);
    // An empty m_authMessage is how readCompleted() knows that no password was offered, so one
    // left from an earlier start has to go.
    m_authMessage.clear();
    if (offerPassword) result = buildAuth(m_authMessage, user, password);
    // Both later messages are built before the greeting is written. A user name, password or host
    // that is too long thus fails with nothing sent, and the callbacks need neither the target nor
    // the credentials.
    if (result.succeeded()) result = buildRequest(m_requestMessage, target);
    if (result.succeeded()) result = writeAsync(greeting);
  } else {
    // Only the part common to all addresses: version, command and port, four bytes.
    // offerNextAddress() adds the rest to a copy.
    m_requestMessage = {kVersion4, kCommandConnect};
    appendPort(m_requestMessage, target->port());
    // Answered on a later pass of the loop, after this mutex is let go.
    m_resolveId = runLoop->resolveHostAsync(target->host(),
                                            newSelector(this, &ZSocksProxyClient::resolved), kTag);
    if (m_resolveId < 0) {
      zLog(kTag, this, 3, "the run loop cannot resolve names");
      result = kZResultFail;
    }
  }
  // The caller learns of the failure from the return value, so the completion is dropped and must
  // not run as well. Without a run loop the destructor also leaves the output stream's writes
  // alone.
  if (result.failed()) {
    m_completion = nullptr;
    m_runLoop = nullptr;
    return result;
  }
  // The time a blocking read of the same stream would wait.
  m_timeoutSeconds = input->timeout();
  // Added only after the first step was accepted, so a failed start leaves no timer behind. It
  // covers the whole handshake and is not renewed between steps.
  runLoop->addTimer(m_timeoutTimer, newSelector(this, &ZSocksProxyClient::timedOut), false, kTag,
                    m_timeoutSeconds);
  return result;
}

// Drops the completion without calling it. A read or write callback that still arrives finds
// m_completion null and does nothing further.
void ZSocksProxyClient::cancelAsync() {
  ZLockGuard guard(&m_mutex);
  m_cancelled = true;
  if (m_reader) m_reader->stop();
  if (auto* writer = asyncWriter(m_output)) writer->cancelAsyncWrite();
  const int64_t resolveId = m_resolveId;
  m_resolveId = -1;
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_runLoop);
  m_completion = nullptr;
  // Moved out so that it is cancelled with the mutex released; timedOut() sees the mismatch or the
  // missing completion if it runs anyway.
  ZRunLoopTimerHandle timer = std::move(m_timeoutTimer);
  guard.unlock();
  timer.cancel();
  // The loop takes its own lock and lets go of the completion's target; an
  // answer it has already started finds no pending id and is dropped.
  if (resolveId >= 0 && runLoop) runLoop->cancelResolve(resolveId);
}

void ZSocksProxyClient::timedOut(ZRunLoop*, int64_t timerId) {
  // Keeps the client alive to the end of the method, since the completion may release the last
  // other reference.
  ZSmartPtr<ZSocksProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  // Ignores a timer that is no longer the current one, and one that fires after the handshake has
  // ended.
  if (timerId != m_timeoutTimer.id() || !m_completion) return;
  // Has to precede complete(), which cancels this same handle.
  m_timeoutTimer.detach();
  zLog(kTag, this, 3, "no answer from the proxy within %g seconds", m_timeoutSeconds);
  if (m_reader) m_reader->stop();
  if (auto* writer = asyncWriter(m_output)) writer->cancelAsyncWrite();
  const int64_t resolveId = m_resolveId;
  m_resolveId = -1;
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  complete(kZResultTimeout);
  // Does by hand what callFinished() does, because the look-up must be withdrawn between unlocking
  // and calling the completion.
  ZSmartPtr<Completion> completion = std::move(m_finished);
  guard.unlock();
  if (resolveId >= 0 && runLoop) runLoop->cancelResolve(resolveId);
  if (completion) completion->invoke(kZResultTimeout);
}

// Call with the mutex held. A start that fails leaves m_writePending false, as no callback will
// come to clear it.
ZResult ZSocksProxyClient::writeAsync(const std::vector<uint8_t>& message) {
  auto* writer = asyncWriter(m_output);
  if (!writer || !m_runLoop) return kZResultFail;
  const ZResult result = writer->writeAsync(m_runLoop, message.data(), message.size(),
                                            newSelector(this, &ZSocksProxyClient::writeCompleted));
  m_writePending = result.succeeded();
  return result;
}

// The offset lets an answer of unknown length be gathered in m_reply piece by piece. The furthest
// reach is 5 + 255 + 2 = 262, exactly the size of the array.
void ZSocksProxyClient::readAsync(uint64_t offset, uint64_t length) {
  if (!m_reader) m_reader = new ZInputStreamAsyncReader;
  m_replyLength = offset + length;
  m_reader->readFullyAsync(m_input, m_runLoop, m_reply + offset, length,
                           newSelector(this, &ZSocksProxyClient::readCompleted));
}

// Only the first result counts: moving m_completion out makes each later call return at once. The
// completion is not invoked here because the mutex is held.
void ZSocksProxyClient::complete(ZResult result) {
  if (!m_completion) return;
  m_ended = true;
  m_timeoutTimer.cancel();
  m_finished = std::move(m_completion);
  m_finishedResult = result;
}

// Does no more than unlock when nothing was parked, so the handlers can end with it whether or not
// the handshake is over. The result is copied first, because the completion may use the client
// again.
void ZSocksProxyClient::callFinished(ZLockGuard& guard) {
  ZSmartPtr<Completion> completion = std::move(m_finished);
  const ZResult result = m_finishedResult;
  guard.unlock();
  if (completion) completion->invoke(result);
}

void ZSocksProxyClient::writeCompleted(ZObject*, ZResult result) {
  ZSmartPtr<ZSocksProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  // Cleared even when the handshake is over, or the destructor would take a later write by the
  // tunnel's user for this client's own.
  m_writePending = false;
  if (m_completion) {
    if (result.failed()) {
      complete(result);
    } else {
      // The message just written decides how much to read: 2 bytes for the method or password
      // answer, 4 for the head of the version 5 reply, 8 for the complete version 4 reply.
      switch (m_state) {
        case kStateGreetingSent:
        case kStateAuthSent:
          readAsync(0, 2);
          break;
        case kStateRequestSent:
          m_replyPart = kReplyHead;
          readAsync(0, 4);
          break;
        case kStateV4RequestSent:
          readAsync(0, 8);
          break;
      }
    }
  }
  callFinished(guard);
}

void ZSocksProxyClient::readCompleted(int32_t code) {
  ZSmartPtr<ZSocksProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  if (!m_completion) return;
  ZResult result{code};
  if (result.failed()) {
    complete(result);
    callFinished(guard);
    return;
  }
  switch (m_state) {
    case kStateGreetingSent:
      if (m_reply[0] != kVersion5) {
        zLog(kTag, this, 3, "wrong socks version reply");
        complete(kZResultProxyInvalidResponse);
      } else if (m_reply[1] == kMethodNoneAcceptable) {
        zLog(kTag, this, 3, "no valid auth");
        complete(kZResultProxyAuthTypeInvalid);
      } else if (m_reply[1] == kMethodUserPassword && !m_authMessage.empty()) {
        // The state changes before the write starts, so that writeCompleted() asks for the answer
        // to this message and not to the previous one.
        m_state = kStateAuthSent;
        result = writeAsync(m_authMessage);
      } else if (m_reply[1] == kMethodNone) {
        m_state = kStateRequestSent;
        result = writeAsync(m_requestMessage);
      } else {
        // Includes the password method when none was offered.
        zLog(kTag, this, 3, "proxy chose method %d, which was not offered", m_reply[1]);
        complete(kZResultProxyAuthFailed);
      }
      break;
    case kStateAuthSent:
      if (m_reply[1] != 0) {
        zLog(kTag, this, 3, "auth is failed");
        complete(kZResultProxyAuthFailed);
      } else {
        m_state = kStateRequestSent;
        result = writeAsync(m_requestMessage);
      }
      break;
    case kStateRequestSent:
      // One state spans up to three reads. An IPv4 answer takes 4 bytes at offset 0 and 6 at
      // offset 4; a nine-byte name takes 4 at 0, 1 at 4 and 11 at 5.
      if (m_replyPart == kReplyHead) {
        if (m_reply[0] != kVersion5) {
          zLog(kTag, this, 3, "wrong socks version reply");
          complete(kZResultProxyInvalidResponse);
        } else if (m_reply[1] != 0) {
          zLog(kTag, this, 3, "not request granted, error code %d", m_reply[1]);
          complete(kZResultProxyInvalidResponse);
        } else if (m_reply[3] == kAddressDomain) {
          m_replyPart = kReplyNameLength;
          readAsync(4, 1);
        } else if (uint64_t length = boundAddressLength(m_reply[3])) {
          m_replyPart = kReplyAddressAndPort;
          readAsync(4, length + 2);
        } else {
          zLog(kTag, this, 3, "unknown address type %d", m_reply[3]);
          complete(kZResultProxyInvalidResponse);
        }
      } else if (m_replyPart == kReplyNameLength) {
        m_replyPart = kReplyAddressAndPort;
        readAsync(5, m_reply[4] + 2u);
      } else {
        complete(kZResultOK);
      }
      break;
    case kStateV4RequestSent:
      if (m_reply[0] != 0) {
        zLog(kTag, this, 3, "wrong socks version reply");
        complete(kZResultProxyInvalidResponse);
      } else if (m_reply[1] != kV4Granted) {
        zLog(kTag, this, 3, "not request granted, error code %d", m_reply[1]);
        // A refusal is not final in version 4: the next candidate is written, and the handshake
        // ends only when none is left.
        offerNextAddress();
      } else {
        complete(kZResultOK);
      }
      break;
  }
  // Catches a follow-up write that could not start. Without it no callback would come and the
  // completion would wait for the time-out.
  if (result.failed()) complete(result);
  callFinished(guard);
}

void ZSocksProxyClient::resolved(int32_t resolveId, ZString*, ZArray* addresses) {
  ZSmartPtr<ZSocksProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  // Withdrawn by cancelAsync() or the time-out meanwhile.
  if (m_resolveId < 0 || static_cast<int32_t>(m_resolveId) != resolveId) return;
  m_resolveId = -1;
  if (m_cancelled) {
    complete(kZResultCancelled);
  } else if (!addresses) {
    zLog(kTag, this, 3, "resolver fail");
    complete(kZResultProxyInvalidResponse);
  } else {
    ZMutableArray::create(m_candidates);
    // Keeps the resolver's order and drops other families, as a version 4 request has room for
    // four address bytes only. One IPv6 and two IPv4 addresses leave two candidates; none at all
    // ends in "out of addresses".
    for (uint64_t i = 0; i < addresses->count(); ++i) {
      ZObject* address = addresses->objectAtIndexUnretained(i);
      auto* socketAddress = zCast<ZSocketAddress>(address);
      if (socketAddress && socketAddress->kind() == kZSocketFamilyIPv4)
        m_candidates->addObject(address);
    }
    offerNextAddress();
  }
  callFinished(guard);
}

// Called with the mutex held, by resolved() for the first address and by readCompleted() after
// each refusal. Either a write is under way when it returns or the handshake has been completed.
void ZSocksProxyClient::offerNextAddress() {
  if (!m_candidates || m_candidates->count() == 0) {
    zLog(kTag, this, 3, "out of addresses");
    complete(kZResultProxyInvalidResponse);
    return;
  }
  ZSmartPtr<ZObject> first;
  m_candidates->objectAtIndex(first, 0);
  // Removed before it is tried, so every refusal shortens the list and the retries must come to an
  // end.
  m_candidates->removeObjectAtIndex(0);
  std::vector<uint8_t> request = m_requestMessage;
  appendIPv4(request, zCast<ZSocketAddress>(first.get()));
  request.push_back(0);
  m_state = kStateV4RequestSent;
  ZResult result = writeAsync(request);
  if (result.failed()) complete(result);
}
