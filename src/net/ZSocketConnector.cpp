#include "net/ZSocketConnector.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZInputStream.h"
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

std::string describe(const MObject* object) {
  if (!object) return "(null)";
  ZSmartPtr<ZString> text;
  ZObject::descriptionViaInterface(text, object);
  return text ? text->stdString() : std::string();
}

}  // namespace

void ZSocketConnector::create(ZSmartPtr<ZSocketConnector>& out) { out = new ZSocketConnector; }

ZSocketConnector::ZSocketConnector() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_pendingSockets);
}

ZSocketConnector::~ZSocketConnector() {
  // Pending connects and a pending look-up name this object as their
  // completion's target.
  for (uint64_t i = 0; i < m_pendingSockets->count(); ++i)
    if (auto* socket = zCast<ZSocket>(m_pendingSockets->objectAtIndexUnretained(i)))
      socket->cancelConnectOnRunLoop();
  if (m_resolver) m_resolver->cancel();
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
  ZSocketAddress::fromString(address, host);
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

void ZSocketConnector::setProxy(ZProxyInfo* proxy) {
  lock();
  m_proxy = proxy;
  unlock();
}

void ZSocketConnector::connectedSocket(ZSmartPtr<ZSocket>& out) {
  lock();
  out = m_connectedSocket;
  unlock();
}

void ZSocketConnector::inputStream(ZSmartPtr<ZInputStream>& out) {
  lock();
  out = m_inputStream;
  unlock();
}

void ZSocketConnector::outputStream(ZSmartPtr<ZOutputStream>& out) {
  lock();
  out = m_outputStream;
  unlock();
}

ZResult ZSocketConnector::chooseProxyClient(const ZString* host) {
  m_proxyClient = nullptr;
  if (!m_proxy || isLocalHost(host)) return kZResultOK;
  ZProxyClient::createForProxy(m_proxyClient, m_proxy);
  if (!m_proxyClient) {
    // Going direct would bypass the proxy the user chose.
    zLog(kTag, this, 3, "no proxy client for proxy %s", describe(m_proxy).c_str());
    return kZResultProxyInvalidResponse;
  }
  zLog(kTag, this, 3, "using proxy %s", describe(m_proxy).c_str());
  return kZResultOK;
}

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

void ZSocketConnector::takeCompletion(ZSmartPtr<Completion>& out) {
  out = std::move(m_completion);
}

ZResult ZSocketConnector::cancel() {
  lock();
  if (m_resolver) m_resolver->cancel();
  if (auto* cancellable = zCast<MCancellable>(m_proxyClient.get())) cancellable->cancel();
  if (m_connectedSocket) m_connectedSocket->cancel();
  m_cancelled = true;
  unlock();
  return kZResultOK;
}

// Blocking form.

ZResult ZSocketConnector::connect(ZHostEndpoint* endpoint, ZSocketFactory* factory,
                                  double seconds) {
  if (!endpoint) return kZResultFail;
  ZSmartPtr<ZHostEndpoint> target(endpoint);
  lock();
  ZResult result = chooseProxyClient(endpoint->host());
  if (result.failed()) {
    unlock();
    return result;
  }
  ZSmartPtr<ZProxyClient> client = m_proxyClient;
  ZSmartPtr<ZProxyInfo> proxy = client ? m_proxy : nullptr;
  ZSmartPtr<ZString> dialHost = proxy ? proxy->host() : endpoint->host();
  const int64_t dialPort = proxy ? proxy->port() : endpoint->port();

  ZSmartPtr<ZSocketAddressResolver> resolver;
  createResolver(resolver);
  if (!resolver) {
    unlock();
    return kZResultFail;
  }
  m_resolver = resolver;
  ZSmartPtr<ZArray> addresses;
  if (!m_cancelled) {
    unlock();
    resolver->resolveAndWait(addresses, dialHost);
    lock();
  }
  if (m_cancelled) {
    unlock();
    return kZResultCancelled;
  }

  bool connected = false;
  if (!addresses || addresses->count() == 0) {
    result = kZResultRFBAddressResolveError;
  } else {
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
      m_connectedSocket = socket;
      unlock();
      ZSmartPtr<ZSocketEndpoint> socketEndpoint;
      ZSocketEndpoint::create(socketEndpoint, address, dialPort);
      ZResult attempt = socketEndpoint ? socket->connectWithTimeout(socketEndpoint, seconds)
                                       : ZResult(kZResultFail);
      lock();
      if (m_cancelled || attempt == kZResultCancelled) {
        unlock();
        return kZResultCancelled;
      }
      if (attempt == kZResultOK)
        connected = true;
      else
        result = attempt;
    }
  }

  if (!connected) {
    if (client) result = kZResultProxyInvalidResponse;
    zLog(kTag, this, 3, "failed to connect %s", describe(dialHost).c_str());
    unlock();
    return result;
  }

  createStreams(m_inputStream, m_outputStream, m_connectedSocket);
  if (!client) {
    unlock();
    return kZResultOK;
  }
  zLog(kTag, this, 3, "using proxy client %s", client->className());
  ZSmartPtr<ZInputStream> input = m_inputStream;
  ZSmartPtr<ZOutputStream> output = m_outputStream;
  input->setTimeout(seconds);
  output->setTimeout(seconds);
  unlock();
  result = client->connect(proxy->type(), input, output, target, proxy->user(),
                           proxy->password());
  lock();
  if (m_cancelled) {
    result = kZResultCancelled;
  } else if (result.succeeded()) {
    client->inputStream(m_inputStream);
    client->outputStream(m_outputStream);
  }
  unlock();
  return result;
}

