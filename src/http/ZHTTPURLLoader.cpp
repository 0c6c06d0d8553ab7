#include "http/ZHTTPURLLoader.h"

#include <cinttypes>

#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnection.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPSimpleConnection.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

Z_CLASS_NAME_DEF(ZHTTPURLLoader);
Z_CLASS_NAME_DEF(ZHTTPConnectionSynchronous);

namespace {
const char kTag[] = "ZHTTPURLLoader";
}  // namespace

void ZHTTPURLLoader::create(ZSmartPtr<ZHTTPURLLoader>& out, ZHTTPRequest* request) {
  ZAssertMainThread();
  out = new ZHTTPURLLoader(request);
}

ZHTTPURLLoader::ZHTTPURLLoader(ZHTTPRequest* request) : m_request(request) {
  ZAssertMainThread();
  ZMutableData::dataWithLength(m_body, 0);
}

ZHTTPURLLoader::~ZHTTPURLLoader() {
  ZAssertMainThread();
  cancel();
}

void ZHTTPURLLoader::setSocketEndpoint(ZSocketEndpoint* endpoint) {
  ZAssertMainThread();
  m_socketEndpoint = endpoint;
}

ZURL* ZHTTPURLLoader::url() const {
  ZAssertMainThread();
  return m_request ? m_request->url() : nullptr;
}

void ZHTTPURLLoader::start(double timeout) {
  ZAssertMainThread();
  ZHTTPConnection::create(m_connection, m_request,
                          m_socketEndpoint ? uint32_t{ZHTTPConnection::kOwnEngine} : 0u);
  if (!m_connection) {
    zLog(kTag, this, 3, "no HTTP connection for the request");
    ZSmartPtr<ZHTTPURLLoader> self(this);
    onComplete.invoke(this, kZResultFail, nullptr, nullptr);
    return;
  }
  ignoreResult(m_connection->setSocketEndpoint(m_socketEndpoint),
               "a connection not started yet always takes an endpoint");
  m_connection->onResponse.add(newSelector(this, &ZHTTPURLLoader::response));
  m_connection->onData.add(newSelector(this, &ZHTTPURLLoader::data));
  m_connection->onFinished.add(newSelector(this, &ZHTTPURLLoader::finished));
  m_connection->onFailed.add(newSelector(this, &ZHTTPURLLoader::failed));
  m_connection->redirectHandler =
      new ZSelectorReturningDirect<ZHTTPURLLoader, ZSmartPtr<ZHTTPRequest>, ZHTTPConnection*,
                                   ZHTTPRequest*, ZHTTPResponse*>(this, &ZHTTPURLLoader::redirect);
  m_connection->setTimeout(timeout);
  m_connection->start();
}

void ZHTTPURLLoader::cancel() {
  ZAssertMainThread();
  if (m_connection) m_connection->cancel();
}

void ZHTTPURLLoader::response(ZHTTPConnection*, ZHTTPResponse* response) {
  m_response = response;
}

void ZHTTPURLLoader::data(ZHTTPConnection* connection, ZData* data) {
  if (m_maxBody > 0 && m_body->length() + data->length() > m_maxBody) {
    zLog(kTag, this, 3, "body larger than %" PRIu64 " bytes", m_maxBody);
    ZSmartPtr<ZHTTPURLLoader> self(this);
    connection->cancel();
    onComplete.invoke(this, kZResultOverflow, m_response, nullptr);
    return;
  }
  m_body->appendData(data);
}

void ZHTTPURLLoader::finished(ZHTTPConnection*) {
  ZSmartPtr<ZHTTPURLLoader> self(this);
  onComplete.invoke(this, kZResultOK, m_response, m_body);
}

void ZHTTPURLLoader::failed(ZHTTPConnection*, ZError* error) {
  ZSmartPtr<ZHTTPURLLoader> self(this);
  onComplete.invoke(this, ZResult(error ? error->code() : kZResultFail), m_response, nullptr);
}

ZSmartPtr<ZHTTPRequest> ZHTTPURLLoader::redirect(ZHTTPConnection*, ZHTTPRequest* proposed,
                                                 ZHTTPResponse*) {
  return proposed;
}

ZHTTPConnectionSynchronous::ZHTTPConnectionSynchronous() {
  ZMutableData::dataWithLength(m_body, 0);
}

ZHTTPConnectionSynchronous::~ZHTTPConnectionSynchronous() = default;

void ZHTTPConnectionSynchronous::sendRequest(ZSmartPtr<ZMutableData>& out, ZHTTPRequest* request,
                                             ZSmartPtr<ZHTTPResponse>* response,
                                             ZSmartPtr<ZError>* error, uint64_t maxBody) {
  ZSmartPtr<ZHTTPConnectionSynchronous> collector = new ZHTTPConnectionSynchronous;
  ZSmartPtr<ZHTTPSimpleConnection> exchange = new ZHTTPSimpleConnection(request, false);
  exchange->setMaxBodyLength(maxBody);
  exchange->responseCallbacks().add(
      newSelector(collector.get(), &ZHTTPConnectionSynchronous::collectResponse));
  exchange->dataCallbacks().add(
      newSelector(collector.get(), &ZHTTPConnectionSynchronous::collectData));
  exchange->finishedCallbacks().add(
      newSelector(collector.get(), &ZHTTPConnectionSynchronous::collectFinished));
  exchange->failedCallbacks().add(
      newSelector(collector.get(), &ZHTTPConnectionSynchronous::collectFailure));
  ignoreResult(exchange->runSynchronously(), "the collector holds the response or the error");
  if (response) *response = collector->m_response;
  if (error) *error = collector->m_error;
  out = collector->m_body;
}

void ZHTTPConnectionSynchronous::collectResponse(ZHTTPSimpleConnection*, ZHTTPResponse* response) {
  m_response = response;
}

void ZHTTPConnectionSynchronous::collectData(ZHTTPSimpleConnection*, ZMutableData* data) {
  m_body->appendData(data);
}

void ZHTTPConnectionSynchronous::collectFinished(ZHTTPSimpleConnection*) {}

void ZHTTPConnectionSynchronous::collectFailure(ZHTTPSimpleConnection*, ZError* error) {
  m_error = error;
}
