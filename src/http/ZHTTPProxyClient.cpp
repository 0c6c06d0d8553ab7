#include "http/ZHTTPProxyClient.h"

#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"

Z_CLASS_NAME_DEF(ZHTTPProxyClient);

static const ZClassRegistration gRegistration(ZHTTPProxyClient::kClassName,
                                              ZProxyClient::kClassName,
                                              &ZHTTPProxyClient::createInstance, 1);

namespace {

const char kTag[] = "ZHTTPProxyClient";

bool isType(const ZString* type, const char* word) {
  return type && type->compareCString(word, kZStringEncodingUTF8) == 0;
}

MOutputStreamAsyncWrite* asyncWriter(ZOutputStream* output) {
  return output ? zCast<MOutputStreamAsyncWrite>(static_cast<ZObject*>(output)) : nullptr;
}

// A reader of the answer to CONNECT: a 200's framing fields are ignored
// (RFC 9110 9.3.6), whatever their values, and the tunnel follows its head.
ZSmartPtr<ZHTTPMessageInputStream> newAnswerReader(ZInputStream* input) {
  ZSmartPtr<ZHTTPMessageInputStream> reader = new ZHTTPMessageInputStream(input, false);
  ZSmartPtr<ZHTTPMessage> parser;
  ZHTTPMessage::createForResponse(parser);
  parser->setAnswersConnect();
  reader->setMessage(parser);
  return reader;
}

}  // namespace

ZObject* ZHTTPProxyClient::createInstance() { return new ZHTTPProxyClient; }

void ZHTTPProxyClient::create(ZSmartPtr<ZHTTPProxyClient>& out) { out = new ZHTTPProxyClient; }

ZHTTPProxyClient::ZHTTPProxyClient() { initRecursiveMutex(&m_mutex); }

ZHTTPProxyClient::~ZHTTPProxyClient() {
  // A pending read or write names this object as its completion's target.
  if (m_reader) m_reader->stop();
  // Once the handshake has ended the streams are the tunnel user's, who
  // may already be writing: only a write of this client's own is cancelled.
  if (m_runLoop && (!m_ended || m_writePending))
    if (auto* writer = asyncWriter(m_output)) writer->cancelAsyncWrite();
  m_reader = nullptr;
  m_completion = nullptr;
  m_runLoop = nullptr;
  m_output = nullptr;
  m_input = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

bool ZHTTPProxyClient::acceptsProxy(const ZProxyInfo* proxy) {
  return proxy && (isType(proxy->type(), "http") || isType(proxy->type(), "https"));
}

void ZHTTPProxyClient::connectRequest(ZSmartPtr<ZData>& out, const ZHostEndpoint* target,
                                      const ZString* user, const ZString* password) {
  out = nullptr;
  if (!target || !target->host()) return;
  ZSmartPtr<ZNumber> port;
  ZNumber::numberWithInteger(port, target->port());
  ZSmartPtr<ZURL> url;
  ZURL::URLWithComponents(url, zhttp::string("http"), target->host(), port, nullptr, nullptr,
                          nullptr, nullptr);
  if (!url) return;
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, url, zhttp::string("CONNECT"), nullptr, nullptr, nullptr);
  if (user && password) {
    ZSmartPtr<ZData> pair;
    ZSmartPtr<ZString> joined = zhttp::string(zhttp::utf8(user) + ":" + zhttp::utf8(password));
    if (joined) joined->dataUsingEncoding(pair, kZStringEncodingUTF8);
    ZSmartPtr<ZString> value = pair ? zhttp::basicAuthorization(user, password) : nullptr;
    if (value) {
      ignoreResult(request->headers()->setField(zhttp::string("Proxy-Authorization"), value),
                   "a header set only refuses a null name");
    } else {
      zLog(kTag, nullptr, 3, "Bad data in proxy username/password");
    }
  }
  request->serialize(out, false);
}

ZResult ZHTTPProxyClient::resultForStatus(ZResult readResult, bool sentCredentials) {
  ZSmartPtr<ZHTTPMessage> message;
  m_reader->message(message);
  const int32_t status = message ? message->statusCode() : 0;
  if (status == 200) return readResult;
  ZSmartPtr<ZString> head;
  if (message) message->description(head);
  zLog(kTag, this, 3, "proxy answered %s", zhttp::utf8(head).c_str());
  if (status == 407)
    return sentCredentials ? kZResultProxyAuthTypeInvalid : kZResultProxyAuthRequired;
  return kZResultProxyInvalidResponse;
}