// Asynchronous form.

ZResult ZSocketConnector::connectAsync(ZRunLoop* runLoop, ZString* host, int32_t port,
                                       Completion* completion, ZSocketFactory* factory) {
  ZSmartPtr<Completion> heldCompletion(completion);
  if (!runLoop) return kZResultFail;
  lock();
  if (m_runLoop) {
    unlock();
    return kZResultFail;
  }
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
    unlock();
    runLoop->performSelector(failure, false);
    return kZResultOK;
  }
  ZSmartPtr<ZString> dialHost = m_proxyClient ? m_proxy->host() : host;
  // The answer comes on a later pass of the loop and takes this mutex, so
  // the id is stored before it is looked at.
  const int64_t resolveId = runLoop->resolveHostAsync(
      dialHost, newSelector(this, &ZSocketConnector::resolved), kTag);
  if (resolveId < 0) {
    zLog(kTag, this, 3, "the run loop cannot resolve host %s", describe(dialHost).c_str());
    m_runLoop = nullptr;
    m_completion = nullptr;
    m_proxyClient = nullptr;
    unlock();
    return kZResultFail;
  }
  m_resolveId = resolveId;
  unlock();
  return kZResultOK;
}

void ZSocketConnector::failWithoutStart(ZResult result) {
  lock();
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  unlock();
  if (completion) completion->invoke(this, result);
}

void ZSocketConnector::resolved(int32_t resolveId, ZString* host, ZArray* addresses) {
  ZSmartPtr<ZSocketConnector> self(this);
  lock();
  if (m_resolveId < 0 || static_cast<int32_t>(m_resolveId) != resolveId) {
    // Withdrawn by cancelAsync() while the answer was on its way.
    unlock();
    return;
  }
  m_resolveId = -1;
  if (!addresses || addresses->count() == 0) {
    zLog(kTag, this, 3, "address resolve error for host %s", describe(host).c_str());
    ZSmartPtr<Completion> completion;
    takeCompletion(completion);
    unlock();
    if (completion) completion->invoke(this, kZResultRFBAddressResolveError);
    return;
  }

  const int64_t dialPort = m_proxyClient ? m_proxy->port() : m_targetPort;
  ZResult lastError = kZResultFail;
  ZSmartPtr<ZSocket> connectedAtOnce;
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
  if (connectedAtOnce) {
    // socketConnected() withdraws the attempts still pending.
    socketConnected(connectedAtOnce, kZResultOK);
  } else if (m_pendingSockets->count() == 0) {
    socketConnected(nullptr, lastError);
  }
  unlock();
}

