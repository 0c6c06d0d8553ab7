#include "platform/cfnetwork/urltransfer/URLTransferCurl.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLazyLibrary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZZLibHelper.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZSSLSystemTrust.h"

namespace {

const char kTag[] = "URLTransferCurl";

// Bytes curl reads from a socket at once.
constexpr long kReceiveBuffer = 64 * 1024;
// The most bytes of a piece handed on: below malloc's mmap threshold, so
// that pieces reuse freed heap memory instead of faulting in new pages.
constexpr uint64_t kPieceSize = 64 * 1024;
// The most body bytes gathered before they are handed on: beyond it the
// transfer pauses, which bounds memory and keeps the pieces' memory warm.
constexpr uint64_t kMaxPending = 1024 * 1024;
// Pieces the clients let go are kept for the next ones: freeing and
// allocating them anew has malloc give the memory back and fault it in
// again, which costs more than the transfer itself.
constexpr size_t kSparePieces = 32;
constexpr double kDefaultTimeout = 60.0;
// The loop's timers count milliseconds in a guint (49.7 days); a longer
// time-out ("none": 1e9 from the engine above) is held at this.
constexpr double kLongestTimeout = 4.0e6;

// The platform engine serves few requests, if any, in a session: libcurl
// and the libraries it pulls in are opened with the first transfer rather
// than at every start.
#define CURL_FUNCTIONS(F)                                                                  \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_cleanup) F(curl_easy_setopt)           \
  F(curl_easy_getinfo) F(curl_easy_pause) F(curl_easy_strerror) F(curl_multi_init)         \
  F(curl_multi_cleanup) F(curl_multi_setopt) F(curl_multi_add_handle)                      \
  F(curl_multi_remove_handle) F(curl_multi_socket_action) F(curl_multi_info_read)          \
  F(curl_slist_append) F(curl_slist_free_all) F(curl_url) F(curl_url_set) F(curl_url_get) \
  F(curl_url_cleanup) F(curl_free)
struct CurlFunctions {
  CURL_FUNCTIONS(WZ_LAZY_MEMBER)
};

// Null (logged once) when libcurl is not installed.
const CurlFunctions* libcurl() {
  static const char* const kNames[] = {CURL_FUNCTIONS(WZ_LAZY_NAME)};
  static ZLazyFunctions<CurlFunctions> functions("libcurl.so.4", kNames);
  return functions.get();
}

// For code that runs only for a transfer that started, which found them.
const CurlFunctions& curl() { return *libcurl(); }

std::string utf8(const ZString* value) { return value ? value->stdString() : std::string(); }

ZSmartPtr<ZString> stringOf(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

std::string urlPart(const std::string& url, CURLUPart part) {
  std::string out;
  const CurlFunctions* f = libcurl();
  CURLU* parsed = f ? f->curl_url() : nullptr;
  if (!parsed) return out;
  char* value = nullptr;
  if (f->curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      f->curl_url_get(parsed, part, &value, 0) == CURLUE_OK && value) {
    out = value;
  }
  f->curl_free(value);
  f->curl_url_cleanup(parsed);
  if (part == CURLUPART_HOST && out.size() > 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  return out;
}

// The proxy URL for curl: "" for none. The platform applies the system's
// settings itself, whatever the process chose for the own engine.
std::string proxyFor(const std::string& scheme, const std::string& host, std::string* user,
                     std::string* password) {
  ZSmartPtr<ZProxySettings> settings;
  ZProxySettings::current(settings);
  if (!settings || !settings->isSystem()) ZProxySettings::createSystem(settings);
  if (!settings) return "";
  ZSmartPtr<ZProxyInfo> proxy;
  settings->proxyForScheme(proxy, stringOf(scheme));
  if (!proxy || !proxy->host() || proxy->excludesHost(stringOf(host))) return "";
  const std::string type = utf8(proxy->type());
  std::string curlScheme;
  if (type == "http" || type == "https") {
    curlScheme = "http";
  } else if (type == "socks" || type == "socks5") {
    curlScheme = "socks5h";
  } else if (type == "socks4") {
    curlScheme = "socks4a";
  } else {
    // A type no client speaks fails the transfer rather than going direct.
    zLog(kTag, nullptr, 3, "no proxy client for type %s", type.c_str());
    curlScheme = "unsupported";
  }
  *user = utf8(proxy->user());
  *password = utf8(proxy->password());
  std::string hostText = utf8(proxy->host());
  if (hostText.find(':') != std::string::npos) hostText = "[" + hostText + "]";
  return curlScheme + "://" + hostText + ":" + std::to_string(proxy->port());
}

void freeHost(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) { free(pointer); }

int hostIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeHost);
  return index;
}

// Replaces OpenSSL's chain check: the system trust judges the chain the
// server sent for the host, as it does for the own engine.
int verifyChain(X509_STORE_CTX* store, void* argument) {
  const char* host = static_cast<const char*>(argument);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf || !host) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  ZSmartPtr<ZMutableArray> chain;
  ZMutableArray::create(chain);
  ZSmartPtr<ZOpenSSLCertificate> first;
  ZOpenSSLCertificate::certificateWithX509(first, leaf);
  if (first) chain->addObject(first);
  STACK_OF(X509)* others = X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; others && i < sk_X509_num(others); ++i) {
    X509* certificate = sk_X509_value(others, i);
    if (X509_cmp(certificate, leaf) == 0) continue;
    ZSmartPtr<ZOpenSSLCertificate> next;
    ZOpenSSLCertificate::certificateWithX509(next, certificate);
    if (next) chain->addObject(next);
  }
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  int32_t verdict = kZSSLTrustOtherError;
  const ZResult result = trust ? trust->evaluate(chain, stringOf(host), &verdict) : kZResultFail;
  if (result >= 0 && (verdict == kZSSLTrustProceed || verdict == kZSSLTrustUnspecified)) return 1;
  zLog(kTag, nullptr, 3, "certificate for %s does not verify (%d, verdict %d)", host,
       static_cast<int>(result), static_cast<int>(verdict));
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  return 0;
}

