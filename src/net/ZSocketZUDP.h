// A connection socket running the ZUDP protocol over one UDP socket (the
// carrier): connect, or listen and accept; a byte stream through
// recvFrom/sendTo; numbered channel streams and whole messages through the
// multichannel interfaces; a rate report; payload encryption switched on
// per direction by the protocol above. The socket is a polled run-loop
// source.
//
// States: 0 idle, 1 connecting, 2 connected, 3 closed, 4 listening, 5 failed.
//
// Threading: any thread may call in. Three threads meet here: the user's,
// the receiver thread (packet handlers, called under the receiver's lock)
// and the sender thread (failure reports). Lock order: receiver lock, then
// the socket mutex (a listener's before those of the connections waiting to
// be accepted), then the receive queue or the sender lock, then the write
// mutex, then a channel stream's mutex. The socket mutex is released
// around condition waits, around stopping the sender and around writes
// into a channel stream; change callbacks run without it. Each condition
// is waited on and signalled under one mutex: the read condition under the
// socket mutex, the write condition (shared with the channel streams)
// under the write mutex, which a writer takes before it looks for room.
// A reader waiting for stream bytes or a message reads the carrier on its
// own thread (through the receiver, under its lock) instead of waiting
// for the receiver thread, so packet handlers may run on a reader's thread.
// So may a writer's: sendTo first takes, without waiting, what arrived
// while packets are in flight (their acknowledgements), and the receiver
// thread leaves the carrier to it meanwhile (ZUDPReceiver::drainOnWriter);
// not when a reader reads the carrier and the write fits the windows.
//
// A listener keeps at most 64 connections waiting to be accepted; one that
// ends before it is accepted (its peer went silent and it timed out, or
// the peer disconnected leaving nothing to read) gives its slot back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZWakeEvent.h"
#include "net/ZServerSocket.h"
#include "net/ZUDPInterfaces.h"
#include "net/ZUDPPacket.h"

class ZCondition;
class ZData;
class ZMutex;
class ZUDPDestStream;
class ZUDPReceiver;
class ZUDPRecvQueue;
class ZUDPSender;

