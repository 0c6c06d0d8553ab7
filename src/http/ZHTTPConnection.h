// The system's asynchronous HTTP/HTTPS request: one request is sent, one
// final response head is reported, the body arrives in pieces, and the
// exchange ends with exactly one onFinished or onFailed (or nothing after
// cancel()). Implementations register with the class registry as
// implementations of "ZHTTPConnection"; create() chooses one per request.
//
// A caller creates a connection, appends callbacks to the lists it needs
// (the connection takes them over and deletes them when it goes), sets
// redirectHandler and the options, calls start(), and receives every event
// on the main thread. A callback may release the connection: it keeps
// itself alive until the callback returns. A connection serves one request.
//
// Threading: configured and started by one thread before any event can
// arrive; no lock is taken. Events run on the main thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZClassFactory;
class ZData;
class ZError;
class ZHTTPAuthChallenge;
class ZHTTPCookieManager;
class ZHTTPCredential;
class ZHTTPCredentialStorage;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableHTTPRequest;
class ZSocket;
class ZSocketEndpoint;
class ZString;
class ZURL;

class ZHTTPConnection : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnection, ZObject)

 public:
  // Bits of create()'s flags.
  enum : uint32_t {
    kNoKeepAlive = 1,
    kNoProxy = 2,
    kNoCertificateValidation = 4,
    kOwnEngine = 8,
  };

  // Redirects followed in a row before the next one is refused.
  static constexpr int kMaxRedirects = 10;

  using RedirectHandler = ZSelectorReturning<ZSmartPtr<ZHTTPRequest>, ZHTTPConnection*,
                                             ZHTTPRequest*, ZHTTPResponse*>;

  // The chosen implementation with the request and the flags' options set,
  // or null when no registered implementation fits.
  static void create(ZSmartPtr<ZHTTPConnection>& out, ZHTTPRequest* request, uint32_t flags);
  // The same choice among the given registry's implementations.
  static void createFrom(ZSmartPtr<ZHTTPConnection>& out, ZClassFactory* registry,
                         ZHTTPRequest* request, uint32_t flags);

  ~ZHTTPConnection() override;

  // Own engine only: once per exchange, after the head, with the socket
  // under the transport stream (may be null).
  ZSelectorList<ZHTTPConnection*, ZSocket*> onSocket;
  // The head of the response the caller is meant to see.
  ZSelectorList<ZHTTPConnection*, ZHTTPResponse*> onResponse;
  // Each piece of that response's body, in order.
  ZSelectorList<ZHTTPConnection*, ZData*> onData;
  ZSelectorList<ZHTTPConnection*> onFinished;
  // The error's code is a negative ZResult.
  ZSelectorList<ZHTTPConnection*, ZError*> onFailed;
  // Answers the request to follow (the proposed one, another, or null to
  // refuse); owned by the connection.
  ZSmartPtr<RedirectHandler> redirectHandler;
  // A 401 with a Digest or Basic challenge that no stored credential
  // answered. The listener answers later with useCredential(),
  // retryWithoutCredential() or cancelChallenge(); without a listener the
  // 401 is reported as any response.
  ZSelectorList<ZHTTPConnection*, ZHTTPAuthChallenge*> onAuthenticationChallenge;

  // True for the platform engine.
  virtual bool usesSystemStack() const;
  virtual void setRequest(ZHTTPRequest* request) = 0;
  virtual void setKeepAlive(bool keepAlive) = 0;
  virtual void setCookieManager(ZHTTPCookieManager* manager) = 0;
  virtual void setCredentialStorage(ZHTTPCredentialStorage* storage) = 0;
  virtual void setUseProxy(bool useProxy) = 0;
  virtual void setValidatesCertificate(bool validates) = 0;
  // kZResultFail (not supported) here; the own engine answers kZResultOK.
  virtual ZResult setSocketEndpoint(ZSocketEndpoint* endpoint);
  virtual void start() = 0;
  virtual void cancel() = 0;
  virtual void setTimeout(double seconds) = 0;
  virtual void currentRequest(ZSmartPtr<ZHTTPRequest>& out) = 0;
  virtual void cancelChallenge() = 0;
  virtual void retryWithoutCredential() = 0;
  virtual void useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) = 0;

  // The redirect policy both engines share. The statuses that are
  // followed: 301, 302, 303 and 307 (a 308 is reported as it is).
  static bool isFollowedRedirect(int32_t status);
  // The redirect target of a Location value against the current URL, or
  // null.
  static void redirectURL(ZSmartPtr<ZURL>& out, const ZURL* current, const ZString* location);
  // The request to follow the redirect response with, or null when it must
  // not be followed: no usable Location, https to another scheme, or
  // redirects already at kMaxRedirects. 303, and 301 or 302 after a POST,
  // become a GET without body; Authorization, Proxy-Authorization and
  // Cookie fields stay with their origin (scheme, host and port).
  static void proposeRedirect(ZSmartPtr<ZMutableHTTPRequest>& out, const ZHTTPRequest* current,
                              const ZHTTPResponse* response, int redirects);

 protected:
  ZHTTPConnection() = default;
};