bool isBlankLine(const char* line, size_t length) {
  return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

}  // namespace

// The one multi handle of the main thread, its sockets watched by GLib
// sources on the default context and its time-out a GLib timer.
class URLTransferCurl::Multi {
 public:
  static Multi& shared() {
    static Multi multi;
    return multi;
  }

  bool add(URLTransferCurl* transfer) {
    return m_multi && curl().curl_multi_add_handle(m_multi, transfer->m_easy) == CURLM_OK;
  }
  void remove(URLTransferCurl* transfer) {
    if (m_multi) curl().curl_multi_remove_handle(m_multi, transfer->m_easy);
  }

  void takePiece(ZSmartPtr<ZMutableData>& out) {
    if (m_spare.empty()) {
      ZMutableData::dataWithCapacity(out, kPieceSize);
      return;
    }
    out = m_spare.back();
    m_spare.pop_back();
    out->setLength(0);
  }
  // Keeps the piece when nobody but the caller's reference holds it.
  void recycle(const ZSmartPtr<ZMutableData>& piece) {
    if (piece->retainCount() == 1 && m_spare.size() < kSparePieces) m_spare.push_back(piece);
  }

  void markReady(URLTransferCurl* transfer) {
    for (const ZSmartPtr<URLTransferCurl>& ready : m_ready)
      if (ready.get() == transfer) return;
    m_ready.emplace_back(transfer);
  }
  void forget(URLTransferCurl* transfer) {
    for (ZSmartPtr<URLTransferCurl>& ready : m_ready)
      if (ready.get() == transfer) ready = nullptr;
  }

