#include "http/ZHTTPConnectionGeneric.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZCondition.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZEnumerator.h"
#include "foundation/ZError.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPCookieManager.h"
#include "http/ZHTTPCredentialStorage.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPProtectionSpace.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPSimpleConnection.h"
#include "http/ZHTTPText.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

Z_CLASS_NAME_DEF(ZHTTPConnectionGeneric);

namespace {

const char kTag[] = "ZHTTPConnection";

}  // namespace

// Carries the exchange's events to the main thread. The posted calls hold
// the relay, never the engine, so an engine released or cancelled while
// events are on their way is simply not reached.
class ZHTTPConnectionGeneric::Relay : public ZObject {
 public:
  explicit Relay(ZHTTPConnectionGeneric* engine) : m_engine(engine) {
    pthread_mutex_init(&m_mutex, nullptr);
  }
  ~Relay() override { pthread_mutex_destroy(&m_mutex); }
  void detach() {
    m_engine = nullptr;
    std::vector<ZSmartPtr<ZMutableData>> spent;
    ZLockGuard guard(&m_mutex);
    m_detached = true;
    m_taken->broadcast();
    spent.swap(m_spent);
  }
  // On the exchange's thread, before queue(): true when the piece would
  // make queue() wait for pieces no delivery is on its way to take yet, so
  // one must be posted now.
  bool mustDeliver(ZMutableData* data) {
    const uint64_t length = data ? data->length() : 0;
    ZLockGuard guard(&m_mutex);
    if (m_delivering || m_queued.empty() || m_inFlight + length <= kBodyInFlight) return false;
    m_delivering = true;
    return true;
  }
  // On the exchange's thread: waits while the main thread has not taken
  // enough of the pieces before this one, then queues it.
  void queue(ZMutableData* data) {
    const uint64_t length = data ? data->length() : 0;
    ZLockGuard guard(&m_mutex);
    while (!m_detached && m_inFlight > 0 && m_inFlight + length > kBodyInFlight) {
      m_waiting = true;
      ignoreResult(m_taken->wait(&m_mutex, 0.5), "the condition is checked again after waking");
    }
    m_inFlight += length;
    m_queued.emplace_back(data);
    m_freeing.swap(m_spent);
    guard.unlock();
    // The pieces the main thread is done with go here, on the thread that
    // made them.
    m_freeing.clear();
  }
  // On the exchange's thread after each read: true when pieces are queued
  // and no delivery is on its way, so one must be posted. One post per read
  // rather than per piece keeps the main loop's queue and wake-ups from
  // costing more than the transfer.
  bool startDelivery() {
    ZLockGuard guard(&m_mutex);
    if (m_delivering || m_queued.empty()) return false;
    m_delivering = true;
    return true;
  }

  void socket(ZHTTPSimpleConnection* exchange, ZSocket* socket) {
    ZSmartPtr<ZHTTPConnectionGeneric> engine = m_engine;
    if (engine) engine->handleSocket(exchange, socket);
  }
  void response(ZHTTPSimpleConnection* exchange, ZHTTPResponse* response) {
    ZSmartPtr<ZHTTPConnectionGeneric> engine = m_engine;
    if (engine) engine->handleResponse(exchange, response);
  }
  // Hands on every piece queued so far, one by one and in order (a handler
  // that runs the loop again meets the rest of them first). The pieces go
  // back to the exchange's thread to be freed: freed here, each would wait
  // for the allocator's lock that thread is using.
  void deliver(ZHTTPSimpleConnection* exchange) {
    {
      ZLockGuard guard(&m_mutex);
      for (ZSmartPtr<ZMutableData>& piece : m_queued) m_taking.push_back(std::move(piece));
      m_queued.clear();
      m_delivering = false;
      // Taken now: a handler that runs the loop for long must not hold the
      // exchange back by the pieces after its own.
      m_inFlight = 0;
      if (m_waiting) {
        m_waiting = false;
        m_taken->broadcast();
      }
    }
    std::vector<ZSmartPtr<ZMutableData>> spent;
    while (!m_taking.empty()) {
      ZSmartPtr<ZMutableData> piece = std::move(m_taking.front());
      m_taking.pop_front();
      data(exchange, piece);
      spent.push_back(std::move(piece));
    }
    ZLockGuard guard(&m_mutex);
    if (!m_detached && !m_ended)
      m_spent.insert(m_spent.end(), std::make_move_iterator(spent.begin()),
                     std::make_move_iterator(spent.end()));
  }
  void data(ZHTTPSimpleConnection* exchange, ZMutableData* data) {
    ZSmartPtr<ZHTTPConnectionGeneric> engine = m_engine;
    if (engine) engine->handleData(exchange, data);
  }
  // Pieces no read's end handed on yet (the exchange failed within a read)
  // come before the outcome.
  void finished(ZHTTPSimpleConnection* exchange) {
    deliver(exchange);
    end();
    ZSmartPtr<ZHTTPConnectionGeneric> engine = m_engine;
    if (engine) engine->handleFinished(exchange);
  }
  void failed(ZHTTPSimpleConnection* exchange, ZError* error) {
    deliver(exchange);
    end();
    ZSmartPtr<ZHTTPConnectionGeneric> engine = m_engine;
    if (engine) engine->handleFailed(exchange, error);
  }

