// The SOCKS proxy handshake: given the streams of a socket connected to a
// SOCKS proxy, asks it for a tunnel to the target and leaves the streams at
// the tunnel's first byte. Type "socks" or "socks5": version 5 (RFC 1928)
// with the user name and password method (RFC 1929) when both are given,
// the target always sent as a domain name. Type "socks4": version 4, the
// target resolved here and each of its IPv4 addresses offered in turn.
//
// Results as ZProxyClient; kZResultFail for a name, password or host of
// 256 or more UTF-8 bytes, or when version 4 finds no address the proxy
// accepts.
// Log lines use the tag "ZSocksProxy", level 3.
//
// Time-outs: the blocking form waits for each answer at most the input
// stream's time-out (ZInputStream::setTimeout(), 60 s unless set) and then
// answers kZResultTimeout; the asynchronous form gives the whole handshake
// that time, taken from the input stream when it starts, and then completes
// with kZResultTimeout.
//
// Threading: a recursive mutex guards the fields. The blocking connect()
// releases it around every stream operation so that cancel() from another
// thread ends the wait. The asynchronous form runs every step, and its
// completion (once per handshake), on the run loop's thread; the version 4
// look-up goes through the loop (resolveHostAsync), so its answer arrives
// there too. The completion runs with the mutex released, so it may call
// the client or wait for a thread that does. Call cancelAsync() on the
// loop's thread as well.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZRunLoop.h"
#include "net/ZProxyClient.h"

class ZArray;
class ZLockGuard;
class ZMutableArray;
class ZSocketAddressResolver;

class ZSocksProxyClient : public ZObject, public ZProxyClient, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocksProxyClient, ZObject, ZProxyClient, MCancellable)

 public:
  static ZObject* createInstance();
  static void create(ZSmartPtr<ZSocksProxyClient>& out);
  ~ZSocksProxyClient() override;

  // "socks", "socks4" and "socks5".
  bool acceptsProxy(const ZProxyInfo* proxy) override;
  ZResult connect(const ZString* type, ZInputStream* input, ZOutputStream* output,
                  const ZHostEndpoint* target, const ZString* user,
                  const ZString* password) override;
  // kZResultFail when a message cannot be built, the output stream cannot
  // write asynchronously or (version 4) the loop cannot resolve names;
  // nothing is sent then.
  ZResult connectAsync(ZRunLoop* runLoop, const ZString* type, ZInputStream* input,
                       ZOutputStream* output, const ZHostEndpoint* target, const ZString* user,
                       const ZString* password, Completion* completion) override;
  void cancelAsync() override;
  void inputStream(ZSmartPtr<ZInputStream>& out) override;
  void outputStream(ZSmartPtr<ZOutputStream>& out) override;
  // Ends the blocking handshake's stream waits (kZResultCancelled).
  ZResult cancel() override;

 protected:
  ZSocksProxyClient();
  // A new resolver for the blocking version 4 look-up; the system's
  // resolver here. connectAsync() asks its run loop instead.
  virtual void createResolver(ZSmartPtr<ZSocketAddressResolver>& out);

 private:
  enum State : int32_t {
    kStateGreetingSent = 0,
    kStateAuthSent = 1,
    kStateRequestSent = 2,
    kStateV4RequestSent = 3,
  };
  // Where the version 5 connect answer is being read.
  enum ReplyPart : int32_t {
    kReplyHead = 0,
    kReplyNameLength = 1,
    kReplyAddressAndPort = 2,
  };

  // The blocking steps are called with the guard locked and release it
  // around each stream operation.
  ZResult connect5(ZLockGuard& guard, const ZHostEndpoint* target, const ZString* user,
                   const ZString* password);
  ZResult connect4(ZLockGuard& guard, const ZHostEndpoint* target);
  ZResult send(ZLockGuard& guard, const std::vector<uint8_t>& message);
  ZResult receive(ZLockGuard& guard, uint8_t* buffer, uint64_t length);

  ZResult writeAsync(const std::vector<uint8_t>& message);
  void writeCompleted(ZObject* stream, ZResult result);
  void readAsync(uint64_t offset, uint64_t length);
  void readCompleted(int32_t result);
  void resolved(int32_t resolveId, ZString* host, ZArray* addresses);
  void offerNextAddress();
  void timedOut(ZRunLoop* runLoop, int64_t timerId);
  // Ends the handshake: takes the completion out for callFinished(); a
  // handshake that ended already stays as it ended.
  void complete(ZResult result);
  // Calls what complete() took out, after releasing the guard.
  void callFinished(ZLockGuard& guard);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZInputStreamAsyncReader> m_reader;
  ZSmartPtr<ZOutputStream> m_output;
  bool m_cancelled = false;
  // The handshake has ended: the streams belong to the tunnel's user now.
  bool m_ended = false;
  // A write of this client's own has not completed yet.
  bool m_writePending = false;
  ZSmartPtr<Completion> m_completion;
  ZSmartPtr<ZRunLoop> m_runLoop;
  // The longest version 5 answer: head, name length, 255 name bytes, port.
  uint8_t m_reply[4 + 1 + 255 + 2] = {};
  uint64_t m_replyLength = 0;
  std::vector<uint8_t> m_authMessage;
  std::vector<uint8_t> m_requestMessage;
  State m_state = kStateGreetingSent;
  ReplyPart m_replyPart = kReplyHead;
  ZSmartPtr<ZMutableArray> m_candidates;
  // The blocking version 4 look-up, so that cancel() reaches it.
  ZSmartPtr<ZSocketAddressResolver> m_resolver;
  // The asynchronous version 4 look-up on the run loop; -1 when none.
  int64_t m_resolveId = -1;
  // The asynchronous handshake's time-out.
  ZRunLoopTimerHandle m_timeoutTimer;
  double m_timeoutSeconds = 0;
  ZSmartPtr<Completion> m_finished;
  ZResult m_finishedResult = kZResultOK;
};
