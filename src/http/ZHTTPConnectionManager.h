// The pool of idle kept-alive HTTP connections. A simple connection that
// finished an exchange with keep-alive on returns its entry here, and the
// next request that would open the same kind of connection takes it back
// instead of connecting again. An entry is either in use by exactly one
// simple connection or idle here, so two requests never share a connection.
//
// An entry is handed out only for the same scheme, host, port, proxy and
// certificate-check flag it was opened with: a plain connection never serves
// an https request, and a TLS connection opened without certificate checks
// never serves a request that demands them. Entries idle for 60 seconds or
// more are dropped when a lookup meets them.
//
// Threading: every operation of the manager may be called from any thread
// and takes its recursive mutex; nothing is called out under it. An entry
// belongs to the one thread using it; its streams are not guarded here.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"

class ZHostEndpoint;
class ZInputStream;
class ZMutableArray;
class ZOutputStream;
class ZProxyInfo;
class ZSocket;
class ZString;

// One open connection: the streams (socket streams, or TLS streams over
// them) and what the connection was opened for.
class ZHTTPConnectionEntry : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnectionEntry, ZObject)

 public:
  // Stamps the last-used time with the current time. proxy may be null.
  ZHTTPConnectionEntry(ZString* scheme, ZHostEndpoint* endpoint, ZProxyInfo* proxy,
                       bool verifiesCertificate, ZInputStream* input, ZOutputStream* output,
                       bool proxyForm);
  ~ZHTTPConnectionEntry() override;

  void touch();
  void touchAt(double now) { m_lastUsed = now; }
  // Whether this entry may serve a request with this key (exact scheme,
  // equal host endpoint, equal or both-null proxy, equal check flag).
  bool matches(const ZString* scheme, const ZHostEndpoint* endpoint, const ZProxyInfo* proxy,
               bool verifiesCertificate) const;

  ZString* scheme() const { return m_scheme.get(); }
  ZHostEndpoint* endpoint() const { return m_endpoint.get(); }
  ZProxyInfo* proxy() const { return m_proxy.get(); }
  bool verifiesCertificate() const { return m_verifiesCertificate; }
  // Seconds on the monotonic clock.
  double lastUsed() const { return m_lastUsed; }
  ZInputStream* inputStream() const { return m_input.get(); }
  ZOutputStream* outputStream() const { return m_output.get(); }
  // Requests on this connection are written with the absolute URL.
  bool proxyForm() const { return m_proxyForm; }
  // The socket beneath the input stream, or null when it names none.
  void socketInfo(ZSmartPtr<ZSocket>& out) const;

 private:
  ZSmartPtr<ZString> m_scheme;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<ZProxyInfo> m_proxy;
  bool m_verifiesCertificate;
  double m_lastUsed = 0;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  bool m_proxyForm;
};

class ZHTTPConnectionManager : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnectionManager, ZObject)

 public:
  static constexpr double kIdleSeconds = 60.0;

  static ZObject* createInstance();
  // The class registry's shared manager, made on first use.
  static void shared(ZSmartPtr<ZHTTPConnectionManager>& out);
  ZHTTPConnectionManager();
  ~ZHTTPConnectionManager() override;

  // Removes and answers the oldest idle entry for the key that was used
  // less than 60 seconds ago; stale matching entries met on the way are
  // released. Null when none.
  void takeEntry(ZSmartPtr<ZHTTPConnectionEntry>& out, const ZString* scheme,
                 const ZHostEndpoint* endpoint, const ZProxyInfo* proxy,
                 bool verifiesCertificate);
  // The same, with the current monotonic time in seconds given.
  void takeEntryAt(ZSmartPtr<ZHTTPConnectionEntry>& out, const ZString* scheme,
                   const ZHostEndpoint* endpoint, const ZProxyInfo* proxy,
                   bool verifiesCertificate, double now);
  // Stamps the entry with the current time and appends it to the idle ones.
  void returnEntry(ZHTTPConnectionEntry* entry);
  // The same, stamping the entry with the given time.
  void returnEntryAt(ZHTTPConnectionEntry* entry, double now);
  uint64_t idleCount();

  // Seconds on the monotonic clock, the time base of entries.
  static double now();

 private:
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableArray> m_idle;
};
