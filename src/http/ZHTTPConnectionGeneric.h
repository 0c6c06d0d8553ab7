// The own HTTP engine: sends the request through ZHTTPSimpleConnection,
// re-posts every event of its worker thread to the main thread, follows
// redirects through the caller's redirectHandler, answers Digest and Basic
// challenges (ZHTTPAuthenticator: from the credential storage or by asking
// its listeners) and reports one final outcome. A Basic challenge is
// answered over plain HTTP only when the listener allowed clear text on it
// (setAllowsCleartext).
//
// Redirects (301, 302, 303, 307) are followed safely: 303, and 301 or 302
// after a POST, become a GET without body; Authorization and Cookie fields
// the caller set are dropped when the target is another origin; a redirect
// from https to anything else is refused; after 10 redirects in a row the
// next one is refused. A refused redirect ends with onFailed
// kZResultHTTPBadContentLength (-603, "no request to follow").
// useCredential() that cannot compute an Authorization value ends with
// onFailed kZResultFail, and so does a challenge that cannot be answered.
//
// Log lines use the tag "ZHTTPConnection", level 3.
//
// Body pieces are posted as they arrive, those of one read together, but
// at most kBodyInFlight bytes at a time: beyond that the exchange's thread
// waits for the main thread to take them, so a main thread slower than the
// network does not make the pieces pile up without bound.
//
// Threading: configure, start, cancel and release on the main thread; every
// handler and every event runs there. No lock: the state is the main
// thread's; the exchange guards what it is handed, and the relay to the
// main thread guards its queue of pieces. Events already posted
// when cancel() runs are dropped.
#pragma once

#include <cstdint>

#include "http/ZHTTPAuthenticator.h"
#include "http/ZHTTPConnection.h"

class ZHTTPSimpleConnection;
class ZMutableData;

class ZHTTPConnectionGeneric : public ZHTTPConnection {
  Z_DECLARE_CLASS(ZHTTPConnectionGeneric, ZHTTPConnection)

 public:
  static ZObject* createInstance();
  ZHTTPConnectionGeneric();
  ~ZHTTPConnectionGeneric() override;

  void setRequest(ZHTTPRequest* request) override;
  void setKeepAlive(bool keepAlive) override;
  void setCookieManager(ZHTTPCookieManager* manager) override;
  void setCredentialStorage(ZHTTPCredentialStorage* storage) override;
  void setUseProxy(bool useProxy) override;
  void setValidatesCertificate(bool validates) override;
  ZResult setSocketEndpoint(ZSocketEndpoint* endpoint) override;
  void start() override;
  void cancel() override;
  void setTimeout(double seconds) override;
  void currentRequest(ZSmartPtr<ZHTTPRequest>& out) override;
  void cancelChallenge() override;
  void retryWithoutCredential() override;
  void useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) override;

  // The exchange's events, on the main thread.
  virtual void handleSocket(ZHTTPSimpleConnection* exchange, ZSocket* socket);
  virtual void handleResponse(ZHTTPSimpleConnection* exchange, ZHTTPResponse* response);
  virtual void handleData(ZHTTPSimpleConnection* exchange, ZMutableData* data);
  virtual void handleFinished(ZHTTPSimpleConnection* exchange);
  virtual void handleFailed(ZHTTPSimpleConnection* exchange, ZError* error);

 private:
  class Relay;
  template <class... Args>
  class RelayCallback;
  class DataCallback;
  class ReadCallback;

  static constexpr uint64_t kBodyInFlight = 4u << 20;

  void startExchange();
  void fail(ZResult code);
  // The redirect request to follow for the response, or null.
  void proposeRedirect(ZSmartPtr<ZHTTPRequest>& out, ZHTTPResponse* response);
  // Answers the challenge of the 401 just read: again with a stored
  // credential, or through the listeners.
  void answerChallenge();

  ZSmartPtr<ZHTTPSimpleConnection> m_exchange;
  ZSmartPtr<Relay> m_relay;
  ZSmartPtr<ZHTTPRequest> m_request;
  ZSmartPtr<ZHTTPRequest> m_redirectRequest;
  bool m_redirecting = false;
  bool m_authenticating = false;
  ZSmartPtr<ZHTTPResponse> m_challengeResponse;
  ZHTTPAuthenticator m_authenticator;
  double m_timeout = 60.0;
  bool m_started = false;
  bool m_keepAlive = true;
  bool m_cancelled = false;
  ZSmartPtr<ZHTTPCookieManager> m_cookieManager;
  bool m_validatesCertificate = true;
  bool m_useProxy = true;
  ZSmartPtr<ZSocketEndpoint> m_socketEndpoint;
  int m_redirects = 0;
};
