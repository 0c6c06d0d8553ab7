/*
 * Opens a TCP connection to a host, directly or through a proxy, and leaves a connected socket
 * with an input and an output stream. The blocking form resolves the name and tries its addresses
 * one after another. The asynchronous form starts an attempt for each address, and the first to
 * connect wins; its steps run from connectAsync() through resolved() and socketConnected() to
 * proxyConnected() if a proxy is used. One mutex guards the shared state and is released around
 * blocking calls and completions. The stored completion marks an asynchronous attempt as open:
 * whichever step takes it ends the attempt, and later steps find none.
 */
#include "net/ZSocketConnector.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyClient.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketAddressResolverPosix.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketFactory.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

Z_CLASS_NAME_DEF(ZSocketConnector);

namespace {

const char kTag[] = "ZSocketConnector";

// Null gives "(null)", so log calls can pass hosts, proxies and endpoints without checking them
// first.
std::string describe(const MObject* object) {
  if (!object) return "(null)";
  ZSmartPtr<ZString> text;
  ZObject::descriptionViaInterface(text, object);
  return text ? text->stdString() : std::string();
}

}  // namespace

void ZSocketConnector::create(ZSmartPtr<ZSocketConnector>& out) { out = new ZSocketConnector; }

// The pending list exists from the start because the destructor, resolved() and
// withdrawAsyncSteps() use it without a null check.
ZSocketConnector::ZSocketConnector() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_pendingSockets);
}

ZSocketConnector::~ZSocketConnector() {
  // Pending connects, a pending look-up and the timer name this object as
  // their completion's target.
  m_timeoutTimer.cancel();
  for (uint64_t i = 0; i < m_pendingSockets->count(); ++i)
    if (auto* socket = zCast<ZSocket>(m_pendingSockets->objectAtIndexUnretained(i)))
      socket->cancelConnectOnRunLoop();
  if (m_resolver)
    ignoreResult(m_resolver->cancel(), "cancelling reports nothing the caller acts on");
  // A look-up id is 0 or higher while an answer is awaited and -1 otherwise. Cancelling goes
  // through the run loop, so m_runLoop is released only further down.
  if (m_resolveId >= 0 && m_runLoop) m_runLoop->cancelResolve(m_resolveId);
  if (m_proxyClient && m_runLoop) m_proxyClient->cancelAsync();
  m_outputStream = nullptr;
  m_inputStream = nullptr;
  m_proxyClient = nullptr;
  m_proxy = nullptr;
  m_socketFactory = nullptr;
  m_pendingSockets = nullptr;
  m_targetHost = nullptr;
  m_resolver = nullptr;
  m_runLoop = nullptr;
  m_completion = nullptr;
  m_connectedSocket = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

bool ZSocketConnector::isLocalHost(const ZString* host) {
  if (!host) return false;
  ZSmartPtr<ZSocketAddress> address;
  // A URL's host keeps an IPv6 literal's brackets ("[::1]").
  ZSocketAddress::fromCString(address,
                              ZSocketAddress::withoutBrackets(host->stdString()).c_str());
  if (address) {
    if (address->kind() == kZSocketFamilyIPv4)
      return address->ipv4AddressHostOrder() == 0x7F000001u;
    ZSmartPtr<ZSocketAddress> loopback;
    ZSocketAddress::loopbackIPv6(loopback);
    return address->kind() == kZSocketFamilyIPv6 && address->isEqual(loopback);
  }
  ZSmartPtr<ZString> lower;
  host->lowercaseString(lower);
  return lower && lower->compareCString("localhost", kZStringEncodingUTF8) == 0;
}

void ZSocketConnector::createResolver(ZSmartPtr<ZSocketAddressResolver>& out) {
  ZSmartPtr<ZSocketAddressResolverPosix> resolver;
  ZSocketAddressResolverPosix::create(resolver);
  out = resolver.get();
}

// Set this before connecting. The proxy client is chosen when an attempt starts, while the
// asynchronous steps read m_proxy again for its port and credentials, so it has to stay the same
// until the attempt ends.
void ZSocketConnector::setProxy(ZProxyInfo* proxy) {
  ZLockGuard guard(&m_mutex);
  m_proxy = proxy;
}

// Used by the asynchronous form only, when the timer is added and again for the streams of a proxy
// handshake. The blocking form takes its own limit as an argument.
void ZSocketConnector::setAsyncTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  m_asyncTimeout = seconds;
}

