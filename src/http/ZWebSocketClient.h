// A WebSocket client (RFC 6455, version 13): connects to a "ws" or "wss"
// URL (also "https" for TLS) and hands its owner a plain stream pair:
// bytes written go out as binary frames, received payload comes out of
// the input stream. Implementations register with the class registry
// under "ZWebSocketClient"; create() makes one of the first.
//
// Results: 0; kZResultFail for a URL without a port, a TLS stream that
// cannot be made, or an answer that is not a valid upgrade; otherwise the
// connector's, the TLS stream's or a stream's failure.
//
// Threading: connect() blocks on the caller's thread; cancel() and
// cancelAsync() may come from any thread; connectAsync()'s completion runs
// on the run loop's thread with (client, result).
#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZDictionary;
class ZProxyInfo;
class ZRunLoop;
class ZURL;
class ZWebSocketInputStream;
class ZWebSocketOutputStream;

class ZWebSocketClient : public MObject {
  Z_DECLARE_INTERFACE(ZWebSocketClient)

 public:
  using Completion = ZSelectorBase<ZWebSocketClient*, ZResult>;

  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZWebSocketClient>& out);

  // Connects, runs TLS when the scheme asks for it, sends the opening
  // handshake and checks the answer; then the streams exist.
  virtual ZResult connect(const ZURL* url, double seconds) = 0;
  // Ends a blocking connect's current step.
  virtual ZResult cancel() = 0;
  // The same as connect() on the loop: 0 when started (the completion will
  // run once), else a failure and no completion.
  virtual ZResult connectAsync(ZRunLoop* runLoop, const ZURL* url, Completion* completion) = 0;
  // Withdraws an asynchronous connect; its completion does not run after
  // it. From a thread other than the run loop's, a completion the loop's
  // thread had already taken may still run once, just after it returns.
  virtual void cancelAsync() = 0;
  // For later connects; null: direct.
  virtual void setProxy(ZProxyInfo* proxy) = 0;
  // Extra header fields of the opening handshake (name -> string value).
  virtual void setHeaders(const ZDictionary* headers) = 0;
  virtual void setSSLFlags(uint32_t sslFlags) = 0;
  virtual void url(ZSmartPtr<ZURL>& out) = 0;
  // Null until a connect succeeded.
  virtual void inputStream(ZSmartPtr<ZWebSocketInputStream>& out) = 0;
  virtual void outputStream(ZSmartPtr<ZWebSocketOutputStream>& out) = 0;
};
