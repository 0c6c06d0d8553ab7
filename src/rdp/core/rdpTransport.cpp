/*
 * Moves RDP PDUs over one link, raw or through TLS. connect() or attach() supplies the streams,
 * connectTls() or connectNla() puts TLS on top, and m_layer then decides which path reads and
 * writes take. Incoming bytes pass from readLayer() to read(), which stops at the PDU boundary
 * found by rdp_pdu_length(); checkFds() gathers partial PDUs in m_receiveBuffer over several calls
 * and hands whole ones to the callback. A failed write closes the layer, after which reads and
 * writes fail too.
 */
#include "rdp/core/rdpTransport.h"

#include <chrono>
#include <cstdio>

#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZHostEndpoint.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpCredssp.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTcp.h"
#include "rdp/core/rdpTls.h"

namespace {
constexpr const char* kTag = "rdpTransport";
constexpr size_t kStreamSize = 16 * 1024;
// Free room wanted behind the position before such a read; for a longer PDU read() grows the
// stream itself.
constexpr size_t kNonBlockingReserve = 32768;

void hexDump(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n && i < 64; ++i) std::fprintf(stderr, "%02x%s", bytes[i], (i % 16 == 15) ? "\n" : " ");
  std::fprintf(stderr, "\n");
}
}  // namespace

// Both zero returns leave the position where it was, so the caller can still parse the bytes as
// another framing. Success consumes the four header bytes.
uint16_t tpkt_read_header(wStream* s) {
  if (s->remainingLength() < kTpktHeaderLength) return 0;
  const uint8_t version = s->readU8();
  if (version != 3) {
    s->rewind(1);
    return 0;
  }
  s->seek(1);
  return s->readU16BE();
}

// The length counts these four bytes too: a 15-byte body is announced as 19.
void tpkt_write_header(wStream* s, uint16_t length) {
  s->writeU8(3);
  s->writeU8(0);
  s->writeU16BE(length);
}

int32_t rdp_pdu_length(const uint8_t* b, size_t available, bool shortTsRequest) {
  if (available < 2) return 0;
  int32_t length = 0;
  size_t header = 0;
  if (b[0] == 3) {
    if (available < 4) return 0;
    // The TPKT length includes its header: 03 00 00 13 gives 19.
    length = (b[2] << 8) | b[3];
    header = 4;
  } else if (b[0] == 0x30 && (b[1] >= 0x80 || shortTsRequest)) {
    if (b[1] < 0x80) {
      // BER counts the content alone, so tag and length byte are added: 30 25 gives 37 + 2 = 39.
      length = b[1] + 2;
      header = 2;
    } else if (b[1] == 0x81) {
      if (available < 3) return 0;
      length = b[2] + 3;
      header = 3;
    } else if (b[1] == 0x82) {
      if (available < 4) return 0;
      // 30 82 01 0a gives 266 + 4 = 270. The largest value, 65535 + 4, is kRdpMaxPduLength.
      length = ((b[2] << 8) | b[3]) + 4;
      header = 4;
    } else {
      // Reached by the indefinite form 0x80 and by lengths of three or more bytes, which would
      // exceed the longest PDU.
      zLog(kTag, nullptr, 2, "Error reading TSRequest!");
      return -1;
    }
  } else if (b[1] < 0x80) {
    length = b[1];
    header = 2;
  } else {
    if (available < 3) return 0;
    // The top bit marks a two-byte length and is masked off: 81 2c gives 0x012c, or 300, header
    // included.
    length = ((b[1] & 0x7F) << 8) | b[2];
    header = 3;
  }
  // No PDU is shorter than 4 bytes.
  if (static_cast<size_t>(length) < header || length < 4) return -1;
  // At least 4 here, so read() can fetch four bytes up front without taking any from the next PDU.
  return length;
}

Z_CLASS_NAME_DEF(rdpTransport);

