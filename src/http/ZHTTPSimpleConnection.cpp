/*
 * Runs one HTTP exchange, on a background thread through start() or on the caller's through
 * runSynchronously(). Both lead to exchange() and runRequest(), which takes an idle connection or
 * opens one, sends the request, reads the head, works out the body's framing and hands the decoded
 * body on in pieces. The selectors fire in the order connected, response, data and read, then
 * finished or failed; a cancelled exchange gets neither of the last two. One mutex guards the
 * shared state and is released around blocking calls and callbacks, so that cancel() can reach the
 * active streams or connector from another thread.
 */
#include "http/ZHTTPSimpleConnection.h"

#include <cinttypes>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZGUnZipStream.h"
#include "http/ZHTTPChunkedInputStream.h"
#include "http/ZHTTPConnectionManager.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

Z_CLASS_NAME_DEF(ZHTTPSimpleConnection);

namespace {

const char kTag[] = "ZHTTPSimpleConnection";

// Null both for a missing header set and for a missing field, so callers test only the result.
ZSmartPtr<ZString> fieldOf(const ZHTTPHeader* headers, const char* name) {
  ZSmartPtr<ZString> out;
  if (headers) headers->field(out, zhttp::string(name));
  return out;
}

bool equalsText(const ZString* value, const char* text) {
  // The comparison is exact, including case, and a null value matches nothing.
  return value && zhttp::utf8(value) == text;
}

// Responses that carry no body whatever their head says (RFC 9112 6.3).
bool isBodiless(const ZString* method, int32_t status) {
  return equalsText(method, "HEAD") || (status >= 100 && status < 200) || status == 204 ||
         status == 304;
}

// Threads whose exchange ended wait a while for another: a thread of its
// own for each exchange (a clone, a fresh stack to fault in, a new thread
// to schedule) costs more than a small request on a kept-alive connection.
class ExchangeThreads {
 public:
  static constexpr auto kIdle = std::chrono::seconds(5);

  // Never destroyed: parked threads may still wait as the process exits.
  static ExchangeThreads& shared() {
    static ExchangeThreads* threads = new ExchangeThreads;
    return *threads;
  }
  // Gives the work to a parked thread; false when none is free.
  bool handOff(ZSelector* work) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_parked also counts threads already notified but not yet awake, so the free ones are
    // m_parked minus the queued items. With two parked and one queued, one more item is taken;
    // with two queued, 2 <= 2 refuses it. Each queued item therefore has a thread to run it.
    if (m_parked <= m_work.size()) return false;
    m_work.emplace_back(work);
    m_handed.notify_one();
    return true;
  }
  // A thread's body: its first work, then what is handed to it while it
  // waits, until none comes for kIdle.
  void serve(ZSelector* first) {
    ZSmartPtr<ZSelector> work = first;
    while (work) {
      work->invoke();
      // Gives up this reference to the finished work before parking rather than during the wait.
      work = nullptr;
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_parked;
      // The wait releases the mutex and rechecks the queue on each wake-up, so a spurious wake-up
      // does not end it.
      m_handed.wait_for(lock, kIdle, [this] { return !m_work.empty(); });
      --m_parked;
      // The queue decides, under the lock handOff() uses: a thread whose time runs out just as
      // work arrives still takes it, so accepted work is not stranded.
      if (m_work.empty()) return;
      // The lock ends with this turn of the loop, before the next invoke(), so a running exchange
      // does not hold up the other threads.
      work = std::move(m_work.front());
      m_work.pop_front();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_handed;
  size_t m_parked = 0;
  std::deque<ZSmartPtr<ZSelector>> m_work;
};

}  // namespace

ZHTTPSimpleConnection::ZHTTPSimpleConnection(ZHTTPRequest* request, bool keepAlive)
    : m_request(request), m_keepAlive(keepAlive) {
  // Helpers that take a ZLockGuard unlock it around blocking calls. Because the mutex is
  // recursive, that frees it only if the thread holds it once: calling such a helper with a second
  // guard alive would keep cancel() waiting for the whole network call.
  initRecursiveMutex(&m_mutex);
}

ZHTTPSimpleConnection::~ZHTTPSimpleConnection() { pthread_mutex_destroy(&m_mutex); }

void ZHTTPSimpleConnection::setTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  // runRequest() copies the value as it begins and connect() reads it again for a new connection;
  // later changes do not reach waits that already use a copy.
  m_timeout = seconds;
}

void ZHTTPSimpleConnection::setCookieManager(ZHTTPCookieManager* manager) {
  ZLockGuard guard(&m_mutex);
  m_cookieManager = manager;
}

void ZHTTPSimpleConnection::setUseProxy(bool useProxy) {
  ZLockGuard guard(&m_mutex);
  m_useProxy = useProxy;
}

void ZHTTPSimpleConnection::setVerifyCertificate(bool verify) {
  ZLockGuard guard(&m_mutex);
  m_verifyCertificate = verify;
}

void ZHTTPSimpleConnection::setMaxBodyLength(uint64_t bytes) {
  ZLockGuard guard(&m_mutex);
  // Zero means no limit. The count is of decoded bytes, so for a compressed body it bounds the
  // inflated size, not the size on the wire.
  m_maxBodyLength = bytes;
}