 private:
  // The exchange queues no more pieces: the spent ones are freed here.
  void end() {
    std::vector<ZSmartPtr<ZMutableData>> spent;
    ZLockGuard guard(&m_mutex);
    m_ended = true;
    spent.swap(m_spent);
  }

  ZHTTPConnectionGeneric* m_engine;  // main thread only; cleared by the engine
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZCondition> m_taken = new ZCondition;
  uint64_t m_inFlight = 0;  // posted body bytes the main thread has not taken
  bool m_detached = false;
  bool m_ended = false;    // finished or failed has come
  bool m_waiting = false;  // the exchange's thread waits in queue()
  std::vector<ZSmartPtr<ZMutableData>> m_queued;  // pieces no deliver() has taken yet
  bool m_delivering = false;                      // a deliver() is posted for them
  std::vector<ZSmartPtr<ZMutableData>> m_spent;   // delivered, for the exchange's thread to free
  std::vector<ZSmartPtr<ZMutableData>> m_freeing;      // the exchange's thread only
  std::deque<ZSmartPtr<ZMutableData>> m_taking;        // main thread only: being delivered
};

// A posted callback on the exchange's lists that holds its relay: the
// exchange's thread may invoke it just after a cancel, when the engine has
// let the relay go and the posted calls have all run.
template <class... Args>
class ZHTTPConnectionGeneric::RelayCallback : public ZSelectorPosted<Relay, Args...> {
 public:
  RelayCallback(Relay* relay, void (Relay::*method)(Args...))
      : ZSelectorPosted<Relay, Args...>(relay, method, nullptr), m_relay(relay) {}

 private:
  ZSmartPtr<Relay> m_relay;
};

// The body pieces' callback: admitted and queued by the relay, which hands
// them on in one posted delivery after each read.
class ZHTTPConnectionGeneric::DataCallback
    : public RelayCallback<ZHTTPSimpleConnection*, ZMutableData*> {
 public:
  explicit DataCallback(Relay* relay)
      : RelayCallback<ZHTTPSimpleConnection*, ZMutableData*>(relay, &Relay::data),
        m_queueing(relay),
        m_deliver(new RelayCallback<ZHTTPSimpleConnection*>(relay, &Relay::deliver)) {}
  void invoke(ZHTTPSimpleConnection* exchange, ZMutableData* data) override {
    if (m_queueing->mustDeliver(data)) m_deliver->invoke(exchange);
    m_queueing->queue(data);
  }

 private:
  ZSmartPtr<Relay> m_queueing;
  ZSmartPtr<RelayCallback<ZHTTPSimpleConnection*>> m_deliver;
};

// The end of each read: posts the delivery of its pieces.
class ZHTTPConnectionGeneric::ReadCallback : public RelayCallback<ZHTTPSimpleConnection*> {
 public:
  explicit ReadCallback(Relay* relay)
      : RelayCallback<ZHTTPSimpleConnection*>(relay, &Relay::deliver), m_queueing(relay) {}
  void invoke(ZHTTPSimpleConnection* exchange) override {
    if (m_queueing->startDelivery()) RelayCallback<ZHTTPSimpleConnection*>::invoke(exchange);
  }

