// The writing side of an HVP connection. Before the switch to transport
// frames it writes control messages, in the legacy or the 1.3 framing,
// through a 32 KiB write-behind buffer to the connection. At the switch it
// provides the channel multiplexing: the socket's own when the socket
// multiplexes channels (ZUDP), else an HVPMultichannelWriter of its own;
// from then on control messages go out as data of channel 0, channels get
// their streams from it, acknowledgements go out ahead of data, and
// received acknowledgements feed the writer's rate estimate.
//
// A failed write ends the transport: the output side cancels itself and
// its failure observers receive the write's result, also when the write
// is the writer thread's. After cancel() nothing more is reported.
// Logs under the tag "HVPTransportDest".
//
// Threading: any thread (the session, the reader for acks and rate
// reports, the channel modules). One mutex guards the fields; it is
// released around every write and before observers are called, which run
// on the thread that saw the failure. Owns its buffer and writer; holds
// the streams.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/ZSelector.h"
#include "hvp/core/HVPControlFraming.h"
#include "hvp/core/HVPMultichannelWriter.h"

class ZDestStreamingBuffer;
class ZOutputStream;
class ZSocket;

// The rate figures the agent reports for a proxied connection.
class HVPProxyRateInfo : public ZObject, public MNetworkRateInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPProxyRateInfo, ZObject, MNetworkRateInfo)

 public:
  HVPProxyRateInfo();
  ~HVPProxyRateInfo() override;
  void set(int64_t roundTrip, int64_t rate, int64_t buffered);
  ZResult rateInfo(ZNetworkRateInfo* out) override;

 private:
  pthread_mutex_t m_mutex;
  ZNetworkRateInfo m_info;
};

class HVPTransportDest : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPTransportDest, ZObject, MCancellable)

 public:
  static constexpr uint64_t kControlBufferSize = 32768;
  static constexpr uint64_t kAckPayload = 12;
  // Unsent bytes a TCP socket may hold before a write waits.
  static constexpr uint32_t kUnsentLowWater = 4096;

  static void create(ZSmartPtr<HVPTransportDest>& out);
  ~HVPTransportDest() override;

  // The connection's stream (again with the encrypting stream once
  // encryption starts); with proxy set, rate figures come from the
  // agent's reports.
  void setOutputStream(ZOutputStream* stream, bool proxy);
  // Control messages use the 1.3 framing from now on.
  void setFraming13();

  // Frames the message and writes it to the control stream: 0, or the
  // failure that ended the transport.
  ZResult sendControl(uint32_t type, const void* body, uint64_t length);
  template <class Message>
  ZResult sendControl(uint32_t type, const Message& message);

  // Switches to transport frames; everything written before reaches the
  // connection ahead of the first frame.
  ZResult startFrames();

  // Queues an acknowledgement (received payload bytes, time of the last
  // receipt, now; each sent as its low 32 bits). kZResultNotReady without
  // an own writer.
  ZResult sendAck(uint64_t now, uint64_t received, uint64_t lastReceipt);
  // Hands a received acknowledgement to the own writer; ignored without one.
  void handleAck(const HVPAck& ack);
  // Stores the agent's rate report; dropped unless the stream was set with
  // the proxy option.
  void setProxyRate(int64_t roundTrip, int64_t rate, int64_t buffered);

  // The stream of a channel from the multiplexer; null before the switch
  // (unless the socket multiplexes) and after cancel().
  void channelStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel);
  bool socketMultiplexes();
  bool framesStarted();
  // The rate figures: from the socket, the proxy reports or the own
  // writer; kZResultNotReady when there are none.
  ZResult rateInfo(ZNetworkRateInfo* out);

  // Closes the streams, cancels the writer and drops it.
  ZResult cancel() override;

  // Called with the result of the write that ended the transport.
  ZSelectorList<int32_t>& failureObservers() { return m_failureObservers; }

 private:
  HVPTransportDest();

  void writerFailed(int32_t result);
  void bufferFailed(ZDestStreamingBuffer* buffer, ZResult result);
  // Cancels and tells the observers, once, unless cancelled already.
  void fail(ZResult result);
  void dropBuffer();

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<ZOutputStream> m_control;
  ZSmartPtr<ZDestStreamingBuffer> m_buffer;
  ZSmartPtr<ZSocket> m_socket;  // set when it multiplexes
  ZSmartPtr<HVPMultichannelWriter> m_writer;
  ZSmartPtr<HVPProxyRateInfo> m_proxyRate;
  bool m_framesStarted = false;
  HVPFraming m_framing = HVPFraming::kLegacy;
  bool m_cancelled = false;
  ZSelectorList<int32_t> m_failureObservers;
};

#include "foundation/ZWriteByteBuffer.h"

template <class Message>
ZResult HVPTransportDest::sendControl(uint32_t type, const Message& message) {
  ZSmartPtr<ZWriteByteBuffer> body(new ZWriteByteBuffer);
  ZResult result = message.encode(*body);
  if (result.failed()) return result;
  return sendControl(type, body->bytes(), body->length());
}