// A socket here does not prove a connection: connect() stores each one before trying it, and the
// asynchronous form stores it before the proxy handshake is done.
void ZSocketConnector::connectedSocket(ZSmartPtr<ZSocket>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_connectedSocket;
}

void ZSocketConnector::inputStream(ZSmartPtr<ZInputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_inputStream;
}

void ZSocketConnector::outputStream(ZSmartPtr<ZOutputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_outputStream;
}

bool ZSocketConnector::connectedThroughProxy() {
  ZLockGuard guard(&m_mutex);
  return m_throughProxy;
}

// Called with the mutex held. Success with m_proxyClient null means connect directly; success with
// a client means dial the proxy instead of the host. Local hosts go direct before the proxy's own
// exclusions are asked.
ZResult ZSocketConnector::chooseProxyClient(const ZString* host) {
  m_proxyClient = nullptr;
  if (!m_proxy || isLocalHost(host)) return kZResultOK;
  if (m_proxy->excludesHost(host)) {
    zLog(kTag, this, 3, "host %s is excluded from proxy %s", describe(host).c_str(),
         describe(m_proxy).c_str());
    return kZResultOK;
  }
  ZProxyClient::createForProxy(m_proxyClient, m_proxy);
  if (!m_proxyClient) {
    // Going direct would bypass the proxy the user chose.
    zLog(kTag, this, 3, "no proxy client for proxy %s", describe(m_proxy).c_str());
    return kZResultProxyInvalidResponse;
  }
  zLog(kTag, this, 3, "using proxy %s", describe(m_proxy).c_str());
  return kZResultOK;
}

// The family must be that of the address to be dialled, so each address gets a socket of its own.
// The callers check for a null result.
void ZSocketConnector::createSocket(ZSmartPtr<ZSocket>& out, ZSocketFactory* factory,
                                    int32_t family) {
  if (factory)
    factory->createSocket(out, family);
  else
    ZSocket::createStream(out, family);
}

void ZSocketConnector::createStreams(ZSmartPtr<ZInputStream>& input,
                                     ZSmartPtr<ZOutputStream>& output, ZSocket* socket) {
  ZSmartPtr<ZSocketInputStream> socketInput;
  ZSocketInputStream::create(socketInput, socket);
  ZSmartPtr<ZSocketOutputStream> socketOutput;
  ZSocketOutputStream::create(socketOutput, socket);
  input = socketInput.get();
  output = socketOutput.get();
}

// Called with the mutex held. Moving the completion out of the member lets only one of success,
// failure and time-out report; any later caller gets null. The timer goes with it, since the
// attempt is over.
void ZSocketConnector::takeCompletion(ZSmartPtr<Completion>& out) {
  out = std::move(m_completion);
  m_timeoutTimer.cancel();
  // Its target is held until the call returns: a cancelAsync() and a last
  // release on another thread meanwhile must not free it under the call.
  // A target already being destroyed is not called.
  if (out && !out->tryRetainTarget()) out = nullptr;
}

// Call without the mutex, as the receiver may use this connector. Releasing the target balances
// the retain in takeCompletion(), so the two must be used as a pair. A null completion, already
// taken or withdrawn, is ignored.
void ZSocketConnector::complete(ZSmartPtr<Completion>& completion, ZResult result) {
  if (!completion) return;
  completion->invoke(this, result);
  completion->releaseTarget();
}

// Ends the blocking form, usually from another thread; the asynchronous steps do not look at
// m_cancelled and are stopped by cancelAsync(). The flag is not reset, so later connect() calls on
// this connector report cancellation too. The local references keep each object alive after the
// mutex is released, even if connect() moves on to another socket.
ZResult ZSocketConnector::cancel() {
  ZLockGuard guard(&m_mutex);
  m_cancelled = true;
  ZSmartPtr<ZSocketAddressResolver> resolver = m_resolver;
  ZSmartPtr<ZProxyClient> client = m_proxyClient;
  ZSmartPtr<ZSocket> socket = m_connectedSocket;
  guard.unlock();
  // A step that starts after this sees the flag; these end the one under way.
  if (resolver) ignoreResult(resolver->cancel(), "cancelling reports nothing the caller acts on");
  if (auto* cancellable = zCast<MCancellable>(client.get()))
    ignoreResult(cancellable->cancel(), "cancelling reports nothing the caller acts on");
  if (socket) socket->cancel();
  return kZResultOK;
}

