#include "http/ZHTTPSimpleConnection.h"

#include <algorithm>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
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
#include "net/ZSSLTypes.h"
#include "net/ZSocket.h"
#include "net/ZSocketAddress.h"
#include "net/ZSocketConnector.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

Z_CLASS_NAME_DEF(ZHTTPSimpleConnection);

namespace {

const char kTag[] = "ZHTTPSimpleConnection";
constexpr uint64_t kPieceSize = 8192;

std::string fieldOf(const ZHTTPHeader* headers, const char* name) {
  ZSmartPtr<ZString> value;
  headers->field(value, zhttp::string(name));
  return zhttp::lowercased(zhttp::trimmed(zhttp::utf8(value)));
}

bool hasField(const ZHTTPHeader* headers, const char* name) {
  ZSmartPtr<ZString> value;
  headers->field(value, zhttp::string(name));
  return static_cast<bool>(value);
}

// Whether a comma-separated field value names the token.
bool listHas(const std::string& list, const char* token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (zhttp::trimmed(std::string_view(list).substr(start, end - start)) == token) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

ZHTTPSimpleConnection::ZHTTPSimpleConnection(const ZHTTPRequest* request, bool keepAlive)
    : m_request(const_cast<ZHTTPRequest*>(request)), m_keepAlive(keepAlive) {
  initRecursiveMutex(&m_mutex);
}

ZHTTPSimpleConnection::~ZHTTPSimpleConnection() {
  // The last reference may go on the exchange's own thread.
  ZSmartPtr<ZThread> current;
  ZThread::currentThread(current);
  if (m_thread && current.get() != m_thread.get()) m_thread->join();
  m_thread = nullptr;
  m_entry = nullptr;
  m_connector = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZHTTPSimpleConnection::setTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  m_timeout = seconds;
}

void ZHTTPSimpleConnection::setCookieManager(ZHTTPCookieManager* manager) {
  ZLockGuard guard(&m_mutex);
  m_cookieManager = manager;
}

void ZHTTPSimpleConnection::setConnectionManager(ZHTTPConnectionManager* manager) {
  ZLockGuard guard(&m_mutex);
  m_connectionManager = manager;
}

void ZHTTPSimpleConnection::setUseProxy(bool useProxy) {
  ZLockGuard guard(&m_mutex);
  m_useProxy = useProxy;
}

void ZHTTPSimpleConnection::setVerifyCertificate(bool verify) {
  ZLockGuard guard(&m_mutex);
  m_verifyCertificate = verify;
}

ZResult ZHTTPSimpleConnection::setTargetEndpoint(ZSocketEndpoint* endpoint) {
  ZLockGuard guard(&m_mutex);
  if (m_started) return kZResultNotReady;
  m_target = endpoint;
  return kZResultOK;
}

void ZHTTPSimpleConnection::start() {
  ZLockGuard guard(&m_mutex);
  if (m_started) return;
  m_started = true;
  ZSmartPtr<ZSelector> body;
  bindSelector(body, this, &ZHTTPSimpleConnection::exchange);
  ZThread::threadWithSelector(m_thread, body, kTag, true);
  ZSmartPtr<ZThread> thread = m_thread;
  guard.unlock();
  if (thread) thread->start();
}

ZResult ZHTTPSimpleConnection::runSynchronously() {
  {
    ZLockGuard guard(&m_mutex);
    m_started = true;
  }
  exchange();
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::cancel() {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZHTTPConnectionEntry> entry = m_entry;
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  m_cancelled = true;
  guard.unlock();
  if (entry && entry->inputStream()) entry->inputStream()->cancel();
  if (entry && entry->outputStream()) entry->outputStream()->cancel();
  if (connector) connector->cancel();
  return kZResultOK;
}

bool ZHTTPSimpleConnection::isIdempotent() const {
  const std::string method = zhttp::utf8(m_request->method());
  for (const char* safe : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"})
    if (method == safe) return true;
  return false;
}

void ZHTTPSimpleConnection::exchange() {
  ZSmartPtr<ZHTTPSimpleConnection> self(this);
  ZLockGuard guard(&m_mutex);
  const ZResult result = run(guard);
  const bool cancelled = m_cancelled;
  m_entry = nullptr;
  m_connector = nullptr;
  guard.unlock();
  if (cancelled) return;
  if (result.failed()) {
    ZSmartPtr<ZError> error;
    ZError::errorWithCode(error, result, nullptr);
    m_failed.invoke(this, error);
  } else {
    m_finished.invoke(this);
  }
}

ZResult ZHTTPSimpleConnection::connect(ZLockGuard& guard, ZSmartPtr<ZHTTPConnectionEntry>& out,
                                       ZProxyInfo* proxy) {
  out = nullptr;
  ZURL* url = m_request->url();
  ZSmartPtr<ZString> scheme;
  ZSmartPtr<ZString> host;
  url->scheme(scheme);
  url->host(host);
  const double timeout = m_timeout;
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  ZResult result = kZResultOK;
  if (m_target) {
    ZSmartPtr<ZSocket> socket;
    if (m_target->address()) ZSocket::createStream(socket, m_target->address()->kind());
    if (!socket) {
      ZSmartPtr<ZString> description;
      m_target->description(description);
      zLog(kTag, this, 3, "Cant find socket for %s", zhttp::utf8(description).c_str());
      return kZResultFail;
    }
    ZSmartPtr<ZSocketEndpoint> target = m_target;
    guard.unlock();
    result = socket->connectWithTimeout(target, timeout);
    guard.lock();
    if (result.succeeded()) {
      ZSmartPtr<ZSocketInputStream> socketInput;
      ZSmartPtr<ZSocketOutputStream> socketOutput;
      ZSocketInputStream::create(socketInput, socket);
      ZSocketOutputStream::create(socketOutput, socket);
      input = socketInput.get();
      output = socketOutput.get();
    }
  } else {
    ZSocketConnector::create(m_connector);
    m_connector->setProxy(proxy);
    ZSmartPtr<ZSocketConnector> connector = m_connector;
    ZSmartPtr<ZHostEndpoint> endpoint = m_endpoint;
    guard.unlock();
    result = connector->connect(endpoint, nullptr, timeout);
    guard.lock();
    if (result.succeeded()) {
      connector->inputStream(input);
      connector->outputStream(output);
    }
  }
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;
  if (!input || !output) return kZResultFail;
  input->setTimeout(timeout);
  output->setTimeout(timeout);

  if (zhttp::utf8(scheme) == "https") {
    ZSmartPtr<ZSSLStream> tls;
    ZSSLStream::create(tls);
    if (!tls) {
      zLog(kTag, this, 3, "no ZSSLStream found");
      return kZResultFail;
    }
    result = tls->startClient(input, output, host,
                              m_verifyCertificate ? 0u : static_cast<uint32_t>(kZSSLFlagNoVerify));
    if (result.succeeded()) {
      guard.unlock();
      result = tls->handshake();
      guard.lock();
    }
    if (result.failed()) {
      zLog(kTag, this, 3, "%p ssl fail", static_cast<void*>(this));
      return result;
    }
    ZSmartPtr<ZSSLInputStream> tlsInput;
    ZSmartPtr<ZSSLOutputStream> tlsOutput;
    tls->inputStream(tlsInput);
    tls->outputStream(tlsOutput);
    input = tlsInput.get();
    output = tlsOutput.get();
  }
  const bool proxyForm = !m_target && proxy && proxy->type() &&
                         proxy->type()->compareCString("http", kZStringEncodingUTF8) == 0;
  // Heads are read through this buffer; what follows them stays in it.
  ZSmartPtr<ZHTTPMessageInputStream> buffered = new ZHTTPMessageInputStream(input, false);
  buffered->setTimeout(timeout);
  out = new ZHTTPConnectionEntry(scheme, m_endpoint, proxy, m_verifyCertificate, buffered, output,
                                 proxyForm);
  return kZResultOK;
}

ZResult ZHTTPSimpleConnection::send(ZLockGuard& guard, ZHTTPConnectionEntry* entry) {
  ZSmartPtr<ZObject> copy;
  m_request->mutableCopy(copy);
  ZSmartPtr<ZMutableHTTPRequest> request = zCast<ZMutableHTTPRequest>(copy.get());
  if (!request) return kZResultFail;
  ZHTTPHeader* headers = request->headers();
  ZSmartPtr<ZString> host;
  ZHTTPRequest::hostValue(host, m_request->url());
  headers->removeField(zhttp::string("Host"));
  headers->setField(zhttp::string("Host"), host);
  headers->removeField(zhttp::string("Accept-Encoding"));
  headers->setField(zhttp::string("Accept-Encoding"), zhttp::string("gzip"));
  headers->removeField(zhttp::string("Connection"));
  headers->setField(zhttp::string("Connection"),
                    zhttp::string(m_keepAlive ? "Keep-Alive" : "Close"));
  if (m_cookieManager) {
    ZSmartPtr<ZString> scheme;
    ZSmartPtr<ZString> name;
    ZSmartPtr<ZString> path;
    m_request->url()->scheme(scheme);
    m_request->url()->host(name);
    m_request->url()->path(path);
    if (!path || path->length() == 0) path = zhttp::string("/");
    ZSmartPtr<ZHTTPCookie> cookie;
    m_cookieManager->cookieFor(cookie, name, path, zhttp::utf8(scheme) == "https");
    if (cookie) {
      ZSmartPtr<ZString> value;
      cookie->cookieHeader(value);
      headers->setField(zhttp::string("Cookie"), value);
    }
  }
  ZSmartPtr<ZData> bytes;
  request->serialize(bytes, entry->proxyForm());
  if (!bytes) return kZResultFail;
  ZSmartPtr<ZOutputStream> output(entry->outputStream());
  guard.unlock();
  const ZResult result = output->write(bytes->bytes(), bytes->length());
  guard.lock();
  return result;
}

ZResult ZHTTPSimpleConnection::run(ZLockGuard& guard) {
  ZURL* url = m_request ? m_request->url() : nullptr;
  ZSmartPtr<ZNumber> port;
  ZSmartPtr<ZString> host;
  ZSmartPtr<ZString> scheme;
  if (url) {
    url->port(port);
    url->host(host);
    url->scheme(scheme);
  }
  if (!port || !host) {
    zLog(kTag, this, 3, "Don't know which port to connect, failing");
    return kZResultFail;
  }
  ZHostEndpoint::create(m_endpoint, host, port->longLongValue());
  ZSmartPtr<ZProxyInfo> proxy;
  if (m_useProxy && !m_target) {
    ZSmartPtr<ZProxySettings> settings;
    ZProxySettings::current(settings);
    if (settings) settings->proxyForScheme(proxy, scheme);
  }
  ZSmartPtr<ZHTTPConnectionManager> manager = m_connectionManager;
  if (!manager) ZHTTPConnectionManager::shared(manager);

  ZSmartPtr<ZHTTPConnectionEntry> entry;
  if (m_keepAlive && manager) {
    manager->takeEntry(entry, scheme, m_endpoint, proxy, m_verifyCertificate);
    if (entry) {
      entry->inputStream()->setTimeout(m_timeout);
      entry->outputStream()->setTimeout(m_timeout);
    }
  }
  bool reused = static_cast<bool>(entry);
  ZSmartPtr<ZHTTPMessage> head;
  for (;;) {
    ZResult result = kZResultOK;
    if (!entry) {
      reused = false;
      result = connect(guard, entry, proxy);
      if (m_cancelled) return kZResultCancelled;
      if (result.failed()) {
        zLog(kTag, this, 3, "failed to create entry with error [%d].", int32_t(result));
        return result;
      }
    }
    m_entry = entry;
    result = send(guard, entry);
    if (m_cancelled) return kZResultCancelled;
    if (result.failed()) {
      if (reused && isIdempotent()) {
        zLog(kTag, this, 3, "%p sending request fail %d, pipelined", static_cast<void*>(this),
             int32_t(result));
        entry = nullptr;
        continue;
      }
      zLog(kTag, this, 3, "failed sendRequest, not pipelining");
      return result;
    }
    ZHTTPMessage::createForResponse(head);
    auto* stream = zCast<ZHTTPMessageInputStream>(static_cast<ZObject*>(entry->inputStream()));
    ZSmartPtr<ZHTTPMessageInputStream> buffered(stream);
    guard.unlock();
    result = buffered ? head->readHeadFromStream(buffered) : ZResult(kZResultFail);
    guard.lock();
    if (m_cancelled) return kZResultCancelled;
    if (result.failed()) {
      zLog(kTag, this, 3, "%p reading response fail %d (%s), no pipeline", static_cast<void*>(this),
           int32_t(result), resultCodeText(result));
      if (reused && isIdempotent()) {
        entry = nullptr;
        continue;
      }
      return result;
    }
    break;
  }

  ZSmartPtr<ZSocket> socket;
  entry->socketInfo(socket);
  guard.unlock();
  m_connected.invoke(this, socket);
  guard.lock();

  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createWithStatus(response, head->statusCode(), head->reasonPhrase(),
                                  head->version(), head->headers());
  ZHTTPHeader* headers = head->headers();
  ZMutableArray* setCookies = head->setCookieFields();
  if (setCookies && m_cookieManager) {
    ZSmartPtr<ZString> path;
    url->path(path);
    for (uint64_t i = 0; i < setCookies->count(); ++i) {
      ZSmartPtr<ZHTTPCookie> cookie;
      ZHTTPCookie::createFromHeader(cookie, zCast<ZString>(setCookies->objectAtIndexUnretained(i)),
                                    host, path);
      if (cookie) m_cookieManager->setCookie(cookie);
    }
  }

  const int32_t status = head->statusCode();
  const bool noBody = zhttp::utf8(m_request->method()) == "HEAD" ||
                      (status >= 100 && status < 200) || status == 204 || status == 304;
  const bool hasLength = hasField(headers, "Content-Length");
  // The parser has checked the length (one value, below 2^32).
  const int64_t length = hasLength ? head->remainingBodyLength() : -1;
  const std::string transfer = fieldOf(headers, "Transfer-Encoding");
  const bool chunked = !noBody && transfer == "chunked";
  if (!noBody && !transfer.empty() && !chunked) {
    zLog(kTag, this, 3, "unsupported transfer coding %s", transfer.c_str());
    return kZResultNotSupported;
  }
  const bool toEnd = !noBody && !chunked && !hasLength;
  bool close = listHas(fieldOf(headers, "Connection"), "close") ||
               zhttp::utf8(head->version()) == "HTTP/1.0" || toEnd;

  ZSmartPtr<ZInputStream> body(entry->inputStream());
  ZSmartPtr<ZHTTPChunkedInputStream> chunkedStream;
  if (chunked) {
    chunkedStream = new ZHTTPChunkedInputStream;
    chunkedStream->setSource(body);
    body = chunkedStream.get();
  }
  const std::string encoding = fieldOf(headers, "Content-Encoding");
  const bool compressed = !noBody && (encoding == "gzip" || encoding == "deflate");
  if (compressed) {
    ZSmartPtr<ZGUnZipStream> inflater =
        new ZGUnZipStream(encoding == "gzip" ? kZZLibFramingGZip : kZZLibFramingZLib);
    inflater->setSource(body);
    inflater->setSourceLength(hasLength && length <= INT32_MAX ? static_cast<int32_t>(length) : -1);
    body = inflater.get();
  }

  guard.unlock();
  if (!m_cancelled) m_responded.invoke(this, response);
  guard.lock();

  const bool counted = hasLength && !compressed && !noBody;
  uint64_t missing = counted ? static_cast<uint64_t>(length) : 0;
  bool readBody = !noBody && (toEnd || chunked || compressed || (counted && missing > 0));
  while (readBody && !m_cancelled) {
    const uint64_t piece = counted ? std::min(kPieceSize, missing) : kPieceSize;
    if (piece == 0) break;
    const double timeout = m_timeout;
    guard.unlock();
    ZResult result = body->waitForDataWithTimeout(timeout);
    guard.lock();
    if (result == kZResultEOF) {
      zLog(kTag, this, 3, "eof finish poll");
      break;
    }
    if (result.failed() || m_cancelled) {
      zLog(kTag, this, 3, "pollFail or cancel %d", m_cancelled ? 1 : 0);
      return result == kZResultSocketEmpty ? ZResult(kZResultTimeout) : result;
    }
    ZSmartPtr<ZMutableData> data;
    ZMutableData::dataWithLength(data, piece);
    uint64_t count = 0;
    guard.unlock();
    result = body->read(data->mutableBytes(), piece, &count);
    guard.lock();
    if (result == kZResultEOF) break;
    if (result == kZResultSocketEmpty) continue;
    if (result.failed() || m_cancelled) {
      zLog(kTag, this, 3, "read fail poll");
      return result;
    }
    if (count == 0) continue;
    data->setLength(count);
    if (counted) missing -= count;
    guard.unlock();
    if (!m_cancelled) m_data.invoke(this, data);
    guard.lock();
  }
  if (m_cancelled) return kZResultCancelled;
  if (counted && missing > 0) {
    zLog(kTag, this, 3, "body ended %llu bytes short", static_cast<unsigned long long>(missing));
    return kZResultEOF;
  }
  if (chunkedStream) {
    ZSmartPtr<ZData> surplus;
    chunkedStream->surplus(surplus);
    // Bytes nobody asked for would start the next answer: the connection
    // is out of step.
    if (surplus) close = true;
  }
  if (m_keepAlive && !close && manager) manager->returnEntry(entry);
  return kZResultOK;
}