class ZSocketZUDP : public ZServerSocket,
                    public MRunLoopSourcePoll,
                    public MMultichannelSource,
                    public MMultichannelDest,
                    public MNetworkRateInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketZUDP, ZServerSocket, MRunLoopSourcePoll,
                                  MMultichannelSource, MMultichannelDest, MNetworkRateInfo)

 public:
  enum State : int32_t {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kClosed = 3,
    kListening = 4,
    kFailed = 5,
  };
  static constexpr uint64_t kStreamBufferSize = 131072;

  // Over a new UDP carrier of the family (1 IPv4, 2 IPv6).
  static void create(ZSmartPtr<ZSocketZUDP>& out, ZSocketFamily family);
  // Over a UDP carrier bound to the endpoint; null when binding fails.
  static void createBound(ZSmartPtr<ZSocketZUDP>& out, const ZSocketEndpoint* endpoint);
  // Over a given UDP carrier (one used for NAT traversal, say).
  static void createOver(ZSmartPtr<ZSocketZUDP>& out, ZSocket* carrier);
  ~ZSocketZUDP() override;

  // "ZSocketZUDP".
  void description(ZSmartPtr<ZString>& out) const override;

  ZResult bind(const ZSocketEndpoint* endpoint) override;
  // Starts the handshake: kZResultSocketInProgress, or kZResultFail when
  // not idle.
  ZResult connect(ZSocketEndpoint* endpoint) override;
  ZResult recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                   ZSmartPtr<ZSocketEndpoint>* outSender) override;
  // Sends on the channel-0 stream what the windows let go now (straight
  // from the bytes, while nothing waits in the stream) and appends what
  // fits in its buffer (kStreamBufferSize): kZResultOK with the count
  // taken, which may be less than the length; kZResultSocketInProgress
  // when nothing could be taken because the buffer is full.
  ZResult sendTo(const void* data, uint64_t length, uint64_t* outSent,
                 const ZSocketEndpoint* destination) override;
  ZResult read(void* buffer, uint64_t capacity, uint64_t* outLength,
               ZSmartPtr<ZSocketEndpoint>* outSender) override;
  ZResult write(const void* data, uint64_t length, uint64_t* outSent,
                const ZSocketEndpoint* destination) override;
  ZResult waitConnected(double seconds) override;
  ZResult pollRead(double seconds) override;
  ZResult pollWrite(double seconds) override;
  ZResult pollReadWrite(bool* readable, bool* writable, double seconds) override;
  void localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  void remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  // Closes: runs once; later calls do nothing.
  void cancel() override;
  int32_t nativeDescriptor() const override;
  ZResult setTTL(int32_t ttl) override;
  ZResult ttl(int32_t* out) override;
  ZResult listen(int32_t backlog) override;
  // The oldest waiting connection that has not ended: kZResultOK, or
  // kZResultFail when none waits or the socket is not listening.
  ZResult accept(ZSmartPtr<ZSocket>& out) override;

  // MRunLoopSourcePoll.
  ZRunLoopEvent poll(ZRunLoopEvent events) override;
  ZRunLoopEvent pollEvents(ZRunLoopEvent mask) { return poll(mask); }
  // MMultichannelSource / MMultichannelDest / MNetworkRateInfo.
  ZResult readStream(uint32_t* outChannel, void* buffer, uint64_t capacity,
                     uint64_t* outCount) override;
  ZResult readMessage(uint32_t* outChannel, uint32_t* outFlags, ZSmartPtr<ZData>& out) override;
  // -5 for a channel above 65535.
  ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length,
                      double seconds) override;
  // Null also for a channel above 255: data packets carry one byte of it.
  void destStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) override;
  ZResult rateInfo(ZNetworkRateInfo* out) override;

  // The idle time before a keep-alive (ZUDPSender's default, 30 s, until
  // set); a peer that answers none of four fails the connection at the
  // fifth. Applies to this socket's sender and to every socket it accepts
  // from now on. Tests shorten it.
  void setKeepAlivePeriod(double seconds);

  // Runs on a writer's thread just before each wait for room, under the
  // write mutex and not the socket mutex (tests place events between a
  // writer's look and its wait with it).
  void setWriteWaitHookForTesting(std::function<void()> hook);
  // Before connect only: offers this receive window instead of the usual
  // one, as a peer with another window would.
  void useReceiveWindowForTesting(uint32_t window);

  ZResult pollReadWithTimeout(double seconds);
  ZResult pollWriteWithTimeout(double seconds);
  // The AES-128 key (first 16 bytes) for one direction; null: clear again.
  void enableReadEncryption(const ZData* key);
  void enableWriteEncryption(const ZData* key);

  int32_t state();
  int32_t errorCode();
  uint64_t bytesReceived();
  // Bytes the sender took from the channel streams.
  uint64_t bytesSent();
  ZUDPSender* sender() { return m_sender.get(); }

  // Packet handlers, called by the receiver thread under its lock.
  void handleConnectRequest(const ZUDPPacket& packet, ZSocketEndpoint* source);
  void handleConnectAccepted(const ZUDPPacket& packet);
  void handleConnectRejected(const ZUDPPacket& packet);
  void handleDisconnect(const ZUDPPacket& packet);
  void handleData(ZUDPPacket& packet);
  // Data packets and message fragments that came together, in order, as
  // handleData takes each, answered with one acknowledgement when the
  // sender holds them (see ZUDPSender::HoldScope). Records kept by the
  // queue are replaced in `packets` by spares.
  void handleDataRun(ZUDPPacket** packets, size_t count);
  void handleAck(const ZUDPPacket& packet);
  void handleShift(const ZUDPPacket& packet);
  void receiverFailed(ZResult error);

 private:
  explicit ZSocketZUDP(ZSocket* carrier);
  void lockSocket() const { pthread_mutex_lock(&m_socketMutex); }
  void unlockSocket() const { pthread_mutex_unlock(&m_socketMutex); }
  void senderFailed(int32_t error);
  void fail(ZResult error);
  // Wakes readers waiting on the condition or polling the carrier; under
  // the socket mutex.
  void wakeReaders();
  // Wakes writers waiting for room or a state change; under the write
  // mutex, taken here, so called without the stream mutex.
  void wakeWriters();
  // Makes the sender and the channel-0 stream and starts the sender.
  void makeSender(uint32_t peerWindow);
  ZResult sendControl(ZUDPPacketType type, const ZSocketEndpoint* to);
  // Whether the receive side has something for a reader now.
  bool readableLocked();
  // Under the mutex of a listener: moves the connections waiting to be
  // accepted that have ended (failed, timed out, or closed with nothing
  // left to read) into `ended`, freeing their slots. The caller lets go of
  // them after the mutex: each removes itself from the receiver.
  void takeEndedPendingLocked(std::vector<ZSmartPtr<ZSocketZUDP>>& ended);
  // Failed, or closed with nothing left to read; takes the mutex.
  bool hasEnded();

  mutable pthread_mutex_t m_socketMutex;
  pthread_cond_t m_readCondition;
  // Readers polling the carrier themselves (pollReadWithTimeout) and the
  // eventfd that wakes them when the receiver thread delivered first.
  std::atomic<int> m_readersPolling{0};
  ZWakeEvent m_readerWake;
  // Waited on and signalled only under m_writeMutex (see the class note).
  ZSmartPtr<ZCondition> m_writeCondition;
  ZSmartPtr<ZMutex> m_writeMutex;
  std::function<void()> m_writeWaitHook;
  int32_t m_state = kIdle;
  int32_t m_error = 0;
  bool m_cancelled = false;
  bool m_closeDone = false;
  ZSmartPtr<ZSocket> m_carrier;
  ZSmartPtr<ZSocketEndpoint> m_peer;
  ZSmartPtr<ZUDPRecvQueue> m_queue;
  ZSmartPtr<ZUDPSender> m_sender;
  ZSmartPtr<ZUDPReceiver> m_receiver;
  ZSmartPtr<ZUDPDestStream> m_defaultStream;
  std::vector<ZSmartPtr<ZSocketZUDP>> m_pending;
  uint64_t m_bytesReceived = 0;
  // A packet of the connection came from the peer, so it has our accept:
  // a connect request from its address is from an earlier or a later
  // incarnation, not a retry.
  bool m_peerSpoke = false;
  double m_keepAlivePeriod = 0;  // 0: the sender's default
  double m_acceptWindowStart = 0;
  uint32_t m_acceptsInWindow = 0;
};

// Makes ZSocketZUDP sockets for the protocol transport that runs over UDP.
class ZUDPSocketFactory : public ZObject {
 public:
  Z_CLASS_NAME_DECL;
  // "ZSocketFactory", the service name of socket factories.
  static const char kSocketFactoryName[];
  const char* className() const override { return kClassName; }

  static void create(ZSmartPtr<ZUDPSocketFactory>& out);
  // Also answers the service name "ZSocketFactory".
  void* castTo(const char* name) const override;
  void createSocket(ZSmartPtr<ZSocket>& out, ZSocketFamily family);
};