ZResult ZHTTPSimpleConnection::setTargetEndpoint(ZSocketEndpoint* endpoint) {
  ZLockGuard guard(&m_mutex);
  // A target replaces both the connector and the proxy lookup, while the Host field and the TLS
  // host name still come from the URL. It can only be chosen before the exchange starts.
  if (m_started) return kZResultNotReady;
  m_targetEndpoint = endpoint;
  return kZResultOK;
}

bool ZHTTPSimpleConnection::isIdempotentMethod(const ZString* method) {
  // Repeating one of these has the same effect as sending it once, which is what lets
  // sendAndReadHead() send it again. POST is absent, so it is sent at most once.
  for (const char* name : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (equalsText(method, name)) return true;
  return false;
}

void ZHTTPSimpleConnection::start() {
  ZLockGuard guard(&m_mutex);
  // The flag is shared with runSynchronously(): an object runs one exchange in its life, and
  // further calls do nothing.
  if (m_started) return;
  m_started = true;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZHTTPSimpleConnection::threadBody);
  // The thread's reference: the owner may let go while the exchange runs.
  retain();
  // The reference has to be taken before this, since threadBody() gives it back at its end. The
  // mutex is still held, so a parked thread that picks the work up waits in runRequest() until
  // start() returns. m_thread stays null on this path.
  if (ExchangeThreads::shared().handOff(body)) return;
  // The lambda holds its own reference to the body, so the work outlives this function. The new
  // thread runs it first and then parks for more.
  ZSmartPtr<ZSelector> serve = new ZSelectorCode([body] { ExchangeThreads::shared().serve(body); });
  ZThread::threadWithSelector(m_thread, serve, kTag, false);
  // No thread means threadBody() will not run, so its two duties are done here: the failure is
  // reported on the calling thread, and the extra reference is dropped last because that may
  // destroy the object.
  if (!m_thread) {
    guard.unlock();
    ZSmartPtr<ZError> error;
    ZError::errorWithCode(error, kZResultFail, nullptr);
    m_failed.invoke(this, error);
    release();
    return;
  }
  // Once started, the thread may finish and clear m_thread at any moment; this local reference
  // keeps the thread object alive through the start() call.
  ZSmartPtr<ZThread> thread = m_thread;
  guard.unlock();
  thread->start();
}

void ZHTTPSimpleConnection::threadBody() {
  exchange();
  ZLockGuard guard(&m_mutex);
  m_thread = nullptr;
  // Unlocked first, because release() may destroy this object together with the mutex.
  guard.unlock();
  release();
}

