// One HTTP/1.1 exchange (one request, one response) over the system's own
// network layer, on a thread of its own ("ZHTTPSimpleConnection"; one whose
// exchange ended waits a few seconds to take the next) or on the caller's
// thread. It connects directly, through the proxy the current
// proxy settings name, or to a given socket endpoint; adds TLS for "https";
// reuses idle kept-alive connections from ZHTTPConnectionManager; writes
// the request; reads the head; stores cookies; decodes chunked and gzip or
// deflate bodies; and hands the response and its body pieces (at most 8192
// bytes each) to the callback lists. Exactly one of the finished or failed
// lists runs unless the connection was cancelled, which reports nothing.
//
// Responses are bounded: the head by the parser's limits and the time-out,
// each wait for body bytes by the time-out (kZResultTimeout), and the body
// by setMaxBodyLength() (kZResultOverflow beyond it). A pooled connection
// that fails before the response head is replaced by a fresh one only for
// an idempotent method; otherwise the failure is reported, since the server
// may have acted on the request.
//
// Log lines use the tag "ZHTTPSimpleConnection", level 3.
//
// Threading: the setters, start() and cancel() may be called from any
// thread and take the recursive mutex; setters belong before start(). The
// exchange holds the mutex except around blocking I/O (connect, TLS
// handshake, request write, head read, body waits and reads) and around
// the callbacks, which run on the exchange's thread without the mutex, so
// a callback may call cancel().
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZError;
class ZHTTPConnectionEntry;
class ZHTTPCookieManager;
class ZHTTPHeader;
class ZHTTPMessage;
class ZHTTPMessageInputStream;
class ZHTTPRequest;
class ZHTTPResponse;
class ZHostEndpoint;
class ZInputStream;
class ZLockGuard;
class ZMutableData;
class ZOutputStream;
class ZProxyInfo;
class ZSocket;
class ZSocketConnector;
class ZSocketEndpoint;
class ZThread;

