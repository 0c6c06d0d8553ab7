/*
 * Takes one request through one or more platform transfers and reports the outcome of the last.
 * startTransfer() clears the state of the previous response and convertRequest() builds what is
 * sent from m_request; the transfer then calls back with head lines, the whole head, the body and
 * the end. The head decides between redirect, challenge and plain response. The first two only set
 * a flag, and transferDidFinish() acts on it, so a follow-up transfer starts after the old
 * response has ended. m_cancelled, once set, is never cleared.
 */
#include "http/ZHTTPConnectionApple.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"
#include "http/ZMIMENode.h"
#include "net/ZSSLTypes.h"

Z_CLASS_NAME_DEF(ZHTTPConnectionApple);

namespace {

const char kTag[] = "ZHTTPConnectionApple";

// The length is compared first because memcmp would read past a line shorter than the prefix:
// "HTT" against "HTTP/" gives 3 < 5 and so false.
bool startsWith(const char* line, size_t length, const char* prefix) {
  const size_t n = strlen(prefix);
  return length >= n && memcmp(line, prefix, n) == 0;
}

// A transfer coding other than chunked (and identity), which curl passes
// on undone: its bytes are no body.
bool hasUndecodableTransferCoding(const ZHTTPHeader* headers) {
  ZSmartPtr<ZString> codings;
  headers->field(codings, zhttp::string("Transfer-Encoding"));
  // A head without the field leaves codings null, which counts as decodable.
  return codings && zhttp::transferCodings(zhttp::utf8(codings)).undecodable;
}

}  // namespace

ZObject* ZHTTPConnectionApple::createInstance() { return new ZHTTPConnectionApple; }

ZHTTPConnectionApple::ZHTTPConnectionApple() : m_authenticator(kTag) {
  ZAssertMainThread();
  // The shared manager is the default. setCookieManager(nullptr) stops both the sending and the
  // storing of cookies for this connection.
  ZHTTPCookieManager::shared(m_cookieManager);
}

// The transfer was given this object as its client, so it is cancelled while the members still
// exist.
ZHTTPConnectionApple::~ZHTTPConnectionApple() {
  ZAssertMainThread();
  cancel();
}

bool ZHTTPConnectionApple::usesSystemStack() const { return true; }
void ZHTTPConnectionApple::setRequest(ZHTTPRequest* request) {
  ZAssertMainThread();
  m_request = request;
}
void ZHTTPConnectionApple::setKeepAlive(bool keepAlive) {
  ZAssertMainThread();
  m_pipelining = keepAlive;
}
void ZHTTPConnectionApple::setCookieManager(ZHTTPCookieManager* manager) {
  ZAssertMainThread();
  m_cookieManager = manager;
}
void ZHTTPConnectionApple::setCredentialStorage(ZHTTPCredentialStorage* storage) {
  ZAssertMainThread();
  m_authenticator.setCredentialStorage(storage);
}
void ZHTTPConnectionApple::setUseProxy(bool) {}

void ZHTTPConnectionApple::setValidatesCertificate(bool validates) {
  ZAssertMainThread();
  ZAssertMainThread();
  ZAssertMainThread();
  if (!validates) zLog(kTag, this, 3, "not impl");
}

// convertRequest() copies the value into each transfer. A running transfer keeps its old time-out,
// while a redirect or a retry after a challenge takes the new one.
void ZHTTPConnectionApple::setTimeout(double seconds) {
  ZAssertMainThread();
  m_timeout = seconds;
  if (m_transfer) zLog(kTag, this, 3, "setting timeout while connecting running won't work");
}

// Once a redirect is accepted this is the request to follow, even while the body of the redirect
// response is still arriving.
void ZHTTPConnectionApple::currentRequest(ZSmartPtr<ZHTTPRequest>& out) {
  ZAssertMainThread();
  out = m_request;
}

void ZHTTPConnectionApple::cancelChallenge() {
  ZAssertMainThread();
  cancel();
}

// Sends m_request again as it stands. After cancel() startTransfer() returns at once, so no check
// is needed here.
void ZHTTPConnectionApple::retryWithoutCredential() {
  ZAssertMainThread();
  startTransfer();
}

void ZHTTPConnectionApple::useCredential(ZHTTPCredential* credential,
                                         ZHTTPAuthChallenge* challenge) {
  ZAssertMainThread();
  if (m_cancelled) return;
  // Waiting here would leave the caller with no outcome at all.
  if (m_authenticator.answerWith(m_request, credential, challenge))
    startTransfer();
  else
    fail(kZResultFail);
}

