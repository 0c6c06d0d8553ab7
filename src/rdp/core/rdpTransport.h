// The byte transport under the RDP engine: the link to the server, TLS (and
// NLA) over it once the negotiation asks, framing of incoming bytes into
// whole PDUs (TPKT, fast-path or TSRequest) and writing of outgoing ones.
//
// A PDU is at most 65,539 bytes (a TSRequest with a two-byte BER length);
// the receive buffer grows to the PDU's own length before its body is read
// and never past it, so a peer cannot make it write out of bounds or grow
// without bound.
//
// Waiting: a blocking read sleeps in poll on the link (the stream's
// time-out), never in a sleep loop; non-blocking reads never wait.
//
// Threading: the connection thread only; no lock. The receive callback runs
// on that thread inside checkFds().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "rdp/compat/wStream.h"

class MRDPOps;
class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class rdpTcp;
class rdpTls;
struct rdpSessionSettings;

// TPKT header: version 3, reserved, 16-bit big-endian length of the PDU.
constexpr size_t kTpktHeaderLength = 4;
// The longest PDU any of the three framings can announce.
constexpr size_t kRdpMaxPduLength = 65539;

// The length (0 when the first byte is not 3); the stream must hold 4 bytes.
uint16_t tpkt_read_header(wStream* s);
void tpkt_write_header(wStream* s, uint16_t length);

// The whole length of the PDU that starts with these bytes: 0 while too
// few bytes are there to tell, -1 when they start no PDU we can frame (or
// announce less than their own header). 0x30 with a short BER length is a
// TSRequest while the negotiation and NLA read (shortTsRequest), and a
// fast-path PDU afterwards.
int32_t rdp_pdu_length(const uint8_t* bytes, size_t available, bool shortTsRequest);

class rdpTransport : public ZObject {
  Z_DECLARE_CLASS(rdpTransport, ZObject)

 public:
  enum Layer : uint32_t { kLayerTcp = 0, kLayerTls = 1, kLayerClosed = 4 };
  // (transport, one whole PDU with its position at the start): negative to
  // fail the connection.
  using ReceiveCallback = std::function<int(rdpTransport*, wStream*)>;

  // settings are borrowed and outlive the transport.
  explicit rdpTransport(rdpSessionSettings* settings);
  ~rdpTransport() override;

  // A direct TCP link (through the "rdp" proxy when one applies).
  ZResult connect(ZHostEndpoint* endpoint, double timeoutSeconds);
  // Streams a connector already opened.
  ZResult attach(ZInputStream* input, ZOutputStream* output);
  ZResult connectRdp() { return kZResultOK; }
  // flag: 1 when TLS is the negotiated protocol, 0 when it carries NLA.
  ZResult connectTls(uint8_t flag);
  ZResult connectNla();
  ZResult disconnect();
  // The host asked about certificates and credentials; retained; may be null.
  void setHostOps(MRDPOps* ops);

  // The reused send stream (or the one-shot receive stream), rewound, with
  // at least size bytes of room; null when that room cannot be had.
  wStream* sendStreamInit(size_t size);
  wStream* receiveStreamInit(size_t size);

  // Reads towards one whole PDU into s, from its position on: the bytes
  // read by this call, or a negative result (error gets the link's
  // failure). Blocking mode returns only with the whole PDU. s is grown to
  // the PDU's length before its body is read. Its position is not moved.
  int64_t read(wStream* s, ZResult* error);
  // read() into the receive buffer, advancing its position.
  int64_t readNonBlocking(ZResult* error);
  // Writes s from its start to its position; -1 (and the transport closes)
  // on failure.
  int write(wStream* s);

  // Reads what arrived and hands each whole PDU to the callback: 0 when
  // idle or waiting for more, -1 on a framing error, a read failure or a
  // callback failure.
  int checkFds(bool* dataArrived, ZResult* error);
  // 0 when the link became readable or the seconds passed, negative on a
  // failure. Negative seconds wait without limit.
  ZResult waitReadable(double seconds);

  void setReceiveCallback(ReceiveCallback callback) { m_callback = std::move(callback); }
  void setBlockingMode(bool blocking) { m_blocking = blocking; }
  bool blockingMode() const { return m_blocking; }
  uint32_t layer() const { return m_layer; }
  rdpTls* tls() const { return m_tls.get(); }
  rdpTcp* tcp() const { return m_tcp.get(); }
  ZInputStream* inputStream() const { return m_input.get(); }
  ZOutputStream* outputStream() const { return m_output.get(); }
  rdpSessionSettings* settings() const { return m_settings; }

 private:
  int64_t readLayer(uint8_t* buffer, size_t n, ZResult* error);
  void takeReceiveStream(ZSmartPtr<wStream>& out);

  rdpSessionSettings* m_settings;
  ZSmartPtr<rdpTcp> m_tcp;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<rdpTls> m_tls;
  ZSmartPtr<MRDPOps> m_hostOps;
  uint32_t m_layer = kLayerTcp;
  bool m_blocking = true;
  ZSmartPtr<wStream> m_sendStream;
  ZSmartPtr<wStream> m_receiveStream;
  ZSmartPtr<wStream> m_receiveBuffer;
  std::vector<ZSmartPtr<wStream>> m_pool;
  ReceiveCallback m_callback;
};