// Blocking form.

ZResult ZSocketConnector::connect(ZHostEndpoint* endpoint, ZSocketFactory* factory,
                                  double seconds) {
  if (!endpoint) return kZResultFail;
  // Held for the whole call, because the mutex is released during the slow steps and the proxy
  // handshake still needs the endpoint at the end.
  ZSmartPtr<ZHostEndpoint> target(endpoint);
  ZLockGuard guard(&m_mutex);
  ZResult result = chooseProxyClient(endpoint->host());
  if (result.failed()) return result;
  ZSmartPtr<ZProxyClient> client = m_proxyClient;
  ZSmartPtr<ZProxyInfo> proxy = client ? m_proxy : nullptr;
  // With a proxy, the look-up and the connection are for the proxy's host and port; the real
  // target is only named in the handshake.
  ZSmartPtr<ZString> dialHost = proxy ? proxy->host() : endpoint->host();
  const int64_t dialPort = proxy ? proxy->port() : endpoint->port();

  ZSmartPtr<ZSocketAddressResolver> resolver;
  createResolver(resolver);
  if (!resolver) return kZResultFail;
  m_resolver = resolver;
  ZSmartPtr<ZArray> addresses;
  // The resolver is stored and the flag read under one hold of the mutex. A cancel() therefore
  // either came first and is seen here, or comes later and finds the resolver to stop.
  if (!m_cancelled) {
    guard.unlock();
    resolver->resolveAndWait(addresses, dialHost);
    guard.lock();
  }
  if (m_cancelled) return kZResultCancelled;

  bool connected = false;
  if (!addresses || addresses->count() == 0) {
    result = kZResultRFBAddressResolveError;
  } else {
    // Addresses are tried in order, each with the full time limit: three addresses that do not
    // answer can take about 15 seconds when the limit is 5.
    for (uint64_t i = 0; i < addresses->count() && !connected; ++i) {
      ZSmartPtr<ZSocketAddress> address(
          zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i)));
      if (!address) continue;
      ZSmartPtr<ZSocket> socket;
      createSocket(socket, factory, address->kind());
      if (!socket) {
        result = kZResultFail;
        continue;
      }
      // Stored before the connect starts, so that cancel() can reach the socket the thread is
      // about to wait on.
      m_connectedSocket = socket;
      guard.unlock();
      ZSmartPtr<ZSocketEndpoint> socketEndpoint;
      ZSocketEndpoint::create(socketEndpoint, address, dialPort);
      ZResult attempt = socketEndpoint ? socket->connectWithTimeout(socketEndpoint, seconds)
                                       : ZResult(kZResultFail);
      guard.lock();
      // Tested before success, so a connection that came up just as cancel() was called is still
      // reported as cancelled.
      if (m_cancelled || attempt == kZResultCancelled) return kZResultCancelled;
      if (attempt == kZResultOK)
        connected = true;
      else
        result = attempt;
    }
  }

  if (!connected) {
    // The failure concerned the proxy and not the target, so even an unresolved name or a refused
    // connection is reported as a proxy error.
    if (client) result = kZResultProxyInvalidResponse;
    zLog(kTag, this, 3, "failed to connect %s", describe(dialHost).c_str());
    return result;
  }

  createStreams(m_inputStream, m_outputStream, m_connectedSocket);
  if (!client) return kZResultOK;
  zLog(kTag, this, 3, "using proxy client %s", client->className());
  ZSmartPtr<ZInputStream> input = m_inputStream;
  ZSmartPtr<ZOutputStream> output = m_outputStream;
  // The handshake reads and writes these streams, so without a limit of their own a silent proxy
  // could hold up the call after the connect has succeeded.
  input->setTimeout(seconds);
  output->setTimeout(seconds);
  guard.unlock();
  result = client->connect(proxy->type(), input, output, target, proxy->user(),
                           proxy->password());
  guard.lock();
  // Only a finished handshake that was not cancelled replaces the plain socket streams with those
  // of the proxy client and marks the connection as proxied.
  if (m_cancelled) {
    result = kZResultCancelled;
  } else if (result.succeeded()) {
    client->inputStream(m_inputStream);
    client->outputStream(m_outputStream);
    m_throughProxy = true;
  }
  return result;
}