ZResult ZHTTPProxyClient::connect(const ZString* type, ZInputStream* input, ZOutputStream* output,
                                  const ZHostEndpoint* target, const ZString* user,
                                  const ZString* password) {
  ZLockGuard guard(&m_mutex);
  m_input = input;
  m_output = output;
  if (isType(type, "http")) return kZResultOK;
  if (!isType(type, "https")) {
    zLog(kTag, this, 3, "Unknown scheme for http proxy %s, ignoring", zhttp::utf8(type).c_str());
    return kZResultOK;
  }
  if (!input || !output) return kZResultInvalidArguments;
  ZSmartPtr<ZData> request;
  connectRequest(request, target, user, password);
  if (!request) return kZResultFail;
  m_sentCredentials = user && password;
  if (m_cancelled) return kZResultCancelled;
  guard.unlock();
  ZResult result = output->write(request->bytes(), request->length());
  guard.lock();
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;

  m_reader = newAnswerReader(input);
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  guard.unlock();
  result = reader->readHead();
  guard.lock();
  if (m_cancelled) return kZResultCancelled;
  if (result.failed()) return result;
  return resultForStatus(result, m_sentCredentials);
}

ZResult ZHTTPProxyClient::connectAsync(ZRunLoop* runLoop, const ZString* type, ZInputStream* input,
                                       ZOutputStream* output, const ZHostEndpoint* target,
                                       const ZString* user, const ZString* password,
                                       Completion* completion) {
  ZSmartPtr<Completion> held(completion);
  ZLockGuard guard(&m_mutex);
  m_runLoop = runLoop;
  m_input = input;
  m_output = output;
  if (isType(type, "http")) {
    m_ended = true;
    guard.unlock();
    if (held) held->invoke(kZResultOK);
    return kZResultOK;
  }
  if (!isType(type, "https") || !runLoop || !input) return kZResultFail;
  auto* writer = asyncWriter(output);
  if (!writer) {
    zLog(kTag, this, 3, "output stream cannot write asynchronously");
    return kZResultFail;
  }
  ZSmartPtr<ZData> request;
  connectRequest(request, target, user, password);
  if (!request) return kZResultFail;
  m_sentCredentials = user && password;
  m_completion = held;
  const ZResult result = writer->writeAsync(runLoop, request->bytes(), request->length(),
                                            newSelector(this, &ZHTTPProxyClient::writeCompleted));
  m_writePending = result.succeeded();
  if (result.failed()) m_completion = nullptr;
  return result.failed() ? result : ZResult(kZResultOK);
}

void ZHTTPProxyClient::writeCompleted(ZObject*, ZResult result) {
  ZSmartPtr<ZHTTPProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  m_writePending = false;
  if (!m_completion) return;
  if (result.failed()) {
    ZSmartPtr<Completion> completion = std::move(m_completion);
    guard.unlock();
    completion->invoke(result);
    return;
  }
  m_reader = newAnswerReader(m_input);
  m_reader->headCallbacks().add(newSelector(this, &ZHTTPProxyClient::headRead));
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  guard.unlock();
  reader->start(loop);
}

void ZHTTPProxyClient::headRead(ZHTTPMessageInputStream*, ZResult result) {
  ZSmartPtr<ZHTTPProxyClient> self(this);
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<Completion> completion = std::move(m_completion);
  if (!completion) return;
  m_ended = true;
  if (result.succeeded()) result = resultForStatus(result, m_sentCredentials);
  guard.unlock();
  completion->invoke(result);
}

void ZHTTPProxyClient::cancelAsync() {
  ZLockGuard guard(&m_mutex);
  m_completion = nullptr;
  ZSmartPtr<ZHTTPMessageInputStream> reader = m_reader;
  ZOutputStream* output = m_output.get();
  auto* writer = m_runLoop ? asyncWriter(output) : nullptr;
  guard.unlock();
  if (reader) reader->stop();
  if (writer) writer->cancelAsyncWrite();
}

void ZHTTPProxyClient::inputStream(ZSmartPtr<ZInputStream>& out) {
  ZLockGuard guard(&m_mutex);
  // The bytes that came behind the answer head are the tunnel's first.
  if (m_reader && m_reader->pendingLength() > 0)
    out = m_reader.get();
  else
    out = m_input;
}

void ZHTTPProxyClient::outputStream(ZSmartPtr<ZOutputStream>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_output;
}

ZResult ZHTTPProxyClient::cancel() {
  ZLockGuard guard(&m_mutex);
  m_cancelled = true;
  ZSmartPtr<ZInputStream> input = m_input;
  ZSmartPtr<ZOutputStream> output = m_output;
  guard.unlock();
  if (input) ignoreResult(input->cancel(), "cancelling reports nothing the caller acts on");
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  return kZResultOK;
}
