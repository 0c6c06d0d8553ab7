/*
 * Implements stream, UDP and ICMP sockets over Linux system calls, turning errno into ZResult
 * codes. Option and setup calls run under the object's lock and answer kZResultNotReady or a
 * neutral value once m_descriptor is -1. Transfers and waits run without the lock: they take a
 * counted use of the descriptor, and close() then only shuts the stream down and leaves the
 * freeing to the last release. A wait polls the socket together with a wake event, which cancel()
 * raises. The lock has to be re-entrant, since cancel() and setBufferSize() call other locking
 * methods while holding it.
 */
#include "net/ZSocketPosix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "net/ZSocketEndpoint.h"

Z_CLASS_NAME_DEF(ZSocketPosix);

namespace {

const char kTag[] = "ZSocketPosix";
// Large enough for every address family the system returns.
constexpr size_t kAddressBuffer = 128;

#ifndef UDP_SEGMENT
// Older system headers lack these names; the fallbacks keep the build from depending on newer
// ones.
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif
// One offload send carries at most this many segments and bytes (the
// kernel's own limits are 64 segments and a 16-bit IP length).
constexpr size_t kMaxSegments = 64;
// Either limit may be met first. With datagrams of 1200 bytes, 54 make 64800 and a 55th would
// reach 66000, so bytes decide; with 1000 bytes, 64 make 64000 and the segment count decides.
constexpr size_t kMaxSegmentBytes = 65000;
// Datagrams handed to one sendmmsg or recvmmsg call.
constexpr size_t kMaxBatch = 64;
// Pieces one datagram of sendDatagrams may be made of.
constexpr size_t kMaxPiecesEach = 8;

// The GNU strerror_r may return text of its own and leave the buffer untouched, so the returned
// pointer is what gets copied. The copy outlives the local buffer.
std::string errorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// A null object, or one that gives no text, yields an empty string, so the result can be appended
// unchecked.
std::string describe(const ZObject* object) {
  ZSmartPtr<ZString> text;
  if (object) object->description(text);
  return text ? text->UTF8String() : "";
}

}  // namespace

// Maps family and type to system constants. An unsupported combination, such as ICMP over IPv6,
// leaves out null. If the system refuses the socket, out is still set, to an object whose calls
// answer kZResultNotReady.
void ZSocketPosix::create(ZSmartPtr<ZSocketPosix>& out, ZSocketFamily family, ZSocketType type,
                          bool reuseAddress) {
  out = nullptr;
  int domain;
  switch (family) {
    case kZSocketFamilyIPv4:
      domain = AF_INET;
      break;
    case kZSocketFamilyIPv6:
      domain = AF_INET6;
      break;
    case kZSocketFamilyLocal:
      domain = AF_UNIX;
      break;
    default:
      return;
  }
  int socketType = SOCK_STREAM;
  int protocol = 0;
  // For a local socket the type is only checked for range; the result is a stream socket with
  // protocol 0.
  if (domain == AF_UNIX) {
    if (type < kZSocketTypeStream || type > kZSocketTypeICMP) return;
  } else if (type == kZSocketTypeStream) {
    protocol = IPPROTO_TCP;
  } else if (type == kZSocketTypeDatagram) {
    socketType = SOCK_DGRAM;
    protocol = IPPROTO_UDP;
    reuseAddress = false;
  } else if (type == kZSocketTypeICMP && domain == AF_INET) {
    // A datagram socket with the ICMP protocol is how Linux offers echo requests without
    // raw-socket privileges.
    socketType = SOCK_DGRAM;
    protocol = IPPROTO_ICMP;
    reuseAddress = false;
  } else {
    return;
  }
  out = new ZSocketPosix(domain, socketType, protocol, reuseAddress);
}