// There is no link yet: reads and writes fail until connect() or attach() provides the streams.
rdpTransport::rdpTransport(rdpSessionSettings* settings) : m_settings(settings) {
  m_sendStream = new wStream(kStreamSize);
  m_receiveStream = new wStream(kStreamSize);
  m_receiveBuffer = new wStream(kStreamSize);
  zLog(kTag, this, 4, "rdpTransport %p", static_cast<void*>(this));
}

rdpTransport::~rdpTransport() { zLog(kTag, this, 4, "~rdpTransport %p", static_cast<void*>(this)); }

void rdpTransport::setHostOps(MRDPOps* ops) { m_hostOps = ops; }

ZResult rdpTransport::connect(ZHostEndpoint* endpoint, double timeoutSeconds) {
  ZSmartPtr<rdpTcp> tcp = new rdpTcp;
  ZResult result = tcp->connect(endpoint, timeoutSeconds);
  if (result.failed()) return result;
  // Members change after success, so a failed attempt leaves the previous link in place.
  m_tcp = tcp;
  m_input = tcp->inputStream();
  m_output = tcp->outputStream();
  m_layer = kLayerTcp;
  if (m_settings) tcp->clientAddress(*m_settings);
  return result;
}

ZResult rdpTransport::attach(ZInputStream* input, ZOutputStream* output) {
  ZSmartPtr<rdpTcp> tcp = new rdpTcp;
  ZResult result = tcp->attach(input, output);
  if (result.failed()) return result;
  m_tcp = tcp;
  m_input = input;
  m_output = output;
  m_layer = kLayerTcp;
  if (m_settings) tcp->clientAddress(*m_settings);
  return result;
}

ZResult rdpTransport::connectTls(uint8_t flag) {
  if (!m_input || !m_output || !m_settings || m_layer == kLayerClosed) return kZResultFail;
  ZSmartPtr<ZString> host;
  // The name comes from the settings, not from the link, so the certificate is checked against the
  // same host when the streams were opened elsewhere.
  ZString::stringWithUTF8String(host, m_settings->hostname.c_str());
  ZSmartPtr<ZHostEndpoint> endpoint;
  ZHostEndpoint::create(endpoint, host, m_settings->serverPort);
  ZSmartPtr<rdpTls> tls = new rdpTls(m_settings, 0, flag);
  tls->setStreams(m_input, m_output, endpoint);
  tls->setHostOps(m_hostOps);
  m_layer = kLayerTls;
  ZResult result = tls_connect(tls);
  if (result.failed()) {
    zLog(kTag, this, 2, "TLS connect failed: %d", static_cast<int32_t>(result));
    return result;
  }
  m_tls = tls;
  return result;
}

ZResult rdpTransport::connectNla() {
  ZResult result = connectTls(0);
  if (result.failed()) return result;
  if (!m_settings->authentication) return kZResultFail;
  ZSmartPtr<rdpCredssp> credssp = new rdpCredssp(m_tls, m_settings, m_hostOps);
  result = credssp->authenticate();
  // A general failure becomes an authentication failure, so the caller can tell it from a TLS one;
  // more specific codes pass through unchanged.
  if (result.failed()) return result == kZResultFail ? ZResult(kZResultRFBAuthFailed) : result;
  return kZResultOK;
}

// The streams are cancelled but still held, so pointers given out by inputStream() and
// outputStream() stay valid.
ZResult rdpTransport::disconnect() {
  if (m_tls) (void)m_tls->disconnect();
  if (m_input) ignoreResult(m_input->cancel(), "cancelling reports nothing the caller acts on");
  if (m_output) ignoreResult(m_output->cancel(), "cancelling reports nothing the caller acts on");
  m_layer = kLayerClosed;
  return kZResultOK;
}

// The same stream is handed out each time, so a PDU has to be written before the next one is
// begun.
wStream* rdpTransport::sendStreamInit(size_t size) {
  m_sendStream->setPosition(0);
  return m_sendStream->ensureCapacity(size) ? m_sendStream.get() : nullptr;
}

// Separate from m_receiveBuffer, so using it does not disturb a PDU that checkFds() has half
// gathered.
wStream* rdpTransport::receiveStreamInit(size_t size) {
  m_receiveStream->setPosition(0);
  return m_receiveStream->ensureCapacity(size) ? m_receiveStream.get() : nullptr;
}

