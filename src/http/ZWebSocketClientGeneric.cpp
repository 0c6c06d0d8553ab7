/*
 * Opens a TCP connection, adds TLS for secure schemes, sends an HTTP upgrade request and wraps the
 * connection in WebSocket streams once the answer checks out. The blocking path does this in one
 * function that drops the mutex around its waits; the asynchronous path is a chain, connected(),
 * requestWritten(), headRead(), ending in finish(). Both share the request, TLS and answer checks.
 * A pending m_completion is what keeps the asynchronous chain going: each step gives up once it is
 * null. The blocking path looks at m_cancelled each time it takes the lock back.
 */
#include "http/ZWebSocketClientGeneric.h"

#include <openssl/rand.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZBase64.h"
#include "foundation/services/ZSHA.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"
#include "http/ZWebSocketInputStream.h"
#include "http/ZWebSocketOutputStream.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSocketConnector.h"

Z_CLASS_NAME_DEF(ZWebSocketClientGeneric);

// Runs during static initialisation, so the class is on offer under the interface's name before
// anyone asks for a client.
static const ZClassRegistration gRegistration(ZWebSocketClientGeneric::kClassName,
                                              ZWebSocketClient::kClassName,
                                              &ZWebSocketClientGeneric::createInstance, 1);

namespace {

const char kTag[] = "ZWebSocketClientGeneric";
// RFC 6455 has both ends append this exact text to the key before hashing; one changed character
// makes each valid answer fail.
const char kAcceptGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Lowercasing first makes "WSS" count as secure; a scheme other than these two, such as "ws", is
// connected in plain.
bool isSecureScheme(const ZURL* url) {
  ZSmartPtr<ZString> scheme;
  url->scheme(scheme);
  const std::string text = zhttp::lowercased(zhttp::utf8(scheme));
  return text == "wss" || text == "https";
}

// Host and port of the URL; false without an explicit port, since none is
// derived from the scheme.
bool hostAndPort(const ZURL* url, ZSmartPtr<ZString>& host, int32_t* port) {
  if (!url) return false;
  ZSmartPtr<ZNumber> number;
  url->host(host);
  url->port(number);
  if (!host || !number) return false;
  // Range-checked in 64 bits before narrowing: 65535 passes, 0 and 65536 fail, and 4294967297 is
  // refused instead of being cut down to port 1.
  const int64_t value = number->longLongValue();
  if (value <= 0 || value > 65535) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

void logResponse(const char* what, const ZHTTPResponse* response) {
  ZSmartPtr<ZString> text;
  if (response) response->description(text);
  zLog(kTag, nullptr, 3, "%s %s", what, zhttp::utf8(text).c_str());
}

}  // namespace

ZObject* ZWebSocketClientGeneric::createInstance() { return new ZWebSocketClientGeneric; }

ZWebSocketClientGeneric::ZWebSocketClientGeneric() {
  initRecursiveMutex(&m_mutex);
  // The key only has to be fresh per handshake (RFC 6455 4.1), but it comes
  // from the secure source like the masking keys.
  uint8_t nonce[16];
  // If the random source fails, m_key stays null, handshakeRequest() then yields no request and
  // the connect fails. Otherwise the 16 bytes become 24 base64 characters.
  if (RAND_bytes(nonce, sizeof nonce) == 1) base64EncodeBytes(m_key, nonce, sizeof nonce);
}

ZWebSocketClientGeneric::~ZWebSocketClientGeneric() {
  // Must come before the mutex is destroyed, because it locks it; it also stops asynchronous steps
  // still under way.
  cancelAsync();
  pthread_mutex_destroy(&m_mutex);
}

void ZWebSocketClientGeneric::key(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_key;
}

namespace {
// The 20 bytes an answer's accept field must carry for the key.
ZSmartPtr<ZMutableData> acceptDigest(const ZString* key) {
  // The key's base64 text is hashed as it stands, not the 16 bytes it encodes: 24 characters plus
  // the 36 above make 60 bytes of input.
  const std::string text = zhttp::utf8(key) + kAcceptGUID;
  ZSmartPtr<ZMutableData> digest;
  ZSHA::digest(digest, 160, text.data(), text.size());
  return digest;
}
}  // namespace

// Gives the accept field's text for a key: 20 digest bytes become 28 base64 characters. Null when
// no digest could be made.
void ZWebSocketClientGeneric::acceptValue(ZSmartPtr<ZString>& out, const ZString* key) {
  out = nullptr;
  ZSmartPtr<ZMutableData> digest = acceptDigest(key);
  if (digest) base64EncodeBytes(out, digest->bytes(), digest->length());
}

// Accepts an answer in three stages: the status, then the upgrade fields, then the digest. Both
// connect paths use it, and a null response simply fails, which headRead() relies on.
ZResult ZWebSocketClientGeneric::checkResponse(const ZHTTPResponse* response, const ZString* key) {
  // Only 101 switches protocols; a redirect such as 302 or a plain 200 ends the connect as a
  // failure and is not followed.
  if (!response || response->statusCode() != 101) return kZResultFail;
  ZSmartPtr<ZString> connection, upgrade, accept;
  response->headers()->field(connection, zhttp::string("connection"));
  response->headers()->field(upgrade, zhttp::string("upgrade"));
  response->headers()->field(accept, zhttp::string("sec-websocket-accept"));
  // Connection is a token list (RFC 9110 7.6.1): "keep-alive, Upgrade" is
  // as good as "Upgrade". Upgrade must name websocket alone: an answer
  // that also lists another protocol has not switched to this one.
  const std::string upgradeText = zhttp::utf8(upgrade);
  if (!connection || !zhttp::listNames(zhttp::utf8(connection), "upgrade") || !upgrade ||
      !zhttp::equalsIgnoringCase(zhttp::trimmed(upgradeText), "websocket") || !accept) {
    zLog(kTag, nullptr, 3, "web socket response fail");
    return kZResultFail;
  }
  // The digest's bytes are compared, not its text, so an answer that pads
  // its base64 differently still matches.
  ZSmartPtr<ZMutableData> expected = acceptDigest(key);
  const std::string acceptText = zhttp::utf8(accept);
  ZSmartPtr<ZData> got;
  base64Decode(got, zhttp::string(zhttp::trimmed(acceptText)));
  // The lengths are compared first, so memcmp never reads past the end of a decoded value shorter
  // than the digest.
  if (!expected || !got || got->length() != expected->length() ||
      std::memcmp(got->bytes(), expected->bytes(), expected->length()) != 0) {
    zLog(kTag, nullptr, 3, "accept key fail");
    return kZResultFail;
  }
  return kZResultOK;
}

// Builds the upgrade request from m_url, m_key and m_headers, so the caller must hold m_mutex. A
// null result means failure, and both connect paths check for it.
void ZWebSocketClientGeneric::handshakeRequest(ZSmartPtr<ZData>& out) {
  out = nullptr;
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, m_url, nullptr, nullptr, nullptr, nullptr);
  if (!request || !m_key) return;
  ZHTTPHeader* headers = request->headers();
  ignoreResult(headers->setField(zhttp::string("Upgrade"), zhttp::string("websocket")),
               "a header set only refuses a null name");
  ignoreResult(headers->setField(zhttp::string("Sec-WebSocket-Key"), m_key),
               "a header set only refuses a null name");
  ignoreResult(headers->setField(zhttp::string("Sec-WebSocket-Version"), zhttp::string("13")),
               "a header set only refuses a null name");
  ignoreResult(headers->setField(zhttp::string("Connection"), zhttp::string("Upgrade")),
               "a header set only refuses a null name");
  // The caller's fields go in after the handshake's own. An entry whose name or value is not a
  // string is skipped without an error.
  if (m_headers) {
    ZDictionaryIterator entries(m_headers, true);
    ZSmartPtr<ZObject> name, value;
    while (entries.nextKeyAndValue(name, value)) {
      auto* nameText = zCast<ZString>(name.get());
      auto* valueText = zCast<ZString>(value.get());
      if (nameText && valueText)
        ignoreResult(headers->setField(nameText, valueText),
                     "a header set only refuses a null name");
    }
  }
  request->serialize(out, false);
}