ZSocketPosix::ZSocketPosix(int domain, int type, int protocol, bool reuseAddress)
    : m_protocol(protocol) {
  // Close-on-exec is set in the same call, so a child started by another thread at this moment
  // cannot inherit the descriptor.
  m_descriptor = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (m_descriptor == -1) {
    zLog(kTag, this, 2, "socket creation failed %s", errorText(errno).c_str());
    return;
  }
  if (type != SOCK_DGRAM && reuseAddress) {
    int on = 1;
    if (setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
      zLog(kTag, this, 2, "reuse address error %s", errorText(errno).c_str());
  }
}

// Takes ownership of a descriptor returned by accept(). Setting the TCP protocol makes close()
// treat it as a stream and shut it down.
ZSocketPosix::ZSocketPosix(int descriptor, const sockaddr* peer, size_t peerLength)
    : m_descriptor(descriptor), m_protocol(IPPROTO_TCP) {
  // accept4() made the descriptor non-blocking and close-on-exec.
  ZSocketEndpoint::fromSocketAddress(m_remoteEndpoint, peer, peerLength);
}

// Whoever holds a use of the descriptor must keep the object alive until it is released, because
// releaseDescriptor() works on the members.
ZSocketPosix::~ZSocketPosix() { close(); }

namespace {

// The socket pointer serves only to name the object in the log. A failed close is not retried:
// Linux frees the number anyway, and a second close could hit another thread's new file.
void closeDescriptor(const void* socket, int descriptor) {
  if (::close(descriptor) != 0)
    zLog(kTag, socket, 3, "socket %d close failed with %s", descriptor, errorText(errno).c_str());
}

}  // namespace

// Holds a use of the descriptor for one scope, so that every return path of a transfer gives it
// back. Callers must check descriptor() for -1 first.
class ZSocketPosix::DescriptorUse {
 public:
  explicit DescriptorUse(ZSocketPosix* socket)
      : m_socket(socket), m_descriptor(socket->acquireDescriptor()) {}
  ~DescriptorUse() {
    // With -1 no use was counted, so releasing one would upset the balance.
    if (m_descriptor != -1) m_socket->releaseDescriptor();
  }
  // A copy would release the same use twice.
  DescriptorUse(const DescriptorUse&) = delete;
  DescriptorUse& operator=(const DescriptorUse&) = delete;
  int descriptor() const { return m_descriptor; }

 private:
  ZSocketPosix* m_socket;
  int m_descriptor;
};

// Check and count happen under one lock, so close() cannot slip in between. Each result other than
// -1 must be matched by one releaseDescriptor().
int ZSocketPosix::acquireDescriptor() {
  ZLockGuard guard(mutex());
  if (m_descriptor != -1) ++m_descriptorUses;
  return m_descriptor;
}

// The last release performs a close that was put off. With two uses of descriptor 7, close()
// stores 7 in m_closeWhenUnused; the first release leaves one use and does nothing, the second
// frees 7.
void ZSocketPosix::releaseDescriptor() {
  ZLockGuard guard(mutex());
  if (--m_descriptorUses == 0 && m_closeWhenUnused != -1) {
    closeDescriptor(this, m_closeWhenUnused);
    m_closeWhenUnused = -1;
  }
}

// May be called repeatedly: after the first call m_descriptor is -1 and nothing more happens. A
// detached descriptor is neither shut down nor closed, only forgotten.
void ZSocketPosix::close() {
  lock();
  if (m_descriptor != -1 && !m_notOwned) {
    // The shutdown ends the calls in progress and refuses later ones, and
    // tells a loop watching the descriptor (which keeps it open) that the
    // stream has ended. Datagram sockets have no stream to end.
    if (m_protocol != IPPROTO_UDP && m_protocol != IPPROTO_ICMP)
      ::shutdown(m_descriptor, SHUT_RDWR);
    // Freeing the number while a call still uses it would let the system give it to another file,
    // and that call would then work on the wrong one.
    if (m_descriptorUses > 0)
      m_closeWhenUnused = m_descriptor;
    else
      closeDescriptor(this, m_descriptor);
  }
  // From here acquireDescriptor() returns -1, so no new use can begin even while the old number is
  // still open.
  m_descriptor = -1;
  unlock();
}

void ZSocketPosix::description(ZSmartPtr<ZString>& out) const {
  // The getters used below are not const, hence the cast.
  auto* self = const_cast<ZSocketPosix*>(this);
  std::string text = "<ZSocketPosix[tr " + std::to_string(totalBytesRead()) + " tw " +
                     std::to_string(totalBytesWritten()) + "]";
  ZSmartPtr<ZSocketEndpoint> endpoint;
  self->remoteEndpoint(endpoint);
  if (endpoint) text += "[peer " + describe(endpoint) + "]";
  // Clears the endpoint before filling it, so a socket without a local name does not show the
  // peer's address twice.
  self->localEndpoint(endpoint);
  if (endpoint) text += "[name " + describe(endpoint) + "]";
  text += "[wp " + std::to_string(self->bytesPendingWrite()) + "]]";
  ZString::stringWithUTF8String(out, text.c_str());
}

// The number is only a snapshot: close() may free it right after the return. Work that must keep
// it open needs acquireDescriptor().
int32_t ZSocketPosix::nativeDescriptor() const {
  lock();
  int32_t descriptor = m_descriptor;
  unlock();
  return descriptor;
}

// Converts the address before taking the lock, which then covers just the descriptor check and the
// system call.
ZResult ZSocketPosix::bind(const ZSocketEndpoint* endpoint) {
  if (!endpoint) return kZResultFail;
  sockaddr_storage form{};
  size_t length = 0;
  if (endpoint->getSocketAddress(&form, sizeof form, &length).failed()) return kZResultFail;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&form),
                    static_cast<socklen_t>(length)) == 0
                 ? ZResult(kZResultOK)
                 : resultFromLastErrno();
  unlock();
  return result;
}