 private:
  Multi() {
    // Without the library no transfer starts; cancels still reach here.
    const CurlFunctions* f = libcurl();
    if (!f) return;
    f->curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = f->curl_multi_init();
    if (!m_multi) return;
    f->curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Multi::socketCallback);
    f->curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    f->curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Multi::timerCallback);
    f->curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  }
  ~Multi() {
    for (auto& [fd, source] : m_watches) g_source_remove(source);
    if (m_timer) g_source_remove(m_timer);
    if (m_multi) curl().curl_multi_cleanup(m_multi);
  }

  static int socketCallback(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* self = static_cast<Multi*>(user);
    auto found = self->m_watches.find(socket);
    if (found != self->m_watches.end()) {
      g_source_remove(found->second);
      self->m_watches.erase(found);
    }
    if (what == CURL_POLL_REMOVE) return 0;
    int condition = G_IO_ERR | G_IO_HUP;
    if (what & CURL_POLL_IN) condition |= G_IO_IN;
    if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
    self->m_watches[socket] =
        g_unix_fd_add(socket, static_cast<GIOCondition>(condition), &Multi::onSocket, self);
    return 0;
  }

  static int timerCallback(CURLM*, long milliseconds, void* user) {
    auto* self = static_cast<Multi*>(user);
    if (self->m_timer) g_source_remove(self->m_timer);
    self->m_timer = 0;
    if (milliseconds >= 0)
      self->m_timer = g_timeout_add(static_cast<guint>(milliseconds), &Multi::onTimer, self);
    return 0;
  }

  static gboolean onSocket(gint fd, GIOCondition condition, gpointer user) {
    int mask = 0;
    if (condition & G_IO_IN) mask |= CURL_CSELECT_IN;
    if (condition & G_IO_OUT) mask |= CURL_CSELECT_OUT;
    if (condition & (G_IO_ERR | G_IO_HUP)) mask |= CURL_CSELECT_ERR;
    static_cast<Multi*>(user)->action(fd, mask);
    return G_SOURCE_CONTINUE;
  }

  static gboolean onTimer(gpointer user) {
    auto* self = static_cast<Multi*>(user);
    self->m_timer = 0;
    self->action(CURL_SOCKET_TIMEOUT, 0);
    return G_SOURCE_REMOVE;
  }

  void action(curl_socket_t socket, int mask) {
    int running = 0;
    curl().curl_multi_socket_action(m_multi, socket, mask, &running);
    int left = 0;
    while (CURLMsg* message = curl().curl_multi_info_read(m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* pointer = nullptr;
      curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
      auto* transfer = static_cast<URLTransferCurl*>(pointer);
      const CURLcode result = message->data.result;
      curl().curl_multi_remove_handle(m_multi, message->easy_handle);
      if (!transfer) continue;
      transfer->m_added = false;
      transfer->stopStallTimer();
      transfer->m_done = true;
      transfer->m_result = result;
      markReady(transfer);
      transfer->release();
    }
    // Clients run outside libcurl: they may cancel, release or start
    // transfers, and even iterate the loop again.
    std::vector<ZSmartPtr<URLTransferCurl>> ready;
    ready.swap(m_ready);
    for (ZSmartPtr<URLTransferCurl>& transfer : ready)
      if (transfer) transfer->deliver();
  }

  CURLM* m_multi = nullptr;
  std::map<curl_socket_t, guint> m_watches;
  guint m_timer = 0;
  std::vector<ZSmartPtr<URLTransferCurl>> m_ready;
  std::vector<ZSmartPtr<ZMutableData>> m_spare;
};

URLTransferCurl::URLTransferCurl(URLTransferRequest request, URLTransferClient* client)
    : m_request(std::move(request)), m_client(client) {
  ZAssertMainThread();
}

URLTransferCurl::~URLTransferCurl() {
  ZAssertMainThread();
  detach();
  if (m_easy) curl().curl_easy_cleanup(m_easy);
  if (m_headers) curl().curl_slist_free_all(static_cast<curl_slist*>(m_headers));
}

int32_t URLTransferCurl::urlErrorForCurlCode(int curlCode) {
  ZAssertMainThread();
  switch (curlCode) {
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kURLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
    case CURLE_FILESIZE_EXCEEDED:
      return kURLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return kURLErrorCannotDecodeContentData;
    case CURLE_PEER_FAILED_VERIFICATION:
      return kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return kURLErrorSecureConnectionFailed;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return kURLErrorCancelled;
    default:
      zLog(kTag, nullptr, 3, "curl error %d (%s)", curlCode,
           libcurl() ? libcurl()->curl_easy_strerror(static_cast<CURLcode>(curlCode)) : "");
      return kURLErrorUnknown;
  }
}

