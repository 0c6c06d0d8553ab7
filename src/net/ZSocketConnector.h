// Turns a host name and port into a connected socket with an input and an
// output stream over it: resolves the name, dials the addresses, and, when
// a proxy is set and the host is neither this computer nor one the proxy's
// exception list names, reaches the host through the proxy with the
// ZProxyClient that speaks the proxy's type.
// A connector is used once: create, optionally setProxy(), then one
// connect() or one connectAsync(), then read the socket and streams.
//
// connect() blocks on the caller's thread and tries the addresses one after
// the other, each with the full time-out; cancel() from another thread ends
// it with kZResultCancelled. connectAsync() has the run loop resolve the
// name (resolveHostAsync) and dials every address at once on that loop;
// the first to connect wins. Its completion runs on the loop's thread with
// (connector, result), once; after cancelAsync() it never runs, even when
// the look-up's answer is already on its way, unless it had already started
// on the loop's thread when another thread called cancelAsync(). Its
// target is held while it runs, so a target released after cancelAsync()
// is not freed under it. An asynchronous connect that
// has not ended within its time-out (setAsyncTimeout(), 60 s unless set)
// is withdrawn and completes with kZResultTimeout; through a proxy, the
// handshake's stream waits get the same time-out.
//
// Results: kZResultOK (or a proxy handshake's non-negative result);
// kZResultFail for a failure, a second connectAsync() or a loop that
// cannot resolve names; kZResultCancelled; kZResultTimeout;
// kZResultRFBAddressResolveError when the name did not resolve;
// kZResultProxyInvalidResponse when the proxy failed or no proxy client
// speaks the proxy's type; the other kZResultProxy… codes for proxy
// authentication; a socket's connect failure.
// Log lines use the tag "ZSocketConnector", level 3.
//
// Threading: every operation may be called from any thread. A recursive
// mutex guards every field. The blocking form releases it during the
// resolution, each socket connect and the proxy handshake, so cancel()
// gets in. Asynchronous steps run on the loop's thread and hold a
// reference on the connector while they run; the caller keeps the
// connector until the completion ran or cancelAsync() returned.
// Completions are called with the mutex released, and so are the other
// objects the connector calls (sockets, resolver, proxy client, loop).
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZHostEndpoint;
class ZInputStream;
class ZLockGuard;
class ZMutableArray;
class ZOutputStream;
class ZProxyClient;
class ZProxyInfo;
class ZRunLoop;
class ZSocket;
class ZSocketAddressResolver;
class ZSocketFactory;
class ZString;

class ZSocketConnector : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketConnector, ZObject, MCancellable)

 public:
  using Completion = ZSelectorBase<ZSocketConnector*, ZResult>;

  static void create(ZSmartPtr<ZSocketConnector>& out);
  ~ZSocketConnector() override;

  // The proxy of the next connect; null: direct.
  void setProxy(ZProxyInfo* proxy);
  // Seconds connectAsync() may take in all; 60 unless set.
  void setAsyncTimeout(double seconds);
  // Blocking connect to the endpoint; each address gets the whole time-out.
  // Sockets come from the factory when given, else plain TCP.
  ZResult connect(ZHostEndpoint* endpoint, ZSocketFactory* factory, double seconds);
  // kZResultOK when started (the completion will run), kZResultFail when
  // this connector has started one before or the loop cannot resolve names.
  ZResult connectAsync(ZRunLoop* runLoop, ZString* host, int32_t port, Completion* completion,
                       ZSocketFactory* factory);
  // Ends a blocking connect with kZResultCancelled; any thread.
  ZResult cancel() override;
  // cancel() under the name the session code knows it by.
  ZResult abort() { return cancel(); }
  // Withdraws an asynchronous connect; its completion never runs.
  void cancelAsync();

  void connectedSocket(ZSmartPtr<ZSocket>& out);
  void inputStream(ZSmartPtr<ZInputStream>& out);
  void outputStream(ZSmartPtr<ZOutputStream>& out);
  // Whether the connection made goes through the proxy: the connected
  // socket's peer is then the proxy, not the host.
  bool connectedThroughProxy();

  // Whether a proxy is bypassed for the host: the addresses 127.0.0.1 and
  // ::1 (also as "[::1]"), and "localhost" in any letter case.
  static bool isLocalHost(const ZString* host);

 protected:
  ZSocketConnector();
  // A new resolver for the look-up of a blocking connect; the system's
  // resolver here. connectAsync() asks its run loop instead.
  virtual void createResolver(ZSmartPtr<ZSocketAddressResolver>& out);

 private:
  // Sets the proxy client for a connect to the host;
  // kZResultProxyInvalidResponse when a proxy is set that no client speaks.
  ZResult chooseProxyClient(const ZString* host);
  void createSocket(ZSmartPtr<ZSocket>& out, ZSocketFactory* factory, int32_t family);
  void createStreams(ZSmartPtr<ZInputStream>& input, ZSmartPtr<ZOutputStream>& output,
                     ZSocket* socket);
  // Takes the completion out with its target held (null when the target is
  // already being destroyed) and stops the time-out; the caller passes it
  // to complete() without the mutex.
  void takeCompletion(ZSmartPtr<Completion>& out);
  // Calls a taken completion, then lets go of its target.
  void complete(ZSmartPtr<Completion>& completion, ZResult result);

  void resolved(int32_t resolveId, ZString* host, ZArray* addresses);
  void socketConnected(ZSocket* socket, ZResult result);
  void proxyConnected(ZResult result);
  void failWithoutStart(ZResult result);
  void timedOut(ZRunLoop* runLoop, int64_t timerId);
  // Ends the look-up, the socket connects, the proxy handshake, queued
  // calls and the timer of an asynchronous connect; returns with the guard
  // released.
  void withdrawAsyncSteps(ZLockGuard& guard);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_connectedSocket;
  ZSmartPtr<Completion> m_completion;
  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ZSocketAddressResolver> m_resolver;
  int64_t m_resolveId = -1;
  ZSmartPtr<ZString> m_targetHost;
  int32_t m_targetPort = 0;
  ZSmartPtr<ZMutableArray> m_pendingSockets;
  ZSmartPtr<ZSocketFactory> m_socketFactory;
  ZSmartPtr<ZProxyInfo> m_proxy;
  ZSmartPtr<ZProxyClient> m_proxyClient;
  bool m_throughProxy = false;
  ZSmartPtr<ZInputStream> m_inputStream;
  ZSmartPtr<ZOutputStream> m_outputStream;
  bool m_cancelled = false;
  double m_asyncTimeout = 60.0;
  ZRunLoopTimerHandle m_timeoutTimer;
};