ZResult ZSocketPosix::connect(ZSocketEndpoint* endpoint) {
  if (!endpoint) return kZResultFail;
  sockaddr_storage form{};
  size_t length = 0;
  if (endpoint->getSocketAddress(&form, sizeof form, &length).failed()) return kZResultFail;
  lock();
  // Stored before the attempt, so remoteEndpoint() names the target while a connect is in progress
  // and also after it has failed.
  m_remoteEndpoint = endpoint;
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1) {
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&form),
                  static_cast<socklen_t>(length)) == 0)
      result = kZResultOK;
    else if (errno == EINTR)
      result = kZResultSocketInProgress;  // the connect goes on by itself
    else
      result = resultFromLastErrno();
  }
  unlock();
  return result;
}

ZResult ZSocketPosix::recvFrom(void* buffer, uint64_t capacity, uint64_t* outLength,
                               ZSmartPtr<ZSocketEndpoint>* outSender) {
  if (outLength) *outLength = 0;
  // A use instead of the lock: on a blocking socket recvmsg may wait long, and close() must still
  // get through to end it.
  DescriptorUse use(this);
  const int descriptor = use.descriptor();
  if (descriptor == -1) return kZResultNotReady;

  alignas(sockaddr_storage) uint8_t sender[kAddressBuffer];
  iovec piece{buffer, static_cast<size_t>(capacity)};
  msghdr message{};
  message.msg_name = sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  ssize_t received;
  do {
    received = ::recvmsg(descriptor, &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kZResultSocketEmpty;
    return resultFromLastErrno();
  }

  if (outSender && message.msg_namelen > 0) {
    // The system reports the address's full length even if it stored less, so the length is cut to
    // what the buffer holds.
    size_t senderLength = std::min<size_t>(message.msg_namelen, sizeof sender);
    // An endpoint passed in by the caller is refilled in place; a new one is made only if there is
    // none.
    if (*outSender)
      ignoreResult((*outSender)->setFromSocketAddress(sender, senderLength),
                   "the sender address is informative; an unknown family leaves it empty");
    else
      ZSocketEndpoint::fromSocketAddress(*outSender, sender, senderLength);
  }
  // Set before the truncation check, so on kZResultOverflow the caller still learns how many bytes
  // are in the buffer.
  if (outLength) *outLength = static_cast<uint64_t>(received);
  addBytesRead(static_cast<uint64_t>(received));
  // A datagram longer than the buffer lost its tail: never pass it on as
  // if it were whole.
  if (message.msg_flags & MSG_TRUNC) return kZResultOverflow;
  return received == 0 ? ZResult(kZResultEOF) : ZResult(kZResultOK);
}

ZResult ZSocketPosix::sendTo(const void* data, uint64_t length, uint64_t* outSent,
                             const ZSocketEndpoint* destination) {
  if (outSent) *outSent = 0;
  DescriptorUse use(this);
  const int descriptor = use.descriptor();
  if (descriptor == -1) return kZResultNotReady;

  ssize_t sent;
  if (destination) {
    alignas(sockaddr_storage) uint8_t form[kAddressBuffer];
    size_t formLength = 0;
    ZResult converted = destination->getSocketAddress(form, sizeof form, &formLength);
    if (converted.failed()) {
      zLog(kTag, this, 3, "failed to obtain socket address, failing");
      return converted;
    }
    do {
      // Without MSG_NOSIGNAL, sending to a stream whose peer is gone would raise SIGPIPE, which
      // ends the process by default.
      sent = ::sendto(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                      reinterpret_cast<sockaddr*>(form), static_cast<socklen_t>(formLength));
    } while (sent < 0 && errno == EINTR);
  } else {
    do {
      sent = ::send(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
  }
  if (sent < 0) {
    // A full send buffer is no failure: nothing was taken, and the caller tries again once the
    // socket is writable.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kZResultSocketInProgress;
    return resultFromLastErrno();
  }
  // May be less than length on a stream; the caller has to send the rest.
  if (outSent) *outSent = static_cast<uint64_t>(sent);
  addBytesWritten(static_cast<uint64_t>(sent));
  return sent == 0 ? ZResult(kZResultEOF) : ZResult(kZResultOK);
}

// Fills up to 64 slots with one system call. outCount must not be null and says how many slots are
// valid; the others are left as they were. For 100 slots, at most the first 64 are used and the
// caller asks again.
ZResult ZSocketPosix::receiveDatagrams(ReceivedDatagram* datagrams, size_t count,
                                       size_t* outCount) {
  *outCount = 0;
  DescriptorUse use(this);
  const int descriptor = use.descriptor();
  if (descriptor == -1) return kZResultNotReady;
  count = std::min(count, kMaxBatch);
  if (count == 0) return kZResultInvalidArguments;
  iovec pieces[kMaxBatch];
  mmsghdr messages[kMaxBatch];
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
  };
  Control controls[kMaxBatch];
  // The kernel writes the actual address and control lengths back into these headers, so they are
  // built afresh for each call.
  for (size_t i = 0; i < count; ++i) {
    pieces[i] = iovec{datagrams[i].bytes, datagrams[i].capacity};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = datagrams[i].source;
    messages[i].msg_hdr.msg_namelen = sizeof datagrams[i].source;
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = controls[i].bytes;
    messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
  }
  int received;
  do {
    // MSG_DONTWAIT makes this call return at once even if setBlocking(true) was used.
    received = ::recvmmsg(descriptor, messages, static_cast<unsigned>(count), MSG_DONTWAIT,
                          nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kZResultSocketEmpty;
    return resultFromLastErrno();
  }
  uint64_t total = 0;
  for (int i = 0; i < received; ++i) {
    ReceivedDatagram& datagram = datagrams[i];
    datagram.length = messages[i].msg_len;
    // A datagram longer than its slot lost its tail: never pass it on as
    // if it were whole.
    datagram.truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    datagram.sourceLength = static_cast<uint32_t>(
        std::min<size_t>(messages[i].msg_hdr.msg_namelen, sizeof datagram.source));
    // Stays 0 for a plain datagram. With receive coalescing the slot may hold several: a length of
    // 3000 with a segment size of 1200 means datagrams of 1200, 1200 and 600 bytes.
    datagram.segmentSize = 0;
    for (cmsghdr* option = CMSG_FIRSTHDR(&messages[i].msg_hdr); option;
         option = CMSG_NXTHDR(&messages[i].msg_hdr, option)) {
      if (option->cmsg_level != SOL_UDP || option->cmsg_type != UDP_GRO) continue;
      int size = 0;
      // Copied bytewise, since the control data is a plain byte area read here as an int.
      std::memcpy(&size, CMSG_DATA(option), sizeof size);
      if (size > 0) datagram.segmentSize = static_cast<size_t>(size);
    }
    total += datagram.length;
  }
  addBytesRead(total);
  *outCount = static_cast<size_t>(received);
  return kZResultOK;
}

// Lets the kernel join datagrams of one flow into a single buffer. Afterwards callers of
// receiveDatagrams() must split each slot by segmentSize and should offer slots larger than one
// datagram. Returns false where the option is refused.
bool ZSocketPosix::enableReceiveCoalescing() {
  return setIntOption(SOL_UDP, UDP_GRO, 1).succeeded();
}

// Sends count datagrams, each made of piecesEach consecutive entries of the array. outSent tells
// how many the kernel took, also when an error is returned, so the caller resumes from there. With
// 64 segments of 8 pieces a message has at most 512 entries, within Linux's limit of 1024.
ZResult ZSocketPosix::sendDatagrams(const iovec* datagrams, size_t count,
                                    const ZSocketEndpoint* destination, size_t* outSent,
                                    size_t piecesEach) {
  *outSent = 0;
  if (piecesEach == 0 || piecesEach > kMaxPiecesEach) return kZResultInvalidArguments;
  // Sums the pieces of one datagram. With two pieces each, datagram 3 consists of entries 6 and 7.
  auto lengthOf = [&](size_t datagram) {
    size_t length = 0;
    for (size_t i = 0; i < piecesEach; ++i) length += datagrams[datagram * piecesEach + i].iov_len;
    return length;
  };
  DescriptorUse use(this);
  const int descriptor = use.descriptor();
  if (descriptor == -1) return kZResultNotReady;
  alignas(sockaddr_storage) uint8_t form[kAddressBuffer];
  size_t formLength = 0;
  if (destination) {
    ZResult converted = destination->getSocketAddress(form, sizeof form, &formLength);
    if (converted.failed()) {
      zLog(kTag, this, 3, "failed to obtain socket address, failing");
      return converted;
    }
  }
  auto header = [&](msghdr& message, const iovec* pieces, size_t n) {
    message = msghdr{};
    // No destination means a connected socket: the name is null and formLength has stayed 0.
    message.msg_name = destination ? form : nullptr;
    message.msg_namelen = static_cast<socklen_t>(formLength);
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = n;
  };
  auto failure = [&](int error) -> ZResult {
    // ENOBUFS means the system is short of buffers for now, so it counts as a reason to try later,
    // like a full send buffer.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
      return kZResultSocketInProgress;
    return resultFromErrno(error);
  };
  // Each message is a run of equal lengths (the last possibly shorter) as
  // one offload send, or a single datagram; one sendmmsg takes them all,
  // since a system call costs more than the kernel's work for a run.
  constexpr size_t kControlSize = CMSG_SPACE(sizeof(uint16_t));
  size_t next = 0;
  // Each pass builds up to 64 messages from the datagrams not yet taken. next moves only past
  // those the kernel accepted, so a short count simply leads to another pass.
  while (next < count) {
    mmsghdr messages[kMaxBatch];
    alignas(cmsghdr) char controls[kMaxBatch][kControlSize];
    size_t runs[kMaxBatch];
    size_t n = 0;
    // at walks over datagrams and n over messages. The step reads the run length stored at the end
    // of the body and then advances n.
    for (size_t at = next; at < count && n < kMaxBatch; at += runs[n++]) {
      size_t run = 1;
      size_t size = lengthOf(at);
      size_t bytes = size;
      // The kernel cuts a run by its total length: an empty datagram would
      // vanish in one.
      if (m_segmentationOffload && size > 0) {
        while (at + run < count && run < kMaxSegments) {
          size_t length = lengthOf(at + run);
          // Every segment but the last must have the size of the first. Lengths 1200, 1200, 800,
          // 1200 give a run of three with 3200 bytes, because the shorter 800 closes it; the last
          // datagram starts a new run.
          if (length == 0 || length > size || bytes + length > kMaxSegmentBytes) break;
          bytes += length;
          ++run;
          if (length < size) break;
        }
      }
      messages[n] = mmsghdr{};
      header(messages[n].msg_hdr, datagrams + at * piecesEach, run * piecesEach);
      // A lone datagram needs no control data and goes out as an ordinary send.
      if (run > 1) {
        msghdr& message = messages[n].msg_hdr;
        std::memset(controls[n], 0, kControlSize);
        message.msg_control = controls[n];
        message.msg_controllen = kControlSize;
        cmsghdr* option = CMSG_FIRSTHDR(&message);
        option->cmsg_level = SOL_UDP;
        option->cmsg_type = UDP_SEGMENT;
        option->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        // Tells the kernel where to cut. The value fits 16 bits because a run longer than one is
        // possible only while its bytes stay within kMaxSegmentBytes.
        uint16_t segment = static_cast<uint16_t>(size);
        std::memcpy(CMSG_DATA(option), &segment, sizeof segment);
      }
      runs[n] = run;
    }
    int sent;
    do {
      sent = ::sendmmsg(descriptor, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) {
      // The first message failed (the kernel reports a later one's failure
      // as a short count, and it comes first on the next call).
      int error = sent < 0 ? errno : EAGAIN;
      if (runs[0] > 1 && (error == EIO || error == EINVAL || error == EOPNOTSUPP ||
                          error == ENOPROTOOPT || error == EMSGSIZE)) {
        // The path cannot take it (no checksum offload, a small MTU): the
        // same datagrams go one by one from now on.
        zLog(kTag, this, 3, "segmentation offload refused (%s), sending datagrams singly",
             errorText(error).c_str());
        // next has not moved, so the continue rebuilds the same datagrams as single messages. Runs
        // are then 1 long, so this branch cannot be taken again in this call.
        m_segmentationOffload = false;
        continue;
      }
      return failure(error);
    }
    uint64_t total = 0;
    for (int i = 0; i < sent; ++i) {
      total += messages[i].msg_len;
      // Counts datagrams, not messages: two accepted messages with runs of 3 and 1 advance next by
      // 4.
      next += runs[i];
    }
    addBytesWritten(total);
    *outSent = next;
  }
  return kZResultOK;
}

// Called under the lock by each wait that may block, so it relies on open() accepting an event
// that is already open.
ZResult ZSocketPosix::ensureWakeEvent() {
  ZResult result = m_wake.open();
  if (result.failed()) zLog(kTag, this, 3, "epic pipe %d", result.m_code);
  return result;
}

// The base of all the poll methods: waits for events on the socket, for cancel(), or for the
// descriptor other to become readable. Negative seconds wait without limit and 0 only looks. When
// just other became ready, the result is OK with no events.
ZSocketPosix::WaitResult ZSocketPosix::wait(short events, double seconds, int other) {
  int64_t timeoutMs = -1;
  if (seconds >= 0) {
    double ms = seconds * 1000.0;
    // Keeps the value within poll()'s int: 3,000,000 seconds would be 3,000,000,000 ms and become
    // 2147483647, about 24.8 days.
    timeoutMs = ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int64_t>(ms);
  }

  ZLockGuard guard(mutex());
  // The flag is checked and the wake event opened under one lock. A cancel() therefore either is
  // seen here or finds a descriptor to wake, and cannot fall in between.
  if (m_cancelled) return {kZResultCancelled, 0};
  if (m_descriptor == -1) return {kZResultNotReady, 0};
  // A poll that returns at once needs no wake-up, so only a wait that can
  // block costs the socket its second descriptor.
  if (timeoutMs != 0) {
    ZResult made = ensureWakeEvent();
    if (made.failed()) {
      zLog(kTag, this, 3, "pipe creation failed");
      return {made, 0};
    }
  }
  // poll() skips the entry while there is no wake-up descriptor (-1).
  pollfd entries[3] = {
      {m_descriptor, events, 0}, {m_wake.descriptor(), POLLIN, 0}, {other, POLLIN, 0}};
  // Counted by hand, as the lock is already held. It keeps the number from being freed while
  // poll() runs unlocked.
  ++m_descriptorUses;
  guard.unlock();
  // Fixed once, so that repeated signals cannot stretch the wait. For 0.25 seconds it lies 250000
  // microseconds ahead; a signal after 100 ms leaves 150 ms for the next poll(). An unlimited wait
  // keeps its -1 and ignores the deadline.
  const uint64_t deadline = monotonicMicroseconds() + static_cast<uint64_t>(
                                                          timeoutMs < 0 ? 0 : timeoutMs * 1000);
  int ready;
  for (;;) {
    ready = ::poll(entries, 3, static_cast<int>(timeoutMs));
    if (ready >= 0 || errno != EINTR) break;
    if (timeoutMs >= 0) {
      uint64_t now = monotonicMicroseconds();
      timeoutMs = now >= deadline ? 0 : static_cast<int64_t>((deadline - now) / 1000);
    }
  }
  // Saved first, because the release may close the descriptor and change errno.
  int error = errno;
  releaseDescriptor();

  guard.lock();
  // Cancellation outranks what poll() found, since the shutdown done by cancel() makes the socket
  // look ready as well.
  bool cancelled = m_cancelled;
  guard.unlock();
  if (cancelled) return {kZResultCancelled, 0};
  if (ready < 0) return {resultFromErrno(error), 0};
  if (ready == 0) return {kZResultTimeout, 0};
  return {kZResultOK, entries[0].revents};
}

// Called once poll() has flagged an error, so it never returns OK: a stored error of 0 becomes
// kZResultFail. Reading SO_ERROR also clears it, so the cause can be fetched only once.
ZResult ZSocketPosix::pendingError() {
  DescriptorUse use(this);
  const int descriptor = use.descriptor();
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return resultFromLastErrno();
  return error != 0 ? resultFromErrno(error) : ZResult(kZResultFail);
}

// A non-blocking connect has finished when the socket turns writable, but a refused one turns
// writable too. The error flags tell them apart, and pendingError() supplies the reason.
ZResult ZSocketPosix::waitConnected(double seconds) {
  WaitResult w = wait(POLLOUT, seconds);
  if (w.result == kZResultTimeout) return kZResultSocketInProgress;
  if (w.result.failed()) return w.result;
  if ((w.events & (POLLERR | POLLHUP | POLLNVAL)) == 0) return kZResultOK;
  return pendingError();
}

// Shares the connect wait, so a timeout here reads kZResultSocketInProgress.
ZResult ZSocketPosix::pollWrite(double seconds) { return waitConnected(seconds); }

ZResult ZSocketPosix::pollRead(double seconds) {
  WaitResult w = wait(POLLIN, seconds);
  if (w.result == kZResultTimeout) return kZResultSocketEmpty;
  if (w.result.failed()) return w.result;
  // Readable comes before error and hang-up, so bytes that arrived before the peer closed are
  // still read.
  if (w.events & POLLIN) return kZResultOK;
  if (w.events & (POLLERR | POLLNVAL)) return pendingError();
  if (w.events & POLLHUP) return kZResultEOF;
  return kZResultOK;
}

// Works as pollRead(), but is also ended by other. Both a timeout and a ready other give
// kZResultSocketEmpty, so the caller has to look at other itself. If both are ready, the socket
// wins.
ZResult ZSocketPosix::pollReadOr(int other, double seconds) {
  WaitResult w = wait(POLLIN, seconds, other);
  if (w.result == kZResultTimeout) return kZResultSocketEmpty;
  if (w.result.failed()) return w.result;
  if (w.events & POLLIN) return kZResultOK;
  if (w.events & (POLLERR | POLLNVAL)) return pendingError();
  if (w.events & POLLHUP) return kZResultEOF;
  return kZResultSocketEmpty;
}

// Unlike pollRead(), this puts errors and a hang-up before readiness. The two flags are written
// only when the result is OK.
ZResult ZSocketPosix::pollReadWrite(bool* readable, bool* writable, double seconds) {
  WaitResult w = wait(POLLIN | POLLOUT, seconds);
  if (w.result == kZResultTimeout) return kZResultSocketInProgress;
  if (w.result.failed()) return w.result;
  if (w.events & (POLLERR | POLLNVAL)) return pendingError();
  if (w.events & POLLHUP) return kZResultEOF;
  if (readable) *readable = (w.events & POLLIN) != 0;
  if (writable) *writable = (w.events & POLLOUT) != 0;
  return kZResultOK;
}

void ZSocketPosix::localEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  out = nullptr;
  alignas(sockaddr_storage) uint8_t form[1024];
  socklen_t length = sizeof form;
  lock();
  int result = m_descriptor == -1
                   ? -1
                   : ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(form), &length);
  unlock();
  if (result != 0) return;
  // getsockname reports the full length even for an address it had to cut, hence the minimum.
  ZSocketEndpoint::fromSocketAddress(out, form, std::min<size_t>(length, sizeof form));
}

// Gives the address stored by connect() or by the accepting constructor, not one asked from the
// system; it stays available after close().
void ZSocketPosix::remoteEndpoint(ZSmartPtr<ZSocketEndpoint>& out) {
  lock();
  out = m_remoteEndpoint;
  unlock();
}

void ZSocketPosix::cancel() {
  ZLockGuard guard(mutex());
  // Set before the wake, so a wait that the wake ends finds the flag when it takes the lock.
  m_cancelled = true;
  // Never drained: every later wait returns at once as well. Without the
  // descriptor no wait has blocked yet, and the flag stops the ones to come.
  if (m_wake.wake() == kZResultNotReady) zLog(kTag, this, 3, "no pipe for wake!");
  // Comes after the wake and under the same lock, and gives no new call the chance to start in
  // between.
  close();
}

// Answers 0 for a closed socket or a refused option, which cannot be told from a stored 0.
int32_t ZSocketPosix::intOption(int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  lock();
  int result = m_descriptor == -1 ? -1 : ::getsockopt(m_descriptor, level, name, &value, &length);
  unlock();
  return result == 0 ? value : 0;
}

// The shared path of the integer options; a closed socket gives kZResultNotReady and a refusal the
// system's error.
ZResult ZSocketPosix::setIntOption(int level, int name, int32_t value) {
  int v = value;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::setsockopt(m_descriptor, level, name, &v, sizeof v) == 0 ? ZResult(kZResultOK)
                                                                        : resultFromLastErrno();
  unlock();
  return result;
}

ZResult ZSocketPosix::setBufferSize(int name, int32_t size) {
  // Held across the set and the read-back, so that another thread cannot change the size in
  // between. Both calls take the lock again.
  lock();
  ZResult result = setIntOption(SOL_SOCKET, name, size);
  int32_t stored = result.succeeded() ? intOption(SOL_SOCKET, name) : 0;
  unlock();
  if (result.failed()) return kZResultFail;
  // Linux stores twice the size asked, to account for its bookkeeping; any
  // other value means the size was clamped.
  int64_t expected = static_cast<int64_t>(size) * 2;
  return stored == expected ? ZResult(kZResultOK) : ZResult(kZResultFail);
}

ZResult ZSocketPosix::setTimeoutOption(int name, double seconds) {
  timeval value{};
  // 1.5 seconds become 1 second and 500000 microseconds. Zero or negative seconds leave the
  // structure at zero, which the system takes as no timeout.
  if (seconds > 0) {
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(value.tv_sec)) * 1e6);
  }
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::setsockopt(m_descriptor, SOL_SOCKET, name, &value, sizeof value) == 0
                 ? ZResult(kZResultOK)
                 : resultFromLastErrno();
  unlock();
  return result;
}