void ZSocketConnector::socketConnected(ZSocket* socket, ZResult result) {
  ZSmartPtr<ZSocketConnector> self(this);
  ZSmartPtr<ZSocket> held(socket);
  lock();
  if (socket) m_pendingSockets->removeObject(socket);
  if (!m_completion) {
    // Withdrawn, or an attempt that finished after the winner.
    unlock();
    return;
  }
  if (result != kZResultOK) {
    if (m_pendingSockets->count() > 0) {
      unlock();
      return;
    }
    zLog(kTag, this, 3, "failed to connect to any of the socket addresses");
    ZSmartPtr<Completion> completion;
    takeCompletion(completion);
    unlock();
    completion->invoke(this, result);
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
    ZSmartPtr<ZInputStream> input;
    ZSmartPtr<ZOutputStream> output;
    createStreams(input, output, socket);
    ZSmartPtr<ZHostEndpoint> target;
    ZHostEndpoint::create(target, m_targetHost, m_targetPort);
    ZResult started = m_proxyClient->connectAsync(
        m_runLoop, m_proxy->type(), input, output, target, m_proxy->user(), m_proxy->password(),
        newSelector(this, &ZSocketConnector::proxyConnected));
    if (started.failed()) {
      zLog(kTag, this, 3, "proxy connect failed");
      ZSmartPtr<Completion> completion;
      takeCompletion(completion);
      unlock();
      completion->invoke(this, kZResultFail);
      return;
    }
    unlock();
    return;
  }

  createStreams(m_inputStream, m_outputStream, socket);
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  unlock();
  completion->invoke(this, kZResultOK);
}

void ZSocketConnector::proxyConnected(ZResult result) {
  ZSmartPtr<ZSocketConnector> self(this);
  lock();
  ZSmartPtr<Completion> completion;
  takeCompletion(completion);
  if (result.failed()) {
    zLog(kTag, this, 3, "proxy connection failed with %d", static_cast<int>(result));
  } else if (m_proxyClient) {
    m_proxyClient->inputStream(m_inputStream);
    m_proxyClient->outputStream(m_outputStream);
    m_proxyClient = nullptr;
  }
  unlock();
  if (completion) completion->invoke(this, result);
}

void ZSocketConnector::cancelAsync() {
  lock();
  const int64_t resolveId = m_resolveId;
  m_resolveId = -1;
  ZSmartPtr<ZMutableArray> pending = m_pendingSockets;
  ZMutableArray::create(m_pendingSockets);
  ZSmartPtr<ZSocket> connected = m_connectedSocket;
  ZSmartPtr<ZProxyClient> client = m_proxyClient;
  // A completion already on its way (a posted failure) must not run either.
  m_completion = nullptr;
  ZSmartPtr<ZRunLoop> runLoop = m_runLoop;
  unlock();

  // The proxy client's callbacks take its lock before this connector's, and
  // the loop lets go of the look-up's hold on this connector, so both are
  // reached without this mutex held. An answer the loop has already started
  // is dropped by resolved(), which finds no pending id.
  if (resolveId >= 0 && runLoop) runLoop->cancelResolve(resolveId);
  for (uint64_t i = 0; i < pending->count(); ++i)
    if (auto* socket = zCast<ZSocket>(pending->objectAtIndexUnretained(i)))
      socket->cancelConnectOnRunLoop();
  if (connected) connected->cancelConnectOnRunLoop();
  if (client) client->cancelAsync();
  if (runLoop) runLoop->cancelSelectors(this);
}
