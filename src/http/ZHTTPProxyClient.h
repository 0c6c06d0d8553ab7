// The ZProxyClient for HTTP proxies, kept in the HTTP library because it
// speaks HTTP messages; the socket connector of the network library finds
// it through the class registry (an implementation of "ZProxyClient"), so
// no library depends on one above it. Type "https" asks the proxy for a
// tunnel with CONNECT host:port (RFC 9110 9.3.6), with Basic
// Proxy-Authorization when a user name and a password are given; type
// "http" does nothing, since plain HTTP requests then go to the proxy in
// absolute form.
//
// The answer head is read in blocks through a ZHTTPMessageInputStream;
// bytes the target sent right behind it stay in that stream, which is then
// the tunnel's input (inputStream()). Without such bytes the tunnel's
// input is the socket stream itself. A 2xx answer's Content-Length and
// Transfer-Encoding are ignored, as RFC 9110 asks.
//
// Results: the read's non-negative result when the proxy answers 200;
// kZResultProxyInvalidResponse for any other status but 407;
// kZResultProxyAuthTypeInvalid for 407 after credentials were sent;
// kZResultProxyAuthRequired for 407 without them; a stream failure
// (kZResultTimeout, kZResultCancelled, kZResultEOF ...) or a parse
// failure (kZResultHTTPHeadTooLarge ...) as it came.
// Log lines use the tag "ZHTTPProxyClient", level 3; the
// Proxy-Authorization value is never logged.
//
// Threading: connect() blocks on the caller's thread and releases the
// mutex around every stream operation, so cancel() from another thread
// ends it with kZResultCancelled. connectAsync() writes and reads on the
// run loop's thread, where its completion runs once, without the mutex,
// except for type "http", whose completion runs inside connectAsync().
// cancelAsync() belongs on the loop's thread too.
#pragma once

#include <pthread.h>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "net/ZProxyClient.h"

class ZData;
class ZHTTPMessageInputStream;
class ZLockGuard;

class ZHTTPProxyClient : public ZObject, public ZProxyClient, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZHTTPProxyClient, ZObject, ZProxyClient, MCancellable)

 public:
  static ZObject* createInstance();
  static void create(ZSmartPtr<ZHTTPProxyClient>& out);
  ~ZHTTPProxyClient() override;

  // "http" and "https", exactly.
  bool acceptsProxy(const ZProxyInfo* proxy) override;
  ZResult connect(const ZString* type, ZInputStream* input, ZOutputStream* output,
                  const ZHostEndpoint* target, const ZString* user,
                  const ZString* password) override;
  // kZResultFail for a type other than "http" and "https", a request that
  // cannot be built or an output stream that cannot write asynchronously.
  ZResult connectAsync(ZRunLoop* runLoop, const ZString* type, ZInputStream* input,
                       ZOutputStream* output, const ZHostEndpoint* target, const ZString* user,
                       const ZString* password, Completion* completion) override;
  void cancelAsync() override;
  void inputStream(ZSmartPtr<ZInputStream>& out) override;
  void outputStream(ZSmartPtr<ZOutputStream>& out) override;
  ZResult cancel() override;

  // The CONNECT request for the target; null when it cannot be built.
  static void connectRequest(ZSmartPtr<ZData>& out, const ZHostEndpoint* target,
                             const ZString* user, const ZString* password);

 private:
  ZHTTPProxyClient();

  // The result for the answer's status.
  ZResult resultForStatus(ZResult readResult, bool sentCredentials);
  void writeCompleted(ZObject* stream, ZResult result);
  void headRead(ZHTTPMessageInputStream* stream, ZResult result);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<ZRunLoop> m_runLoop;
  bool m_sentCredentials = false;
  ZSmartPtr<ZHTTPMessageInputStream> m_reader;
  ZSmartPtr<Completion> m_completion;
  bool m_cancelled = false;
  // The handshake has ended: the streams belong to the tunnel's user now.
  bool m_ended = false;
  // The request's write has not completed yet.
  bool m_writePending = false;
};