// Both addresses are stored as given, so they must already be in network byte order. An interface
// address of 0 lets the system choose.
ZResult ZSocketPosix::membership(int name, uint32_t group, uint32_t interfaceAddress) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = group;
  request.imr_interface.s_addr = interfaceAddress;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::setsockopt(m_descriptor, IPPROTO_IP, name, &request, sizeof request) == 0
                 ? ZResult(kZResultOK)
                 : resultFromLastErrno();
  unlock();
  return result;
}

ZResult ZSocketPosix::setBroadcast(int32_t on) { return setIntOption(SOL_SOCKET, SO_BROADCAST, on); }
ZResult ZSocketPosix::setMulticastTTL(int32_t ttl) {
  return setIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}
ZResult ZSocketPosix::joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
  return membership(IP_ADD_MEMBERSHIP, group, interfaceAddress);
}
ZResult ZSocketPosix::leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
  return membership(IP_DROP_MEMBERSHIP, group, interfaceAddress);
}
int32_t ZSocketPosix::receiveBufferSize() { return intOption(SOL_SOCKET, SO_RCVBUF); }
ZResult ZSocketPosix::setReceiveBufferSize(int32_t size) { return setBufferSize(SO_RCVBUF, size); }
int32_t ZSocketPosix::sendBufferSize() { return intOption(SOL_SOCKET, SO_SNDBUF); }
ZResult ZSocketPosix::setSendBufferSize(int32_t size) { return setBufferSize(SO_SNDBUF, size); }
bool ZSocketPosix::keepAlive() { return intOption(SOL_SOCKET, SO_KEEPALIVE) != 0; }
// Reduces each error to kZResultFail, unlike the setters below, which pass on the result of
// setIntOption().
ZResult ZSocketPosix::setKeepAlive(int32_t on) {
  return setIntOption(SOL_SOCKET, SO_KEEPALIVE, on).failed() ? ZResult(kZResultFail)
                                                             : ZResult(kZResultOK);
}
// Idle time, interval and count work together: with 60 seconds, 10 seconds and 5 probes, a silent
// peer is given up after about 60 + 5 * 10 = 110 seconds.
int32_t ZSocketPosix::keepAliveIdle() { return intOption(IPPROTO_TCP, TCP_KEEPIDLE); }
ZResult ZSocketPosix::setKeepAliveIdle(int32_t seconds) {
  return setIntOption(IPPROTO_TCP, TCP_KEEPIDLE, seconds);
}
int32_t ZSocketPosix::keepAliveInterval() { return intOption(IPPROTO_TCP, TCP_KEEPINTVL); }
ZResult ZSocketPosix::setKeepAliveInterval(int32_t seconds) {
  return setIntOption(IPPROTO_TCP, TCP_KEEPINTVL, seconds);
}
int32_t ZSocketPosix::keepAliveCount() { return intOption(IPPROTO_TCP, TCP_KEEPCNT); }
ZResult ZSocketPosix::setKeepAliveCount(int32_t count) {
  return setIntOption(IPPROTO_TCP, TCP_KEEPCNT, count);
}
int32_t ZSocketPosix::receiveLowWater() { return intOption(SOL_SOCKET, SO_RCVLOWAT); }
int32_t ZSocketPosix::sendLowWater() { return intOption(SOL_SOCKET, SO_SNDLOWAT); }