ZResult rdpTransport::waitReadable(double seconds) {
  if (m_layer == kLayerClosed || !m_input) return kZResultFail;
  if (m_tls) return m_tls->waitReadable();
  ZResult result = m_input->waitForDataWithTimeout(seconds);
  // Passed time counts as success, so 0 does not promise that data is there.
  return result == kZResultSocketEmpty ? ZResult(kZResultOK) : result;
}

// In blocking mode loops until n bytes are in; otherwise makes one attempt and returns what it
// got, which may be 0.
int64_t rdpTransport::readLayer(uint8_t* buffer, size_t n, ZResult* error) {
  size_t received = 0;
  // A silent peer ends a blocking read after the link's time-out, also over
  // TLS, whose wait returns at each time-out without saying which.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(m_input ? m_input->timeout() : 0);
  while (received < n) {
    int64_t count = 0;
    if (m_layer == kLayerClosed || !m_input) return -1;
    if (m_layer == kLayerTls) {
      count = m_tls->read(buffer + received, n - received, error);
      if (count < 0) return -1;
    } else {
      uint64_t got = 0;
      ZResult result = m_input->read(buffer + received, n - received, &got);
      // An empty socket is no failure here: it counts as 0 bytes, and the mode decides whether to
      // wait.
      if (result.failed() && result != kZResultSocketEmpty) {
        if (error) *error = result;
        return -1;
      }
      count = static_cast<int64_t>(got);
    }
    received += static_cast<size_t>(count);
    if (!m_blocking) return static_cast<int64_t>(received);
    if (count == 0) {
      // The deadline is set once on entry and progress does not move it, but it is tested only
      // when a read brings nothing. Steady data can run past it; the first empty read after it
      // ends the call.
      if (std::chrono::steady_clock::now() >= deadline) {
        if (error) *error = kZResultTimeout;
        return -1;
      }
      // Blocking reads wait on the link, bounded by its time-out.
      ZResult waited = m_tls ? m_tls->waitReadable()
                             : m_input->waitForDataWithTimeout(m_input->timeout());
      if (waited == kZResultSocketEmpty) {
        if (error) *error = kZResultTimeout;
        return -1;
      }
      // An end seen by the wait is not final: the loop reads again and leaves the verdict to that
      // read.
      if (waited.failed() && waited != kZResultEOF) {
        if (error) *error = waited;
        return -1;
      }
    }
  }
  return static_cast<int64_t>(received);
}

// The position says how much of the PDU is already held, so one PDU can be built over several
// calls if the caller advances it by each result. From position 0, a header 03 00 00 13 makes it
// read 4 bytes, then 15, and return 19.
int64_t rdpTransport::read(wStream* s, ZResult* error) {
  size_t have = s->getPosition();
  int64_t total = 0;
  const bool shortTsRequest = m_blocking;
  // Every PDU is longer than 4 bytes: read those first, then the framing
  // tells the length.
  if (have < kTpktHeaderLength) {
    if (s->capacity() < kTpktHeaderLength && !s->ensureCapacity(kTpktHeaderLength)) return -1;
    const int64_t n = readLayer(s->buffer() + have, kTpktHeaderLength - have, error);
    if (n < 0) return n;
    total += n;
    have += static_cast<size_t>(n);
    if (have < kTpktHeaderLength) return total;
  }
  // Four bytes are enough for each framing, so the result here is a length or -1, not 0.
  const int32_t length = rdp_pdu_length(s->buffer(), have, shortTsRequest);
  if (length < 0) {
    zLog(kTag, this, 2, "not a TPKT, TSRequest or fast-path header");
    if (error) *error = kZResultRFBInvalidData;
    return -1;
  }
  // Without this, the subtraction for the second read would wrap round to a huge size.
  if (have > static_cast<size_t>(length)) {
    if (error) *error = kZResultRFBInvalidData;
    return -1;
  }
  // Room for the whole PDU, and never more than it.
  if (s->capacity() < static_cast<size_t>(length)) {
    const size_t position = s->getPosition();
    if (!s->ensureCapacity(static_cast<size_t>(length))) return -1;
    s->setPosition(position);
  }
  // buffer() is asked for again, so no pointer from before the growth is used.
  const int64_t n = readLayer(s->buffer() + have, static_cast<size_t>(length) - have, error);
  if (n < 0) return n;
  return total + n;
}