// Asynchronous form.

ZResult ZSocketConnector::connectAsync(ZRunLoop* runLoop, ZString* host, int32_t port,
                                       Completion* completion, ZSocketFactory* factory) {
  ZSmartPtr<Completion> heldCompletion(completion);
  if (!runLoop) return kZResultFail;
  ZLockGuard guard(&m_mutex);
  // A stored run loop marks the connector as used. Only the failed look-up start below clears it
  // again, so neither a finished nor a cancelled attempt can be followed by another. Returning
  // kZResultFail means the completion will not be called.
  if (m_runLoop) return kZResultFail;
  m_runLoop = runLoop;
  m_completion = heldCompletion;
  m_socketFactory = factory;
  m_targetHost = host;
  m_targetPort = port;
  if (chooseProxyClient(host).failed()) {
    // Reported like every other outcome: later, on the loop's thread.
    ZSmartPtr<ZSelector> failure;
    bindSelector(failure, this, &ZSocketConnector::failWithoutStart,
                 ZResult(kZResultProxyInvalidResponse));
    guard.unlock();
    runLoop->performSelector(failure, false);
    return kZResultOK;
  }
  ZSmartPtr<ZString> dialHost = m_proxyClient ? m_proxy->host() : host;
  // The answer comes on a later pass of the loop and takes this mutex, so
  // the id is stored before it is looked at.
  const int64_t resolveId = runLoop->resolveHostAsync(
      dialHost, newSelector(this, &ZSocketConnector::resolved), kTag);
  // The start is undone, so the completion is not kept for a failure already reported by the
  // return value, and connectAsync() may be called again.
  if (resolveId < 0) {
    zLog(kTag, this, 3, "the run loop cannot resolve host %s", describe(dialHost).c_str());
    m_runLoop = nullptr;
    m_completion = nullptr;
    m_proxyClient = nullptr;
    return kZResultFail;
  }
  m_resolveId = resolveId;
  // One timer covers the look-up, the connects and the proxy handshake together; the steps in
  // between do not restart it.
  runLoop->addTimer(m_timeoutTimer, newSelector(this, &ZSocketConnector::timedOut), false, kTag,
                    m_asyncTimeout);
  return kZResultOK;
}

// Runs from the loop after connectAsync() has returned success. If cancelAsync() came first there
// is no completion left and nothing is called.
void ZSocketConnector::failWithoutStart(ZResult result) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  guard.unlock();
  complete(completion, result);
}