// Gives up ownership: a later close() or destruction forgets the descriptor without closing it.
// The caller must fetch the number with nativeDescriptor() before that, and close it in the end.
ZResult ZSocketPosix::detachDescriptor() {
  lock();
  m_notOwned = true;
  unlock();
  return kZResultOK;
}

// FIONBIO takes the opposite sense, 1 for non-blocking. Sockets start non-blocking, so only code
// that wants blocking calls needs this.
ZResult ZSocketPosix::setBlocking(bool blocking) {
  int nonBlocking = blocking ? 0 : 1;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::ioctl(m_descriptor, FIONBIO, &nonBlocking) == 0 ? ZResult(kZResultOK)
                                                               : resultFromLastErrno();
  unlock();
  if (result.failed()) zLog(kTag, this, 3, "socket blocking %d failed", blocking ? 1 : 0);
  return result;
}

ZResult ZSocketPosix::setReceiveTimeout(double seconds) {
  return setTimeoutOption(SO_RCVTIMEO, seconds);
}
ZResult ZSocketPosix::setSendTimeout(double seconds) {
  return setTimeoutOption(SO_SNDTIMEO, seconds);
}
ZResult ZSocketPosix::enableNoDelay() { return setNoDelay(true); }
ZResult ZSocketPosix::setNoDelay(bool on) {
  return setIntOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

ZResult ZSocketPosix::setUnsentLowWater(uint32_t bytes) {
  // Capped before the conversion to int: 4,000,000,000 becomes 2147483647 instead of a negative
  // number.
  return setIntOption(IPPROTO_TCP, TCP_NOTSENT_LOWAT, int(std::min<uint32_t>(bytes, INT32_MAX)));
}

ZResult ZSocketPosix::noDelay(bool* on) {
  int value = 0;
  socklen_t length = sizeof value;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::getsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0
                 ? ZResult(kZResultOK)
                 : resultFromLastErrno();
  unlock();
  // On failure the flag is set to false, so the caller never reads an unset value; the result
  // tells a failure from an option that is off.
  if (on) *on = result.succeeded() && value != 0;
  return result;
}

// Bytes that can be read now, or -1 when the socket is closed or the query fails, so that 0 keeps
// its meaning of nothing to read.
int64_t ZSocketPosix::bytesAvailable() {
  int count = 0;
  lock();
  int result = m_descriptor == -1 ? -1 : ::ioctl(m_descriptor, FIONREAD, &count);
  unlock();
  return result == 0 ? count : -1;
}

// For TCP these are the bytes in the send queue, including those sent but not yet acknowledged.
// Returns -1 as bytesAvailable() does.
int64_t ZSocketPosix::bytesPendingWrite() {
  int count = 0;
  lock();
  int result = m_descriptor == -1 ? -1 : ::ioctl(m_descriptor, SIOCOUTQ, &count);
  unlock();
  return result == 0 ? count : -1;
}

ZResult ZSocketPosix::setTTL(int32_t ttl) { return setIntOption(IPPROTO_IP, IP_TTL, ttl); }

ZResult ZSocketPosix::ttl(int32_t* out) {
  int value = 0;
  socklen_t length = sizeof value;
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::getsockopt(m_descriptor, IPPROTO_IP, IP_TTL, &value, &length) == 0
                 ? ZResult(kZResultOK)
                 : resultFromLastErrno();
  unlock();
  // A failure gives 0 here, so the result should be checked before the value is used.
  if (out) *out = result.succeeded() ? value : 0;
  return result;
}

ZResult ZSocketPosix::listen(int32_t backlog) {
  lock();
  ZResult result = kZResultNotReady;
  if (m_descriptor != -1)
    result = ::listen(m_descriptor, backlog) == 0 ? ZResult(kZResultOK) : resultFromLastErrno();
  unlock();
  return result;
}

// Replaces out only on success; otherwise it is left as it was. The descriptor belongs to the new
// socket as soon as that is built.
ZResult ZSocketPosix::accept(ZSmartPtr<ZSocket>& out) {
  lock();
  if (m_descriptor == -1) {
    unlock();
    return kZResultNotReady;
  }
  alignas(sockaddr_storage) uint8_t peer[kAddressBuffer];
  socklen_t length = sizeof peer;
  int descriptor;
  do {
    descriptor = ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    // Converted before the unlock, which might change errno.
    ZResult result = resultFromLastErrno();
    unlock();
    return result;
  }
  out = new ZSocketPosix(descriptor, reinterpret_cast<sockaddr*>(peer),
                         std::min<size_t>(length, sizeof peer));
  unlock();
  return kZResultOK;
}
