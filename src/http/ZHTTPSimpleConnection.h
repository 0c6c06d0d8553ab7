// One HTTP/1.1 exchange (one request, one response) over the program's own
// network layer, on a thread of its own ("ZHTTPSimpleConnection") or on the
// caller's: it connects directly, through the current proxy settings or to
// a given socket endpoint, adds TLS for "https", reuses an idle kept-alive
// connection of the same key from the connection manager, writes the
// request, reads the response head through the connection's buffer, stores
// cookies, decodes chunked and gzip/deflate bodies, and hands the response
// and its body pieces (at most 8192 bytes each, never assembled) to the
// callbacks.
//
// A kept-alive connection that fails while the request is sent or the head
// read is replaced by a fresh one once, but only for an idempotent method
// (GET, HEAD, OPTIONS, TRACE, PUT, DELETE): another request may have
// reached the server already. A response to HEAD, and a 1xx, 204 or 304
// response, has no body; a body shorter than its Content-Length fails with
// kZResultEOF; a Transfer-Encoding other than "chunked" fails.
//
// Log lines use the tag "ZHTTPSimpleConnection", level 3.
//
// Threading: setters, start() and cancel() may be called from any thread
// and take the recursive mutex. The exchange holds it except around
// blocking I/O and around the callbacks, which run on the exchange's
// thread without it; cancel() gets in at the next I/O window, cancels the
// streams, and no callback follows.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZError;
class ZHTTPConnectionEntry;
class ZHTTPConnectionManager;
class ZHTTPCookieManager;
class ZHTTPRequest;
class ZHTTPResponse;
class ZHostEndpoint;
class ZLockGuard;
class ZMutableData;
class ZProxyInfo;
class ZSocket;
class ZSocketConnector;
class ZSocketEndpoint;
class ZThread;

class ZHTTPSimpleConnection : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZHTTPSimpleConnection, ZObject, MCancellable)

 public:
  ZHTTPSimpleConnection(const ZHTTPRequest* request, bool keepAlive);
  ~ZHTTPSimpleConnection() override;

  // Connect, stream and wait time-out; 30 s unless set.
  void setTimeout(double seconds);
  void setCookieManager(ZHTTPCookieManager* manager);
  // The manager of idle connections; the shared one unless set.
  void setConnectionManager(ZHTTPConnectionManager* manager);
  void setUseProxy(bool useProxy);
  void setVerifyCertificate(bool verify);
  // Connect to this address instead (no name look-up, no proxy); 0, or
  // kZResultNotReady once started.
  ZResult setTargetEndpoint(ZSocketEndpoint* endpoint);

  // Filled before start.
  ZSelectorList<ZHTTPSimpleConnection*, ZSocket*>& connectedCallbacks() { return m_connected; }
  ZSelectorList<ZHTTPSimpleConnection*, ZHTTPResponse*>& responseCallbacks() { return m_responded; }
  ZSelectorList<ZHTTPSimpleConnection*, ZMutableData*>& dataCallbacks() { return m_data; }
  ZSelectorList<ZHTTPSimpleConnection*>& finishedCallbacks() { return m_finished; }
  ZSelectorList<ZHTTPSimpleConnection*, ZError*>& failedCallbacks() { return m_failed; }

  // Starts the exchange on its thread, once.
  void start();
  // Runs the exchange on the calling thread; the outcome goes to the
  // callbacks.
  ZResult runSynchronously();
  ZResult cancel() override;

 private:
  void exchange();
  ZResult run(ZLockGuard& guard);
  ZResult connect(ZLockGuard& guard, ZSmartPtr<ZHTTPConnectionEntry>& out, ZProxyInfo* proxy);
  ZResult send(ZLockGuard& guard, ZHTTPConnectionEntry* entry);
  bool isIdempotent() const;

  pthread_mutex_t m_mutex;
  double m_timeout = 30.0;
  ZSmartPtr<ZHTTPRequest> m_request;
  bool m_keepAlive;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<ZHTTPConnectionEntry> m_entry;
  ZSmartPtr<ZSocketConnector> m_connector;
  ZSmartPtr<ZSocketEndpoint> m_target;
  ZSmartPtr<ZHTTPCookieManager> m_cookieManager;
  ZSmartPtr<ZHTTPConnectionManager> m_connectionManager;
  bool m_started = false;
  bool m_cancelled = false;
  bool m_verifyCertificate = true;
  bool m_useProxy = true;
  ZSmartPtr<ZThread> m_thread;
  ZSelectorList<ZHTTPSimpleConnection*, ZSocket*> m_connected;
  ZSelectorList<ZHTTPSimpleConnection*, ZHTTPResponse*> m_responded;
  ZSelectorList<ZHTTPSimpleConnection*, ZMutableData*> m_data;
  ZSelectorList<ZHTTPSimpleConnection*> m_finished;
  ZSelectorList<ZHTTPSimpleConnection*, ZError*> m_failed;
};
