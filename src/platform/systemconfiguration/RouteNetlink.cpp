/*
 * Talks rtnetlink over one nonblocking socket: a request goes out, the datagrams that answer are
 * cut into messages, and messages into attributes. dump() and drain() share receive(), the first
 * waiting for data, the second taking only what is queued. Both read into a local buffer, so the
 * pointers a visitor gets are good only during its call. A dump drops messages that are not its
 * own, so notifications wanted by the caller need a second socket.
 */
#include "platform/systemconfiguration/RouteNetlink.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace scnl {

namespace {

// Dump parts are at most a page or two; 64 KiB holds any of them.
constexpr size_t kReceiveCapacity = 65536;

// NLMSG_OK with the length kept signed, as NLMSG_NEXT needs it, and the
// comparison made without mixing signs.
bool messageFits(const nlmsghdr* message, int remaining) {
  // The header must fit before nlmsg_len may be read. NLMSG_NEXT subtracts the length rounded up
  // to 4, so 17 bytes left with a 17-byte message become -3, which the signed comparison ends on.
  return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
         message->nlmsg_len >= sizeof(nlmsghdr) &&
         message->nlmsg_len <= static_cast<uint32_t>(remaining);
}
// The kernel answers a dump at once; this only bounds a broken exchange.
constexpr int kDumpWaitMilliseconds = 5000;

// The kernel expects the fixed structure that belongs to the request type. Each of these fits the
// 32-byte body in dump(); a route request is 16 + 12 = 28 bytes.
size_t requestLength(uint16_t type) {
  switch (type) {
    case RTM_GETLINK:
      return sizeof(ifinfomsg);
    case RTM_GETADDR:
      return sizeof(ifaddrmsg);
    case RTM_GETROUTE:
      return sizeof(rtmsg);
    case RTM_GETNEIGH:
      return sizeof(ndmsg);
    default:
      return sizeof(rtgenmsg);
  }
}

}  // namespace

std::unique_ptr<RouteNetlink> RouteNetlink::open(uint32_t groups) {
  // Nonblocking lets drain() stop at an empty queue; dump() gets its waiting from poll() instead.
  int descriptor = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (descriptor < 0) return nullptr;
  sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  // Binding is what joins the groups. No object owns the descriptor yet, so a failure has to close
  // it here.
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    ::close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<RouteNetlink>(new RouteNetlink(descriptor));
}

RouteNetlink::~RouteNetlink() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

// Returns the datagram's length, 0 when nothing is queued and wait is false, or -1 on failure or
// timeout. The time limit holds for one wait, not for a whole dump, and starts again after a
// signal.
int RouteNetlink::receive(uint8_t* buffer, size_t capacity, bool wait) {
  for (;;) {
    if (wait) {
      pollfd entry = {m_descriptor, POLLIN, 0};
      int ready = ::poll(&entry, 1, kDumpWaitMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
    }
    // MSG_TRUNC makes recv() report the datagram's real length even when it was cut: 70000 for a
    // 65536-byte buffer, which the capacity check below then refuses.
    ssize_t count = recv(m_descriptor, buffer, capacity, MSG_TRUNC);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) && !wait ? 0 : -1;
    if (static_cast<size_t>(count) > capacity) return -1;  // truncated: unusable
    return static_cast<int>(count);
  }
}

int RouteNetlink::dump(uint16_t type, uint8_t family,
                       const std::function<void(const nlmsghdr*)>& visit) {
  struct {
    nlmsghdr header;
    uint8_t body[32];
  } request = {};
  const size_t bodyLength = requestLength(type);
  request.header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(bodyLength));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // A new number for each dump lets the loop below tell this answer from the remains of an earlier
  // dump that was given up halfway.
  request.header.nlmsg_seq = ++m_sequence;
  // Every request structure starts with its family byte.
  request.body[0] = family;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(m_descriptor, &request, request.header.nlmsg_len, 0,
                  reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(request.header.nlmsg_len)) return -1;

  std::vector<uint8_t> buffer(kReceiveCapacity);
  for (;;) {
    int count = receive(buffer.data(), buffer.size(), true);
    if (count <= 0) return -1;
    int remaining = count;
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
         messageFits(message, remaining); message = NLMSG_NEXT(message, remaining)) {
      if (message->nlmsg_seq != m_sequence) continue;
      // Only NLMSG_DONE ends a dump well; until then the outer loop reads further datagrams. On -1
      // the visitor may already have seen part of the table.
      if (message->nlmsg_type == NLMSG_DONE) return 0;
      if (message->nlmsg_type == NLMSG_ERROR) return -1;
      visit(message);
    }
  }
}

int RouteNetlink::drain() {
  std::vector<uint8_t> buffer(kReceiveCapacity);
  int messages = 0;
  for (;;) {
    int count = receive(buffer.data(), buffer.size(), false);
    // The count of messages read before the error is given up.
    if (count < 0) return -1;
    if (count == 0) return messages;
    int remaining = count;
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
         messageFits(message, remaining); message = NLMSG_NEXT(message, remaining))
      ++messages;
  }
}

void RouteNetlink::forEachAttribute(const nlmsghdr* message, size_t fixedLength,
                                    const std::function<void(const rtattr*)>& visit) {
  // Attributes start after the aligned fixed part: for a 12-byte rtmsg at 16 + 12 = 28, so a
  // 36-byte message leaves 8 bytes, one attribute with a 4-byte payload. Both length checks come
  // before the subtraction, which would otherwise wrap.
  const size_t offset = NLMSG_LENGTH(fixedLength);
  if (message->nlmsg_len < offset) return;
  const size_t aligned = NLMSG_ALIGN(offset);
  if (message->nlmsg_len < aligned) return;
  // Signed, as RTA_OK and RTA_NEXT need it: rounding an odd-length last
  // attribute up then ends the walk instead of wrapping the count.
  int remaining = static_cast<int>(message->nlmsg_len - aligned);
  auto* attribute =
      reinterpret_cast<const rtattr*>(reinterpret_cast<const uint8_t*>(message) + aligned);
  for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining))
    visit(attribute);
}

const uint8_t* RouteNetlink::attributeData(const rtattr* attribute, size_t* length) {
  *length = RTA_PAYLOAD(attribute);
  return static_cast<const uint8_t*>(RTA_DATA(const_cast<rtattr*>(attribute)));
}

}  // namespace scnl
