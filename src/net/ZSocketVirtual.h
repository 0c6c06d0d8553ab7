// A virtual connection over a dispatcher's carrier, with the whole socket
// and listening-socket interface: bind to a port number, listen and
// accept, connect, read, write and poll. Its state and received bytes live
// in its ZSocketHandleVirtual; its frames go through the dispatcher. A
// run loop polls it (it is a polled source). Port numbers and connection
// handles are 16-bit numbers private to the two ends of the carrier;
// endpoints carry them as IPv4 address 0 with the number as port.
//
// Threading: as ZSocket. The handle's mutex guards the connection state;
// waits are on the handle's conditions.
#pragma once

#include "foundation/MRunLoopSource.h"
#include "net/ZServerSocket.h"

class ZSocketDispatcherVirtual;
class ZSocketHandleVirtual;

class ZSocketVirtual : public ZServerSocket, public MRunLoopSourcePoll {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketVirtual, ZServerSocket, MRunLoopSourcePoll)

 public:
  static void create(ZSmartPtr<ZSocketVirtual>& out, ZSocketDispatcherVirtual* dispatcher,
                     ZSocketHandleVirtual* handle);
  // Closes the connection (a disconnect frame when connected).
  ~ZSocketVirtual() override;

  // "<ZSocketVirtual>".
  void description(ZSmartPtr<ZString>& out) const override;

  // -100 when another socket of the dispatcher has the port.
  ZResult bind(const ZSocketEndpoint* endpoint) override;
  // Sends the connect request: -101, -1 unless idle, or -103 when the
  // dispatcher is cancelled or its carrier failed.
  ZResult connect(ZSocketEndpoint* endpoint) override;
  // Received bytes: 0, -102 none yet, -103 closed, or the failure.
  ZResult recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                   ZSmartPtr<ZSocketEndpoint>* outSender) override;
  // One data frame of at most 65531 bytes: 0 with the count, -101 when
  // the carrier buffer has no room, -103 closed, -1 not connected.
  ZResult sendTo(const void* data, uint64_t length, uint64_t* outSent,
                 const ZSocketEndpoint* destination) override;
  ZResult waitConnected(double seconds) override;
  ZResult pollRead(double seconds) override;
  ZResult pollWrite(double seconds) override;
  ZResult pollReadWrite(bool* readable, bool* writable, double seconds) override;
  void localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  void remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  void cancel() override;
  int32_t nativeDescriptor() const override { return 0; }
  ZResult listen(int32_t backlog) override;
  ZResult accept(ZSmartPtr<ZSocket>& out) override;

  ZRunLoopEvent poll(ZRunLoopEvent events) override;

  ZSocketHandleVirtual* handle() const { return m_handle.get(); }
  // Whether a data frame fits into the carrier buffer now.
  bool canWrite();

 private:
  ZSocketVirtual(ZSocketDispatcherVirtual* dispatcher, ZSocketHandleVirtual* handle);
  bool isCancelled() const;

  ZSmartPtr<ZSocketDispatcherVirtual> m_dispatcher;
  ZSmartPtr<ZSocketHandleVirtual> m_handle;
  bool m_cancelled = false;
};