 private:
  ZSmartPtr<Relay> m_queueing;
};

ZObject* ZHTTPConnectionGeneric::createInstance() { return new ZHTTPConnectionGeneric; }

ZHTTPConnectionGeneric::ZHTTPConnectionGeneric() : m_authenticator(kTag) {
  ZAssertMainThread();
  ZHTTPCookieManager::shared(m_cookieManager);
}

ZHTTPConnectionGeneric::~ZHTTPConnectionGeneric() {
  ZAssertMainThread();
  cancel();
}

void ZHTTPConnectionGeneric::setRequest(ZHTTPRequest* request) {
  ZAssertMainThread();
  m_request = request;
}
void ZHTTPConnectionGeneric::setKeepAlive(bool keepAlive) {
  ZAssertMainThread();
  m_keepAlive = keepAlive;
}
void ZHTTPConnectionGeneric::setCookieManager(ZHTTPCookieManager* manager) {
  ZAssertMainThread();
  m_cookieManager = manager;
}
void ZHTTPConnectionGeneric::setCredentialStorage(ZHTTPCredentialStorage* storage) {
  ZAssertMainThread();
  m_authenticator.setCredentialStorage(storage);
}
void ZHTTPConnectionGeneric::setUseProxy(bool useProxy) {
  ZAssertMainThread();
  m_useProxy = useProxy;
}
void ZHTTPConnectionGeneric::setValidatesCertificate(bool validates) {
  ZAssertMainThread();
  m_validatesCertificate = validates;
}

ZResult ZHTTPConnectionGeneric::setSocketEndpoint(ZSocketEndpoint* endpoint) {
  ZAssertMainThread();
  m_socketEndpoint = endpoint;
  return kZResultOK;
}

void ZHTTPConnectionGeneric::start() {
  ZAssertMainThread();
  if (m_started) return;
  m_started = true;
  startExchange();
}

void ZHTTPConnectionGeneric::cancel() {
  ZAssertMainThread();
  if (m_cancelled) return;
  m_cancelled = true;
  if (m_relay) m_relay->detach();
  m_relay = nullptr;
  if (m_exchange)
    ignoreResult(m_exchange->cancel(), "cancelling reports nothing the caller acts on");
  m_exchange = nullptr;
}

void ZHTTPConnectionGeneric::setTimeout(double seconds) {
  ZAssertMainThread();
  m_timeout = seconds;
  if (m_exchange) m_exchange->setTimeout(seconds);
}

void ZHTTPConnectionGeneric::currentRequest(ZSmartPtr<ZHTTPRequest>& out) {
  ZAssertMainThread();
  out = m_redirecting && m_redirectRequest ? m_redirectRequest : m_request;
}

void ZHTTPConnectionGeneric::cancelChallenge() {
  ZAssertMainThread();
  cancel();
}

void ZHTTPConnectionGeneric::retryWithoutCredential() {
  ZAssertMainThread();
  if (!m_cancelled) startExchange();
}

void ZHTTPConnectionGeneric::startExchange() {
  if (m_cancelled || !m_request) return;
  // Events of an earlier exchange still on their way go nowhere.
  if (m_relay) m_relay->detach();
  if (m_exchange)
    ignoreResult(m_exchange->cancel(), "cancelling reports nothing the caller acts on");
  m_relay = new Relay(this);
  m_exchange = new ZHTTPSimpleConnection(m_request, m_keepAlive);
  m_exchange->setTimeout(m_timeout);
  m_exchange->setCookieManager(m_cookieManager);
  m_exchange->setUseProxy(m_useProxy);
  m_exchange->setVerifyCertificate(m_validatesCertificate);
  ignoreResult(m_exchange->setTargetEndpoint(m_socketEndpoint),
               "an exchange not started yet always takes an endpoint");
  m_exchange->connectedCallbacks().add(new RelayCallback(m_relay.get(), &Relay::socket));
  m_exchange->responseCallbacks().add(new RelayCallback(m_relay.get(), &Relay::response));
  m_exchange->dataCallbacks().add(new DataCallback(m_relay.get()));
  m_exchange->readCallbacks().add(new ReadCallback(m_relay.get()));
  m_exchange->finishedCallbacks().add(new RelayCallback(m_relay.get(), &Relay::finished));
  m_exchange->failedCallbacks().add(new RelayCallback(m_relay.get(), &Relay::failed));
  m_exchange->start();
}

