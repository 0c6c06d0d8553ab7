// Two conveniences over the HTTP family. ZHTTPURLLoader loads one request
// through a connection from the ZHTTPConnection factory, follows every
// redirect the engine allows, gathers the body in memory and reports one
// completion (loader, result, response or null, body or null) on the main
// thread. ZHTTPConnectionSynchronous runs one ZHTTPSimpleConnection on the
// calling thread (no redirects, no challenges) and returns the body.
//
// Both gather at most kDefaultMaxBody bytes unless told otherwise; a larger
// body ends the load with kZResultOverflow. A non-2xx response is not a
// failure: callers check the status.
//
// Threading: the loader is created, started, cancelled and released on the
// main thread, where onComplete runs. sendRequest() blocks its caller for
// the whole exchange: never call it on the main thread while that thread
// is needed.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZError;
class ZData;
class ZHTTPConnection;
class ZHTTPRequest;
class ZHTTPResponse;
class ZHTTPSimpleConnection;
class ZMutableData;
class ZSocketEndpoint;
class ZURL;

class ZHTTPURLLoader : public ZObject {
  Z_DECLARE_CLASS(ZHTTPURLLoader, ZObject)

 public:
  static constexpr uint64_t kDefaultMaxBody = uint64_t{64} << 20;

  static void create(ZSmartPtr<ZHTTPURLLoader>& out, ZHTTPRequest* request);
  ~ZHTTPURLLoader() override;

  // Makes start() require the own engine.
  void setSocketEndpoint(ZSocketEndpoint* endpoint);
  // The most body bytes gathered; 0 for no limit.
  void setMaxBodyLength(uint64_t bytes) { m_maxBody = bytes; }
  // Starts the load; called once.
  void start(double timeout);
  // Nothing is reported afterwards.
  void cancel();
  // The request's URL, or null.
  ZURL* url() const;

  // (loader, result, response or null, body or null).
  ZSelectorList<ZHTTPURLLoader*, ZResult, ZHTTPResponse*, ZMutableData*> onComplete;

 private:
  explicit ZHTTPURLLoader(ZHTTPRequest* request);
  void response(ZHTTPConnection* connection, ZHTTPResponse* response);
  void data(ZHTTPConnection* connection, ZData* data);
  void finished(ZHTTPConnection* connection);
  void failed(ZHTTPConnection* connection, ZError* error);
  ZSmartPtr<ZHTTPRequest> redirect(ZHTTPConnection* connection, ZHTTPRequest* proposed,
                                   ZHTTPResponse* response);

  ZSmartPtr<ZHTTPConnection> m_connection;
  ZSmartPtr<ZMutableData> m_body;
  ZSmartPtr<ZHTTPRequest> m_request;
  ZSmartPtr<ZHTTPResponse> m_response;
  ZSmartPtr<ZSocketEndpoint> m_socketEndpoint;
  uint64_t m_maxBody = kDefaultMaxBody;
};

// The collector behind the blocking request.
class ZHTTPConnectionSynchronous : public ZObject {
  Z_DECLARE_CLASS(ZHTTPConnectionSynchronous, ZObject)

 public:
  ZHTTPConnectionSynchronous();
  ~ZHTTPConnectionSynchronous() override;

  // Runs the request with keep-alive off on this thread; the body gathered
  // (empty when nothing came). response and error get what arrived, when
  // given. maxBody 0: no limit.
  static void sendRequest(ZSmartPtr<ZMutableData>& out, ZHTTPRequest* request,
                          ZSmartPtr<ZHTTPResponse>* response, ZSmartPtr<ZError>* error,
                          uint64_t maxBody = ZHTTPURLLoader::kDefaultMaxBody);

  virtual void collectResponse(ZHTTPSimpleConnection* exchange, ZHTTPResponse* response);
  virtual void collectData(ZHTTPSimpleConnection* exchange, ZMutableData* data);
  virtual void collectFinished(ZHTTPSimpleConnection* exchange);
  virtual void collectFailure(ZHTTPSimpleConnection* exchange, ZError* error);

 private:
  ZSmartPtr<ZHTTPResponse> m_response;
  ZSmartPtr<ZMutableData> m_body;
  ZSmartPtr<ZError> m_error;
};
