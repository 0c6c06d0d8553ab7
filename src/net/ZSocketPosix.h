// ZSocket over BSD sockets. Every descriptor it creates or adopts is
// non-blocking and close-on-exec; sends never raise SIGPIPE. Waits that can
// block poll the socket together with a wake-up eventfd (ZWakeEvent, made on
// the first such wait; a zero-time wait makes none), which cancel() wakes:
// the waiter returns kZResultCancelled at once, and since the event is never
// drained, so does every later wait. A socket thus holds at most two
// descriptors. The socket is handed to run loops as a native source (its
// descriptor).
//
// Threading: as ZSocket. The mutex also guards the descriptor, the wake-up
// event and the remote endpoint; system calls that may take time run
// without it, holding a use of the descriptor: a close from another thread
// while one runs shuts the socket down at once but frees the descriptor
// only when the last use ends, so its number cannot meanwhile go to another
// file and take bytes meant for this socket. Nothing is called back under
// the mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZWakeEvent.h"
#include "net/ZServerSocket.h"

struct iovec;
struct sockaddr;

class ZSocketPosix : public ZServerSocket, public MRunLoopSourceNative {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketPosix, ZServerSocket, MRunLoopSourceNative)

 public:
  // Null for a combination of family and type that has no socket (IPv6
  // ICMP, unknown kinds). A socket the system refused is still returned.
  static void create(ZSmartPtr<ZSocketPosix>& out, ZSocketFamily family, ZSocketType type,
                     bool reuseAddress);
  ~ZSocketPosix() override;

  // "<ZSocketPosix[tr N tw M][peer P][name L][wp W]]".
  void description(ZSmartPtr<ZString>& out) const override;

  ZResult bind(const ZSocketEndpoint* endpoint) override;
  ZResult connect(ZSocketEndpoint* endpoint) override;
  ZResult recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                   ZSmartPtr<ZSocketEndpoint>* outSender) override;
  ZResult sendTo(const void* data, uint64_t length, uint64_t* outSent,
                 const ZSocketEndpoint* destination) override;
  ZResult waitConnected(double seconds) override;
  ZResult pollRead(double seconds) override;
  // pollRead that also ends when `other` (a descriptor the caller owns,
  // such as an eventfd) becomes readable: 0 when this socket is readable,
  // kZResultSocketEmpty when only `other` is or the time passed, or the
  // failure as pollRead.
  ZResult pollReadOr(int other, double seconds);
  ZResult pollWrite(double seconds) override;

  // A datagram read by receiveDatagrams: `bytes` has room for `capacity`
  // bytes; `length` is what arrived, `truncated` says the datagram was
  // longer (its tail is lost), `source` holds the sender's address.
  struct ReceivedDatagram {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool truncated = false;
    // With receive coalescing: not 0 when `bytes` holds several datagrams
    // of this length back to back (the last may be shorter).
    size_t segmentSize = 0;
    uint32_t sourceLength = 0;
    alignas(8) uint8_t source[128];
  };
  // Reads up to `count` waiting datagrams with one system call, never
  // blocking: 0 with *outCount >= 1, kZResultSocketEmpty when none waits,
  // or the failure as recvFrom.
  ZResult receiveDatagrams(ReceivedDatagram* datagrams, size_t count, size_t* outCount);
  // Sends the datagrams in order to `destination` with as few system calls
  // as the system allows: a run of equal lengths (the last may be shorter)
  // as one UDP segmentation-offload send, which puts the same datagrams on
  // the wire, else sendmmsg. *outSent counts the datagrams that left, from
  // the front. 0 when all left, kZResultSocketInProgress when the send
  // buffer refused the next, or the failure as sendTo. With `piecesEach`
  // above 1, each datagram is that many pieces in a row (empty ones
  // allowed), joined as they leave: a header and a payload kept elsewhere
  // go without being copied together first.
  ZResult sendDatagrams(const iovec* datagrams, size_t count, const ZSocketEndpoint* destination,
                        size_t* outSent, size_t piecesEach = 1);
  // Lets the system hand over runs of datagrams of one sender as one
  // (UDP_GRO), reported through segmentSize; receiving slots must then hold
  // 65536 bytes. False when the system does not offer it.
  bool enableReceiveCoalescing();
  // Segmentation offload is used until the system refuses it (a device
  // without checksum offload, a path MTU below the datagram size); tests
  // turn it off to take the other path.
  void setSegmentationOffload(bool on) { m_segmentationOffload = on; }
  ZResult pollReadWrite(bool* readable, bool* writable, double seconds) override;
  void localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  void remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) override;
  ZResult setBroadcast(int32_t on) override;
  ZResult setMulticastTTL(int32_t ttl) override;
  ZResult joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
  ZResult leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) override;
  void cancel() override;
  int32_t nativeDescriptor() const override;
  int32_t receiveBufferSize() override;
  ZResult setReceiveBufferSize(int32_t size) override;
  int32_t sendBufferSize() override;
  ZResult setSendBufferSize(int32_t size) override;
  bool keepAlive() override;
  ZResult setKeepAlive(int32_t on) override;
  int32_t keepAliveIdle() override;
  ZResult setKeepAliveIdle(int32_t seconds) override;
  int32_t keepAliveInterval() override;
  ZResult setKeepAliveInterval(int32_t seconds) override;
  int32_t keepAliveCount() override;
  ZResult setKeepAliveCount(int32_t count) override;
  int32_t receiveLowWater() override;
  int32_t sendLowWater() override;
  ZResult detachDescriptor() override;
  ZResult setBlocking(bool blocking) override;
  ZResult setReceiveTimeout(double seconds) override;
  ZResult setSendTimeout(double seconds) override;
  ZResult enableNoDelay() override;
  ZResult setNoDelay(bool on) override;
  ZResult noDelay(bool* on) override;
  ZResult setUnsentLowWater(uint32_t bytes) override;
  int64_t bytesAvailable() override;
  int64_t bytesPendingWrite() override;
  ZResult setTTL(int32_t ttl) override;
  ZResult ttl(int32_t* out) override;
  ZResult listen(int32_t backlog) override;
  // kZResultTooManyOpenFiles when the process or the system is out of
  // descriptors: the connection stays queued, so back off before retrying.
  ZResult accept(ZSmartPtr<ZSocket>& out) override;

  // The descriptor with a use counted, or -1 when closed: for a system
  // call made on it outside the socket. Every descriptor returned is
  // matched by one releaseDescriptor(); a close meanwhile frees it then.
  int acquireDescriptor();
  void releaseDescriptor();

 private:
  ZSocketPosix(int domain, int type, int protocol, bool reuseAddress);
  // Adopts an accepted descriptor.
  ZSocketPosix(int descriptor, const sockaddr* peer, size_t peerLength);

  struct WaitResult {
    ZResult result;   // 0 when the socket entry may be examined
    short events;     // the socket entry's poll events
  };
  // `other`, when not -1, is watched for reading beside the socket.
  WaitResult wait(short events, double seconds, int other = -1);
  ZResult ensureWakeEvent();
  // SO_ERROR as a result: the mapped error, kZResultFail when there is none.
  ZResult pendingError();
  void close();
  class DescriptorUse;
  int32_t intOption(int level, int name);
  ZResult setIntOption(int level, int name, int32_t value);
  ZResult setBufferSize(int name, int32_t size);
  ZResult setTimeoutOption(int name, double seconds);
  ZResult membership(int name, uint32_t group, uint32_t interfaceAddress);

  int32_t m_descriptor = -1;
  int32_t m_descriptorUses = 0;
  // A closed descriptor still in use, freed when its last use ends.
  int32_t m_closeWhenUnused = -1;
  ZWakeEvent m_wake;
  ZSmartPtr<ZSocketEndpoint> m_remoteEndpoint;
  bool m_cancelled = false;
  int32_t m_protocol = 0;
  bool m_notOwned = false;
  std::atomic<bool> m_segmentationOffload{true};
};