bool URLTransferCurl::start() {
  ZAssertMainThread();
  if (m_easy || m_cancelled) return false;
  if (!libcurl()) {
    zLog(kTag, this, 1, "no platform transfers: libcurl is not installed");
    return false;
  }
  CURL* easy = curl().curl_easy_init();
  if (!easy) return false;
  m_easy = easy;
  const URLTransferRequest& r = m_request;
  const double timeout = r.timeout > 0 ? std::min(r.timeout, kLongestTimeout) : kDefaultTimeout;
  curl().curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl().curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A transfer cancelled while its name look-up runs is let go at once:
  // otherwise libcurl waits on the main thread for the look-up's thread,
  // which a silent name server keeps for its whole time-out.
  curl().curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl().curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl().curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  // libcurl would inflate all that one read brings before the client can
  // stop it (up to 64 MiB a read): the body is inflated here instead, as
  // the client takes it.
  curl().curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl().curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl().curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
  // Stalls are timed here (stallCheck): curl's low-speed check measures
  // once a second and ends a stall only seconds after the time-out.
  curl().curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &URLTransferCurl::progressCallback);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  if (!r.keepAlive) curl().curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);

  if (r.method == "HEAD") {
    curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method != "GET" || r.body) {
    curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(r.body->length()));
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->bytes());
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is curl's form of a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl().curl_slist_append(headers, line.c_str());
  }
  // The body goes at once, without waiting for a 100 Continue.
  headers = curl().curl_slist_append(headers, "Expect:");
  m_headers = headers;
  curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  const std::string host = urlPart(r.url, CURLUPART_HOST);
  std::string user;
  std::string password;
  const std::string proxy = proxyFor(urlPart(r.url, CURLUPART_SCHEME), host, &user, &password);
  curl().curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // The settings' exceptions are applied above; curl reads no no_proxy.
  curl().curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!proxy.empty() && !user.empty()) {
    curl().curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
    curl().curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str());
  }

  curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, r.validatesCertificate ? 1L : 0L);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, r.validatesCertificate ? 2L : 0L);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &URLTransferCurl::sslContextCallback);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);

  curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLTransferCurl::headerCallback);
  curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLTransferCurl::writeCallback);
  curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

  if (!Multi::shared().add(this)) {
    zLog(kTag, this, 3, "curl refused the transfer");
    return false;
  }
  m_added = true;
  // The loop's reference while libcurl holds the handle.
  retain();
  m_timeout = timeout;
  m_lastActivity = g_get_monotonic_time();
  m_stallTimer = g_timeout_add(static_cast<guint>(timeout * 1000), &URLTransferCurl::stallCheck, this);
  return true;
}

int URLTransferCurl::progressCallback(void* pointer, int64_t, int64_t received, int64_t,
                                      int64_t sent) {
  auto* self = static_cast<URLTransferCurl*>(pointer);
  if (received != self->m_received || sent != self->m_sent) {
    self->m_received = received;
    self->m_sent = sent;
    self->m_lastActivity = g_get_monotonic_time();
  }
  return 0;
}

int URLTransferCurl::stallCheck(void* pointer) {
  auto* self = static_cast<URLTransferCurl*>(pointer);
  self->m_stallTimer = 0;
  const double idle = static_cast<double>(g_get_monotonic_time() - self->m_lastActivity) / 1e6;
  if (idle < self->m_timeout) {
    self->m_stallTimer = g_timeout_add(static_cast<guint>((self->m_timeout - idle) * 1000) + 1,
                                       &URLTransferCurl::stallCheck, self);
    return G_SOURCE_REMOVE;
  }
  zLog(kTag, self, 3, "no byte for %.1f seconds, failing", idle);
  // Outside libcurl (a timer of the loop): the handle may go at once.
  ZSmartPtr<URLTransferCurl> keep(self);
  self->detach();
  self->m_done = true;
  self->m_result = CURLE_OPERATION_TIMEDOUT;
  self->deliver();
  return G_SOURCE_REMOVE;
}

void URLTransferCurl::cancel() {
  ZAssertMainThread();
  if (m_cancelled) return;
  m_cancelled = true;
  m_client = nullptr;
  detach();
}

void URLTransferCurl::stopStallTimer() {
  if (m_stallTimer) g_source_remove(m_stallTimer);
  m_stallTimer = 0;
}

