// The WebSocket client over the program's own network layer: the socket
// connector (with a proxy when set), a TLS stream from the registry for
// "wss" and "https", the opening handshake written with ZHTTPRequest and
// its answer read with ZHTTPMessageInputStream, whose buffer also holds
// any frame bytes that came behind the answer. The Sec-WebSocket-Key is
// drawn once per client from the system's secure random source.
//
// The answer must be 101 with an "Upgrade" field that is "websocket" and a
// "Connection" field whose token list holds "Upgrade" (both ignoring
// case), and a Sec-WebSocket-Accept whose base64 decodes to the key's
// digest.
// Log lines use the tag "ZWebSocketClientGeneric", level 3 unless noted.
//
// An asynchronous connect ends within kAsyncConnectSeconds (60 unless
// set) with kZResultTimeout: the connector bounds its own part, and a
// server that then stays silent in the TLS handshake or the answer must
// not leave the caller waiting for ever.
//
// Threading: see ZWebSocketClient. A recursive mutex guards the fields;
// connect() releases it around every network step, and completions and
// the objects it calls run without it.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZRunLoop.h"
#include "http/ZWebSocketClient.h"

class ZData;
class ZHTTPMessageInputStream;
class ZHTTPResponse;
class ZInputStream;
class ZOutputStream;
class ZSocketConnector;
class ZString;

class ZWebSocketClientGeneric : public ZObject, public ZWebSocketClient, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZWebSocketClientGeneric, ZObject, ZWebSocketClient,
                                  MCancellable)

 public:
  static ZObject* createInstance();
  ~ZWebSocketClientGeneric() override;

  ZResult connect(const ZURL* url, double seconds) override;
  ZResult cancel() override;
  ZResult connectAsync(ZRunLoop* runLoop, const ZURL* url, Completion* completion) override;
  void cancelAsync() override;
  void setProxy(ZProxyInfo* proxy) override;
  void setHeaders(const ZDictionary* headers) override;
  void setSSLFlags(uint32_t sslFlags) override;
  void url(ZSmartPtr<ZURL>& out) override;
  void inputStream(ZSmartPtr<ZWebSocketInputStream>& out) override;
  void outputStream(ZSmartPtr<ZWebSocketOutputStream>& out) override;

  // Seconds an asynchronous connect may take in all; before connectAsync().
  void setAsyncConnectTimeout(double seconds);

  // The Sec-WebSocket-Key sent with every handshake of this client.
  void key(ZSmartPtr<ZString>& out);
  // The Sec-WebSocket-Accept value that answers the key.
  static void acceptValue(ZSmartPtr<ZString>& out, const ZString* key);
  // 0 when the answer accepts the upgrade for the key, else kZResultFail.
  static ZResult checkResponse(const ZHTTPResponse* response, const ZString* key);

 private:
  ZWebSocketClientGeneric();

  // connect() less the clean-up of the attempt's streams.
  ZResult connectBlocking(const ZURL* url, double seconds);
  void handshakeRequest(ZSmartPtr<ZData>& out);
  // Replaces the raw pair by a started TLS stream's plaintext pair; logs
  // the line at the level when no TLS stream can be made. Runs under the
  // mutex.
  ZResult startTLS(ZSmartPtr<ZInputStream>& input, ZSmartPtr<ZOutputStream>& output,
                   const char* failureLog, int logLevel);
  void makeStreams(ZInputStream* input, ZOutputStream* output);

  void connected(ZSocketConnector* connector, ZResult result);
  void requestWritten(ZObject* stream, ZResult result);
  void headRead(ZHTTPMessageInputStream* stream, ZResult result);
  void connectTimedOut(ZRunLoop* runLoop, int64_t id);
  void finish(ZResult result);

  pthread_mutex_t m_mutex;
  uint64_t m_asyncCancels = 0;  // counts cancelAsync calls
  ZSmartPtr<ZString> m_key;
  bool m_secure = false;
  ZSmartPtr<ZWebSocketInputStream> m_inputStream;
  ZSmartPtr<ZWebSocketOutputStream> m_outputStream;
  ZSmartPtr<ZSocketConnector> m_connector;
  ZSmartPtr<ZProxyInfo> m_proxy;
  ZSmartPtr<ZDictionary> m_headers;
  uint32_t m_sslFlags = 0xE00;
  ZSmartPtr<ZURL> m_url;
  ZSmartPtr<Completion> m_completion;
  ZSmartPtr<ZHTTPMessageInputStream> m_reader;
  ZSmartPtr<ZInputStream> m_rawInput;
  ZSmartPtr<ZOutputStream> m_rawOutput;
  ZSmartPtr<ZRunLoop> m_runLoop;
  double m_asyncConnectSeconds = 60.0;
  // Ends an asynchronous connect that has not ended in time.
  ZRunLoopTimerHandle m_connectTimer;
  bool m_cancelled = false;
  // A blocking connect holds the raw streams of its handshake.
  bool m_connecting = false;
};
