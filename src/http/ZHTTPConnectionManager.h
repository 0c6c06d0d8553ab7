// Keeps the idle HTTP connections that exchanges finished with while
// keep-alive was on, so that the next request of the same kind reuses the
// open (possibly TLS) stream pair. An idle connection is reused only for
// the same scheme, host, port, proxy and certificate-check setting: a
// connection opened without checking the server's certificate never
// carries a request that asked for the check, a plain one never a TLS
// request. An entry idle for 60 seconds or more is dropped when met; at
// most kMaxIdle entries wait, the oldest giving way.
//
// ZHTTPConnectionEntry is one open connection: its key, its streams and
// whether requests on it are written in absolute form (a plain HTTP
// proxy).
//
// Threading: the manager's operations may be called from any thread and
// take its recursive mutex; nothing is called out under it. An entry is
// used by one exchange at a time.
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

class ZHTTPConnectionEntry : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnectionEntry, ZObject)

 public:
  // Stamped with the current (monotonic) time.
  ZHTTPConnectionEntry(const ZString* scheme, const ZHostEndpoint* endpoint,
                       const ZProxyInfo* proxy, bool verifiesCertificate, ZInputStream* input,
                       ZOutputStream* output, bool proxyForm);
  ~ZHTTPConnectionEntry() override;

  void touch();
  // Sets the stamp to a monotonic time (monotonicMicroseconds()).
  void setLastUsed(uint64_t monotonicMicros) { m_lastUsed = monotonicMicros; }
  // Seconds since the last touch.
  double idleSeconds() const;
  // Whether the entry serves a request of this key.
  bool matches(const ZString* scheme, const ZHostEndpoint* endpoint, const ZProxyInfo* proxy,
               bool verifiesCertificate) const;

  ZHostEndpoint* endpoint() const { return m_endpoint.get(); }
  ZInputStream* inputStream() const { return m_input.get(); }
  ZOutputStream* outputStream() const { return m_output.get(); }
  bool proxyForm() const { return m_proxyForm; }
  // The socket beneath the input stream, or null.
  void socketInfo(ZSmartPtr<ZSocket>& out) const;

 private:
  ZSmartPtr<ZString> m_scheme;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<ZProxyInfo> m_proxy;
  bool m_verifiesCertificate;
  uint64_t m_lastUsed = 0;  // monotonic microseconds
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  bool m_proxyForm;
};

class ZHTTPConnectionManager : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnectionManager, ZObject)

 public:
  static constexpr double kMaxIdleSeconds = 60;
  static constexpr uint64_t kMaxIdle = 32;

  static ZObject* createInstance();
  // The class registry's shared manager, made on first use.
  static void shared(ZSmartPtr<ZHTTPConnectionManager>& out);
  ZHTTPConnectionManager();
  ~ZHTTPConnectionManager() override;

  // Removes and answers the oldest idle entry of the key that has been
  // idle less than 60 seconds; stale entries of the key met on the way are
  // dropped. Null when none.
  void takeEntry(ZSmartPtr<ZHTTPConnectionEntry>& out, const ZString* scheme,
                 const ZHostEndpoint* endpoint, const ZProxyInfo* proxy, bool verifiesCertificate);
  // Stamps the entry and keeps it idle.
  void returnEntry(ZHTTPConnectionEntry* entry);
  uint64_t idleCount();

 private:
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableArray> m_idle;
};