void ZSocketConnector::resolved(int32_t resolveId, ZString* host, ZArray* addresses) {
  // The receiver of the completion may drop the last other reference to this connector, so it is
  // held until the method ends.
  ZSmartPtr<ZSocketConnector> self(this);
  ZLockGuard guard(&m_mutex);
  // Withdrawn by cancelAsync() or the time-out while the answer was on its way.
  if (m_resolveId < 0 || static_cast<int32_t>(m_resolveId) != resolveId) return;
  // Cleared at once, so the destructor and withdrawAsyncSteps() do not cancel a look-up that has
  // been answered.
  m_resolveId = -1;
  if (!addresses || addresses->count() == 0) {
    zLog(kTag, this, 3, "address resolve error for host %s", describe(host).c_str());
    ZSmartPtr<Completion> completion;
    takeCompletion(completion);
    guard.unlock();
    complete(completion, kZResultRFBAddressResolveError);
    return;
  }

  const int64_t dialPort = m_proxyClient ? m_proxy->port() : m_targetPort;
  ZResult lastError = kZResultFail;
  ZSmartPtr<ZSocket> connectedAtOnce;
  // Attempts are started side by side instead of in turn, until the addresses run out or one
  // connects at once.
  for (uint64_t i = 0; i < addresses->count() && !connectedAtOnce; ++i) {
    auto* address = zCast<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
    if (!address) continue;
    ZSmartPtr<ZSocket> socket;
    createSocket(socket, m_socketFactory, address->kind());
    ZSmartPtr<ZSocketEndpoint> endpoint;
    ZSocketEndpoint::create(endpoint, address, dialPort);
    if (!socket || !endpoint) {
      lastError = kZResultFail;
      continue;
    }
    // An attempt in progress reports later through socketConnected(). With one address failing at
    // once and two in progress, two sockets are pending and nothing is reported from here;
    // lastError counts only if no attempt is left.
    ZResult result = socket->connectOnRunLoop(
        m_runLoop, endpoint, newSelector(this, &ZSocketConnector::socketConnected), kTag);
    if (result == kZResultSocketInProgress) {
      m_pendingSockets->addObject(socket);
    } else if (result == kZResultOK) {
      connectedAtOnce = socket;
    } else {
      zLog(kTag, this, 3, "address %s immediately failed", describe(endpoint).c_str());
      lastError = result;
    }
  }
  // Read while the mutex is held, because attempts may finish and change the list once it is
  // released.
  const bool nonePending = m_pendingSockets->count() == 0;
  // socketConnected() takes the mutex itself and calls the completion
  // without it, so it is reached from here with the mutex released.
  guard.unlock();
  if (connectedAtOnce) {
    // socketConnected() withdraws the attempts still pending.
    socketConnected(connectedAtOnce, kZResultOK);
  } else if (nonePending) {
    socketConnected(nullptr, lastError);
  }
}

void ZSocketConnector::socketConnected(ZSocket* socket, ZResult result) {
  ZSmartPtr<ZSocketConnector> self(this);
  ZSmartPtr<ZSocket> held(socket);
  ZLockGuard guard(&m_mutex);
  // Removed before the count below is read, so the count covers only the other attempts. The local
  // reference keeps the socket alive after the list lets go of it. The socket is null when
  // resolved() reports that no attempt could be started.
  if (socket) m_pendingSockets->removeObject(socket);
  // Withdrawn, or an attempt that finished after the winner.
  if (!m_completion) return;
  if (result != kZResultOK) {
    // One failure settles nothing while others are pending. With two attempts, the first failure
    // leaves a count of 1 and returns; the second leaves 0 and its result is the one reported.
    if (m_pendingSockets->count() > 0) return;
    zLog(kTag, this, 3, "failed to connect to any of the socket addresses");
    ZSmartPtr<Completion> completion;
    takeCompletion(completion);
    guard.unlock();
    complete(completion, result);
    return;
  }

  ZSmartPtr<ZSocketEndpoint> remote;
  socket->remoteEndpoint(remote);
  zLog(kTag, this, 3, "connected to %s", describe(remote).c_str());
  for (uint64_t i = 0; i < m_pendingSockets->count(); ++i)
    if (auto* pending = zCast<ZSocket>(m_pendingSockets->objectAtIndexUnretained(i)))
      pending->cancelConnectOnRunLoop();
  // The losers are closed as they go.
  m_pendingSockets->removeAllObjects();
  // Stored with a proxy too, so that the socket is known and cancelAsync()
  // reaches it.
  m_connectedSocket = socket;

  if (m_proxyClient) {
    zLog(kTag, this, 3, "using proxy client %s", m_proxyClient->className());
    // Kept in locals, so the connector offers no streams until proxyConnected() has seen the
    // handshake succeed.
    ZSmartPtr<ZInputStream> input;
    ZSmartPtr<ZOutputStream> output;
    createStreams(input, output, socket);
    // The handshake's reads wait no longer than the connect as a whole,
    // as in the blocking form.
    input->setTimeout(m_asyncTimeout);
    output->setTimeout(m_asyncTimeout);
    ZSmartPtr<ZHostEndpoint> target;
    ZHostEndpoint::create(target, m_targetHost, m_targetPort);
    // References of its own, since the members may change once the mutex is released for the call.
    ZSmartPtr<ZProxyClient> client = m_proxyClient;
    ZSmartPtr<ZProxyInfo> proxy = m_proxy;
    ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
    guard.unlock();
    ZResult started =
        client->connectAsync(runLoop, proxy->type(), input, output, target, proxy->user(),
                             proxy->password(), newSelector(this, &ZSocketConnector::proxyConnected));
    // The completion and the timer stay in place; proxyConnected() or timedOut() ends the attempt.
    if (started.succeeded()) return;
    guard.lock();
    zLog(kTag, this, 3, "proxy connect failed");
    ZSmartPtr<Completion> completion;
    // The mutex was released meanwhile, so a time-out or cancelAsync() may have taken the
    // completion already; then this gives null and nothing is reported twice.
    takeCompletion(completion);
    guard.unlock();
    complete(completion, kZResultFail);
    return;
  }

  // The streams are stored before the completion is called, so its receiver can fetch them right
  // away.
  createStreams(m_inputStream, m_outputStream, socket);
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  guard.unlock();
  complete(completion, kZResultOK);
}

