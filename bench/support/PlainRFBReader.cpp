/*
 * Drives an RFB connection over loopback. start() connects, shakes hands and sends the first full
 * request on the caller's thread, then run() reads messages on its own thread. A framebuffer
 * update goes through readUpdate(), which stores the pixels, asks for the next change and calls
 * the handler. A read, write or protocol error goes to fail(), which keeps the first reason, and
 * ends the loop.
 */
#include "support/PlainRFBReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wzbench {

namespace {

// The largest screen the reader takes: a hostile or broken size must not
// allocate without bound.
constexpr int kMaxSide = 8192;
// Text a server may send (reasons, cut text) is read and thrown away, up
// to this much.
constexpr uint32_t kMaxText = 1 << 20;

// Network byte order: the bytes 0x07 0x80 give 1920.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

PlainRFBReader::~PlainRFBReader() { stop(); }

// A failure leaves the socket open until stop() or the destructor closes it. The thread starts
// last, so the handshake and the loop never use the socket at the same time.
bool PlainRFBReader::start(uint16_t port, UpdateHandler handler) {
  m_handler = std::move(handler);
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    fail(std::string("socket: ") + std::strerror(errno));
    return false;
  }
  const int one = 1;
  // Requests are ten bytes; without this the kernel could hold one back to join it with later
  // data, which would distort the timing.
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail(std::string("connect: ") + std::strerror(errno));
    return false;
  }
  if (!handshake() || !requestUpdate(false)) return false;
  m_thread = std::thread([this] { run(); });
  return true;
}

// The shutdown wakes a recv() blocked in the thread. Closing waits for the join, so the descriptor
// number cannot be reused under a running read. The handler must not call this, since the thread
// would be joining itself.
void PlainRFBReader::stop() {
  m_stopping = true;
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

std::string PlainRFBReader::error() const { return m_failed.load() ? m_error : std::string(); }

// The text is written before the flag is set, and error() reads the flag first, so another thread
// never sees a half-written reason.
void PlainRFBReader::fail(const std::string& why) {
  if (m_failed.load()) return;
  m_error = why;
  m_failed = true;
}

// recv() may return part of what was asked, so this loops until the size is met. A size of zero
// succeeds without touching the socket, as for an empty screen name.
bool PlainRFBReader::readExactly(void* buffer, size_t size) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(m_fd, at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n == 0 ? "the server closed the connection" : std::string("recv: ") + std::strerror(errno));
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
    m_bytes += static_cast<uint64_t>(n);
  }
  return true;
}

bool PlainRFBReader::writeAll(const void* buffer, size_t size) {
  const auto* at = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // by default ends the process.
    const ssize_t n = send(m_fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(std::string("send: ") + std::strerror(errno));
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PlainRFBReader::handshake() {
  uint8_t version[12];
  if (!readExactly(version, sizeof version)) return false;
  if (std::memcmp(version, "RFB 003.", 8) != 0) {
    fail("not an RFB server");
    return false;
  }
  if (!writeAll("RFB 003.008\n", 12)) return false;
  uint8_t count = 0;
  if (!readExactly(&count, 1)) return false;
  if (count == 0) {
    fail("the server refused the connection");
    return false;
  }
  uint8_t types[255];
  if (!readExactly(types, count)) return false;
  if (std::memchr(types, 1, count) == nullptr) {
    fail("the server does not offer the None security type");
    return false;
  }
  const uint8_t none = 1;
  uint8_t result[4];
  if (!writeAll(&none, 1) || !readExactly(result, 4)) return false;
  if (be32(result) != 0) {
    fail("security failed");
    return false;
  }
  const uint8_t shared = 1;
  uint8_t init[24];
  if (!writeAll(&shared, 1) || !readExactly(init, sizeof init)) return false;
  m_width = be16(init);
  m_height = be16(init + 2);
  // The 24 bytes are width, height, 16 bytes of pixel format and the name length at byte 20. The
  // server's own format is skipped, as another is set below.
  const uint32_t nameLength = be32(init + 20);
  if (m_width <= 0 || m_height <= 0 || m_width > kMaxSide || m_height > kMaxSide ||
      nameLength > kMaxText) {
    fail("unusable screen size or name");
    return false;
  }
  std::vector<uint8_t> name(nameLength);
  if (!readExactly(name.data(), name.size())) return false;
  m_pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), 0);
  m_row.resize(static_cast<size_t>(m_width) * 4);

  // 32 bits per pixel, depth 24, little-endian true colour, red in bits 16-23.
  const uint8_t format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  // Raw only.
  const uint8_t encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0};
  // Both go out before the first update request, so the pixels arrive in the layout readUpdate()
  // unpacks.
  return writeAll(format, sizeof format) && writeAll(encodings, sizeof encodings);
}