// Takes the raw socket streams and, only on success, replaces them with the TLS pair, so callers
// carry on with the same two variables whether or not TLS is used. Reads m_url and m_sslFlags, so
// m_mutex must be held.
ZResult ZWebSocketClientGeneric::startTLS(ZSmartPtr<ZInputStream>& input,
                                          ZSmartPtr<ZOutputStream>& output,
                                          const char* failureLog, int logLevel) {
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  if (!tls) {
    zLog(kTag, this, logLevel, "%s", failureLog);
    return kZResultFail;
  }
  ZSmartPtr<ZString> host;
  m_url->host(host);
  const ZResult result = tls->startClient(input, output, host, m_sslFlags);
  if (result.failed()) {
    zLog(kTag, this, 3, "SSL stream init fail");
    return result;
  }
  ZSmartPtr<ZSSLInputStream> tlsInput;
  ZSmartPtr<ZSSLOutputStream> tlsOutput;
  tls->inputStream(tlsInput);
  tls->outputStream(tlsOutput);
  if (!tlsInput || !tlsOutput) return kZResultFail;
  input = tlsInput.get();
  output = tlsOutput.get();
  return kZResultOK;
}

// The output stream comes first because the input stream is handed it as its reply stream. Callers
// hold m_mutex, so a getter on another thread cannot run between the two assignments.
void ZWebSocketClientGeneric::makeStreams(ZInputStream* input, ZOutputStream* output) {
  m_outputStream = new ZWebSocketOutputStream(output, true);
  m_inputStream = new ZWebSocketInputStream(input);
  m_inputStream->setReplyStream(m_outputStream);
}