void ZSocketConnector::proxyConnected(ZResult result) {
  ZSmartPtr<ZSocketConnector> self(this);
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  if (result.failed()) {
    zLog(kTag, this, 3, "proxy connection failed with %d", static_cast<int>(result));
  } else if (m_proxyClient) {
    m_proxyClient->inputStream(m_inputStream);
    m_proxyClient->outputStream(m_outputStream);
    // Dropped once its streams are taken over, so a later cancelAsync() or the destructor does not
    // cancel a finished handshake.
    m_proxyClient = nullptr;
    m_throughProxy = true;
  }
  guard.unlock();
  complete(completion, result);
}

void ZSocketConnector::timedOut(ZRunLoop*, int64_t timerId) {
  ZSmartPtr<ZSocketConnector> self(this);
  ZLockGuard guard(&m_mutex);
  // A firing counts only if it belongs to the timer now stored and the attempt is still open; one
  // that lost the race to a result ends here.
  if (timerId != m_timeoutTimer.id() || !m_completion) return;
  // This timer has already fired, so the handle lets go of it before takeCompletion() calls
  // cancel() on that handle.
  m_timeoutTimer.detach();
  zLog(kTag, this, 3, "connect timed out after %g seconds", m_asyncTimeout);
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  // This returns with the mutex released, which complete() needs. The completion was taken first,
  // so results that arrive during the withdrawal find none and stay silent.
  withdrawAsyncSteps(guard);
  complete(completion, kZResultTimeout);
}

// Drops the completion without calling it, so the caller gets no report of the cancellation.
void ZSocketConnector::cancelAsync() {
  ZLockGuard guard(&m_mutex);
  // A completion already on its way (a posted failure) must not run either.
  m_completion = nullptr;
  withdrawAsyncSteps(guard);
}

// Expects the mutex held and returns with it released. What is to be stopped is moved or copied
// into locals first, and a new empty list takes the place of the pending one, so a late
// socketConnected() does not alter the list being walked below.
void ZSocketConnector::withdrawAsyncSteps(ZLockGuard& guard) {
  const int64_t resolveId = m_resolveId;
  m_resolveId = -1;
  ZSmartPtr<ZMutableArray> pending = m_pendingSockets;
  ZMutableArray::create(m_pendingSockets);
  ZSmartPtr<ZSocket> connected = m_connectedSocket;
  ZSmartPtr<ZProxyClient> client = m_proxyClient;
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  ZRunLoopTimerHandle timer = std::move(m_timeoutTimer);
  guard.unlock();

  // The proxy client and the loop take locks of their own, and the loop
  // lets go of the look-up's hold on this connector, so they are reached
  // without this mutex held. An answer the loop has already started is
  // dropped by resolved(), which finds no pending id.
  timer.cancel();
  if (resolveId >= 0 && runLoop) runLoop->cancelResolve(resolveId);
  for (uint64_t i = 0; i < pending->count(); ++i)
    if (auto* socket = zCast<ZSocket>(pending->objectAtIndexUnretained(i)))
      socket->cancelConnectOnRunLoop();
  // By now the winner is no longer in the pending list, so a socket in the middle of a proxy
  // handshake has to be withdrawn separately.
  if (connected) connected->cancelConnectOnRunLoop();
  if (client) client->cancelAsync();
  // Covers calls posted to the loop for this connector, such as failWithoutStart().
  if (runLoop) runLoop->cancelSelectors(this);
}