ZResult ZHTTPSimpleConnection::runSynchronously() {
  ZLockGuard guard(&m_mutex);
  // The return value says nothing about the outcome: success and failure arrive through m_finished
  // and m_failed, before this returns.
  if (m_started) return kZResultOK;
  m_started = true;
  guard.unlock();
  exchange();
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::cancel() {
  ZLockGuard guard(&m_mutex);
  // The pointers are copied and the flag set in one locked section. The exchange stores its
  // streams or connector under the same mutex and then checks the flag, so either this call sees
  // them or the exchange sees the cancellation; no blocking call slips between the two.
  ZSmartPtr<ZInputStream> input = m_activeInput;
  ZSmartPtr<ZOutputStream> output = m_activeOutput;
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  m_cancelled = true;
  guard.unlock();
  // Cancelled outside the mutex, because the thread woken by this has to take it again to go on.
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  if (connector) ignoreResult(connector->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

bool ZHTTPSimpleConnection::isCancelled() {
  ZLockGuard guard(&m_mutex);
  return m_cancelled;
}

void ZHTTPSimpleConnection::exchange() {
  const ZResult result = runRequest();
  ZLockGuard guard(&m_mutex);
  const bool cancelled = m_cancelled;
  // Cleared here for every outcome, since runRequest() returns early on errors and leaves them
  // set.
  m_entry = nullptr;
  m_connector = nullptr;
  m_activeInput = nullptr;
  m_activeOutput = nullptr;
  guard.unlock();
  // Cancelling wins over any result, including success: neither final selector is invoked.
  if (cancelled) return;
  if (result < 0) {
    ZSmartPtr<ZError> error;
    ZError::errorWithCode(error, result, nullptr);
    m_failed.invoke(this, error);
  } else {
    m_finished.invoke(this);
  }
}

void ZHTTPSimpleConnection::findProxy(ZSmartPtr<ZProxyInfo>& out) {
  out = nullptr;
  // A null proxy means a direct connection. The callers hold the mutex while these members are
  // read.
  if (!m_useProxy || m_targetEndpoint) return;
  ZSmartPtr<ZProxySettings> settings;
  ZProxySettings::current(settings);
  ZSmartPtr<ZString> scheme;
  m_request->url()->scheme(scheme);
  if (settings) settings->proxyForScheme(out, scheme);
}

ZResult ZHTTPSimpleConnection::connect(ZSmartPtr<ZHTTPConnectionEntry>& out) {
  out = nullptr;
  // The caller must have released the mutex. This guard is passed on to the helpers, which open it
  // around their blocking calls and hold it again when they return.
  ZLockGuard guard(&m_mutex);
  const ZURL* url = m_request->url();
  ZSmartPtr<ZString> scheme;
  ZSmartPtr<ZString> host;
  url->scheme(scheme);
  url->host(host);
  ZSmartPtr<ZProxyInfo> proxy;
  findProxy(proxy);
  const double timeout = m_timeout;

  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  bool throughProxy = false;
  ZResult result = m_targetEndpoint
                       ? connectToTarget(guard, timeout, input, output)
                       : connectWithConnector(guard, proxy, timeout, input, output, throughProxy);
  // Checked before the result, since a cancelled connect usually surfaces as some other error.
  if (m_cancelled) return kZResultCancelled;
  if (result < 0) return result;
  if (!input || !output) return kZResultFail;
  // Set on the raw streams before the TLS handshake reads and writes through them. The output's
  // time-out is set once more below because startTLS() may have put a different stream in its
  // place.
  input->setTimeout(timeout);
  output->setTimeout(timeout);

  if (equalsText(scheme, "https")) {
    result = startTLS(guard, host, input, output);
    if (result < 0) return result;
  }

  ZSmartPtr<ZHTTPMessageInputStream> messages = new ZHTTPMessageInputStream(input, false);
  messages->setTimeout(timeout);
  output->setTimeout(timeout);
  // The connector goes straight to a loopback or excluded host: such a host
  // gets an origin-form request, and never the proxy's credentials.
  const bool proxyForm = throughProxy && proxy && equalsText(proxy->type(), "http");
  // The entry keeps the proxy even when the connector went around it; proxyForm alone tells
  // sendRequest() how to address the request.
  out = new ZHTTPConnectionEntry(scheme, m_endpoint, proxy, m_verifyCertificate, messages, output,
                                 proxyForm);
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::connectToTarget(ZLockGuard& guard, double timeout,
                                               ZSmartPtr<ZInputStream>& input,
                                               ZSmartPtr<ZOutputStream>& output) {
  ZSmartPtr<ZSocketEndpoint> target = m_targetEndpoint;
  ZSmartPtr<ZSocket> socket;
  // The socket's family has to match the address it will connect to; without an address it is left
  // as none.
  const ZSocketFamily family =
      target->address() ? target->address()->kind() : ZSocketFamily{kZSocketFamilyNone};
  ZSocket::createStream(socket, family);
  if (!socket) {
    ZSmartPtr<ZString> text;
    target->description(text);
    zLog(kTag, this, 3, "Cant find socket for %s", zhttp::utf8(text).c_str());
    return kZResultFail;
  }
  ZSmartPtr<ZSocketInputStream> socketInput;
  ZSmartPtr<ZSocketOutputStream> socketOutput;
  ZSocketInputStream::create(socketInput, socket);
  ZSocketOutputStream::create(socketOutput, socket);
  input = socketInput.get();
  output = socketOutput.get();
  // Cancelling the input stream closes the socket, which ends the connect.
  m_activeInput = input;
  m_activeOutput = output;
  // A cancel() that came before the two streams were stored found nothing to close and left only
  // this flag.
  if (m_cancelled) return kZResultCancelled;
  guard.unlock();
  const ZResult result = socket->connectWithTimeout(target, timeout);
  // Taken again before returning, on success and failure alike, because the caller goes on to read
  // shared members.
  guard.lock();
  return result;
}

ZResult ZHTTPSimpleConnection::connectWithConnector(ZLockGuard& guard, ZProxyInfo* proxy,
                                                    double timeout, ZSmartPtr<ZInputStream>& input,
                                                    ZSmartPtr<ZOutputStream>& output,
                                                    bool& throughProxy) {
  ZSmartPtr<ZSocketConnector> connector;
  ZSocketConnector::create(connector);
  connector->setProxy(proxy);
  m_connector = connector;
  // The connector is already stored at this point: an earlier cancel() shows in the flag, a later
  // one reaches the connector.
  if (m_cancelled) return kZResultCancelled;
  ZSmartPtr<ZHostEndpoint> endpoint = m_endpoint;
  guard.unlock();
  const ZResult result = connector->connect(endpoint, nullptr, timeout);
  guard.lock();
  if (result >= 0) {
    connector->inputStream(input);
    connector->outputStream(output);
    // Known only after connecting, since the connector may decide to bypass the proxy it was
    // given.
    throughProxy = connector->connectedThroughProxy();
    // From here cancel() also acts on the streams, which the TLS handshake will block on.
    m_activeInput = input;
    m_activeOutput = output;
  }
  return result;
}

// input and output come in as the socket streams and leave as the TLS streams over them, but only
// on success. m_activeInput and m_activeOutput keep the socket streams until sendAndReadHead()
// stores those of the finished entry.
ZResult ZHTTPSimpleConnection::startTLS(ZLockGuard& guard, const ZString* host,
                                        ZSmartPtr<ZInputStream>& input,
                                        ZSmartPtr<ZOutputStream>& output) {
  ZSmartPtr<ZSSLStream> ssl;
  ZSSLStream::create(ssl);
  if (!ssl) {
    zLog(kTag, this, 3, "no ZSSLStream found");
    return kZResultFail;
  }
  const uint32_t flags = m_verifyCertificate ? 0u : uint32_t{kZSSLFlagNoVerify};
  ZResult result = ssl->startClient(input, output, host, flags);
  // A failed startClient() skips the handshake and falls through to the shared checks below, with
  // the mutex still held.
  if (result >= 0) {
    // The handshake runs without the mutex so that cancel() can close the
    // socket streams beneath it.
    guard.unlock();
    result = ssl->handshake();
    guard.lock();
  }
  if (m_cancelled) return kZResultCancelled;
  if (result < 0) {
    zLog(kTag, this, 3, "%p ssl fail", static_cast<void*>(this));
    return result;
  }
  ZSmartPtr<ZSSLInputStream> sslInput;
  ZSmartPtr<ZSSLOutputStream> sslOutput;
  ssl->inputStream(sslInput);
  ssl->outputStream(sslOutput);
  input = sslInput.get();
  output = sslOutput.get();
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::sendRequest(ZHTTPConnectionEntry* entry) {
  ZLockGuard guard(&m_mutex);
  // The fields are changed on a copy: the caller's request stays as it was, and a retry over a new
  // connection starts from the same headers.
  ZSmartPtr<ZObject> copy;
  m_request->mutableCopy(copy);
  ZSmartPtr<ZMutableHTTPRequest> request = copy.cast<ZMutableHTTPRequest>();
  if (!request) return kZResultFail;
  const ZURL* url = request->url();
  ZHTTPHeader* headers = request->headers();
  ZSmartPtr<ZString> hostValue;
  ZHTTPRequest::hostValue(hostValue, url);
  headers->removeField(zhttp::string("Host"));
  ignoreResult(headers->setField(zhttp::string("Host"), hostValue),
               "a header set only refuses a null name");
  // gzip is offered whatever the caller asked for, because frameBody() can undo it and the
  // receiver is handed the decoded bytes.
  headers->removeField(zhttp::string("Accept-Encoding"));
  ignoreResult(headers->setField(zhttp::string("Accept-Encoding"), zhttp::string("gzip")),
               "a header set only refuses a null name");
  headers->removeField(zhttp::string("Connection"));
  ignoreResult(headers->setField(zhttp::string("Connection"),
                                 zhttp::string(m_keepAlive ? "Keep-Alive" : "Close")),
               "a header set only refuses a null name");
  if (m_cookieManager) {
    ZSmartPtr<ZString> host;
    ZSmartPtr<ZString> path;
    ZSmartPtr<ZString> scheme;
    url->host(host);
    url->path(path);
    url->scheme(scheme);
    ZSmartPtr<ZHTTPCookie> cookie;
    m_cookieManager->cookieFor(cookie, host, path, equalsText(scheme, "https"));
    // Only a cookie from the manager displaces the caller's own Cookie field; without one that
    // field is sent as it stands.
    if (cookie) {
      ZSmartPtr<ZString> value;
      cookie->cookieHeader(value);
      headers->removeField(zhttp::string("Cookie"));
      if (value)
        ignoreResult(headers->setField(zhttp::string("Cookie"), value),
                     "a header set only refuses a null name");
    }
  }
  // A plain-http proxy reads each request itself: the proxy's credentials
  // go with every one, as with a tunnel's CONNECT request.
  const ZProxyInfo* proxy = entry->proxy();
  // Credentials go out only when the request itself is addressed to the proxy; on a direct or
  // tunnelled connection proxyForm is false and they stay out of the request.
  if (entry->proxyForm() && proxy && proxy->user() && proxy->password()) {
    ZSmartPtr<ZString> value = zhttp::basicAuthorization(proxy->user(), proxy->password());
    headers->removeField(zhttp::string("Proxy-Authorization"));
    if (value)
      ignoreResult(headers->setField(zhttp::string("Proxy-Authorization"), value),
                   "a header set only refuses a null name");
  }
  ZSmartPtr<ZData> bytes;
  request->serialize(bytes, entry->proxyForm());
  if (!bytes) return kZResultFail;
  // Held by a local reference, since the write runs without the mutex and may block until cancel()
  // closes the stream.
  ZSmartPtr<ZOutputStream> output = entry->outputStream();
  guard.unlock();
  return output->write(bytes->bytes(), bytes->length());
}

// What the response head says about its body, the streams that decode it,
// and how far reading it has come.
struct ZHTTPSimpleConnection::Body {
  ZSmartPtr<ZHTTPMessageInputStream> messages;
  // The decoded body: the messages themselves, or the chunked and
  // decompressing streams over them.
  ZSmartPtr<ZInputStream> stream;
  // Set when the body is chunked and there is one.
  ZSmartPtr<ZHTTPChunkedInputStream> chunkedStream;
  // Minus one means no length was announced, which differs from an announced zero: the first may
  // need reading to the end, the second has nothing to read.
  int64_t contentLength = -1;
  bool bodiless = false;
  bool chunked = false;
  bool compressed = false;
  // Read to the end of the stream rather than to the announced length.
  bool decodedToEnd = false;
  bool closes = false;
  uint64_t start = 0;  // bytes the messages had read when the body began
  // Zero also when no length was announced, so it bounds the reading only while decodedToEnd is
  // false.
  uint64_t expected = 0;
  uint64_t maxLength = 0;
  // Counts decoded bytes, so it can be compared with expected only for a body that is not
  // compressed.
  uint64_t received = 0;
  bool complete = false;
};

ZResult ZHTTPSimpleConnection::runRequest() {
  // Held for the whole run except around blocking calls and callbacks. Early returns leave the
  // active streams set for exchange() to clear.
  ZLockGuard guard(&m_mutex);
  const ZURL* url = m_request->url();
  ZSmartPtr<ZString> scheme;
  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> path;
  ZSmartPtr<ZNumber> port;
  url->scheme(scheme);
  url->host(host);
  url->path(path);
  url->port(port);
  // Both are needed to build the endpoint that the idle lookup and the connector use.
  if (!port || !host) {
    zLog(kTag, this, 3, "Don't know which port to connect, failing");
    return kZResultFail;
  }
  ZHostEndpoint::create(m_endpoint, host, port->longLongValue());
  const double timeout = m_timeout;

  ZSmartPtr<ZHTTPConnectionEntry> entry;
  const bool reused = m_keepAlive && takeIdleEntry(entry, scheme, timeout);
  ZSmartPtr<ZHTTPMessage> head;
  Body body;
  ZResult result = sendAndReadHead(guard, entry, reused, timeout, head, body.messages);
  if (result < 0) return result;
  // Only a request that offered an upgrade can be switched to another
  // protocol; this exchange speaks none, so the connection is not kept.
  const bool switched = head->statusCode() == 101;
  if (switched && !fieldOf(m_request->headers(), "Upgrade")) {
    zLog(kTag, this, 3, "switching protocols without an upgrade asked for");
    return kZResultHTTPBadServerResponse;
  }

  ZSmartPtr<ZSocket> socket;
  entry->socketInfo(socket);
  guard.unlock();
  // Invoked once the head has arrived, so a reused connection given up for a retry is not
  // reported, and the selector fires once per exchange.
  m_connected.invoke(this, socket);
  guard.lock();

  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createFromMessage(response, head);
  if (!response) return kZResultFail;
  storeCookies(head, host, path);
  // Framing is settled before the response is handed out: a response whose body cannot be read
  // fails without being announced, and a receiver that alters the headers cannot change how the
  // body is read.
  result = frameBody(body, head, response->headers());
  if (result < 0) return result;

  guard.unlock();
  m_response.invoke(this, response);
  guard.lock();

  result = readBody(guard, body, timeout);
  if (result < 0) return result;
  result = endBody(guard, body, timeout);
  if (result < 0) return result;
  // The mutex stays locked from here until the pointers below are cleared. Otherwise cancel()
  // could pick up the streams of a connection that another exchange has already taken from the
  // manager.
  if (leavesReusable(body, switched)) {
    ZSmartPtr<ZHTTPConnectionManager> manager;
    ZHTTPConnectionManager::shared(manager);
    if (manager) manager->returnEntry(entry);
  }
  m_entry = nullptr;
  m_connector = nullptr;
  m_activeInput = nullptr;
  m_activeOutput = nullptr;
  return kZResultOK;
}

bool ZHTTPSimpleConnection::takeIdleEntry(ZSmartPtr<ZHTTPConnectionEntry>& out,
                                          const ZString* scheme, double timeout) {
  out = nullptr;
  ZSmartPtr<ZProxyInfo> proxy;
  findProxy(proxy);
  ZSmartPtr<ZHTTPConnectionManager> manager;
  ZHTTPConnectionManager::shared(manager);
  // An idle connection has nothing to say: bytes or an end waiting on it
  // answer no request of this exchange, so such a connection is dropped.
  while (manager) {
    manager->takeEntry(out, scheme, m_endpoint, proxy, m_verifyCertificate);
    if (!out) break;
    ZSmartPtr<ZSocket> socket;
    out->socketInfo(socket);
    // An empty poll is the good answer: the connection is open and silent. Any other answer, or an
    // entry without a socket, goes round for the next candidate until the manager has none.
    if (socket && socket->pollRead(0) == kZResultSocketEmpty) break;
    zLog(kTag, this, 3, "dropping an idle connection that is readable or gone");
    out = nullptr;
  }
  if (!out) return false;
  // An idle entry still carries the time-outs of the exchange that used it before.
  out->inputStream()->setTimeout(timeout);
  out->outputStream()->setTimeout(timeout);
  return true;
}

ZResult ZHTTPSimpleConnection::sendAndReadHead(ZLockGuard& guard,
                                               ZSmartPtr<ZHTTPConnectionEntry>& entry, bool reused,
                                               double timeout, ZSmartPtr<ZHTTPMessage>& head,
                                               ZSmartPtr<ZHTTPMessageInputStream>& messages) {
  // A server may close an idle connection just as the request goes out, so a failure on a reused
  // one is worth a second try. It may also have acted on the request before failing, which is why
  // the method has to be repeatable.
  const bool mayRetry = isIdempotentMethod(m_request->method());
  for (;;) {
    if (!entry) {
      // connect() takes the mutex itself and must find it free.
      guard.unlock();
      ZResult result = connect(entry);
      guard.lock();
      if (m_cancelled) return kZResultCancelled;
      if (result < 0) {
        zLog(kTag, this, 3, "failed to create entry with error [%d].", static_cast<int>(result));
        return result;
      }
      // This bounds the loop. A GET that fails on a reused connection clears entry, connects
      // afresh and arrives here; if it fails again, reused is false and the error is returned.
      reused = false;
    }
    m_entry = entry;
    m_activeInput = entry->inputStream();
    m_activeOutput = entry->outputStream();
    m_connector = nullptr;
    // Covers a cancel() that ran before the entry's streams were stored above.
    if (m_cancelled) return kZResultCancelled;
    guard.unlock();
    ZResult result = sendRequest(entry);
    guard.lock();
    if (m_cancelled) return kZResultCancelled;
    if (result < 0) {
      if (reused && mayRetry) {
        zLog(kTag, this, 3, "%p sending request fail %d, pipelined", static_cast<void*>(this),
             static_cast<int>(result));
        // The failed entry is let go, not returned to the manager, and the next turn opens a new
        // connection.
        entry = nullptr;
        continue;
      }
      zLog(kTag, this, 3, "failed sendRequest, not pipelining");
      return result;
    }
    // The entry holds the stream by a more general type; readMessage() and the byte counts used
    // for framing need the message stream that connect() put there.
    messages = zCast<ZHTTPMessageInputStream>(static_cast<ZObject*>(entry->inputStream()));
    if (!messages) return kZResultFail;
    result = readFinalHead(guard, messages, timeout, head);
    if (m_cancelled) return kZResultCancelled;
    if (result < 0) {
      zLog(kTag, this, 3, "%p reading response fail %d (%s), no pipeline",
           static_cast<void*>(this), static_cast<int>(result), resultCodeText(result));
      if (reused && mayRetry) {
        entry = nullptr;
        continue;
      }
      return result;
    }
    return kZResultOK;
  }
}

ZResult ZHTTPSimpleConnection::readFinalHead(ZLockGuard& guard, ZHTTPMessageInputStream* messages,
                                             double timeout, ZSmartPtr<ZHTTPMessage>& head) {
  // Interim 1xx heads are read past; the exchange answers the final one,
  // all of them within one time-out.
  const bool headBounded = timeout > 0;
  // The cap keeps the conversion within range: 1e9 seconds is 1e15 microseconds, which fits in 64
  // bits, while a huge or infinite time-out would not. A time-out of 30 gives a deadline
  // 30,000,000 microseconds ahead.
  const uint64_t headDeadline =
      headBounded ? monotonicMicroseconds() + static_cast<uint64_t>(std::min(timeout, 1e9) * 1e6)
                  : 0;
  ZResult result = kZResultOK;
  do {
    // Checked between heads, so a server sending endless interim responses cannot stretch the wait
    // by restarting the stream's own time-out with each one.
    if (headBounded && monotonicMicroseconds() > headDeadline) return kZResultTimeout;
    // A new message for each head, so that fields of an interim response do not end up in the
    // final one.
    ZHTTPMessage::createForResponse(head);
    guard.unlock();
    result = messages->readMessage(head, false);
    guard.lock();
  } while (result >= 0 && !m_cancelled && head->statusCode() >= 100 &&
           head->statusCode() < 200 && head->statusCode() != 101);
  // For the heads 100, 103 and 200 the loop runs three times and ends with the 200; 101 ends it at
  // once. It also stops on cancellation, which the caller checks before this result.
  return result;
}

void ZHTTPSimpleConnection::storeCookies(ZHTTPMessage* head, const ZString* host,
                                         const ZString* path) {
  // Each Set-Cookie field on its own: the joined value cannot be split again.
  ZMutableArray* setCookies = head->setCookieFields();
  for (uint64_t i = 0; m_cookieManager && setCookies && i < setCookies->count(); ++i) {
    ZSmartPtr<ZHTTPCookie> cookie;
    ZHTTPCookie::createFromHeader(cookie, zCast<ZString>(setCookies->objectAtIndexUnretained(i)),
                                  host, path);
    // A field that yields no cookie is skipped and does not fail the exchange.
    if (cookie) m_cookieManager->setCookie(cookie);
  }
}

ZResult ZHTTPSimpleConnection::frameBody(Body& body, const ZHTTPMessage* head,
                                         const ZHTTPHeader* headers) {
  ZSmartPtr<ZString> lengthText = fieldOf(headers, "Content-Length");
  if (lengthText) {
    // The parser accepted the field under any spelling, repeated only with
    // equal values (joined by ", "): the first value is the length.
    const std::string text = zhttp::utf8(lengthText);
    // For "5, 5" the comma is at index 1, so "5" is parsed. Without a comma, find() returns npos
    // and substr() takes the whole text.
    ZSmartPtr<ZString> first =
        zhttp::string(zhttp::trimmed(std::string_view(text).substr(0, text.find(','))));
    // Unparsable and negative values both become -1 and fail the exchange, because a guessed
    // length would misplace the end of the body.
    if (!first || first->getLongLong(&body.contentLength, 10).failed()) body.contentLength = -1;
    if (body.contentLength < 0) {
      zLog(kTag, this, 3, "bad content length %s", zhttp::utf8(lengthText).c_str());
      return kZResultFail;
    }
  }
  const int32_t status = head->statusCode();
  body.bodiless = isBodiless(m_request->method(), status);
  if (ZSmartPtr<ZString> codings = fieldOf(headers, "Transfer-Encoding")) {
    const std::string text = zhttp::utf8(codings);
    const zhttp::TransferCodings framing = zhttp::transferCodings(text);
    // A response without a body has nothing to decode, so an unknown coding is no obstacle there.
    if (framing.undecodable && !body.bodiless) {
      zLog(kTag, this, 3, "transfer coding %s not supported", text.c_str());
      return kZResultFail;
    }
    body.chunked = framing.chunked;
  }
  // Chunked framing takes precedence over an announced length. With neither, the end of the
  // connection marks the end of the body.
  const bool toEnd =
      !body.bodiless && (body.chunked || (body.contentLength < 0 && status != 204));
  // Connection is a list of options: "Upgrade, close" closes too.
  ZSmartPtr<ZString> connection = fieldOf(headers, "Connection");
  body.closes = (connection && zhttp::listNames(zhttp::utf8(connection), "close")) ||
                equalsText(head->version(), "HTTP/1.0");

  // The decoders are stacked from the wire inwards: messages first, then chunk framing, then
  // decompression. The content was compressed before it was chunked, so the layers have to come
  // off in this order.
  body.stream = body.messages.get();
  if (!body.bodiless && body.chunked) {
    body.chunkedStream = new ZHTTPChunkedInputStream;
    ZResult result = body.chunkedStream->setSource(body.messages);
    if (result < 0) return result;
    body.stream = body.chunkedStream.get();
  }
  ZSmartPtr<ZString> encoding = fieldOf(headers, "Content-Encoding");
  const bool gzip = zhttp::equalsIgnoringCase(encoding, "gzip") ||
                    zhttp::equalsIgnoringCase(encoding, "x-gzip");
  // An announced empty body has nothing to inflate (no gzip header either).
  body.compressed = !body.bodiless && body.contentLength != 0 &&
                    (gzip || zhttp::equalsIgnoringCase(encoding, "deflate"));
  if (body.compressed) {
    ZSmartPtr<ZGUnZipStream> unzip =
        new ZGUnZipStream(gzip ? kZZLibFramingGZip : kZZLibFramingZLibOrRaw);
    unzip->setSource(body.stream);
    // The announced length counts compressed bytes, which is what the decompressor reads from its
    // source. Under chunked framing it does not apply, so -1 is passed.
    unzip->setSourceLength(body.chunked ? -1 : body.contentLength);
    body.stream = unzip.get();
  }
  // received counts decoded bytes and Content-Length compressed ones. If 300 bytes inflate to
  // 1000, stopping at 300 would cut the body, so a compressed one is read to the end of its
  // stream.
  body.decodedToEnd = toEnd || body.compressed;
  // Taken after the head was read, so leavesReusable() can tell how many bytes the body alone
  // used.
  body.start = body.messages->bytesRead();
  body.maxLength = m_maxBodyLength;
  // With nothing to read, the body is whole from the start, and endBody() does not take it for a
  // cut one.
  body.complete = body.bodiless || body.contentLength == 0;
  body.expected = body.contentLength > 0 ? static_cast<uint64_t>(body.contentLength) : 0;
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::readBody(ZLockGuard& guard, Body& body, double timeout) {
  // The stream is read in large blocks and handed on in pieces of
  // kPieceSize as before. A read that filled its block likely left more
  // waiting, so the next one goes without a wait first (the reads never
  // block); a short or empty one waits.
  std::vector<uint8_t> block;
  bool mustWait = true;
  while (!body.bodiless && !m_cancelled && (body.decodedToEnd || body.expected > 0)) {
    uint64_t want = kReadSize;
    if (!body.decodedToEnd) {
      // handOn() raises received, so after the last piece the loop comes round once more and marks
      // the body complete here.
      const uint64_t missing = body.expected - body.received;
      if (missing == 0) {
        body.complete = true;
        break;
      }
      // Keeps the read inside this body: with 100 bytes expected and 60 received, at most 40 are
      // asked for.
      want = missing < want ? missing : want;
    }
    ZResult result = kZResultOK;
    if (mustWait) {
      guard.unlock();
      result = body.stream->waitForDataWithTimeout(timeout);
      guard.lock();
    }
    if (result == kZResultEOF) {
      zLog(kTag, this, 3, "eof finish poll");
      // The end of the stream completes a body that is read to its end. With a length still
      // outstanding it leaves complete false, and endBody() reports the cut.
      body.complete = body.decodedToEnd;
      break;
    }
    // A wait that ends with nothing to read has run out its time.
    if (result == kZResultSocketEmpty) result = kZResultTimeout;
    if (result < 0 || m_cancelled) {
      zLog(kTag, this, 3, "pollFail or cancel %d", m_cancelled ? 1 : 0);
      return m_cancelled ? kZResultCancelled : result;
    }
    // Grown only when a larger read needs it, then reused, so a small body of known length does
    // not allocate a full block.
    if (block.size() < want) block.resize(want);
    uint64_t count = 0;
    guard.unlock();
    result = body.stream->read(block.data(), want, &count);
    guard.lock();
    if (result == kZResultEOF) {
      body.complete = body.decodedToEnd;
      break;
    }
    // Must be set before the empty case below continues: an empty read has to wait next, or the
    // loop would spin.
    mustWait = result != kZResultOK || count < want;
    if (result == kZResultSocketEmpty) continue;
    if (result < 0 || m_cancelled) {
      zLog(kTag, this, 3, "read fail poll");
      return m_cancelled ? kZResultCancelled : result;
    }
    result = handOn(guard, body, block.data(), count);
    if (result < 0) return result;
  }
  return m_cancelled ? kZResultCancelled : kZResultOK;
}

ZResult ZHTTPSimpleConnection::handOn(ZLockGuard& guard, Body& body, const uint8_t* bytes,
                                      uint64_t count) {
  for (uint64_t offset = 0; offset < count && !m_cancelled;) {
    // The last piece takes what is left: two and a half times kPieceSize gives two full pieces and
    // one half.
    const uint64_t length = count - offset < kPieceSize ? count - offset : kPieceSize;
    body.received += length;
    // Counted before the piece is delivered, so the piece that passes the limit is withheld while
    // earlier ones have already gone out. A total equal to the limit is accepted.
    if (body.maxLength > 0 && body.received > body.maxLength) {
      zLog(kTag, this, 3, "body larger than %" PRIu64 " bytes", body.maxLength);
      return kZResultOverflow;
    }
    ZSmartPtr<ZMutableData> piece;
    ZMutableData::dataWithBytes(piece, bytes + offset, length);
    offset += length;
    // Callbacks run without the mutex, so a slow receiver does not block cancel() on another
    // thread.
    guard.unlock();
    m_data.invoke(this, piece);
    guard.lock();
  }
  // m_read fires once per block, after all of its pieces, while m_data fires for each piece.
  if (count > 0 && !m_cancelled) {
    guard.unlock();
    m_read.invoke(this);
    guard.lock();
  }
  // Also the answer after a cancellation; readBody() checks the flag itself and returns the
  // cancelled code.
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::endBody(ZLockGuard& guard, Body& body, double timeout) {
  // The decompressor stops at the end of its own stream, which may come
  // before the rest of the chunk framing around it has arrived: read that
  // framing on to the last chunk.
  if (body.complete && body.chunked && body.compressed && !body.bodiless) {
    // What arrives here is read past and dropped. It lies beyond the compressed stream, so it is
    // neither handed on nor counted.
    uint8_t scratch[512];
    while (!body.chunkedStream->isFinished()) {
      guard.unlock();
      ZResult result = body.chunkedStream->waitForDataWithTimeout(timeout);
      if (result == kZResultSocketEmpty) result = kZResultTimeout;
      uint64_t count = 0;
      if (result >= 0) result = body.chunkedStream->read(scratch, sizeof scratch, &count);
      guard.lock();
      if (m_cancelled) return kZResultCancelled;
      // Leaves the verdict to the isFinished() check below, which fails the body if the last chunk
      // was not seen.
      if (result == kZResultEOF) break;
      // An empty read is no failure: the loop goes back to waiting, within the time-out.
      if (result < 0 && result != kZResultSocketEmpty) {
        zLog(kTag, this, 3, "read fail poll");
        return result;
      }
    }
  }
  // The chunked decoder answers the end of its source before the last chunk
  // as an end too: only the last chunk makes the body whole.
  if (body.complete && body.chunked && !body.bodiless && !body.chunkedStream->isFinished()) {
    zLog(kTag, this, 3, "chunked body ended before its last chunk after %" PRIu64 " bytes",
         body.received);
    return kZResultIncomplete;
  }
  if (!body.complete) {
    // The server closed before the announced length: the body is cut.
    zLog(kTag, this, 3, "body ended after %" PRIu64 " of %" PRIu64 " bytes", body.received,
         body.expected);
    return kZResultIncomplete;
  }
  return kZResultOK;
}

bool ZHTTPSimpleConnection::leavesReusable(const Body& body, bool switched) {
  // Only a connection whose response ended exactly where its framing says
  // may carry the next request.
  bool reusable = m_keepAlive && !body.closes && !switched && body.messages->pendingLength() == 0;
  if (body.chunked && !body.bodiless) {
    // Surplus is what the decoder took in beyond the last chunk. Those bytes are gone from the
    // connection, so a next response would start with its beginning missing.
    ZSmartPtr<ZData> surplus;
    body.chunkedStream->surplus(surplus);
    reusable = reusable && body.chunkedStream->isFinished() && !surplus;
  } else if (!body.bodiless && body.contentLength < 0) {
    // Such a body ends only when the server closes, which leaves no connection to reuse.
    reusable = false;
  } else if (!body.bodiless && body.compressed) {
    // The compressed stream may end before its announced length (bytes
    // after it are ignored): only one that took all of them leaves the
    // connection at the next response.
    reusable = reusable && body.messages->bytesRead() - body.start == body.expected;
  }
  // A plain body of known length needs no further test, since readBody() asks for exactly the
  // announced bytes. For a compressed one announced as 500 bytes whose stream ended after 480, the
  // check above compares 480 with 500 and gives the connection up.
  return reusable;
}