void URLTransferCurl::detach() {
  stopStallTimer();
  Multi::shared().forget(this);
  if (!m_added) return;
  m_added = false;
  Multi::shared().remove(this);
  release();
}

size_t URLTransferCurl::headerCallback(char* bytes, size_t size, size_t count, void* pointer) {
  auto* self = static_cast<URLTransferCurl*>(pointer);
  const size_t length = size * count;
  if (self->m_cancelled || !self->m_client) return 0;
  // Trailers of a chunked body come here too; the head is over by then.
  self->m_lastActivity = g_get_monotonic_time();
  if (self->m_headComplete) return length;
  if (self->m_client->transferHeadLine(self, bytes, length) < 0) return 0;
  self->noteHeadLine(bytes, length);
  if (isBlankLine(bytes, length)) {
    long status = 0;
    curl().curl_easy_getinfo(self->m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 || status == 101) {
      self->m_headComplete = true;
      self->m_headPending = true;
      Multi::shared().markReady(self);
    }
  }
  return length;
}

size_t URLTransferCurl::writeCallback(char* bytes, size_t size, size_t count, void* pointer) {
  auto* self = static_cast<URLTransferCurl*>(pointer);
  const size_t length = size * count;
  if (self->m_cancelled) return 0;
  self->m_lastActivity = g_get_monotonic_time();
  if (self->m_pendingBytes >= kMaxPending) {
    // libcurl keeps these bytes and hands them over again on resumption.
    self->m_paused = true;
    Multi::shared().markReady(self);
    return CURL_WRITEFUNC_PAUSE;
  }
  self->m_pendingBytes += length;
  // Full pieces are closed rather than grown: one turn of the loop may
  // bring many buffers, and growing would copy them again and again.
  ZMutableData* last = self->m_pending.empty() ? nullptr : self->m_pending.back().get();
  for (size_t offset = 0; offset < length;) {
    if (!last || last->length() >= kPieceSize) {
      ZSmartPtr<ZMutableData> piece;
      Multi::shared().takePiece(piece);
      self->m_pending.push_back(piece);
      last = piece.get();
    }
    const size_t room = static_cast<size_t>(kPieceSize - last->length());
    const size_t take = length - offset < room ? length - offset : room;
    last->appendBytes(bytes + offset, take);
    offset += take;
  }
  Multi::shared().markReady(self);
  return length;
}

int URLTransferCurl::sslContextCallback(void*, void* context, void* pointer) {
  auto* self = static_cast<URLTransferCurl*>(pointer);
  auto* sslContext = static_cast<SSL_CTX*>(context);
  // libcurl writes the session secrets to the file SSLKEYLOGFILE names;
  // the platform engine takes nothing from the environment but proxies.
  SSL_CTX_set_keylog_callback(sslContext, nullptr);
  if (!self->m_request.validatesCertificate) return CURLE_OK;
  char* host = strdup(urlPart(self->m_request.url, CURLUPART_HOST).c_str());
  if (!host) return CURLE_OUT_OF_MEMORY;
  // The context may outlive the transfer with its connection: it owns the
  // host name it checks against.
  SSL_CTX_set_ex_data(sslContext, hostIndex(), host);
  SSL_CTX_set_cert_verify_callback(sslContext, &verifyChain, host);
  return CURLE_OK;
}

void URLTransferCurl::noteHeadLine(const char* line, size_t length) {
  std::string text(line, length);
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Each head, interim ones included, begins with its status line.
  if (text.compare(0, 5, "http/") == 0) {
    m_framing = -1;
    return;
  }
  const char kField[] = "content-encoding:";
  if (text.compare(0, sizeof kField - 1, kField) != 0) return;
  const size_t start = text.find_first_not_of(" \t", sizeof kField - 1);
  const size_t end = text.find_last_not_of(" \t\r\n");
  const std::string value =
      start == std::string::npos || end < start ? std::string() : text.substr(start, end - start + 1);
  // The encodings asked for; any other reaches the client as it came, as
  // on the own engine.
  if (value == "gzip" || value == "x-gzip") {
    m_framing = kZZLibFramingGZip;
  } else if (value == "deflate") {
    m_framing = kZZLibFramingZLibOrRaw;
  } else {
    m_framing = -1;
  }
}

