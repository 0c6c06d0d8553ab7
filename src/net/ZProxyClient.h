// The proxy handshake the connector runs over a socket already connected to
// a proxy: it asks the proxy to open a tunnel to the real target and then
// hands out the streams that carry the tunnel. A client is used for one
// handshake. Implementations register with the class registry as
// implementations of "ZProxyClient" and also answer MCancellable, whose
// cancel() ends a blocking handshake's stream waits.
//
// Results: 0 or more when the tunnel is open; -700 invalid or refusing
// answer; -701 authentication refused; -702 no acceptable authentication;
// -703 authentication required; or a stream failure.
//
// Threading: connect() blocks on the caller's thread; connectAsync()
// reports on the run loop's thread; cancel() and cancelAsync() may be
// called from any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class ZProxyInfo;
class ZRunLoop;
class ZString;

enum ZProxyResultCode : int32_t {
  kZResultProxyInvalidResponse = -700,
  kZResultProxyAuthFailed = -701,
  kZResultProxyAuthTypeInvalid = -702,
  kZResultProxyAuthRequired = -703,
};
template <>
inline constexpr bool kZIsResultCodeEnum<ZProxyResultCode> = true;

class ZProxyClient : public MObject {
  Z_DECLARE_INTERFACE(ZProxyClient)

 public:
  // Called on the run loop's thread with the handshake's result.
  using Completion = ZSelectorBase<ZResult>;

  // Whether this client speaks the proxy's type word.
  virtual bool acceptsProxy(const ZProxyInfo* proxy) = 0;
  // The whole handshake on the calling thread.
  virtual ZResult connect(const ZString* type, ZInputStream* input, ZOutputStream* output,
                          const ZHostEndpoint* target, const ZString* user,
                          const ZString* password) = 0;
  // Starts the handshake on the loop: 0 started, negative refused at once
  // (the completion will not run).
  virtual ZResult connectAsync(ZRunLoop* runLoop, const ZString* type, ZInputStream* input,
                               ZOutputStream* output, const ZHostEndpoint* target,
                               const ZString* user, const ZString* password,
                               Completion* completion) = 0;
  // Stops an asynchronous handshake; its completion never runs.
  virtual void cancelAsync() = 0;
  // The streams of the tunnel after success.
  virtual void inputStream(ZSmartPtr<ZInputStream>& out) = 0;
  virtual void outputStream(ZSmartPtr<ZOutputStream>& out) = 0;

  // A new client of the first registered implementation (in the registry's
  // order) that accepts the proxy, or null.
  static void createForProxy(ZSmartPtr<ZProxyClient>& out, const ZProxyInfo* proxy);
};