void ZHTTPConnectionGeneric::fail(ZResult code) {
  ZSmartPtr<ZError> error;
  ZError::errorWithCode(error, code, nullptr);
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  onFailed.invoke(this, error);
}

void ZHTTPConnectionGeneric::handleSocket(ZHTTPSimpleConnection*, ZSocket* socket) {
  ZAssertMainThread();
  if (m_cancelled) return;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  onSocket.invoke(this, socket);
}

void ZHTTPConnectionGeneric::proposeRedirect(ZSmartPtr<ZHTTPRequest>& out,
                                             ZHTTPResponse* response) {
  out = nullptr;
  ZSmartPtr<ZMutableHTTPRequest> proposed;
  ZHTTPConnection::proposeRedirect(proposed, m_request, response, m_redirects);
  if (!proposed) return;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  out = redirectHandler->invoke(this, proposed, response);
}

void ZHTTPConnectionGeneric::handleResponse(ZHTTPSimpleConnection*, ZHTTPResponse* response) {
  ZAssertMainThread();
  if (m_cancelled) return;
  m_redirecting = false;
  m_authenticating = false;
  const int32_t status = response->statusCode();
  m_authenticator.noteResponse(response);
  if (redirectHandler && isFollowedRedirect(status)) {
    m_redirecting = true;
    m_redirectRequest = nullptr;
    proposeRedirect(m_redirectRequest, response);
    return;
  }
  if (onAuthenticationChallenge.count() > 0 && ZHTTPAuthenticator::isChallenge(response)) {
    zLog(kTag, this, 3, "in auth");
    m_authenticating = true;
    m_challengeResponse = response;
    return;
  }
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  onResponse.invoke(this, response);
}

void ZHTTPConnectionGeneric::handleData(ZHTTPSimpleConnection*, ZMutableData* data) {
  ZAssertMainThread();
  if (m_cancelled || m_redirecting || m_authenticating) return;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  onData.invoke(this, data);
}

void ZHTTPConnectionGeneric::handleFinished(ZHTTPSimpleConnection*) {
  ZAssertMainThread();
  if (m_cancelled) return;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  if (m_redirecting) {
    if (m_redirectRequest) {
      ++m_redirects;
      m_request = m_redirectRequest;
      startExchange();
      return;
    }
    m_exchange = nullptr;
    zLog(kTag, this, 3, "we're in redirect, but don't have proper redirect request, failing");
    fail(kZResultHTTPBadContentLength);
    return;
  }
  if (m_authenticating) {
    answerChallenge();
    return;
  }
  m_exchange = nullptr;
  onFinished.invoke(this);
}

void ZHTTPConnectionGeneric::handleFailed(ZHTTPSimpleConnection*, ZError* error) {
  ZAssertMainThread();
  if (m_cancelled) return;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  onFailed.invoke(this, error);
}

void ZHTTPConnectionGeneric::answerChallenge() {
  using Answer = ZHTTPAuthenticator::Answer;
  ZSmartPtr<ZHTTPConnectionGeneric> self(this);
  const Answer answer = m_authenticator.answer(m_challengeResponse, m_request, this);
  if (answer == Answer::kSendAgain) startExchange();
  if (answer == Answer::kFailed) fail(kZResultFail);
}

void ZHTTPConnectionGeneric::useCredential(ZHTTPCredential* credential,
                                           ZHTTPAuthChallenge* challenge) {
  ZAssertMainThread();
  if (m_cancelled) return;
  // Waiting here would leave the caller with no outcome at all.
  if (m_authenticator.answerWith(m_request, credential, challenge))
    startExchange();
  else
    fail(kZResultFail);
}
