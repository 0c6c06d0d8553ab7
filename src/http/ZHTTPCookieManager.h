// The process-wide cookie jar of the HTTP family (RFC 6265 storage model):
// one stored cookie per name, domain and path, a later Set-Cookie replacing
// the earlier one and an expired one deleting it. cookieFor() answers the
// cookies a request may carry, joined into one ZHTTPCookie whose
// cookieHeader() is the Cookie field: unexpired, domain- and path-matching,
// and Secure ones only over a secure scheme; a name set for two matching
// paths is sent with the longer path's value. The jar lives in memory only.
//
// A server cannot make it grow without bound: a pair above 4096 bytes is
// ignored, a domain keeps at most 50 cookies and the jar 3000, the oldest
// giving way; of one field only the first 50 pairs are taken. A domain
// cookie for a public suffix is never stored, however it was made.
//
// Threading: every operation may be called from any thread and takes the
// recursive mutex; nothing is called out under it. cookies() hands out the
// live array: its caller must not walk it while another thread sets
// cookies.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"

class ZHTTPCookie;
class ZMutableArray;
class ZString;

class ZHTTPCookieManager : public ZObject {
  Z_DECLARE_CLASS(ZHTTPCookieManager, ZObject)

 public:
  static constexpr uint64_t kMaxPairBytes = 4096;
  static constexpr uint64_t kMaxPerDomain = 50;
  static constexpr uint64_t kMaxCookies = 3000;

  static ZObject* createInstance();
  // The class registry's shared manager, made on first use.
  static void shared(ZSmartPtr<ZHTTPCookieManager>& out);
  ZHTTPCookieManager();
  ~ZHTTPCookieManager() override;

  // The cookies for a request to the host and path; null when none or the
  // path is empty.
  void cookieFor(ZSmartPtr<ZHTTPCookie>& out, const ZString* host, const ZString* path,
                 bool secure);
  // Stores each pair of the cookie, replacing the one of the same name,
  // domain and path; an expired cookie removes it.
  void setCookie(const ZHTTPCookie* cookie);
  void cookies(ZSmartPtr<ZMutableArray>& out);

 private:
  void removeExpired(double now);
  void enforceLimits(const ZString* domain);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableArray> m_cookies;
};