class ZHTTPSimpleConnection : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZHTTPSimpleConnection, ZObject, MCancellable)

 public:
  static constexpr uint64_t kPieceSize = 8192;
  // The most body bytes read from the stream at once.
  static constexpr uint64_t kReadSize = 256 * 1024;

  using ConnectedCallbacks = ZSelectorList<ZHTTPSimpleConnection*, ZSocket*>;
  using ResponseCallbacks = ZSelectorList<ZHTTPSimpleConnection*, ZHTTPResponse*>;
  using DataCallbacks = ZSelectorList<ZHTTPSimpleConnection*, ZMutableData*>;
  using ReadCallbacks = ZSelectorList<ZHTTPSimpleConnection*>;
  using FinishedCallbacks = ZSelectorList<ZHTTPSimpleConnection*>;
  using FailedCallbacks = ZSelectorList<ZHTTPSimpleConnection*, ZError*>;

  ZHTTPSimpleConnection(ZHTTPRequest* request, bool keepAlive);
  ~ZHTTPSimpleConnection() override;

  // Connect, stream and wait time-out in seconds; 30 at construction.
  void setTimeout(double seconds);
  // Null: no cookies sent or stored.
  void setCookieManager(ZHTTPCookieManager* manager);
  void setUseProxy(bool useProxy);
  void setVerifyCertificate(bool verify);
  // The most body bytes (after decoding) to accept; 0 for no limit.
  void setMaxBodyLength(uint64_t bytes);
  // Connect to this address instead of resolving the host, without proxy.
  // kZResultOK, or kZResultNotReady once started.
  ZResult setTargetEndpoint(ZSocketEndpoint* endpoint);

  ConnectedCallbacks& connectedCallbacks() { return m_connected; }
  ResponseCallbacks& responseCallbacks() { return m_response; }
  DataCallbacks& dataCallbacks() { return m_data; }
  // After the pieces of one read from the stream (up to kReadSize bytes)
  // have gone to the data lists: a listener that hands pieces on in
  // batches hands them on here.
  ReadCallbacks& readCallbacks() { return m_read; }
  FinishedCallbacks& finishedCallbacks() { return m_finished; }
  FailedCallbacks& failedCallbacks() { return m_failed; }

  // Runs the exchange on a new thread; later calls do nothing.
  virtual void start();
  // Runs the exchange on the caller's thread; answers kZResultOK (the
  // outcome goes to the callbacks).
  ZResult runSynchronously();
  // Cancels the streams and the connector, then sets the cancelled flag,
  // which every callback is checked against. From another thread it does
  // not wait for the exchange's thread: one callback whose check already
  // passed may still run just after it returns. An owner that cancels from
  // another thread keeps its listener alive until then, as the generic
  // engine's relay does. Any thread.
  ZResult cancel() override;

  // Whether a pooled connection may be retried after it failed.
  static bool isIdempotentMethod(const ZString* method);

 private:
  struct Body;

  void threadBody();
  void exchange();
  // The exchange's steps. runRequest() holds the mutex through guard; each
  // step is entered and left with it held and lets go of it only around
  // blocking I/O and callbacks.
  ZResult runRequest();
  // An idle kept-alive connection to the endpoint, given the time-out;
  // false when none is fit to use.
  bool takeIdleEntry(ZSmartPtr<ZHTTPConnectionEntry>& out, const ZString* scheme, double timeout);
  // Sends the request and reads the final response head, on a fresh
  // connection again when a pooled one fails and the method allows it.
  ZResult sendAndReadHead(ZLockGuard& guard, ZSmartPtr<ZHTTPConnectionEntry>& entry, bool reused,
                          double timeout, ZSmartPtr<ZHTTPMessage>& head,
                          ZSmartPtr<ZHTTPMessageInputStream>& messages);
  ZResult readFinalHead(ZLockGuard& guard, ZHTTPMessageInputStream* messages, double timeout,
                        ZSmartPtr<ZHTTPMessage>& head);
  void storeCookies(ZHTTPMessage* head, const ZString* host, const ZString* path);
  // The body's length, framing and decoding streams from the head.
  ZResult frameBody(Body& body, const ZHTTPMessage* head, const ZHTTPHeader* headers);
  ZResult readBody(ZLockGuard& guard, Body& body, double timeout);
  // Hands one read's bytes to the data lists in pieces, then to the read
  // lists; kZResultOverflow beyond the most body bytes.
  ZResult handOn(ZLockGuard& guard, Body& body, const uint8_t* bytes, uint64_t count);
  // Reads the chunk framing after a compressed body, then checks the body
  // is whole.
  ZResult endBody(ZLockGuard& guard, Body& body, double timeout);
  bool leavesReusable(const Body& body, bool switched);
  // A fresh connection's entry; takes the mutex itself and lets go of it
  // around the connect and the TLS handshake.
  ZResult connect(ZSmartPtr<ZHTTPConnectionEntry>& out);
  // connect()'s steps, each entered and left with guard held: the socket
  // to the given endpoint, the connector (direct or through proxy), and
  // TLS over the plain streams, which it replaces with the TLS ones.
  ZResult connectToTarget(ZLockGuard& guard, double timeout, ZSmartPtr<ZInputStream>& input,
                          ZSmartPtr<ZOutputStream>& output);
  ZResult connectWithConnector(ZLockGuard& guard, ZProxyInfo* proxy, double timeout,
                               ZSmartPtr<ZInputStream>& input, ZSmartPtr<ZOutputStream>& output,
                               bool& throughProxy);
  ZResult startTLS(ZLockGuard& guard, const ZString* host, ZSmartPtr<ZInputStream>& input,
                   ZSmartPtr<ZOutputStream>& output);
  ZResult sendRequest(ZHTTPConnectionEntry* entry);
  void findProxy(ZSmartPtr<ZProxyInfo>& out);
  bool isCancelled();

  pthread_mutex_t m_mutex;
  double m_timeout = 30.0;
  ZSmartPtr<ZHTTPRequest> m_request;
  bool m_keepAlive;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<ZHTTPConnectionEntry> m_entry;
  ZSmartPtr<ZSocketConnector> m_connector;
  // The streams blocking I/O is on now (plain ones during the handshake),
  // so that cancel() can stop them.
  ZSmartPtr<ZInputStream> m_activeInput;
  ZSmartPtr<ZOutputStream> m_activeOutput;
  ZSmartPtr<ZSocketEndpoint> m_targetEndpoint;
  ZSmartPtr<ZHTTPCookieManager> m_cookieManager;
  bool m_started = false;
  bool m_cancelled = false;
  bool m_verifyCertificate = true;
  bool m_useProxy = true;
  uint64_t m_maxBodyLength = 0;
  ZSmartPtr<ZThread> m_thread;

  ConnectedCallbacks m_connected;
  ResponseCallbacks m_response;
  DataCallbacks m_data;
  ReadCallbacks m_read;
  FinishedCallbacks m_finished;
  FailedCallbacks m_failed;
};