// Whether this waits depends on m_blocking, not on the method. The position advances by what was
// read, and stays put on failure.
int64_t rdpTransport::readNonBlocking(ZResult* error) {
  const size_t position = m_receiveBuffer->getPosition();
  if (m_receiveBuffer->capacity() < position + kNonBlockingReserve &&
      !m_receiveBuffer->reserveWrite(kNonBlockingReserve))
    return -1;
  m_receiveBuffer->setPosition(position);
  const int64_t n = read(m_receiveBuffer, error);
  if (n > 0) m_receiveBuffer->setPosition(position + static_cast<size_t>(n));
  return n;
}

// The position on entry is the PDU's length, and it is restored on success. An empty stream counts
// as a failure. Failures close the layer, since part of a PDU may already be out and the peer
// could not find the next boundary.
int rdpTransport::write(wStream* s) {
  const size_t length = s->getPosition();
  s->setPosition(0);
  if (length == 0 || m_layer == kLayerClosed || !m_output) {
    m_layer = kLayerClosed;
    return -1;
  }
  if (m_layer == kLayerTls) {
    if (m_tls->write(s->buffer(), length) < 0) {
      m_layer = kLayerClosed;
      return -1;
    }
  } else if (m_output->write(s->buffer(), length).failed()) {
    m_layer = kLayerClosed;
    return -1;
  }
  s->setPosition(length);
  return static_cast<int>(length);
}

// Reuses a stream that checkFds() put back, with whatever capacity it has grown to.
void rdpTransport::takeReceiveStream(ZSmartPtr<wStream>& out) {
  if (!m_pool.empty()) {
    out = m_pool.back();
    m_pool.pop_back();
    out->setPosition(0);
    return;
  }
  out = new wStream(kStreamSize);
  out->setPosition(0);
}

// Reads once, then delivers. As read() stops at the end of a PDU, the second pass normally finds
// the fresh buffer empty and returns 0.
int rdpTransport::checkFds(bool* dataArrived, ZResult* error) {
  const int64_t n = readNonBlocking(error);
  if (n < 0) return -1;
  if (n > 0 && dataArrived) *dataArrived = true;
  for (;;) {
    const size_t have = m_receiveBuffer->getPosition();
    if (have == 0) return 0;
    // Passing false matches read() in non-blocking mode, where a short 0x30 header is a fast-path
    // PDU.
    const int32_t length = rdp_pdu_length(m_receiveBuffer->buffer(), have, false);
    if (length == 0) return 0;
    if (length < 0) {
      zLog(kTag, this, 2, "transport_check_fds: protocol error, not a TPKT or Fast Path header.");
      hexDump(m_receiveBuffer->buffer(), have);
      if (error) *error = kZResultFail;
      return -1;
    }
    if (have < static_cast<size_t>(length)) return 0;
    // The whole PDU leaves with this buffer; a fresh one takes its place.
    ZSmartPtr<wStream> full = m_receiveBuffer;
    // Swapped before the callback runs, so a read made from inside it cannot overwrite the PDU
    // being parsed.
    takeReceiveStream(m_receiveBuffer);
    full->setLength(static_cast<size_t>(length));
    full->setPosition(0);
    // With no callback set, the PDU is dropped and counts as handled.
    const int result = m_callback ? m_callback(this, full) : 0;
    full->setPosition(0);
    // The stream goes back to the pool after the callback, also when that failed, and will be
    // overwritten, so the callback must not rely on its contents later.
    m_pool.push_back(full);
    if (result < 0) {
      if (error) *error = kZResultFail;
      return -1;
    }
  }
}
