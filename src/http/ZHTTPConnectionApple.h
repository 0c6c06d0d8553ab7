// The platform HTTP engine: hands the request to the platform's URL
// loading system (URLTransferCurl, libcurl on the main loop) and turns its
// callbacks into the connection's events. The factory takes it when the
// system proxy settings are in force and the caller did not ask for the
// own engine; proxies, TLS and certificate checks are the platform's.
//
// It adds the cookie manager and the redirect policy the own engine uses
// (ZHTTPConnection::proposeRedirect): without a redirectHandler redirects
// are followed and only the final response is reported; with one, the
// handler chooses the request to follow. A refused redirect ends with
// onFailed kZResultHTTPBadContentLength, as on the own engine. The head is
// checked by the own parser (kZResultHTTPHeadTooLarge,
// kZResultHTTPBadContentLength, kZResultOverflow for a Content-Length
// above 2^31 - 1); a stall of the time-out ends with kZResultTimeout.
// Digest and Basic challenges are answered as the own engine answers them
// (ZHTTPAuthenticator: from the credential storage or by asking the
// onAuthenticationChallenge listeners, each answer a new transfer); a
// challenge or a listener's credential that cannot be answered ends with
// onFailed kZResultFail. Certificate checks cannot be turned off ("not
// impl"); proxy use is the system's and setUseProxy() does nothing;
// setSocketEndpoint() answers kZResultFail.
//
// Log lines use the tag "ZHTTPConnectionApple", level 3.
//
// Threading: configure, start, cancel and release on the main thread,
// where every event runs. No lock: all state is the main thread's.
#pragma once

#include <cstdint>

#include "http/ZHTTPAuthenticator.h"
#include "http/ZHTTPConnection.h"
#include "platform/cfnetwork/urltransfer/URLTransferCurl.h"

class ZHTTPMessage;

class ZHTTPConnectionApple : public ZHTTPConnection, private URLTransferClient {
  Z_DECLARE_CLASS(ZHTTPConnectionApple, ZHTTPConnection)

 public:
  static ZObject* createInstance();
  ZHTTPConnectionApple();
  ~ZHTTPConnectionApple() override;

  bool usesSystemStack() const override;
  void setRequest(ZHTTPRequest* request) override;
  void setKeepAlive(bool keepAlive) override;
  void setCookieManager(ZHTTPCookieManager* manager) override;
  void setCredentialStorage(ZHTTPCredentialStorage* storage) override;
  void setUseProxy(bool useProxy) override;
  void setValidatesCertificate(bool validates) override;
  void start() override;
  void cancel() override;
  void setTimeout(double seconds) override;
  void currentRequest(ZSmartPtr<ZHTTPRequest>& out) override;
  void cancelChallenge() override;
  void retryWithoutCredential() override;
  void useCredential(ZHTTPCredential* credential, ZHTTPAuthChallenge* challenge) override;

  // The result code for a platform URL error code.
  static ZResult resultForURLError(int32_t urlError);

 private:
  ZResult transferHeadLine(URLTransferCurl* transfer, const char* line, size_t length) override;
  void transferDidReceiveHead(URLTransferCurl* transfer) override;
  void transferDidReceiveData(URLTransferCurl* transfer, ZMutableData* data) override;
  void transferDidFinish(URLTransferCurl* transfer) override;
  void transferDidFail(URLTransferCurl* transfer, int32_t urlError) override;

  void startTransfer();
  // The platform request for the current request; false when it cannot be
  // sent as it is.
  bool convertRequest(URLTransferRequest& out);
  void storeCookie(const ZHTTPMessage* head);
  // Answers the challenge of the 401 just read: again with a stored
  // credential, or through the listeners.
  void answerChallenge();
  void fail(ZResult code);

  ZSmartPtr<URLTransferCurl> m_transfer;
  ZSmartPtr<ZHTTPRequest> m_request;
  bool m_pipelining = true;
  ZSmartPtr<ZHTTPCookieManager> m_cookieManager;
  double m_timeout = -1.0;
  bool m_started = false;
  bool m_cancelled = false;
  // The current transfer's final head went to onResponse.
  bool m_reportedResponse = false;
  // The head being parsed, and the parser's failure when it refused it.
  ZSmartPtr<ZHTTPMessage> m_head;
  ZResult m_headFailure = kZResultOK;
  // The current response is a redirect: its body is dropped and the
  // request to follow (null: refused) starts when it ends.
  bool m_redirecting = false;
  ZSmartPtr<ZHTTPRequest> m_redirectRequest;
  int m_redirects = 0;
  // The current response is a challenge for the listeners: its body is
  // dropped and the challenge answered when it ends.
  bool m_authenticating = false;
  ZSmartPtr<ZHTTPResponse> m_challengeResponse;
  ZHTTPAuthenticator m_authenticator;
};