void ZHTTPConnectionApple::answerChallenge() {
  using Answer = ZHTTPAuthenticator::Answer;
  // A challenge listener may release the connection, and the lines after answer() still use it.
  ZSmartPtr<ZHTTPConnectionApple> self(this);
  const Answer answer = m_authenticator.answer(m_challengeResponse, m_request, this);
  // With any other answer neither branch runs, and the exchange stays open until useCredential(),
  // retryWithoutCredential() or cancelChallenge() is called.
  if (answer == Answer::kSendAgain) startTransfer();
  if (answer == Answer::kFailed) fail(kZResultFail);
}

void ZHTTPConnectionApple::start() {
  ZAssertMainThread();
  ZAssertMainThread();
  ZAssertMainThread();
  ZAssertMainThread();
  if (m_started) return;
  m_started = true;
  // A request that cannot be converted or started fails inside this call, so onFailed may run
  // before start() returns.
  startTransfer();
}

void ZHTTPConnectionApple::cancel() {
  ZAssertMainThread();
  if (m_cancelled) return;
  // Set before the transfer is told, so that an end it might report while being cancelled is
  // dropped.
  m_cancelled = true;
  if (m_transfer) m_transfer->cancel();
  m_transfer = nullptr;
}

ZResult ZHTTPConnectionApple::resultForURLError(int32_t urlError) {
  switch (urlError) {
    case kURLErrorBadServerResponse:
      return kZResultHTTPBadServerResponse;
    case kURLErrorNotConnectedToInternet:
      return kZResultNoInternetConnection;
    case kURLErrorNetworkConnectionLost:
      return kZResultSocketBrokenPipe;
    case kURLErrorCannotConnectToHost:
      return kZResultSocketHostDown;
    // The own engine's codes for the same failures.
    case kURLErrorTimedOut:
      return kZResultTimeout;
    case kURLErrorCannotFindHost:
      return kZResultRFBAddressResolveError;
    case kURLErrorSecureConnectionFailed:
      return kZResultSSLFailed;
    case kURLErrorCannotDecodeContentData:
      return kZResultZLibError;
    default:
      // An unlisted code survives only in this log line; the caller sees kZResultFail. There is no
      // object to log for, as the function is static.
      zLog(kTag, nullptr, 3, "apple http error %d", static_cast<int>(urlError));
      return kZResultFail;
  }
}