// Clears the per-connect state on each outcome. After a success the reader belongs to the
// WebSocket input stream, so a later cancel() must no longer find it in m_reader.
ZResult ZWebSocketClientGeneric::connect(const ZURL* url, double seconds) {
  const ZResult result = connectBlocking(url, seconds);
  ZLockGuard guard(&m_mutex);
  m_connecting = false;
  m_reader = nullptr;
  m_rawInput = nullptr;
  m_rawOutput = nullptr;
  return result;
}

ZResult ZWebSocketClientGeneric::connectBlocking(const ZURL* url, double seconds) {
  ZLockGuard guard(&m_mutex);
  m_url = const_cast<ZURL*>(url);
  ZSmartPtr<ZString> host;
  int32_t port = 0;
  if (!hostAndPort(url, host, &port)) return kZResultFail;
  m_secure = isSecureScheme(url);
  // Reset for each connect, so a cancel() that came before this point does not end the new
  // attempt.
  m_cancelled = false;
  ZSocketConnector::create(m_connector);
  if (m_proxy) m_connector->setProxy(m_proxy);
  // The local reference keeps the connector alive while the lock is open, even if m_connector is
  // replaced meanwhile.
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, host, port);
  guard.unlock();
  // The time-out applies to each step anew, not to the whole: with 10 seconds, TCP may use nearly
  // all 10 and the reads that follow still start with 10.
  ZResult result = connector->connect(endpoint, nullptr, seconds);
  guard.lock();
  // Checked before the step's own result, so a cancel() that arrived while the lock was open wins
  // even over a step that succeeded.
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;

  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  connector->inputStream(input);
  connector->outputStream(output);
  if (!input || !output) return kZResultFail;
  // The TLS handshake reads the socket's stream, which the connect's
  // time-out bounds too; the stream gets its own back afterwards.
  struct TimeoutRestore {
    ZSmartPtr<ZInputStream> stream;
    double seconds;
    ~TimeoutRestore() { stream->setTimeout(seconds); }
  } socketTimeout{input, input->timeout()};
  input->setTimeout(seconds);
  if (m_secure) {
    result = startTLS(input, output, "SSL requested, but failed to create SSL stream", 2);
    if (result.failed()) return result;
  }
  // Held so that cancel() reaches the handshake's write and read.
  m_rawInput = input;
  m_rawOutput = output;
  m_connecting = true;
  // The answer head must come within the connect's time-out; the stream
  // keeps its own time-out for the tunnel's life afterwards.
  const double streamTimeout = input->timeout();
  input->setTimeout(seconds);
  ZSmartPtr<ZData> request;
  handshakeRequest(request);
  if (!request) return kZResultFail;
  guard.unlock();
  result = output->write(request->bytes(), request->length());
  guard.lock();
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;

  // Stored in m_reader before the lock opens, so that cancel() can reach the head read.
  m_reader = new ZHTTPMessageInputStream(input, false);
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  guard.unlock();
  result = reader->readHead();
  guard.lock();
  // Put back before the checks below, so their early returns do not leave the connect's time-out
  // on the stream.
  input->setTimeout(streamTimeout);
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;
  ZSmartPtr<ZHTTPResponse> response;
  reader->response(response);
  if (!response) return kZResultFail;
  if (checkResponse(response, m_key).failed()) {
    logResponse("Check response failed", response);
    return kZResultFail;
  }
  // Frames the server sent right behind its answer wait in the reader.
  makeStreams(reader, output);
  return kZResultOK;
}