bool PlainRFBReader::requestUpdate(bool incremental) {
  const uint8_t request[10] = {3,
                               static_cast<uint8_t>(incremental ? 1 : 0),
                               0,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(m_width >> 8),
                               static_cast<uint8_t>(m_width),
                               static_cast<uint8_t>(m_height >> 8),
                               static_cast<uint8_t>(m_height)};
  return writeAll(request, sizeof request);
}

// Each case must consume its message to the last byte, or the next type would be read from the
// middle of old data. An unknown type ends the loop because its length cannot be known.
void PlainRFBReader::run() {
  while (!m_stopping.load()) {
    uint8_t type = 0;
    if (!readExactly(&type, 1)) return;
    switch (type) {
      case 0:
        if (!readUpdate()) return;
        break;
      case 1: {  // colour map entries: not used with true colour
        uint8_t header[5];
        if (!readExactly(header, sizeof header)) return;
        std::vector<uint8_t> colours(size_t(be16(header + 3)) * 6);
        if (!readExactly(colours.data(), colours.size())) return;
        break;
      }
      case 2:  // bell
        break;
      case 3: {  // cut text
        uint8_t header[7];
        if (!readExactly(header, sizeof header)) return;
        const uint32_t length = be32(header + 3);
        if (length > kMaxText) {
          fail("cut text too long");
          return;
        }
        std::vector<uint8_t> text(length);
        if (!readExactly(text.data(), text.size())) return;
        break;
      }
      default:
        fail("unknown message type " + std::to_string(type));
        return;
    }
  }
}

bool PlainRFBReader::readUpdate() {
  uint8_t header[3];
  if (!readExactly(header, sizeof header)) return false;
  const uint16_t rects = be16(header + 1);
  for (uint16_t i = 0; i < rects; ++i) {
    uint8_t r[12];
    if (!readExactly(r, sizeof r)) return false;
    const int x = be16(r), y = be16(r + 2), w = be16(r + 4), h = be16(r + 6);
    const int32_t encoding = static_cast<int32_t>(be32(r + 8));
    if (encoding != 0) {
      fail("a rectangle not in Raw: " + std::to_string(encoding));
      return false;
    }
    // Each value is at most 65535, so the int sums cannot overflow. The check also keeps a row
    // within m_row and the writes within m_pixels.
    if (x + w > m_width || y + h > m_height) {
      fail("a rectangle outside the screen");
      return false;
    }
    for (int row = 0; row < h; ++row) {
      if (!readExactly(m_row.data(), static_cast<size_t>(w) * 4)) return false;
      uint32_t* out = &m_pixels[static_cast<size_t>(y + row) * static_cast<size_t>(m_width) +
                                static_cast<size_t>(x)];
      for (int col = 0; col < w; ++col) {
        const uint8_t* p = &m_row[static_cast<size_t>(col) * 4];
        // Bytes arrive as blue, green, red and an unused one: 10 20 30 00 in hex becomes 0x302010.
        out[col] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      }
    }
  }
  const auto arrived = Clock::now();
  // The next request goes out before the handler looks at the picture, as
  // a viewer that wants every change as soon as possible would do.
  if (!requestUpdate(true)) return false;
  // Counted before the handler runs, so updates() called there already includes this one.
  ++m_updates;
  if (m_handler) m_handler(*this, arrived);
  return true;
}

}  // namespace wzbench
