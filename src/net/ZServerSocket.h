// The listening layer between ZSocket and the concrete sockets: listen and
// accept (provided by each concrete socket), accept with a time-out, and
// one-at-a-time accepts driven by a run loop.
//
// Threading: as ZSocket. The socket's mutex guards the accept state; the
// run-loop calls are made without it. The accept handler and its
// completion run on the run loop's thread.
#pragma once

#include "net/ZSocket.h"

class ZServerSocket : public ZSocket {
  Z_DECLARE_CLASS(ZServerSocket, ZSocket)

 public:
  // Called with (listening socket, result, accepted socket or null).
  using AcceptCompletion = ZSelectorBase<ZServerSocket*, ZResult, ZSocket*>;

  ~ZServerSocket() override;

  virtual ZResult listen(int32_t backlog) = 0;
  // Takes one pending connection as a new connected socket.
  virtual ZResult accept(ZSmartPtr<ZSocket>& out) = 0;
  // Waits for a connection, then accepts it; -2 when none came in time.
  virtual ZResult acceptWithTimeout(ZSmartPtr<ZSocket>& out, double seconds);
  // Accepts the next connection on the loop and reports it through the
  // completion, once; call again for the one after. While one is pending a
  // second call changes nothing. 0, or the loop's refusal to register.
  virtual ZResult acceptAsync(ZRunLoop* runLoop, AcceptCompletion* completion, const char* tag);
  // Withdraws a pending asynchronous accept; its completion does not run.
  virtual void stopAccepting();

 protected:
  ZServerSocket();

 private:
  void acceptEvent(MRunLoopSource* source, ZRunLoopEvent events);

  bool m_accepting = false;
  ZSmartPtr<ZRunLoop> m_acceptRunLoop;
  ZSmartPtr<AcceptCompletion> m_acceptCompletion;
};