// Sets the flag, then cancels whatever objects exist, since it does not know which step is
// blocked. The calls are made without the lock, on local references that keep the objects alive.
ZResult ZWebSocketClientGeneric::cancel() {
  ZLockGuard guard(&m_mutex);
  m_cancelled = true;
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  // Set only while a blocking connect runs its handshake.
  ZSmartPtr<ZInputStream> input = m_connecting ? m_rawInput : nullptr;
  ZSmartPtr<ZOutputStream> output = m_connecting ? m_rawOutput : nullptr;
  guard.unlock();
  if (connector) ignoreResult(connector->cancel(), "cancelling reports nothing the caller acts on");
  if (reader) ignoreResult(reader->cancel(), "cancelling reports nothing the caller acts on");
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}

ZResult ZWebSocketClientGeneric::connectAsync(ZRunLoop* runLoop, const ZURL* url,
                                              Completion* completion) {
  // Takes hold of the completion at once, so one created just for this call is released when the
  // checks below fail.
  ZSmartPtr<Completion> held(completion);
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZString> host;
  int32_t port = 0;
  if (!runLoop || !hostAndPort(url, host, &port)) return kZResultFail;
  m_url = const_cast<ZURL*>(url);
  m_completion = held;
  m_secure = isSecureScheme(url);
  m_cancelled = false;
  ZSocketConnector::create(m_connector);
  if (m_proxy) m_connector->setProxy(m_proxy);
  // Also marks the client as asynchronous: cancelAsync() stops streams and the connector only when
  // a run loop has been set.
  m_runLoop = runLoop;
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  // The lock is opened because connected() may run on the loop's thread before this call returns,
  // and it needs the mutex.
  guard.unlock();
  const ZResult result = connector->connectAsync(
      runLoop, host, port, newSelector(this, &ZWebSocketClientGeneric::connected), nullptr);
  guard.lock();
  if (result.failed()) {
    m_completion = nullptr;
  } else if (m_completion) {
    runLoop->addTimer(m_connectTimer, newSelector(this, &ZWebSocketClientGeneric::connectTimedOut),
                      false, "ZWebSocketClient connect", m_asyncConnectSeconds);
  }
  return result;
}

// Read when connectAsync() arms its timer, so a change does not affect a connect whose timer is
// already running.
void ZWebSocketClientGeneric::setAsyncConnectTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  m_asyncConnectSeconds = seconds;
}

