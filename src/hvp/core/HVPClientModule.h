// The base of every HVP channel client (clipboard, file, input, printer,
// sound, video): it opens a named channel on the running transport, frames
// the channel's messages (a varint byte count, then the encoded message),
// splits the channel's received bytes back into messages and hands each to
// the subclass's handleMessage().
//
// Lengths come from the agent: a message over kMaxMessageLength, or a
// count that is no valid varint, can never be framed again, so the module
// reports kZResultOverflow and drops everything that follows on the
// channel. A message the subclass cannot decode is reported ("decoding
// message fail") and dropped, so the next data does not fail on it again.
//
// Threading: data arrives on the session's reading thread; sends come from
// any thread, one write per message so messages never interleave inside
// the stream. handleMessage() runs under the module's mutex; error
// observers are called after it is released. Holds the transport source
// and output side of its channel and the channel's output stream.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "hvp/core/HVPChannelCallbacks.h"

class HVPTransportDest;
class HVPTransportSrc;
class ZOutputStream;
class ZString;

class HVPClientModule : public ZObject, public MHVPTransportCallback, public MHVPChannelCallback {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVPClientModule, ZObject, MHVPTransportCallback,
                                  MHVPChannelCallback)

 public:
  static constexpr uint64_t kMaxMessageLength = 16 << 20;
  using ErrorObserver = ZSelectorBase<HVPClientModule*, int32_t, const char*>;

  ~HVPClientModule() override;

  // Takes the next channel number from the source, registers this module
  // for its data and, when there is an output side, asks the agent to open
  // the channel; the answer reaches channelOpenResult().
  ZResult openChannel(HVPTransportSrc* source, HVPTransportDest* dest, const ZString* name,
                      int64_t* channel);
  // Tells the agent, stops the channel's data and closes its stream.
  ZResult closeChannel(int64_t channel);
  // One message in its channel framing, in one write: the stream's result,
  // kZResultNotReady before the channel's stream is set.
  ZResult sendMessage(const void* bytes, uint64_t length);

  // The channel number, -1 before a channel is opened.
  virtual int64_t channel();
  // Bytes of the channel: split into messages for handleMessage().
  virtual void receiveData(int64_t channel, const uint8_t* bytes, uint64_t length);
  void transportData(int64_t channel, const uint8_t* bytes, uint64_t length) override;

  // Called with (module, result, text) when the channel's data fails.
  void addErrorObserver(ErrorObserver* observer);
  void removeErrorObservers(const ZObject* target);

 protected:
  HVPClientModule();

  // One whole message; endOffset is where it ends in the bytes being
  // split. 0, or a negative result for a message that does not decode.
  virtual ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t endOffset) = 0;
  // Reserved for subclasses that need a step after each batch of data.
  virtual void didReceiveData() {}

  // For the open result: the channel's stream from the output side's
  // multiplexer, given the priority (the input client 9, the file client 1).
  ZResult attachChannelStream(HVPTransportDest* dest, int64_t channel, int32_t priority);
  void setOutputStream(ZOutputStream* stream);

  pthread_mutex_t m_mutex;

 private:
  // Splits bytes from at on into messages; the bytes of an unfinished
  // message are left in the receive buffer. Collects failures to report
  // after the lock.
  void split(const uint8_t* bytes, uint64_t length, uint64_t at, std::vector<int32_t>& failures);
  // Completes the message waiting in the receive buffer from the front of
  // bytes and handles it: the count of bytes taken.
  uint64_t completePending(const uint8_t* bytes, uint64_t length, std::vector<int32_t>& failures);
  // Marks the channel broken for a length that is no varint or over the cap.
  bool messageTooLong(ZResult result, uint64_t size, std::vector<int32_t>& failures);
  void handle(const uint8_t* bytes, uint64_t size, uint64_t endOffset,
              std::vector<int32_t>& failures);
  void reportFailures(const std::vector<int32_t>& failures);

  ZSmartPtr<HVPTransportSrc> m_source;
  ZSmartPtr<HVPTransportDest> m_dest;
  ZSmartPtr<ZOutputStream> m_output;
  int64_t m_channel = -1;
  std::vector<uint8_t> m_buffer;
  bool m_broken = false;  // the framing was lost; data is dropped
  ZSelectorList<HVPClientModule*, int32_t, const char*> m_errorObservers;
};