bool URLTransferCurl::deliverPiece(const ZMutableData* piece) {
  if (m_framing < 0) {
    m_client->transferDidReceiveData(this, const_cast<ZMutableData*>(piece));
    return true;
  }
  const uint8_t* input = piece->bytes();
  uint32_t inputLength = static_cast<uint32_t>(piece->length());
  if (inputLength > 0) m_compressedBody = true;
  // A byte the last piece ended with comes first (m_held).
  std::string joined;
  if (m_held >= 0 && inputLength > 0) {
    joined.assign(1, static_cast<char>(m_held));
    m_held = -1;
    joined.append(reinterpret_cast<const char*>(input), inputLength);
    input = reinterpret_cast<const uint8_t*>(joined.data());
    inputLength = static_cast<uint32_t>(joined.size());
  }
  if (m_framing == kZZLibFramingZLibOrRaw && inputLength > 0) {
    if (inputLength == 1) {
      m_held = input[0];
      return true;
    }
    m_framing = ZZLibHelper::deflateFraming(input, inputLength);
  }
  while (inputLength > 0 && m_client) {
    if (m_inflateEnded) {
      // Another gzip member follows, or bytes after the stream that are
      // ignored.
      if (m_framing == kZZLibFramingGZip && inputLength == 1 && input[0] == 0x1f) {
        m_held = 0x1f;
        return true;
      }
      if (m_framing != kZZLibFramingGZip || inputLength < 2 || input[0] != 0x1f || input[1] != 0x8b)
        return true;
      m_inflater = nullptr;
      m_inflateEnded = false;
    }
    if (!m_inflater) m_inflater = new ZZLibHelper;
    ZSmartPtr<ZMutableData> out;
    Multi::shared().takePiece(out);
    out->setLength(kPieceSize);
    uint8_t* output = out->mutableBytes();
    uint32_t outputLength = static_cast<uint32_t>(kPieceSize);
    const ZResult result = m_inflater->decompressBufferPart(&input, &inputLength, &output,
                                                            &outputLength, false, m_framing);
    if (result == kZResultZLibError) {
      zLog(kTag, this, 3, "compressed body does not inflate");
      return false;
    }
    if (result == kZResultEOF) m_inflateEnded = true;
    const uint64_t produced = kPieceSize - outputLength;
    out->setLength(produced);
    if (produced > 0) m_client->transferDidReceiveData(this, out);
    Multi::shared().recycle(out);
    if (result == kZResultZLibBufError && produced == 0) break;
  }
  return true;
}

void URLTransferCurl::deliver() {
  ZSmartPtr<URLTransferCurl> self(this);
  // Each step asks again: the client may cancel from any of them.
  if (m_headPending && m_client) {
    m_headPending = false;
    m_client->transferDidReceiveHead(this);
  }
  if (!m_pending.empty()) {
    std::vector<ZSmartPtr<ZMutableData>> pieces;
    pieces.swap(m_pending);
    m_pendingBytes = 0;
    bool decoded = true;
    for (const ZSmartPtr<ZMutableData>& piece : pieces)
      if (m_client && decoded) decoded = deliverPiece(piece);
    for (const ZSmartPtr<ZMutableData>& piece : pieces) Multi::shared().recycle(piece);
    if (!decoded) {
      detach();
      m_done = true;
      m_result = CURLE_BAD_CONTENT_ENCODING;
    }
  }
  if (m_paused && m_added && !m_cancelled) {
    // What libcurl held back arrives within the call or on its next turn.
    m_paused = false;
    curl().curl_easy_pause(m_easy, CURLPAUSE_CONT);
  }
  if (m_done && m_client) {
    URLTransferClient* client = m_client;
    m_client = nullptr;
    if (m_result == CURLE_OK && m_compressedBody && !m_inflateEnded) {
      zLog(kTag, this, 3, "compressed body ends before its stream does");
      m_result = CURLE_BAD_CONTENT_ENCODING;
    }
    if (m_result == CURLE_OK) {
      client->transferDidFinish(this);
    } else {
      client->transferDidFail(this, urlErrorForCurlCode(m_result));
    }
  }
}