void ZWebSocketClientGeneric::connectTimedOut(ZRunLoop*, int64_t) {
  ZSmartPtr<ZWebSocketClientGeneric> self(this);
  ZLockGuard guard(&m_mutex);
  m_connectTimer.detach();
  ZSmartPtr<Completion> completion = m_completion;
  // No completion means the connect ended or was cancelled before the timer got the lock, so there
  // is nothing to report.
  if (!completion) return;
  zLog(kTag, this, 3, "connect timed out");
  guard.unlock();
  // Stops every step under way and drops the completion, which then gets
  // the time-out alone.
  cancelAsync();
  completion->invoke(this, kZResultTimeout);
}

// Ends an asynchronous connect. The completion is moved out under the lock, so it runs at most
// once: a second call finds null and does nothing more than cancel the timer.
void ZWebSocketClientGeneric::finish(ZResult result) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<Completion> completion = std::move(m_completion);
  m_connectTimer.cancel();
  guard.unlock();
  if (completion) completion->invoke(this, result);
}

void ZWebSocketClientGeneric::connected(ZSocketConnector* connector, ZResult result) {
  // Keeps the client alive to the end of the call, as the completion may release the owner's last
  // reference.
  ZSmartPtr<ZWebSocketClientGeneric> self(this);
  ZLockGuard guard(&m_mutex);
  if (!m_completion) return;
  if (result.failed()) {
    zLog(kTag, this, 3, "TCP connect failed");
    // The mutex is recursive, so finish() unlocking its own level would not be enough: without
    // this the completion would run with the lock still held.
    guard.unlock();
    return finish(result);
  }
  ZSmartPtr<ZInputStream> input;
  ZSmartPtr<ZOutputStream> output;
  connector->inputStream(input);
  connector->outputStream(output);
  if (!input || !output) {
    guard.unlock();
    return finish(kZResultFail);
  }
  if (m_secure) {
    result = startTLS(input, output, "Failed to create SSL stream", 3);
    if (result.failed()) {
      guard.unlock();
      return finish(result);
    }
  }
  // Tested after TLS has replaced the streams, so on a secure connection it is the TLS stream that
  // must support asynchronous writes.
  auto* writer = zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output.get()));
  if (!writer) {
    zLog(kTag, this, 3, "async write is required");
    guard.unlock();
    return finish(kZResultFail);
  }
  // Kept for the later steps: requestWritten() reads from m_rawInput, headRead() builds on
  // m_rawOutput, and cancelAsync() stops the write through it.
  m_rawInput = input;
  m_rawOutput = output;
  ZSmartPtr<ZData> request;
  handshakeRequest(request);
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  guard.unlock();
  if (!request) return finish(kZResultFail);
  // The writer copies the bytes; for a TLS stream this write also runs the
  // handshake.
  result = writer->writeAsync(loop, request->bytes(), request->length(),
                              newSelector(this, &ZWebSocketClientGeneric::requestWritten));
  if (result.failed()) {
    zLog(kTag, this, 3, "Write request failed");
    finish(result);
  }
}

void ZWebSocketClientGeneric::requestWritten(ZObject*, ZResult result) {
  ZSmartPtr<ZWebSocketClientGeneric> self(this);
  ZLockGuard guard(&m_mutex);
  if (!m_completion) return;
  if (result.failed()) {
    zLog(kTag, this, 3, "Write request failed");
    guard.unlock();
    return finish(result);
  }
  m_reader = new ZHTTPMessageInputStream(m_rawInput, false);
  // Registered before start(), so the head cannot arrive unheard.
  m_reader->headCallbacks().add(newSelector(this, &ZWebSocketClientGeneric::headRead));
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  // Taken in the same locked stretch that publishes m_reader. If the count is 3 here and a
  // cancelAsync() slips in before the check below, it reads 4 and the reader is stopped. Testing
  // m_completion instead would not do: it is also null after a normal finish, when the reader
  // already feeds the WebSocket stream.
  const uint64_t cancels = m_asyncCancels;
  guard.unlock();
  reader->start(loop);
  // A cancelAsync from another thread that took the reader before it
  // started stopped nothing: the reader, left running, would hold this
  // client and the loop for good.
  guard.lock();
  const bool cancelled = m_asyncCancels != cancels;
  guard.unlock();
  if (cancelled) reader->stop();
}

