// The socket interface of the system: TCP, UDP, ICMP and local-domain
// sockets over the operating system (ZSocketPosix), and the reliable-UDP and
// virtual sockets, all answer these operations. A socket is handed to a run
// loop as its MRunLoopSource. Every socket is non-blocking; blocking waits
// (poll*, waitConnected) can be ended from another thread by cancel().
//
// Results: kZResultOK success, kZResultSocketInProgress connect pending or
// send would block, kZResultSocketEmpty nothing to receive (and the read
// wait's time-out), kZResultEOF zero bytes moved (peer closed),
// kZResultNotReady no descriptor, kZResultCancelled, else the errno map.
//
// Threading: every operation may be called from any thread. The recursive
// mutex guards the counters and the asynchronous-connect state; transfers
// and waits run without it, so cancel() gets in while another thread waits.
// Completions (connect, accept) are called without it. One receive and one
// send may run at the same time.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "net/ZSocketAddress.h"

class ZRunLoop;
class ZServerSocket;
class ZSocketEndpoint;
class ZString;

using ZSocketType = int32_t;
enum : ZSocketType {
  kZSocketTypeStream = 0,
  kZSocketTypeDatagram = 1,
  kZSocketTypeICMP = 2,
};

class ZSocket : public ZObject, public MRunLoopSource {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocket, ZObject, MRunLoopSource)

 public:
  // Called on the run loop's thread with (socket, result).
  using ConnectCompletion = ZSelectorBase<ZSocket*, ZResult>;

  ~ZSocket() override;

  // Factories: a new socket, or null. create() gives a socket even when the
  // system refused one; its operations then answer kZResultNotReady.
  static void create(ZSmartPtr<ZSocket>& out, ZSocketFamily family, ZSocketType type,
                     bool reuseAddress);
  static void createStream(ZSmartPtr<ZSocket>& out, ZSocketFamily family);
  static void createDatagram(ZSmartPtr<ZSocket>& out, ZSocketFamily family);
  static void createLocalStream(ZSmartPtr<ZSocket>& out);
  // Bound to the endpoint; null when binding fails.
  static void createBoundDatagram(ZSmartPtr<ZSocket>& out, const ZSocketEndpoint* endpoint);
  // A stream socket bound to the endpoint, not yet listening.
  static void createBoundServerSocket(ZSmartPtr<ZServerSocket>& out,
                                      const ZSocketEndpoint* endpoint, bool reuseAddress);

  // "<ZSocket [total read N write M]>".
  void description(ZSmartPtr<ZString>& out) const override;

  virtual ZResult bind(const ZSocketEndpoint* endpoint) = 0;
  // kZResultOK connected, kZResultSocketInProgress pending, or the failure.
  virtual ZResult connect(ZSocketEndpoint* endpoint) = 0;
  // connect(), then waitConnected(); a wait that runs out gives
  // kZResultTimeout.
  virtual ZResult connectWithTimeout(ZSocketEndpoint* endpoint, double seconds);
  // Starts a connect and reports its end through the completion on the
  // loop's thread: kZResultSocketInProgress when pending (the completion
  // will run), anything else at once (the completion will not run).
  virtual ZResult connectOnRunLoop(ZRunLoop* runLoop, ZSocketEndpoint* endpoint,
                                   ConnectCompletion* completion, const char* tag);
  // Withdraws a pending asynchronous connect; its completion never runs.
  virtual void cancelConnectOnRunLoop();
  // One receive: kZResultOK with the count, kZResultSocketEmpty nothing now,
  // kZResultEOF peer closed, kZResultOverflow a datagram longer than the
  // buffer (the part that fit is in the buffer). The sender endpoint, when
  // asked, is updated in place or created.
  virtual ZResult recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                           ZSmartPtr<ZSocketEndpoint>* outSender) = 0;
  // One send to the destination, or the connected peer when null: kZResultOK
  // with the count, kZResultSocketInProgress would block.
  virtual ZResult sendTo(const void* data, uint64_t length, uint64_t* outSent,
                         const ZSocketEndpoint* destination) = 0;
  virtual ZResult read(void* buffer, uint64_t capacity, uint64_t* outLength,
                       ZSmartPtr<ZSocketEndpoint>* outSender);
  virtual ZResult write(const void* data, uint64_t length, uint64_t* outSent,
                        const ZSocketEndpoint* destination);
  // Waits for writability (a connect's end): kZResultOK,
  // kZResultSocketInProgress on time-out, kZResultCancelled, or the
  // socket's pending error. Negative seconds wait without limit.
  virtual ZResult waitConnected(double seconds) = 0;
  // Waits for readability: kZResultOK, kZResultSocketEmpty on time-out,
  // kZResultEOF hang-up, kZResultCancelled.
  virtual ZResult pollRead(double seconds) = 0;
  virtual ZResult pollWrite(double seconds) = 0;
  virtual ZResult pollReadWrite(bool* readable, bool* writable, double seconds) = 0;
  virtual void localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) = 0;
  virtual void remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) = 0;
  virtual ZResult setBroadcast(int32_t on);
  virtual ZResult setMulticastTTL(int32_t ttl);
  virtual ZResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress);
  virtual ZResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress);
  // Ends every wait with kZResultCancelled at once (and every later one),
  // then closes.
  virtual void cancel() = 0;
  // The descriptor; -1 when closed.
  virtual int32_t nativeDescriptor() const = 0;
  int32_t descriptor() const { return nativeDescriptor(); }
  uint64_t totalBytesRead() const;
  uint64_t totalBytesWritten() const;
  // The two counters under the names the session statistics know them by.
  uint64_t totalBytesReceived() const { return totalBytesRead(); }
  uint64_t totalBytesSent() const { return totalBytesWritten(); }
  // Buffer sizes as the system reports them (Linux counts its bookkeeping:
  // a size that was set reads back doubled).
  virtual int32_t receiveBufferSize();
  // kZResultFail when the system keeps a size other than the one asked.
  virtual ZResult setReceiveBufferSize(int32_t size);
  virtual int32_t sendBufferSize();
  virtual ZResult setSendBufferSize(int32_t size);
  virtual bool keepAlive();
  virtual ZResult setKeepAlive(int32_t on);
  virtual int32_t keepAliveIdle();
  virtual ZResult setKeepAliveIdle(int32_t seconds);
  virtual int32_t keepAliveInterval();
  virtual ZResult setKeepAliveInterval(int32_t seconds);
  virtual int32_t keepAliveCount();
  virtual ZResult setKeepAliveCount(int32_t count);
  virtual int32_t receiveLowWater();
  virtual int32_t sendLowWater();
  // The descriptor is no longer closed by this socket.
  virtual ZResult detachDescriptor();
  virtual ZResult setBlocking(bool blocking);
  virtual ZResult setReceiveTimeout(double seconds);
  virtual ZResult setSendTimeout(double seconds);
  virtual ZResult enableNoDelay();
  // Sets or clears TCP_NODELAY.
  virtual ZResult setNoDelay(bool on);
  virtual ZResult noDelay(bool* on);
  // TCP_NOTSENT_LOWAT: a write waits while more than the bytes wait unsent
  // in the socket, so a sender that orders its data keeps the order close
  // to the wire.
  virtual ZResult setUnsentLowWater(uint32_t bytes);
  // No socket class gives it a meaning: kZResultNotImplemented.
  virtual ZResult reservedOption();
  // Bytes waiting to be read / not yet taken by the peer; -1 when unknown.
  virtual int64_t bytesAvailable();
  virtual int64_t bytesPendingWrite();
  virtual ZResult setTTL(int32_t ttl);
  virtual ZResult ttl(int32_t* out);

  // This socket as the source a run loop takes.
  MRunLoopSource* runLoopSource() { return static_cast<MRunLoopSource*>(this); }

 protected:
  ZSocket();
  void lock() const { pthread_mutex_lock(&m_mutex); }
  void unlock() const { pthread_mutex_unlock(&m_mutex); }
  // For a ZLockGuard in the concrete sockets.
  pthread_mutex_t* mutex() const { return &m_mutex; }
  void addBytesRead(uint64_t count);
  void addBytesWritten(uint64_t count);

 private:
  void connectEvent(MRunLoopSource* source, ZRunLoopEvent events);

  mutable pthread_mutex_t m_mutex;
  uint64_t m_totalBytesRead = 0;
  uint64_t m_totalBytesWritten = 0;
  ZSmartPtr<ZRunLoop> m_connectRunLoop;
  ZSmartPtr<ConnectCompletion> m_connectCompletion;
};