bool ZHTTPConnectionApple::convertRequest(URLTransferRequest& out) {
  const ZHTTPRequest* request = m_request;
  if (!request || !request->url()) return false;
  const std::string method = request->method() ? zhttp::utf8(request->method()) : "GET";
  // The same refusal as the own engine's request writer: nothing that
  // could split the request on the wire.
  if (!zhttp::isToken(method) || !request->headers()->isWellFormed()) {
    zLog(kTag, this, 3, "refusing to send a request with an unsafe method or header");
    return false;
  }
  out.url = request->wireTarget(true);
  out.method = method;
  out.keepAlive = m_pipelining;
  out.timeout = m_timeout;

  // Cookie and body fields go into a copy. m_request keeps the caller's own fields, and the next
  // transfer looks its cookies up afresh for its own URL.
  ZSmartPtr<ZObject> copy;
  request->headers()->mutableCopy(copy);
  ZSmartPtr<ZHTTPHeader> headers = copy.cast<ZHTTPHeader>();
  if (!headers) return false;
  if (m_cookieManager) {
    const ZURL* u = request->url();
    ZSmartPtr<ZString> host;
    ZSmartPtr<ZString> path;
    ZSmartPtr<ZString> scheme;
    u->host(host);
    u->path(path);
    u->scheme(scheme);
    ZSmartPtr<ZHTTPCookie> cookie;
    m_cookieManager->cookieFor(cookie, host, path, zhttp::equalsIgnoringCase(scheme, "https"));
    ZSmartPtr<ZString> value;
    if (cookie) cookie->cookieHeader(value);
    // A stored cookie replaces the caller's Cookie field. When none fits the URL, the caller's
    // field goes out unchanged.
    if (value) {
      headers->removeField(zhttp::string("Cookie"));
      ignoreResult(headers->setField(zhttp::string("Cookie"), value),
                   "a header set only refuses a null name");
    }
  }
  ZSmartPtr<ZData> body = request->body();
  // Parts count only when the request has no body. Boundary and length are known only after
  // encoding, so both fields are written here, over whatever the caller had set.
  if (!body && request->parts() && request->parts()->count() > 0) {
    ZSmartPtr<ZString> boundary;
    ZMIMENode::multipartBody(body, request->parts(), boundary);
    if (!body || !boundary) return false;
    headers->removeField(zhttp::string("Content-Type"));
    ignoreResult(
        headers->setField(zhttp::string("Content-Type"),
                          zhttp::string("multipart/form-data; boundary=" + zhttp::utf8(boundary))),
        "a header set only refuses a null name");
    headers->removeField(zhttp::string("Content-Length"));
    ignoreResult(headers->setField(
                     zhttp::string("Content-Length"),
                     zhttp::string(std::to_string(static_cast<unsigned long>(body->length())))),
                 "a header set only refuses a null name");
  }
  out.body = body;
  ZDictionaryIterator it(headers->fields(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(name, value)) {
    const std::string field = zhttp::utf8(zCast<ZString>(name.get()));
    // The host comes from the URL; a caller's field could contradict it or appear as a second one.
    if (zhttp::equalsIgnoringCase(field, "host")) continue;
    out.headers.emplace_back(field, zhttp::utf8(zCast<ZString>(value.get())));
  }
  return true;
}

// Each transfer begins here: the first, a redirect's and the one after a challenge. A leftover
// m_redirecting or m_authenticating would swallow the new body, so both are cleared. m_redirects
// stays, since it counts over the whole exchange.
void ZHTTPConnectionApple::startTransfer() {
  if (m_cancelled) return;
  if (m_transfer) m_transfer->cancel();
  m_transfer = nullptr;
  m_head = nullptr;
  m_headFailure = kZResultOK;
  m_redirecting = false;
  m_redirectRequest = nullptr;
  m_reportedResponse = false;
  m_authenticating = false;
  m_challengeResponse = nullptr;
  URLTransferRequest request;
  if (!convertRequest(request)) {
    fail(kZResultFail);
    return;
  }
  ZSmartPtr<URLTransferCurl> transfer = new URLTransferCurl(std::move(request), this);
  if (!transfer->start()) {
    fail(kZResultFail);
    return;
  }
  m_transfer = transfer;
}

void ZHTTPConnectionApple::fail(ZResult code) {
  // Dropped before the callback, so a listener that calls cancel() finds no transfer left to
  // cancel.
  m_transfer = nullptr;
  ZSmartPtr<ZError> error;
  ZError::errorWithCode(error, code, nullptr);
  ZSmartPtr<ZHTTPConnectionApple> self(this);
  onFailed.invoke(this, error);
}

// Feeds one line to the parser; a negative result refuses the head. When a 100 is followed by a
// 200, the second status line replaces m_head, so transferDidReceiveHead() finds the final head
// only.
ZResult ZHTTPConnectionApple::transferHeadLine(URLTransferCurl*, const char* line,
                                               size_t length) {
  // Each head, interim ones included, begins with its status line.
  if (startsWith(line, length, "HTTP/") || !m_head) ZHTTPMessage::createForResponse(m_head);
  uint64_t consumed = 0;
  ZResult result = m_head->feed(line, length, &consumed, true);
  // The check waits for the line that completes the head. A 204, a 304 and the answer to a HEAD
  // carry no body, so a coding named there does not matter.
  if (result >= 0 && m_head->isHeadComplete() && m_head->statusCode() >= 200) {
    const int32_t status = m_head->statusCode();
    const bool bodiless = status == 204 || status == 304 ||
                          zhttp::equalsIgnoringCase(m_request->method(), "HEAD");
    if (!bodiless && hasUndecodableTransferCoding(m_head->headers())) {
      zLog(kTag, this, 3, "transfer coding not supported");
      result = kZResultFail;
    }
  }
  // Only a request that offered an upgrade can be switched to another
  // protocol; for any other a 101 is no response.
  if (result >= 0 && m_head->isHeadComplete() && m_head->statusCode() == 101) {
    ZSmartPtr<ZString> upgrade;
    m_request->headers()->field(upgrade, zhttp::string("Upgrade"));
    if (!upgrade) result = kZResultHTTPBadServerResponse;
  }
  if (result < 0) {
    zLog(kTag, this, 3, "refusing the response head (%d)", static_cast<int>(result));
    // Kept for transferDidFail(), which is given only a URL error and could not tell why the head
    // was refused.
    m_headFailure = result;
  }
  return result;
}

// Host and path are taken from m_request, so this must run before a redirect replaces it;
// otherwise the cookies would be filed under the redirect's target.
void ZHTTPConnectionApple::storeCookie(const ZHTTPMessage* head) {
  // Each Set-Cookie field on its own: the joined value cannot be split again.
  ZMutableArray* fields = head ? head->setCookieFields() : nullptr;
  if (!m_cookieManager || !fields) return;
  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> path;
  m_request->url()->host(host);
  m_request->url()->path(path);
  for (uint64_t i = 0; i < fields->count(); ++i) {
    ZSmartPtr<ZHTTPCookie> cookie;
    ZHTTPCookie::createFromHeader(cookie, zCast<ZString>(fields->objectAtIndexUnretained(i)), host,
                                  path);
    if (cookie) m_cookieManager->setCookie(cookie);
  }
}

void ZHTTPConnectionApple::transferDidReceiveHead(URLTransferCurl*) {
  if (m_cancelled || !m_head) return;
  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createFromMessage(response, m_head);
  ZSmartPtr<ZHTTPMessage> head = std::move(m_head);
  // Nothing has been reported at this point, so transferDidFinish() will end the exchange with
  // kZResultHTTPBadServerResponse.
  if (!response) return;
  storeCookie(head);
  const int32_t status = response->statusCode();
  m_authenticator.noteResponse(response);
  if (isFollowedRedirect(status)) {
    ZSmartPtr<ZMutableHTTPRequest> proposed;
    // m_redirects is the number already followed: 0 at the first redirect, 10 at the eleventh,
    // which reaches kMaxRedirects and is refused.
    proposeRedirect(proposed, m_request, response, m_redirects);
    // Without a handler the platform follows what the policy allows.
    ZSmartPtr<ZHTTPRequest> next = proposed.get();
    // The handler is asked only about redirects the policy allows. For the others next stays null,
    // which means refused.
    if (proposed && redirectHandler) {
      ZSmartPtr<ZHTTPConnectionApple> self(this);
      next = redirectHandler->invoke(this, proposed, response);
      if (m_cancelled) return;
    }
    m_redirecting = true;
    m_redirectRequest = next;
    if (next) m_request = next;
    return;
  }
  if (onAuthenticationChallenge.count() > 0 && ZHTTPAuthenticator::isChallenge(response)) {
    m_authenticating = true;
    m_challengeResponse = response;
    return;
  }
  m_reportedResponse = true;
  ZSmartPtr<ZHTTPConnectionApple> self(this);
  onResponse.invoke(this, response);
}

void ZHTTPConnectionApple::transferDidReceiveData(URLTransferCurl*, ZMutableData* data) {
  if (m_cancelled || m_redirecting || m_authenticating) return;
  ZSmartPtr<ZHTTPConnectionApple> self(this);
  onData.invoke(this, data);
}

// Redirect and challenge are looked at before m_reportedResponse, because both leave it false on
// purpose and would otherwise pass for a missing head.
void ZHTTPConnectionApple::transferDidFinish(URLTransferCurl*) {
  if (m_cancelled) return;
  m_transfer = nullptr;
  if (m_redirecting) {
    if (m_redirectRequest) {
      ++m_redirects;
      startTransfer();
      return;
    }
    zLog(kTag, this, 3, "we're in redirect, but don't have proper redirect request, failing");
    fail(kZResultHTTPBadContentLength);
    return;
  }
  if (m_authenticating) {
    answerChallenge();
    return;
  }
  if (!m_reportedResponse) {
    // The connection ended before a whole final head: nothing was answered.
    zLog(kTag, this, 3, "transfer ended without a response head");
    fail(kZResultHTTPBadServerResponse);
    return;
  }
  ZSmartPtr<ZHTTPConnectionApple> self(this);
  onFinished.invoke(this);
}

// A refused head wins over the transfer's code: an unrequested 101 ends as
// kZResultHTTPBadServerResponse whatever urlError says. A redirect or challenge whose body breaks
// off also ends here and is not followed up.
void ZHTTPConnectionApple::transferDidFail(URLTransferCurl*, int32_t urlError) {
  if (m_cancelled) return;
  const ZResult code = m_headFailure < 0 ? m_headFailure : resultForURLError(urlError);
  fail(code);
}