void ZWebSocketClientGeneric::headRead(ZHTTPMessageInputStream* stream, ZResult result) {
  ZSmartPtr<ZWebSocketClientGeneric> self(this);
  ZLockGuard guard(&m_mutex);
  // The reader becomes the WebSocket stream's source, which must not hold
  // this client through its callback.
  stream->headCallbacks().removeFromSelectorList(this);
  // From here cancelAsync() can no longer stop this reader, which on success goes on serving the
  // WebSocket input stream.
  m_reader = nullptr;
  if (!m_completion) return;
  if (result.failed()) {
    zLog(kTag, this, 3, "Read response failed");
    guard.unlock();
    return finish(result);
  }
  ZSmartPtr<ZHTTPResponse> response;
  stream->response(response);
  result = checkResponse(response, m_key);
  if (result.failed()) {
    logResponse("check response failed", response);
  } else {
    // Done before finish(), so the completion can already fetch both streams.
    makeStreams(stream, m_rawOutput);
  }
  guard.unlock();
  finish(result);
}

// Dropping the completion makes every later callback of the chain return early; the rest stops the
// work itself. After a successful connect it still cancels asynchronous writes pending on the
// WebSocket output stream.
void ZWebSocketClientGeneric::cancelAsync() {
  ZLockGuard guard(&m_mutex);
  ++m_asyncCancels;
  m_completion = nullptr;
  m_connectTimer.cancel();
  ZSmartPtr<ZSocketConnector> connector = m_connector;
  ZSmartPtr<ZOutputStream> rawOutput = m_rawOutput;
  ZSmartPtr<ZWebSocketOutputStream> output = m_outputStream;
  const bool async = m_runLoop;
  // The reader's callback list belongs to the loop's thread: letting go of
  // the reader (stopped below) ends it and the hold it has on this client.
  ZSmartPtr<ZHTTPMessageInputStream> reader;
  if (async) reader = std::move(m_reader);
  guard.unlock();
  // A client that only connected in blocking mode stops here, with its reader left in place;
  // cancel() is the call that ends a blocking connect.
  if (!async) return;
  if (connector) connector->cancelAsync();
  if (reader) reader->stop();
  if (auto* writer = rawOutput ? zCast<MOutputStreamAsyncWrite>(
                                     static_cast<ZObject*>(rawOutput.get()))
                               : nullptr)
    writer->cancelAsyncWrite();
  if (output) output->cancelAsyncWrite();
}

// Handed over when a connector is created, so a connect already under way keeps the proxy it
// started with.
void ZWebSocketClientGeneric::setProxy(ZProxyInfo* proxy) {
  ZLockGuard guard(&m_mutex);
  m_proxy = proxy;
}

// Read when the request is built, after the TCP connect; fields set while that is still running go
// into the same handshake.
void ZWebSocketClientGeneric::setHeaders(const ZDictionary* headers) {
  ZLockGuard guard(&m_mutex);
  m_headers = const_cast<ZDictionary*>(headers);
}

// Read when TLS starts, so flags set during the TCP connect still apply to it.
void ZWebSocketClientGeneric::setSSLFlags(uint32_t sslFlags) {
  ZLockGuard guard(&m_mutex);
  m_sslFlags = sslFlags;
}

void ZWebSocketClientGeneric::url(ZSmartPtr<ZURL>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_url;
}

void ZWebSocketClientGeneric::inputStream(ZSmartPtr<ZWebSocketInputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_inputStream;
}

// The same object serves as the input stream's reply stream, so the owner's writes and those
// replies share one stream.
void ZWebSocketClientGeneric::outputStream(ZSmartPtr<ZWebSocketOutputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_outputStream;
}
